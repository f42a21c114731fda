#include "second/integer_convolution.hpp"

#include <cmath>
#include <limits>
#include <string>

#define ZURARU_INTEGER_TARGET
#include "second/integer_convolution_body.hpp"

namespace zuraru::second {
namespace {

[[noreturn]] void Refuse(std::string_view name, const std::string& why) {
  throw SecondError(std::string(name) + " cannot be used: " + why);
}

// What a kernel holds in a vector: Width outputs' sums. Each adds a
// group's four products into each output's sum; levels of at most 127
// keep every pair of products within 16 bits, so the AVX2 path's pairwise
// sums never saturate. The portable kernel takes the weights widened to
// 16 bits, kOutputBlock outputs side by side for each byte of a group, so
// that 16-bit products of pairs (SSE2's and NEON's) add into its sums.
#if defined(__GNUC__) || defined(__clang__)
using Shorts = std::int16_t __attribute__((vector_size(2 * kOutputBlock)));
using Ints = std::int32_t __attribute__((vector_size(4 * kOutputBlock)));
using Floats = float __attribute__((vector_size(4 * kOutputBlock)));

struct PortableIntegers {
  static constexpr int Width = kOutputBlock, TileColumns = 2, ConvolutionVectors = 1;
  using Sums = Ints;
  using WeightPointer = const std::int16_t*;
  using Weights = const std::int16_t*;
  using Levels = std::int32_t;
  static void Clear(Sums& s) { s = Sums{}; }
  static WeightPointer WeightsOf(const PreparedIntegerLayer& layer, int output) {
    return layer.widened.data() + static_cast<std::size_t>(output / kOutputBlock) * layer.groups * kGroupSize;
  }
  static Weights LoadWeights(WeightPointer w, int group) { return w + group * kGroupSize; }
  static Levels LoadLevels(const std::uint8_t* at) { return FourBytes(at); }
  static void Column(Weights w, int k, Shorts& v) { __builtin_memcpy(&v, w + k * kOutputBlock, sizeof v); }
  static void DotAdd(Sums& s, Levels levels, Weights w) {
    std::uint8_t a[kGroupBytes];
    __builtin_memcpy(a, &levels, sizeof a);
    Shorts c0, c1, c2, c3;
    Column(w, 0, c0), Column(w, 1, c1), Column(w, 2, c2), Column(w, 3, c3);
    const Shorts first = c0 * static_cast<std::int16_t>(a[0]) + c1 * static_cast<std::int16_t>(a[1]);
    const Shorts second = c2 * static_cast<std::int16_t>(a[2]) + c3 * static_cast<std::int16_t>(a[3]);
    s += __builtin_convertvector(first, Ints) + __builtin_convertvector(second, Ints);
  }
  static void Larger(const Sums& a, const Sums& b, Sums& out) { out = a > b ? a : b; }
  // LevelOf lane by lane.
  static void Finish(const Sums& s, const std::int32_t* biases, const float* scales, std::uint8_t* out) {
    Ints bias;
    Floats scale;
    __builtin_memcpy(&bias, biases, sizeof bias);
    __builtin_memcpy(&scale, scales, sizeof scale);
    Floats t = __builtin_convertvector(s + bias, Floats) * scale;
    const Floats zero{}, most = zero + static_cast<float>(kMostLevel);
    t = t > zero ? t : zero;
    t = t + 0.5f;
    t = t < most ? t : most;
    const Ints levels = __builtin_convertvector(t, Ints);
    for (int j = 0; j < Width; ++j) out[j] = static_cast<std::uint8_t>(levels[j]);
  }
};
#else
struct PortableIntegers {
  static constexpr int Width = kOutputBlock, TileColumns = 2, ConvolutionVectors = 1;
  struct Sums {
    std::int32_t lane[Width];
  };
  using WeightPointer = const std::int16_t*;
  using Weights = const std::int16_t*;
  using Levels = std::int32_t;
  static void Clear(Sums& s) {
    for (std::int32_t& x : s.lane) x = 0;
  }
  static WeightPointer WeightsOf(const PreparedIntegerLayer& layer, int output) {
    return layer.widened.data() + static_cast<std::size_t>(output / kOutputBlock) * layer.groups * kGroupSize;
  }
  static Weights LoadWeights(WeightPointer w, int group) { return w + group * kGroupSize; }
  static Levels LoadLevels(const std::uint8_t* at) { return FourBytes(at); }
  static void DotAdd(Sums& s, Levels levels, Weights w) {
    std::uint8_t a[kGroupBytes];
    std::memcpy(a, &levels, sizeof a);
    for (int k = 0; k < kGroupBytes; ++k)
      for (int j = 0; j < Width; ++j) s.lane[j] += a[k] * w[k * kOutputBlock + j];
  }
  static void Larger(const Sums& a, const Sums& b, Sums& out) {
    for (int j = 0; j < Width; ++j) out.lane[j] = std::max(a.lane[j], b.lane[j]);
  }
  static void Finish(const Sums& s, const std::int32_t* biases, const float* scales, std::uint8_t* out) {
    for (int j = 0; j < Width; ++j) out[j] = LevelOf(s.lane[j] + biases[j], scales[j]);
  }
};
#endif

void DenseInputPortable(const PreparedNetwork& n, const SecondImage& image, std::uint8_t* levels, float* dense) {
  DenseInputBody<PortableIntegers>(n, image, levels, dense);
}

PreparedIntegerLayer PrepareLayer(const SecondLayer& shape, const SecondIntegerLayer& layer, int side, int stride) {
  PreparedIntegerLayer p;
  p.inputs = shape.inputs, p.outputs = shape.outputs;
  p.padded = (shape.outputs + kOutputBlock - 1) / kOutputBlock * kOutputBlock;
  const std::size_t row = RowBytes(side, stride);
  // One input: a group a row of the square. More: four channels at a tap.
  const bool rows = shape.inputs == 1;
  const int quads = (shape.inputs + kGroupBytes - 1) / kGroupBytes;
  p.groups = rows ? kKernel : kTaps * quads;
  for (int g = 0; g < p.groups; ++g) {
    const int tap = rows ? g * kKernel : g / quads;
    const std::size_t at = (tap / kKernel) * row + static_cast<std::size_t>(tap % kKernel) * stride +
                           (rows ? 0 : static_cast<std::size_t>(g % quads) * kGroupBytes);
    p.offsets.push_back(static_cast<std::int32_t>(at));
  }
  p.weights.assign(static_cast<std::size_t>(p.padded) * p.groups * kGroupBytes, 0);
  for (int o = 0; o < shape.outputs; ++o)
    for (int g = 0; g < p.groups; ++g)
      for (int k = 0; k < kGroupBytes; ++k) {
        const int input = rows ? 0 : (g % quads) * kGroupBytes + k;
        const int tap = rows ? g * kKernel + k : g / quads;
        if (input >= shape.inputs || (rows && k == kKernel)) continue;
        const std::size_t from = (static_cast<std::size_t>(o) * shape.inputs + input) * kTaps + tap;
        const std::size_t to =
            ((static_cast<std::size_t>(o / kOutputBlock) * p.groups + g) * kOutputBlock + o % kOutputBlock) *
                kGroupBytes +
            k;
        p.weights[to] = layer.weights[from];
      }
  // [block][group][byte][output]: each byte's outputs side by side.
  p.widened.assign(p.weights.size(), 0);
  for (std::size_t block = 0; block < static_cast<std::size_t>(p.padded / kOutputBlock); ++block)
    for (std::size_t g = 0; g < static_cast<std::size_t>(p.groups); ++g)
      for (int j = 0; j < kOutputBlock; ++j)
        for (int k = 0; k < kGroupBytes; ++k)
          p.widened[((block * p.groups + g) * kGroupBytes + k) * kOutputBlock + j] =
              p.weights[((block * p.groups + g) * kOutputBlock + j) * kGroupBytes + k];
  p.biases.assign(p.padded, 0);
  std::copy(layer.biases.begin(), layer.biases.end(), p.biases.begin());
  p.scales.assign(p.padded, 0.0f);
  std::copy(layer.scales.begin(), layer.scales.end(), p.scales.begin());
  return p;
}

}  // namespace

void CheckIntegerConvolutions(const SecondNetwork& network, std::string_view name) {
  const auto& layers = network.integer_convolutions;
  if (layers.empty()) return;
  if (layers.size() != network.convolutions.size())
    Refuse(name, "it has " + std::to_string(layers.size()) + " integer convolutions for " +
                     std::to_string(network.convolutions.size()) + " convolutions");
  if (!(network.level_scale > 0) || !std::isfinite(network.level_scale))
    Refuse(name, "its integer convolutions' level scale is not a finite number above 0");
  for (std::size_t k = 0; k < layers.size(); ++k) {
    const SecondLayer& shape = network.convolutions[k];
    const SecondIntegerLayer& layer = layers[k];
    const std::string which = "integer convolution " + std::to_string(k + 1);
    const auto outputs = static_cast<std::size_t>(shape.outputs);
    if (layer.weights.size() != shape.weights.size() || layer.biases.size() != outputs ||
        layer.scales.size() != outputs)
      Refuse(name, which + "'s sizes do not agree with its convolution's");
    if (!std::all_of(layer.scales.begin(), layer.scales.end(), [](float s) { return std::isfinite(s) && s >= 0; }))
      Refuse(name, which + " holds a scale that is not a finite number of at least 0");
    // Levels of at most 127 times weights of at most 128 in magnitude.
    const std::int64_t most_products = std::int64_t{shape.inputs} * kTaps * kMostLevel * 128;
    for (const std::int32_t bias : layer.biases)
      if (most_products + std::abs(std::int64_t{bias}) > std::numeric_limits<std::int32_t>::max())
        Refuse(name, which + "'s sums could pass 32 bits");
  }
}

void PrepareIntegerConvolutions(const SecondNetwork& network, PreparedNetwork& prepared) {
  prepared.integer.clear();
  prepared.level_scale = network.level_scale;
  prepared.level_image = 0;
  if (network.integer_convolutions.empty()) return;
  int side = SecondGrid, stride = 1;
  prepared.level_image = static_cast<std::size_t>(side + 2) * RowBytes(side, stride);
  for (std::size_t k = 0; k < network.convolutions.size(); ++k) {
    prepared.integer.push_back(PrepareLayer(network.convolutions[k], network.integer_convolutions[k], side, stride));
    side /= 2, stride = prepared.integer.back().padded;
    prepared.level_image = std::max(prepared.level_image, static_cast<std::size_t>(side + 2) * RowBytes(side, stride));
  }
}

void IntegerDenseInput(const PreparedNetwork& network, const SecondImage& image, std::uint8_t* levels,
                       float* dense_input, NetworkKernel kernel) {
#if ZURARU_X86_64_KERNELS
  if (kernel == NetworkKernel::Avx512) return IntegerDenseInputAvx512(network, image, levels, dense_input);
  if (kernel == NetworkKernel::Avx2) return IntegerDenseInputAvx2(network, image, levels, dense_input);
#else
  (void)kernel;
#endif
  DenseInputPortable(network, image, levels, dense_input);
}

}  // namespace zuraru::second
