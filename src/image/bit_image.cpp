// Bit-parallel unpacking, cropping, stroke cleaning, ink measurement and
// sampling. A neighbour of every pixel of a row is one shift of that row or
// of the row above or below; positions outside the image are 0 bits, which
// is how the image operations treat them.
#include "image/bit_image.hpp"

#include <array>

namespace zuraru {
namespace {

constexpr int kSide = 128;

std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// At least three of four rows set at a position.
constexpr BitRow ThreeOfFour(BitRow a, BitRow b, BitRow c, BitRow d) { return (a & b & (c | d)) | (c & d & (a | b)); }

// The bound scans of the size normalisation over line masks (bit l set when
// line l holds ink; `two` when it holds at least two pixels). A run is a
// maximal set of adjacent non-empty lines; it qualifies once its ink total
// reaches 2, that is when it has two lines or one line with two pixels.

// The first line of the first qualifying run met from line 0 on, or 0.
int ForwardBound(BitRow any, BitRow two) {
  const BitRow qualifying = two | (any & FromNext(any));
  if (!Any(qualifying)) return 0;
  const int first = FirstPosition(qualifying);
  const BitRow empty_before = ~any & FirstPositions(first);
  return Any(empty_before) ? LastPosition(empty_before) + 1 : 0;
}

// The last line of the first qualifying run met from line count - 1 down to
// line 2 (lines 1 and 0 never join a run), or count - 1.
int BackwardBound(BitRow any, BitRow two, int count) {
  const BitRow examined = PositionRange(2, count - 1);
  any = any & examined;
  two = two & examined;
  const BitRow qualifying = two | (any & FromPrevious(any));
  if (!Any(qualifying)) return count - 1;
  const int last = LastPosition(qualifying);
  const BitRow empty_after = ~any & PositionRange(last + 1, count - 1);
  return Any(empty_after) ? FirstPosition(empty_after) - 1 : count - 1;
}

// Sum of the set positions of a row: each position is the sum of its binary
// digits, so count the set bits whose position has digit b set, weighted 2^b.
std::int32_t PositionSum(BitRow a) {
  // Bit masks of 64-bit words whose bit index i has digit b set.
  static constexpr std::uint64_t kDigit[6] = {0xAAAAAAAAAAAAAAAAu, 0xCCCCCCCCCCCCCCCCu, 0xF0F0F0F0F0F0F0F0u,
                                              0xFF00FF00FF00FF00u, 0xFFFF0000FFFF0000u, 0xFFFFFFFF00000000u};
  std::int32_t high_index = 0, low_index = 0;  // sums of bit indices
  for (int b = 0; b < 6; ++b) {
    high_index += std::popcount(a.high & kDigit[b]) << b;
    low_index += std::popcount(a.low & kDigit[b]) << b;
  }
  // Position 63 - i in the high word and 127 - i in the low word.
  return 63 * std::popcount(a.high) - high_index + 127 * std::popcount(a.low) - low_index;
}

std::uint8_t RoundHalfUpToByte(double v) { return static_cast<std::uint8_t>(v + 0.5); }

// Gray level of k ink pixels among n counted positions, as the reference
// computes it: 255 * k / n in double, halves up; 0 when nothing counts.
struct ShareTable {
  std::array<std::array<std::uint8_t, 10>, 10> level{};
  constexpr ShareTable() {
    for (int n = 1; n <= 9; ++n)
      for (int k = 0; k <= n; ++k) level[n][k] = static_cast<std::uint8_t>(static_cast<double>(255 * k) / n + 0.5);
  }
};
constexpr ShareTable kShare;

}  // namespace

void LoadBitImage(const std::uint8_t* bitmap, BitImage& image) {
  BitRow ink_columns{};
  int top = -1, bottom = -1;
  for (int r = 0; r < kSide; ++r) {
    const BitRow row{LoadBigEndian64(bitmap + 16 * r), LoadBigEndian64(bitmap + 16 * r + 8)};
    image.rows[r] = row;
    ink_columns = ink_columns | row;
    if (Any(row)) {
      if (top < 0) top = r;
      if (r >= 2) bottom = r;
    }
  }
  const int left = Any(ink_columns) ? FirstPosition(ink_columns) : 0;
  const BitRow examined_right = ink_columns & PositionRange(2, kSide - 1);
  const int right = Any(examined_right) ? LastPosition(examined_right) : kSide - 1;
  if (top < 0) top = 0;
  if (bottom < 0) bottom = kSide - 1;

  // Columns past `right` hold no ink, so the shifted rows are already 0
  // beyond the new width.
  for (int r = top; r <= bottom; ++r) image.rows[r - top] = ShiftTowardStart(image.rows[r], left);
  image.width = right - left + 1;
  image.height = bottom - top + 1;
}

void CleanBitImage(const BitImage& image, BitImage& cleaned) {
  const int h = image.height;
  const BitRow inside = FirstPositions(image.width);
  auto row = [&](const BitRow* rows, int r) { return r >= 0 && r < h ? rows[r] : BitRow{}; };

  // First pass: an ink pixel survives unless all its ink neighbours lie
  // within one side of its 3 x 3 window, i.e. it survives when for each
  // side some neighbour outside that side is ink.
  BitRow survivors[kSide];
  for (int r = 0; r < h; ++r) {
    const BitRow up = row(image.rows, r - 1), here = image.rows[r], down = row(image.rows, r + 1);
    const BitRow n = up, ne = FromNext(up), nw = FromPrevious(up);
    const BitRow e = FromNext(here), w = FromPrevious(here);
    const BitRow s = down, se = FromNext(down), sw = FromPrevious(down);
    const BitRow outside_top = e | se | s | sw | w;
    const BitRow outside_right = n | nw | w | sw | s;
    const BitRow outside_bottom = w | nw | n | ne | e;
    const BitRow outside_left = n | ne | e | se | s;
    survivors[r] = here & outside_top & outside_right & outside_bottom & outside_left;
  }
  // Second pass: survivors, plus pixels with three of four orthogonal or
  // three of four diagonal surviving neighbours.
  for (int r = 0; r < h; ++r) {
    const BitRow up = row(survivors, r - 1), here = survivors[r], down = row(survivors, r + 1);
    const BitRow orthogonal = ThreeOfFour(up, FromNext(here), down, FromPrevious(here));
    const BitRow diagonal = ThreeOfFour(FromNext(up), FromNext(down), FromPrevious(down), FromPrevious(up));
    cleaned.rows[r] = (here | orthogonal | diagonal) & inside;
  }
  cleaned.width = image.width;
  cleaned.height = h;
}

void NormalizeBitImage(const BitImage& image, std::uint8_t* gray) {
  const int w = image.width;
  const int h = image.height;

  BitRow columns_any{}, columns_two{}, rows_any{}, rows_two{};
  std::int32_t count = 0, sum_x = 0, sum_y = 0;
  for (int r = 0; r < h; ++r) {
    const BitRow row = image.rows[r];
    columns_two = columns_two | (columns_any & row);
    columns_any = columns_any | row;
    const int n = Count(row);
    if (n > 0) {
      rows_any = rows_any | Position(r);
      if (n > 1) rows_two = rows_two | Position(r);
      count += n;
      sum_y += r * n;
      sum_x += PositionSum(row);
    }
  }
  const int left = ForwardBound(columns_any, columns_two);
  const int right = BackwardBound(columns_any, columns_two, w);
  const int top = ForwardBound(rows_any, rows_two);
  const int bottom = BackwardBound(rows_any, rows_two, h);

  int cx, cy;
  if (count > 0) {
    cy = RoundHalfUpToByte(static_cast<double>(sum_y) / count);
    cx = RoundHalfUpToByte(static_cast<double>(sum_x) / count);
  } else {
    cx = static_cast<std::uint8_t>(w / 2);
    cy = static_cast<std::uint8_t>(h / 2);
  }
  constexpr int kHalf = GraySide / 2;
  constexpr double kRealHalf = GraySide / 2.0;
  const float k_left = static_cast<float>((cx - left) / kRealHalf);
  const float k_right = static_cast<float>((right - cx) / kRealHalf);
  const float k_top = static_cast<float>((cy - top) / kRealHalf);
  const float k_bottom = static_cast<float>((bottom - cy) / kRealHalf);

  // For each output column, the counted source columns around its sample.
  const BitRow inside_columns = PositionRange(left, right);
  BitRow window[GraySide];
  int window_width[GraySide];
  for (int x = 0; x < GraySide; ++x) {
    const int sx = x < kHalf ? RoundHalfUpToByte(cx - (kHalf - x) * static_cast<double>(k_left))
                             : RoundHalfUpToByte(cx + (x - kHalf) * static_cast<double>(k_right));
    window[x] = PositionRange(sx > 0 ? sx - 1 : 0, sx + 1 < kSide ? sx + 1 : kSide - 1) & inside_columns;
    window_width[x] = Count(window[x]);
  }
  for (int y = 0; y < GraySide; ++y) {
    const int sy = y < kHalf ? RoundHalfUpToByte(cy - (kHalf - y) * static_cast<double>(k_top))
                             : RoundHalfUpToByte(cy + (y - kHalf) * static_cast<double>(k_bottom));
    // The counted rows, added up bit-sliced: ones + 2 * twos per column.
    BitRow ones{}, twos{};
    int window_height = 0;
    for (int yy = sy - 1; yy <= sy + 1; ++yy) {
      if (yy < top || yy > bottom) continue;
      const BitRow row = image.rows[yy];
      twos = twos | (ones & row);
      ones = ones ^ row;
      ++window_height;
    }
    std::uint8_t* out = gray + y * GraySide;
    for (int x = 0; x < GraySide; ++x) {
      const int n = window_width[x] * window_height;
      const int k = Count(ones & window[x]) + 2 * Count(twos & window[x]);
      out[x] = kShare.level[n][k];
    }
  }
}

void SmoothGray32(const std::uint8_t* gray, std::uint8_t* smoothed) {
  constexpr int kN = GraySide;
  // Column sums of up to three rows, then row sums of up to three of them.
  std::uint16_t vertical[kN][kN];
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) {
      std::uint16_t s = gray[y * kN + x];
      if (y > 0) s = static_cast<std::uint16_t>(s + gray[(y - 1) * kN + x]);
      if (y + 1 < kN) s = static_cast<std::uint16_t>(s + gray[(y + 1) * kN + x]);
      vertical[y][x] = s;
    }
  for (int y = 0; y < kN; ++y) {
    const int rows = (y > 0) + 1 + (y + 1 < kN);
    for (int x = 0; x < kN; ++x) {
      int s = vertical[y][x];
      if (x > 0) s += vertical[y][x - 1];
      if (x + 1 < kN) s += vertical[y][x + 1];
      const int n = rows * ((x > 0) + 1 + (x + 1 < kN));
      // floor(s / n + 0.5) = floor((2s + n) / 2n) for integers; the double
      // quotient of the reference is never within rounding of a half.
      smoothed[y * kN + x] = static_cast<std::uint8_t>((2 * s + n) / (2 * n));
    }
  }
}

}  // namespace zuraru
