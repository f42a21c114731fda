#include "second/network.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "simd/target.hpp"

namespace zuraru::second {
namespace {

constexpr int kKernel = 3, kTaps = kKernel * kKernel;

[[noreturn]] void Refuse(std::string_view name, const std::string& why) {
  throw SecondError(std::string(name) + " cannot be used: " + why);
}

void CheckLayer(const SecondLayer& layer, std::size_t taps, std::string_view name, const std::string& which) {
  if (layer.inputs < 1 || layer.outputs < 1 || layer.biases.size() != static_cast<std::size_t>(layer.outputs) ||
      layer.weights.size() != static_cast<std::size_t>(layer.inputs) * layer.outputs * taps)
    Refuse(name, which + "'s sizes do not agree");
  const auto finite = [](float x) { return std::isfinite(x); };
  if (!std::all_of(layer.weights.begin(), layer.weights.end(), finite) ||
      !std::all_of(layer.biases.begin(), layer.biases.end(), finite))
    Refuse(name, which + " holds a value that is not finite");
}

PreparedLayer PrepareLayer(const SecondLayer& layer, int taps) {
  PreparedLayer p;
  p.inputs = layer.inputs, p.outputs = layer.outputs, p.taps = taps;
  p.padded = (layer.outputs + kOutputBlock - 1) / kOutputBlock * kOutputBlock;
  p.weights.assign(static_cast<std::size_t>(layer.inputs) * taps * p.padded, 0.0f);
  for (int o = 0; o < layer.outputs; ++o)
    for (int i = 0; i < layer.inputs; ++i)
      for (int t = 0; t < taps; ++t)
        p.weights[(static_cast<std::size_t>(i) * taps + t) * p.padded + o] =
            layer.weights[(static_cast<std::size_t>(o) * layer.inputs + i) * taps + t];
  p.biases.assign(p.padded, 0.0f);
  std::copy(layer.biases.begin(), layer.biases.end(), p.biases.begin());
  return p;
}

// What follows runs inside the kernels: raw pointers and plain loops only,
// so that each kernel compiles all of it for its instruction set. The
// maxima are written as std::max writes them, (a < b) ? b : a, so that a
// zero keeps its sign as before.
ZURARU_ALWAYS_INLINE float Larger(float a, float b) { return a < b ? b : a; }

// One layer on `padded` channel-major images of side + 2 (a border of
// zeros): each output pixel's block of outputs, kept above 0, into `out`,
// out[(o * side + y) * side + x].
ZURARU_ALWAYS_INLINE void Convolve(const PreparedLayer& layer, const float* padded, int side, float* out) {
  const int wide = side + 2;
  const float* weights = layer.weights.data();
  const float* biases = layer.biases.data();
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      for (int block = 0; block < layer.padded; block += kOutputBlock) {
        float sums[kOutputBlock];
        for (int j = 0; j < kOutputBlock; ++j) sums[j] = biases[block + j];
        for (int i = 0; i < layer.inputs; ++i) {
          const float* at = padded + (static_cast<std::size_t>(i) * wide + y) * wide + x;
          const float* w = weights + static_cast<std::size_t>(i) * kTaps * layer.padded + block;
          for (int dy = 0; dy < kKernel; ++dy)
            for (int dx = 0; dx < kKernel; ++dx) {
              const float v = at[dy * wide + dx];
              const float* tap = w + (dy * kKernel + dx) * layer.padded;
              for (int j = 0; j < kOutputBlock; ++j) sums[j] += tap[j] * v;
            }
        }
        const int count = layer.outputs - block < kOutputBlock ? layer.outputs - block : kOutputBlock;
        for (int j = 0; j < count; ++j)
          out[(static_cast<std::size_t>(block + j) * side + y) * side + x] = Larger(sums[j], 0.0f);
      }
}

// The largest of each 2 x 2 square of `channels` images of `side` into
// images of side / 2 with a border of `border` zeros.
ZURARU_ALWAYS_INLINE void Halve(const float* in, int channels, int side, int border, float* out) {
  const int half = side / 2, wide = half + 2 * border;
  for (std::size_t k = 0; k < static_cast<std::size_t>(channels) * wide * wide; ++k) out[k] = 0;
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < half; ++y)
      for (int x = 0; x < half; ++x) {
        const float* top = in + (static_cast<std::size_t>(c) * side + 2 * y) * side + 2 * x;
        const float* bottom = top + side;
        out[(static_cast<std::size_t>(c) * wide + y + border) * wide + x + border] =
            Larger(Larger(top[0], top[1]), Larger(bottom[0], bottom[1]));
      }
}

ZURARU_ALWAYS_INLINE void Dense(const PreparedLayer& layer, const float* in, bool keep_positive, float* out) {
  for (int block = 0; block < layer.padded; block += kOutputBlock) {
    float sums[kOutputBlock];
    for (int j = 0; j < kOutputBlock; ++j) sums[j] = layer.biases[block + j];
    for (int i = 0; i < layer.inputs; ++i) {
      const float* w = layer.weights.data() + static_cast<std::size_t>(i) * layer.padded + block;
      const float v = in[i];
      for (int j = 0; j < kOutputBlock; ++j) sums[j] += w[j] * v;
    }
    const int count = layer.outputs - block < kOutputBlock ? layer.outputs - block : kOutputBlock;
    for (int j = 0; j < count; ++j) out[block + j] = keep_positive ? Larger(sums[j], 0.0f) : sums[j];
  }
}

// `scratch` holds network.scratch zeros.
ZURARU_ALWAYS_INLINE void LogitsBody(const PreparedNetwork& network, const float* gray, const float* size,
                                     float* scratch, float* logits) {
  const std::size_t largest = network.scratch / 3;
  float* padded = scratch;               // the layer's input, with its border
  float* convolved = scratch + largest;  // its output
  float* next = convolved + largest;     // the next layer's input
  int side = SecondGrid;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) padded[(y + 1) * (side + 2) + x + 1] = gray[y * side + x];
  const int layers = static_cast<int>(network.convolutions.size());
  for (int k = 0; k < layers; ++k) {
    const PreparedLayer& layer = network.convolutions[k];
    Convolve(layer, padded, side, convolved);
    const int border = k + 1 < layers ? 1 : 0;
    Halve(convolved, layer.outputs, side, border, next);
    side /= 2;
    float* swap = padded;
    padded = next, next = swap;
  }
  // The last image is channel, row, column, without a border: the size
  // inputs follow it.
  const int values = network.convolutions.back().outputs * side * side;
  for (int s = 0; s < SecondSizeInputs; ++s) padded[values + s] = size[s];
  float* hidden = convolved;
  Dense(network.hidden, padded, true, hidden);
  Dense(network.output, hidden, false, logits);
}

void LogitsPortable(const PreparedNetwork& n, const float* gray, const float* size, float* scratch, float* logits) {
  LogitsBody(n, gray, size, scratch, logits);
}

#if ZURARU_X86_64_KERNELS
ZURARU_TARGET_AVX2 void LogitsAvx2(const PreparedNetwork& n, const float* gray, const float* size, float* scratch,
                                   float* logits) {
  LogitsBody(n, gray, size, scratch, logits);
}

ZURARU_TARGET_AVX512 void LogitsAvx512(const PreparedNetwork& n, const float* gray, const float* size, float* scratch,
                                       float* logits) {
  LogitsBody(n, gray, size, scratch, logits);
}
#endif

}  // namespace

void CheckNetwork(const SecondNetwork& network, std::string_view name) {
  if (network.convolutions.empty()) Refuse(name, "its network has no convolution");
  int channels = 1, side = SecondGrid;
  for (std::size_t k = 0; k < network.convolutions.size(); ++k) {
    const SecondLayer& layer = network.convolutions[k];
    const std::string which = "convolution " + std::to_string(k + 1);
    if (side % 2 != 0) Refuse(name, which + " halves an image of odd side");
    if (layer.inputs != channels) Refuse(name, which + " does not take the channels before it");
    CheckLayer(layer, kTaps, name, which);
    channels = layer.outputs, side /= 2;
  }
  if (network.hidden.inputs != channels * side * side + SecondSizeInputs)
    Refuse(name, "its hidden layer does not take the last image and the size inputs");
  CheckLayer(network.hidden, 1, name, "the hidden layer");
  if (network.output.inputs != network.hidden.outputs)
    Refuse(name, "its output layer does not take the hidden layer's outputs");
  if (network.output.outputs != ClassCount && network.output.outputs != kMostOutputs)
    Refuse(name, "its output layer has " + std::to_string(network.output.outputs) + " outputs, not " +
                     std::to_string(ClassCount) + " classes or those and none of them");
  CheckLayer(network.output, 1, name, "the output layer");
}

PreparedNetwork PrepareNetwork(const SecondNetwork& network) {
  PreparedNetwork p;
  std::size_t largest = static_cast<std::size_t>(SecondGrid + 2) * (SecondGrid + 2);
  int side = SecondGrid;
  for (const SecondLayer& layer : network.convolutions) {
    p.convolutions.push_back(PrepareLayer(layer, kTaps));
    largest = std::max(largest, static_cast<std::size_t>(layer.outputs) * side * side);
    side /= 2;
    largest = std::max(largest, static_cast<std::size_t>(layer.outputs) * (side + 2) * (side + 2));
  }
  p.hidden = PrepareLayer(network.hidden, 1);
  p.output = PrepareLayer(network.output, 1);
  largest = std::max({largest, static_cast<std::size_t>(p.hidden.inputs), static_cast<std::size_t>(p.hidden.padded)});
  p.scratch = 3 * largest;
  return p;
}

std::array<float, kMostOutputs> Logits(const PreparedNetwork& network, const SecondImage& image, NetworkKernel kernel) {
  std::array<float, SecondGrid * SecondGrid> gray{};
  for (std::size_t k = 0; k < gray.size(); ++k)
    gray[k] = static_cast<float>(image.gray[k]) / static_cast<float>(SecondGrayLevels);
  std::vector<float> scratch(network.scratch, 0.0f);
  std::array<float, kOutputBlock*((kMostOutputs + kOutputBlock - 1) / kOutputBlock)> logits{};
#if ZURARU_X86_64_KERNELS
  if (kernel == NetworkKernel::Avx512) {
    LogitsAvx512(network, gray.data(), image.size.data(), scratch.data(), logits.data());
  } else if (kernel == NetworkKernel::Avx2) {
    LogitsAvx2(network, gray.data(), image.size.data(), scratch.data(), logits.data());
  } else {
    LogitsPortable(network, gray.data(), image.size.data(), scratch.data(), logits.data());
  }
#else
  (void)kernel;
  LogitsPortable(network, gray.data(), image.size.data(), scratch.data(), logits.data());
#endif
  std::array<float, kMostOutputs> out{};
  std::copy_n(logits.begin(), network.output.outputs, out.begin());
  return out;
}

}  // namespace zuraru::second
