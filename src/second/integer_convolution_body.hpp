// The integer convolutions' body, compiled once for each instruction set:
// each file that includes it defines ZURARU_INTEGER_TARGET, its function
// attribute, and a kernel struct K of what a vector holds (see
// PortableIntegers in integer_convolution.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "second/integer_convolution.hpp"
#include "simd/target.hpp"

namespace zuraru::second {
namespace {

constexpr int kKernel = 3, kTaps = kKernel * kKernel;
constexpr int kGroupBytes = 4;
constexpr int kMostLevel = 127;
// Bytes past each row of a level image, so that a group's read of four
// bytes at the last pixel of a one-channel image stays inside it.
constexpr int kRowSlack = kGroupBytes;

// An image of side x side levels inside a border of one zero pixel, each
// pixel's channels side by side, `stride` bytes a pixel and `row` a row.
struct LevelImage {
  std::uint8_t* pixels;
  int side, stride;
  std::size_t row;
  ZURARU_INTEGER_TARGET ZURARU_ALWAYS_INLINE std::uint8_t* At(int y, int x) const {
    return pixels + static_cast<std::size_t>(y + 1) * row + static_cast<std::size_t>(x + 1) * stride;
  }
};

ZURARU_INTEGER_TARGET ZURARU_ALWAYS_INLINE std::size_t RowBytes(int side, int stride) {
  return static_cast<std::size_t>(side + 2) * stride + kRowSlack;
}

ZURARU_INTEGER_TARGET ZURARU_ALWAYS_INLINE void ClearBorder(const LevelImage& image) {
  std::memset(image.pixels, 0, image.row);
  std::memset(image.pixels + (image.side + 1) * image.row, 0, image.row);
  for (int y = 0; y < image.side; ++y) {
    std::memset(image.At(y, -1), 0, image.stride);
    std::memset(image.At(y, image.side), 0, image.stride + kRowSlack);
  }
}

ZURARU_INTEGER_TARGET ZURARU_ALWAYS_INLINE std::int32_t FourBytes(const std::uint8_t* at) {
  std::int32_t v;
#if defined(__GNUC__) || defined(__clang__)
  __builtin_memcpy(&v, at, sizeof v);
#else
  std::memcpy(&v, at, sizeof v);
#endif
  return v;
}

// The next level from a pooled sum with its bias, as every kernel takes it.
ZURARU_INTEGER_TARGET ZURARU_ALWAYS_INLINE std::uint8_t LevelOf(std::int32_t sum, float scale) {
  float t = static_cast<float>(sum) * scale;
  t = t > 0.0f ? t : 0.0f;
  t = t + 0.5f;
  t = t < static_cast<float>(kMostLevel) ? t : static_cast<float>(kMostLevel);
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(t));
}

ZURARU_INTEGER_TARGET ZURARU_ALWAYS_INLINE const std::int8_t* BytesOf(const PreparedIntegerLayer& layer, int output) {
  return layer.weights.data() +
         (static_cast<std::size_t>(output / kOutputBlock) * layer.groups * kOutputBlock + output % kOutputBlock) *
             kGroupBytes;
}

// The bytes of a group: those of kOutputBlock outputs side by side.
constexpr std::size_t kGroupSize = static_cast<std::size_t>(kOutputBlock) * kGroupBytes;

// Two rows from (y, x) of Columns pixels each, the outputs of Vectors
// vectors from `first`: every group's products summed, the largest of
// each 2 x 2 square taken and its level written into `out`.
template <class K, int Vectors, int Columns>
ZURARU_INTEGER_TARGET ZURARU_ALWAYS_INLINE void ConvolveTile(const PreparedIntegerLayer& layer, int first,
                                                             const LevelImage& in, int y, int x,
                                                             const LevelImage& out) {
  typename K::WeightPointer weights[Vectors];
  typename K::Sums sums[2][Columns][Vectors];
  for (int v = 0; v < Vectors; ++v) {
    weights[v] = K::WeightsOf(layer, first + v * K::Width);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < Columns; ++c) K::Clear(sums[r][c][v]);
  }
  const std::uint8_t* corner = in.At(y - 1, x - 1);
  for (int g = 0; g < layer.groups; ++g) {
    const std::uint8_t* at = corner + layer.offsets[g];
    typename K::Weights w[Vectors];
    for (int v = 0; v < Vectors; ++v) w[v] = K::LoadWeights(weights[v], g);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < Columns; ++c) {
        const typename K::Levels levels = K::LoadLevels(at + r * in.row + static_cast<std::size_t>(c) * in.stride);
        for (int v = 0; v < Vectors; ++v) K::DotAdd(sums[r][c][v], levels, w[v]);
      }
  }
  for (int c = 0; c < Columns; c += 2)
    for (int v = 0; v < Vectors; ++v) {
      const int o = first + v * K::Width;
      typename K::Sums top, bottom, largest;
      K::Larger(sums[0][c][v], sums[0][c + 1][v], top);
      K::Larger(sums[1][c][v], sums[1][c + 1][v], bottom);
      K::Larger(top, bottom, largest);
      K::Finish(largest, layer.biases.data() + o, layer.scales.data() + o, out.At(y / 2, (x + c) / 2) + o);
    }
}

template <class K, int Vectors>
ZURARU_INTEGER_TARGET ZURARU_ALWAYS_INLINE void ConvolveVectors(const PreparedIntegerLayer& layer, int first,
                                                                const LevelImage& in, const LevelImage& out) {
  for (int y = 0; y < in.side; y += 2) {
    int x = 0;
    for (; x + K::TileColumns <= in.side; x += K::TileColumns)
      ConvolveTile<K, Vectors, K::TileColumns>(layer, first, in, y, x, out);
    for (; x < in.side; x += 2) ConvolveTile<K, Vectors, 2>(layer, first, in, y, x, out);
  }
}

template <class K, int N>
ZURARU_INTEGER_TARGET ZURARU_ALWAYS_INLINE void ConvolveRest(const PreparedIntegerLayer& layer, int rest, int first,
                                                             const LevelImage& in, const LevelImage& out) {
  if constexpr (N > 0) {
    if (rest == N)
      ConvolveVectors<K, N>(layer, first, in, out);
    else
      ConvolveRest<K, N - 1>(layer, rest, first, in, out);
  }
}

template <class K>
ZURARU_INTEGER_TARGET ZURARU_ALWAYS_INLINE void ConvolveAndHalve(const PreparedIntegerLayer& layer,
                                                                 const LevelImage& in, const LevelImage& out) {
  const int vectors = layer.padded / K::Width;
  int v = 0;
  for (; v + K::ConvolutionVectors <= vectors; v += K::ConvolutionVectors)
    ConvolveVectors<K, K::ConvolutionVectors>(layer, v * K::Width, in, out);
  ConvolveRest<K, K::ConvolutionVectors - 1>(layer, vectors - v, v * K::Width, in, out);
  ClearBorder(out);
}

template <class K>
ZURARU_INTEGER_TARGET ZURARU_ALWAYS_INLINE void DenseInputBody(const PreparedNetwork& network, const SecondImage& image,
                                                               std::uint8_t* levels, float* dense_input) {
  LevelImage in{levels, SecondGrid, 1, RowBytes(SecondGrid, 1)};
  LevelImage out{levels + network.level_image, 0, 0, 0};
  for (int y = 0; y < SecondGrid; ++y)
    for (int x = 0; x < SecondGrid; ++x)
      *in.At(y, x) = std::min<std::uint8_t>(image.gray[y * SecondGrid + x], kMostLevel);
  ClearBorder(in);
  for (const PreparedIntegerLayer& layer : network.integer) {
    out.side = in.side / 2, out.stride = layer.padded, out.row = RowBytes(out.side, out.stride);
    ConvolveAndHalve<K>(layer, in, out);
    std::swap(in.pixels, out.pixels);
    in.side = out.side, in.stride = out.stride, in.row = out.row;
  }
  const int channels = network.integer.back().outputs, side = in.side;
  const float scale = network.level_scale;
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        dense_input[(c * side + y) * side + x] = static_cast<float>(in.At(y, x)[c]) * scale;
  for (int s = 0; s < SecondSizeInputs; ++s) dense_input[channels * side * side + s] = image.size[s];
}

}  // namespace
}  // namespace zuraru::second
