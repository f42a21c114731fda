/*
 * Turns a float network into one with integer convolutions beside its float ones. The float
 * network is first run on sample images to find how large each convolution's values get, which
 * sets the step of its output levels. The convolutions are then quantized in order, because the
 * output step of one is the input step of the next. Each output of a convolution has its own
 * weight step, and a scale takes its integer sums to output levels.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "second/integer_convolution.hpp"

namespace zuraru::second {
namespace {

constexpr int kMostLevel = 127, kMostWeight = 127;

// The `quantile` of each convolution's largest values over the images.
std::vector<float> Peaks(const SecondNetwork& floats, std::span<const SecondImage> images, double quantile) {
  const PreparedNetwork prepared = PrepareNetwork(floats);
  std::vector<std::vector<float>> each(floats.convolutions.size());
  for (const SecondImage& image : images) {
    const std::vector<float> peaks = ConvolutionPeaks(prepared, image);
    for (std::size_t k = 0; k < peaks.size(); ++k) each[k].push_back(peaks[k]);
  }
  std::vector<float> peaks;
  for (std::vector<float>& values : each) {
    std::sort(values.begin(), values.end());
    // The rank counts from 1: a quantile of 0.5 over 5 values gives ceil(2.5) = 3, so index 2, the
    // median, and a quantile of 1 gives the largest. The clamp keeps the index inside the values,
    // of which there must be at least one.
    const auto rank = static_cast<std::size_t>(std::ceil(quantile * static_cast<double>(values.size())));
    peaks.push_back(values[std::clamp<std::size_t>(rank, 1, values.size()) - 1]);
  }
  return peaks;
}

// Halves round away from zero, and the range is symmetric, so a weight limit of 127 never yields
// -128.
std::int32_t Clamped(double value, std::int64_t most) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::llround(value), -most, most));
}

// A float convolution whose input levels are steps of `in_step` and whose
// output levels are to be steps of `out_step`.
SecondIntegerLayer QuantizeLayer(const SecondLayer& layer, double in_step, double out_step) {
  SecondIntegerLayer q;
  const std::size_t per_output = layer.weights.size() / layer.outputs;
  // Room left in 32 bits for the bias beside the largest products.
  const std::int64_t most_bias = std::max<std::int64_t>(
      0, std::numeric_limits<std::int32_t>::max() - std::int64_t{layer.inputs} * 9 * kMostLevel * 128);
  for (int o = 0; o < layer.outputs; ++o) {
    const auto first = layer.weights.begin() + static_cast<std::ptrdiff_t>(o * per_output);
    float largest = 0;
    for (auto w = first; w != first + static_cast<std::ptrdiff_t>(per_output); ++w)
      largest = std::max(largest, std::abs(*w));
    // The largest weight of the output lands on 127: with a largest of 0.5, a weight of 0.125
    // becomes 31.75, rounded to 32. An output of zeros takes step 1 to avoid dividing by 0.
    const double weight_step = largest > 0 ? static_cast<double>(largest) / kMostWeight : 1.0;
    for (auto w = first; w != first + static_cast<std::ptrdiff_t>(per_output); ++w)
      q.weights.push_back(static_cast<std::int8_t>(Clamped(*w / weight_step, kMostWeight)));
    // An input level times an integer weight counts in this step, so the bias must too before it
    // can join the sum.
    const double sum_step = in_step * weight_step;
    q.biases.push_back(Clamped(layer.biases[o] / sum_step, most_bias));
    q.scales.push_back(static_cast<float>(sum_step / out_step));
  }
  return q;
}

}  // namespace

SecondNetwork QuantizeNetwork(const SecondNetwork& network, std::span<const SecondImage> images, double quantile) {
  if (images.empty()) throw SecondError("a network is quantized on images of samples, and none were given");
  if (!(quantile > 0 && quantile <= 1)) throw SecondError("the quantile of the peaks must be above 0 and at most 1");
  SecondNetwork out = network;
  // Integer layers from an earlier quantization are dropped, so the result comes from the float
  // weights.
  out.integer_convolutions.clear();
  out.level_scale = 0;
  CheckNetwork(out, "the network to be quantized");
  const std::vector<float> peaks = Peaks(out, images, quantile);
  double in_step = 1.0 / SecondGrayLevels;
  for (std::size_t k = 0; k < peaks.size(); ++k) {
    // A convolution that gives nothing above 0 keeps steps of the last one.
    const double out_step = peaks[k] > 0 ? static_cast<double>(peaks[k]) / kMostLevel : in_step;
    out.integer_convolutions.push_back(QuantizeLayer(out.convolutions[k], in_step, out_step));
    in_step = out_step;
  }
  out.level_scale = static_cast<float>(in_step);
  CheckNetwork(out, "the quantized network");
  return out;
}

}  // namespace zuraru::second
