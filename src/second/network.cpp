#include "second/network.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zuraru::second {
namespace {

constexpr int kKernel = 3;

[[noreturn]] void Refuse(std::string_view name, const std::string& why) {
  throw SecondError(std::string(name) + " cannot be used: " + why);
}

void CheckLayer(const SecondLayer& layer, std::size_t weights_per_pair, std::string_view name,
                const std::string& which) {
  if (layer.inputs < 1 || layer.outputs < 1 || layer.biases.size() != static_cast<std::size_t>(layer.outputs) ||
      layer.weights.size() != static_cast<std::size_t>(layer.inputs) * layer.outputs * weights_per_pair)
    Refuse(name, which + "'s sizes do not agree");
  const auto finite = [](float x) { return std::isfinite(x); };
  if (!std::all_of(layer.weights.begin(), layer.weights.end(), finite) ||
      !std::all_of(layer.biases.begin(), layer.biases.end(), finite))
    Refuse(name, which + " holds a value that is not finite");
}

// A channel-major image: values[(c * side + y) * side + x].
struct Image {
  int channels = 0, side = 0;
  std::vector<float> values;
};

Image Convolve(const SecondLayer& layer, const Image& in) {
  const int side = in.side, padded = side + 2;
  // Each input channel with a border of zeros, so that every output pixel
  // takes the same nine products.
  std::vector<float> wide(static_cast<std::size_t>(in.channels) * padded * padded, 0.0f);
  for (int c = 0; c < in.channels; ++c)
    for (int y = 0; y < side; ++y)
      std::copy_n(in.values.begin() + (static_cast<std::ptrdiff_t>(c) * side + y) * side, side,
                  wide.begin() + (static_cast<std::ptrdiff_t>(c) * padded + y + 1) * padded + 1);
  Image out{layer.outputs, side, std::vector<float>(static_cast<std::size_t>(layer.outputs) * side * side)};
  std::vector<float> sums(static_cast<std::size_t>(side) * side);
  for (int o = 0; o < layer.outputs; ++o) {
    std::fill(sums.begin(), sums.end(), layer.biases[o]);
    for (int i = 0; i < in.channels; ++i) {
      const float* w = layer.weights.data() + (static_cast<std::size_t>(o) * in.channels + i) * kKernel * kKernel;
      const float* channel = wide.data() + static_cast<std::size_t>(i) * padded * padded;
      for (int dy = 0; dy < kKernel; ++dy)
        for (int dx = 0; dx < kKernel; ++dx) {
          const float weight = w[dy * kKernel + dx];
          for (int y = 0; y < side; ++y) {
            const float* row = channel + (y + dy) * padded + dx;
            float* sum = sums.data() + y * side;
            for (int x = 0; x < side; ++x) sum[x] += weight * row[x];
          }
        }
    }
    float* to = out.values.data() + static_cast<std::size_t>(o) * side * side;
    for (std::size_t k = 0; k < sums.size(); ++k) to[k] = std::max(sums[k], 0.0f);
  }
  return out;
}

Image Halve(const Image& in) {
  const int side = in.side / 2;
  Image out{in.channels, side, std::vector<float>(static_cast<std::size_t>(in.channels) * side * side)};
  for (int c = 0; c < in.channels; ++c)
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const float* top = in.values.data() + (static_cast<std::size_t>(c) * in.side + 2 * y) * in.side + 2 * x;
        const float* bottom = top + in.side;
        out.values[(static_cast<std::size_t>(c) * side + y) * side + x] =
            std::max(std::max(top[0], top[1]), std::max(bottom[0], bottom[1]));
      }
  return out;
}

std::vector<float> Dense(const SecondLayer& layer, const std::vector<float>& in, bool keep_positive) {
  std::vector<float> out(layer.outputs);
  for (int o = 0; o < layer.outputs; ++o) {
    const float* w = layer.weights.data() + static_cast<std::size_t>(o) * layer.inputs;
    float sum = layer.biases[o];
    for (int i = 0; i < layer.inputs; ++i) sum += w[i] * in[i];
    out[o] = keep_positive ? std::max(sum, 0.0f) : sum;
  }
  return out;
}

}  // namespace

void CheckNetwork(const SecondNetwork& network, std::string_view name) {
  if (network.convolutions.empty()) Refuse(name, "its network has no convolution");
  int channels = 1, side = SecondGrid;
  for (std::size_t k = 0; k < network.convolutions.size(); ++k) {
    const SecondLayer& layer = network.convolutions[k];
    const std::string which = "convolution " + std::to_string(k + 1);
    if (side % 2 != 0) Refuse(name, which + " halves an image of odd side");
    if (layer.inputs != channels) Refuse(name, which + " does not take the channels before it");
    CheckLayer(layer, kKernel * kKernel, name, which);
    channels = layer.outputs, side /= 2;
  }
  if (network.hidden.inputs != channels * side * side + SecondSizeInputs)
    Refuse(name, "its hidden layer does not take the last image and the size inputs");
  CheckLayer(network.hidden, 1, name, "the hidden layer");
  if (network.output.inputs != network.hidden.outputs || network.output.outputs != ClassCount)
    Refuse(name, "its output layer does not take the hidden layer to the classes");
  CheckLayer(network.output, 1, name, "the output layer");
}

std::array<float, ClassCount> Logits(const SecondNetwork& network, const SecondImage& image) {
  Image map{1, SecondGrid, std::vector<float>(image.gray.size())};
  for (std::size_t k = 0; k < image.gray.size(); ++k)
    map.values[k] = static_cast<float>(image.gray[k]) / static_cast<float>(SecondGrayLevels);
  for (const SecondLayer& layer : network.convolutions) map = Halve(Convolve(layer, map));
  std::vector<float> joined = std::move(map.values);
  joined.insert(joined.end(), image.size.begin(), image.size.end());
  const std::vector<float> logits = Dense(network.output, Dense(network.hidden, joined, true), false);
  std::array<float, ClassCount> out{};
  std::copy(logits.begin(), logits.end(), out.begin());
  return out;
}

}  // namespace zuraru::second
