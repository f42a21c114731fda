#include "second/direction_features.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace zuraru::second {
namespace {

constexpr int kGrid = SecondGrid;
// Points sampled per grid pixel along each axis: a gray level of 0 to 16.
constexpr int kSubsamples = 4;  // GrayGrid adds the four by hand
static_assert(kSubsamples * kSubsamples == SecondGrayLevels);
// The grid with a pixel of background around it, for the gradient.
constexpr int kPadded = kGrid + 2;
// Blocks are kBlockSpan pixels wide, kBlockStep apart, and weigh their
// pixels by a tent, so that a stroke that moves a pixel moves its feature
// smoothly from one block into the next.
constexpr int kBlockStep = 4;
constexpr int kBlockSpan = 8;
constexpr std::array<int, kBlockSpan> kTent = {1, 2, 3, 4, 4, 3, 2, 1};
static_assert(kBlockStep * (SecondBlocks - 1) + kBlockSpan == kGrid);

// Per direction and grid row, the tent-weighted sums over each block's
// columns: a pixel adds to the one or two blocks that span its column.
using RowSums = std::array<std::array<std::array<std::int32_t, SecondBlocks>, kGrid>, SecondDirections>;

// The ink's box and amount, from whole bytes.
struct InkExtent {
  int left = BitmapSide, top = BitmapSide, right = -1, bottom = -1, pixels = 0;
};

// A row's 128 pixels as two words, its leftmost pixel in the first word's
// top bit: the byte order of the bitmap whatever the machine's.
struct RowWords {
  std::uint64_t left = 0, right = 0;
};
static_assert(BitmapRowBytes == 2 * sizeof(std::uint64_t));

RowWords RowWordsOf(const std::uint8_t* row) {
  RowWords w;
  for (int i = 0; i < 8; ++i) w.left = w.left << 8 | row[i];
  for (int i = 8; i < 16; ++i) w.right = w.right << 8 | row[i];
  return w;
}

// The rows' union gives the columns, so each row costs two words.
InkExtent ExtentOf(Bitmap bitmap) {
  InkExtent e;
  RowWords all;
  for (int y = 0; y < BitmapSide; ++y) {
    const RowWords w = RowWordsOf(bitmap.data() + y * BitmapRowBytes);
    if ((w.left | w.right) == 0) continue;
    e.top = std::min(e.top, y), e.bottom = y;
    e.pixels += std::popcount(w.left) + std::popcount(w.right);
    all.left |= w.left, all.right |= w.right;
  }
  if (e.pixels == 0) return e;
  e.left = all.left != 0 ? std::countl_zero(all.left) : 64 + std::countl_zero(all.right);
  e.right = all.right != 0 ? BitmapSide - 1 - std::countr_zero(all.right) : 63 - std::countr_zero(all.left);
  return e;
}

// The sample points lie in 256ths of a pixel, so a right shift (a floor
// for negative values too) finds their pixel.
constexpr int kSampleFractionBits = 8;
static_assert(2 * kGrid * kSubsamples == 1 << kSampleFractionBits);

// The bitmap coordinate of each sample point along one axis: the grid spans
// `side` pixels (the box's longer side) centred on the box, which starts at
// `start` and is `extent` long; -1 past the bitmap's edge. In 256ths of a
// pixel the point (i + 1/2) / kSubsamples of grid pixel u lies at
// 128 (2 start + extent - side) + (8u + 2i + 1) side.
std::array<int, kGrid * kSubsamples> SamplePositions(int start, int extent, int side) {
  std::array<int, kGrid * kSubsamples> at{};
  for (int p = 0; p < kGrid * kSubsamples; ++p) {
    const int v = (128 * (2 * start + extent - side) + (2 * p + 1) * side) >> kSampleFractionBits;
    at[p] = v >= 0 && v < BitmapSide ? v : -1;
  }
  return at;
}

// The ink of each of a byte's 8 pixels, leftmost first, as the bytes (0 or
// 1) of a word in memory order: adding words adds 8 pixels' counts at once,
// and no byte carries into the next, for a count stays at most 4.
constexpr std::array<std::uint64_t, 256> kPixelsOfByte = [] {
  std::array<std::uint64_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    std::array<std::uint8_t, 8> pixels{};
    for (int i = 0; i < 8; ++i) pixels[i] = static_cast<std::uint8_t>((b >> (7 - i)) & 1);
    table[b] = std::bit_cast<std::uint64_t>(pixels);
  }
  return table;
}();

// The grid columns with a sample point inside the ink's columns; the
// others are background.
struct ColumnSpan {
  int first = kGrid, last = -1;
};

ColumnSpan InkColumns(const std::array<int, kGrid * kSubsamples>& xs, const InkExtent& e) {
  ColumnSpan span;
  for (int p = 0; p < kGrid * kSubsamples; ++p)
    if (xs[p] >= e.left && xs[p] <= e.right) {
      span.first = std::min(span.first, p / kSubsamples);
      span.last = p / kSubsamples;
    }
  return span;
}

// The gray grid inside a border of background: each pixel counts the
// sample points on ink. A grid row first sums its sample rows pixel by
// pixel, then each grid pixel adds its sample columns of that sum. A
// sample past the bitmap's edge reads the pixel past the row's end, always
// background.
std::array<std::array<int, kPadded>, kPadded> GrayGrid(Bitmap bitmap, const InkExtent& e) {
  const int width = e.right - e.left + 1, height = e.bottom - e.top + 1;
  const int side = std::max(width, height);
  auto xs = SamplePositions(e.left, width, side);
  const ColumnSpan columns = InkColumns(xs, e);
  for (int& x : xs)
    if (x < 0) x = BitmapSide;
  const auto ys = SamplePositions(e.top, height, side);
  const int first_byte = e.left / 8, last_byte = e.right / 8;
  std::array<std::array<int, kPadded>, kPadded> gray{};
  for (int v = 0; v < kGrid; ++v) {
    std::array<std::uint64_t, BitmapRowBytes + 1> sums{};
    bool inked = false;
    for (int i = 0; i < kSubsamples; ++i) {
      const int y = ys[v * kSubsamples + i];
      if (y < e.top || y > e.bottom) continue;
      const std::uint8_t* row = bitmap.data() + y * BitmapRowBytes;
      for (int k = first_byte; k <= last_byte; ++k) sums[k] += kPixelsOfByte[row[k]];
      inked = true;
    }
    if (!inked) continue;
    // Reading a word's bytes through unsigned char is well defined.
    const auto* counts = reinterpret_cast<const unsigned char*>(sums.data());
    std::array<int, kPadded>& out = gray[v + 1];
    for (int u = columns.first; u <= columns.last; ++u) {
      const int* at = xs.data() + u * kSubsamples;
      out[u + 1] = counts[at[0]] + counts[at[1]] + counts[at[2]] + counts[at[3]];
    }
  }
  return gray;
}

// Sobel's gradient of each pixel, split by the parallelogram rule between
// the two of the eight directions that enclose it: the axis direction takes
// |major| - |minor|, the diagonal |minor| (times sqrt 2, applied after
// pooling, since pooling is linear); each part added to its blocks' row sums.
RowSums DirectionRows(const std::array<std::array<int, kPadded>, kPadded>& g) {
  RowSums rows{};
  const auto add = [&rows](int direction, int y, int x, int value) {
    const int block = x / kBlockStep, at = x % kBlockStep;
    if (block < SecondBlocks) rows[direction][y][block] += kTent[at] * value;
    if (block > 0) rows[direction][y][block - 1] += kTent[at + kBlockStep] * value;
  };
  for (int y = 1; y <= kGrid; ++y)
    for (int x = 1; x <= kGrid; ++x) {
      const int gx =
          (g[y - 1][x + 1] + 2 * g[y][x + 1] + g[y + 1][x + 1]) - (g[y - 1][x - 1] + 2 * g[y][x - 1] + g[y + 1][x - 1]);
      const int gy =
          (g[y + 1][x - 1] + 2 * g[y + 1][x] + g[y + 1][x + 1]) - (g[y - 1][x - 1] + 2 * g[y - 1][x] + g[y - 1][x + 1]);
      if (gx == 0 && gy == 0) continue;
      const int ax = std::abs(gx), ay = std::abs(gy);
      const int axis = ax >= ay ? (gx >= 0 ? 0 : 4) : (gy >= 0 ? 2 : 6);
      const int diagonal = gx >= 0 ? (gy >= 0 ? 1 : 7) : (gy >= 0 ? 3 : 5);
      if (ax != ay) add(axis, y - 1, x - 1, std::abs(ax - ay));
      if (ax != 0 && ay != 0) add(diagonal, y - 1, x - 1, std::min(ax, ay));
    }
  return rows;
}

// The blocks' sums of a direction: its row sums weighed down the rows.
std::array<std::int32_t, SecondBlocks * SecondBlocks> Pool(const RowSums& rows, int direction) {
  std::array<std::int32_t, SecondBlocks * SecondBlocks> blocks{};
  for (int a = 0; a < SecondBlocks; ++a)
    for (int j = 0; j < kBlockSpan; ++j)
      for (int b = 0; b < SecondBlocks; ++b)
        blocks[a * SecondBlocks + b] += kTent[j] * rows[direction][kBlockStep * a + j][b];
  return blocks;
}

// A block's sum is at most 64 (the largest gradient part) x 400 (the
// tent's weight) and comes to a few hundred for a stroke across it: the
// scale brings its square root near 1.
constexpr float kAxisScale = 1.0f / 1024.0f;
constexpr float kDiagonalScale = 1.41421356f / 1024.0f;

std::array<float, SecondSizeInputs> SizeInputs(const InkExtent& bits) {
  const int width = bits.right - bits.left + 1, height = bits.bottom - bits.top + 1;
  return {static_cast<float>(width) / BitmapSide, static_cast<float>(height) / BitmapSide,
          static_cast<float>(width) / static_cast<float>(width + height),
          static_cast<float>(bits.pixels) / static_cast<float>(width * height)};
}

}  // namespace

SecondImage GrayImage(Bitmap bitmap) {
  SecondImage image;
  const InkExtent bits = ExtentOf(bitmap);
  if (bits.pixels == 0) return image;
  const auto gray = GrayGrid(bitmap, bits);
  for (int y = 0; y < kGrid; ++y)
    for (int x = 0; x < kGrid; ++x) image.gray[y * kGrid + x] = static_cast<std::uint8_t>(gray[y + 1][x + 1]);
  image.size = SizeInputs(bits);
  return image;
}

SecondFeatures DirectionFeatures(Bitmap bitmap) {
  SecondFeatures features{};
  const InkExtent bits = ExtentOf(bitmap);
  if (bits.pixels == 0) return features;
  const RowSums rows = DirectionRows(GrayGrid(bitmap, bits));
  for (int d = 0; d < SecondDirections; ++d) {
    const float scale = d % 2 == 0 ? kAxisScale : kDiagonalScale;
    const auto blocks = Pool(rows, d);
    for (int k = 0; k < SecondBlocks * SecondBlocks; ++k)
      features[d * SecondBlocks * SecondBlocks + k] = std::sqrt(static_cast<float>(blocks[k]) * scale);
  }
  const auto size = SizeInputs(bits);
  std::copy(size.begin(), size.end(), features.begin() + SecondDirectionFeatures);
  return features;
}

}  // namespace zuraru::second
