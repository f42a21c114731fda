// The bodies of the bit-image stages, inlined into each entry point so
// that every instruction set gets its own compiled copy (see
// bit_image.cpp, bit_image_avx2.cpp and bit_image_avx512.cpp). Only those files include it.
#pragma once

#include <array>
#include <bit>
#include <cstring>

#include "image/bit_image.hpp"
#include "image/sampling.hpp"

namespace zuraru::bit_image_body {

constexpr int kSide = BitmapSide;

ZURARU_ALWAYS_INLINE std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
    v = __builtin_bswap64(v);
#else
    v = ((v & 0x00000000FFFFFFFFu) << 32) | (v >> 32);
    v = ((v & 0x0000FFFF0000FFFFu) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFu);
    v = ((v & 0x00FF00FF00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFu);
#endif
  }
  return v;
}

// At least three of four rows set at a position.
ZURARU_ALWAYS_INLINE BitRow ThreeOfFour(BitRow a, BitRow b, BitRow c, BitRow d) {
  return (a & b & (c | d)) | (c & d & (a | b));
}

// The crop of the bitmap along one axis from the lines that hold ink: the
// first of them (0 when there is none) to the last from line 2 on (the last
// line when there is none).
struct Crop {
  int first, last;
};
ZURARU_ALWAYS_INLINE Crop CropOf(BitRow ink) {
  const BitRow examined_last = ink & PositionRange(2, kSide - 1);
  return {Any(ink) ? FirstPosition(ink) : 0, Any(examined_last) ? LastPosition(examined_last) : kSide - 1};
}

ZURARU_ALWAYS_INLINE void Load(const std::uint8_t* bitmap, BitImage& image) {
  BitRow ink_columns{}, ink_rows{};
  // Rows 0..63 are the high word of ink_rows, rows 64..127 the low word.
  for (int half = 0; half < 2; ++half) {
    std::uint64_t& ink_half = half == 0 ? ink_rows.high : ink_rows.low;
    for (int i = 0; i < 64; ++i) {
      const int r = 64 * half + i;
      const BitRow row{LoadBigEndian64(bitmap + 16 * r), LoadBigEndian64(bitmap + 16 * r + 8)};
      image.rows[r] = row;
      ink_columns = ink_columns | row;
      ink_half |= std::uint64_t{Any(row)} << (63 - i);
    }
  }
  const Crop columns = CropOf(ink_columns), rows = CropOf(ink_rows);
  // Columns past the last hold no ink, so the shifted rows are already 0
  // beyond the new width.
  for (int r = rows.first; r <= rows.last; ++r)
    image.rows[r - rows.first] = ShiftTowardStart(image.rows[r], columns.first);
  image.width = columns.last - columns.first + 1;
  image.height = rows.last - rows.first + 1;
}

// Rows -1 and height are zero in these arrays, so that every row has an
// upper and a lower neighbour row.
struct PaddedRows {
  BitRow rows[kSide + 2];
  BitRow* begin() { return rows + 1; }
};

ZURARU_ALWAYS_INLINE void Clean(const BitImage& image, BitImage& cleaned) {
  const int h = image.height;
  const BitRow inside = FirstPositions(image.width);
  // First pass: an ink pixel survives unless all its ink neighbours lie
  // within one side of its 3 x 3 window, i.e. it survives when for each
  // side some neighbour outside that side is ink. Outside the top side lie
  // E, W and the row below with its diagonals; outside the left side N, S
  // and the right column (NE, E, SE); and so on. A row with its two
  // horizontal neighbours ORed ("triple") and the three rows ORed
  // ("column") give all four sides from few shifts.
  PaddedRows triple, ink;
  BitRow* t = triple.begin();
  BitRow* in = ink.begin();
  t[-1] = t[h] = in[-1] = in[h] = BitRow{};
  for (int r = 0; r < h; ++r) {
    const BitRow row = image.rows[r];
    in[r] = row;
    t[r] = row | FromNext(row) | FromPrevious(row);
  }
  PaddedRows survivors;
  BitRow* sv = survivors.begin();
  sv[-1] = sv[h] = BitRow{};
  for (int r = 0; r < h; ++r) {
    const BitRow here = in[r];
    const BitRow sideways = FromNext(here) | FromPrevious(here);
    const BitRow vertical = in[r - 1] | in[r + 1];
    const BitRow column = in[r - 1] | here | in[r + 1];
    const BitRow outside_top = sideways | t[r + 1];
    const BitRow outside_bottom = sideways | t[r - 1];
    const BitRow outside_right = vertical | FromPrevious(column);
    const BitRow outside_left = vertical | FromNext(column);
    sv[r] = here & outside_top & outside_bottom & outside_right & outside_left;
  }
  // Second pass: survivors, plus pixels with three of four orthogonal or
  // three of four diagonal surviving neighbours.
  PaddedRows east, west;
  BitRow* e = east.begin();
  BitRow* w = west.begin();
  e[-1] = e[h] = w[-1] = w[h] = BitRow{};
  for (int r = 0; r < h; ++r) {
    e[r] = FromNext(sv[r]);
    w[r] = FromPrevious(sv[r]);
  }
  for (int r = 0; r < h; ++r) {
    const BitRow orthogonal = ThreeOfFour(sv[r - 1], e[r], sv[r + 1], w[r]);
    const BitRow diagonal = ThreeOfFour(e[r - 1], e[r + 1], w[r + 1], w[r - 1]);
    cleaned.rows[r] = (sv[r] | orthogonal | diagonal) & inside;
  }
  cleaned.width = image.width;
  cleaned.height = h;
}

// The bound scans of the size normalisation over line masks (bit l set when
// line l holds ink; `two` when it holds at least two pixels). A run is a
// maximal set of adjacent non-empty lines; it qualifies once its ink total
// reaches 2, that is when it has two lines or one line with two pixels.

// The first line of the first qualifying run met from line 0 on, or 0.
ZURARU_ALWAYS_INLINE int ForwardBound(BitRow any, BitRow two) {
  const BitRow qualifying = two | (any & FromNext(any));
  if (!Any(qualifying)) return 0;
  const int first = FirstPosition(qualifying);
  const BitRow empty_before = ~any & FirstPositions(first);
  return Any(empty_before) ? LastPosition(empty_before) + 1 : 0;
}

// The last line of the first qualifying run met from line count - 1 down to
// line 2 (lines 1 and 0 never join a run), or count - 1.
ZURARU_ALWAYS_INLINE int BackwardBound(BitRow any, BitRow two, int count) {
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
ZURARU_ALWAYS_INLINE std::int32_t PositionSum(BitRow a) {
  // Bit masks of 64-bit words whose bit index i has digit b set.
  constexpr std::uint64_t kDigit[6] = {0xAAAAAAAAAAAAAAAAu, 0xCCCCCCCCCCCCCCCCu, 0xF0F0F0F0F0F0F0F0u,
                                       0xFF00FF00FF00FF00u, 0xFFFF0000FFFF0000u, 0xFFFFFFFF00000000u};
  std::int32_t high_index = 0, low_index = 0;  // sums of bit indices
  for (int b = 0; b < 6; ++b) {
    high_index += Count(a.high & kDigit[b]) << b;
    low_index += Count(a.low & kDigit[b]) << b;
  }
  // Position 63 - i in the high word and 127 - i in the low word.
  return 63 * Count(a.high) - high_index + 127 * Count(a.low) - low_index;
}

// Gray level of k ink pixels among n counted positions, as the reference
// computes it: 255 * k / n in double, halves up; 0 when nothing counts.
// level[n][k] for n 0..9 and k 0..15 (k > n unused).
struct ShareTable {
  alignas(16) std::uint8_t level[10][16]{};
  constexpr ShareTable() {
    for (int n = 1; n <= 9; ++n)
      for (int k = 0; k <= n; ++k) level[n][k] = static_cast<std::uint8_t>(static_cast<double>(255 * k) / n + 0.5);
  }
};
inline constexpr ShareTable kShare;

// Where the 32 x 32 output samples the source: the ink bounds and the
// source column and row of each output column and row.
struct Sampling {
  int left, right, top, bottom;
  int source_column[NormalizedSide];
  int source_row[NormalizedSide];
};

// high:low = a + b + c at every position (a carry-save adder).
ZURARU_ALWAYS_INLINE void AddThree(BitRow& high, BitRow& low, BitRow a, BitRow b, BitRow c) {
  const BitRow u = a ^ b;
  high = (a & b) | (u & c);
  low = u ^ c;
}

// The ink count of every column as binary digits: bit p of column c's
// count is position c of planes[p] (counts up to 128 need 8 digits).
// Eight rows at a time go through a tree of carry-save adders, so that a
// row costs a few logic operations instead of a count per position.
struct ColumnCounts {
  BitRow planes[8];
};

ZURARU_ALWAYS_INLINE void AddCarry(BitRow* planes, int first, BitRow carry) {
  for (int p = first; p < 8 && Any(carry); ++p) {
    const BitRow next = planes[p] & carry;
    planes[p] = planes[p] ^ carry;
    carry = next;
  }
}

ZURARU_ALWAYS_INLINE ColumnCounts CountColumns(const BitImage& image) {
  ColumnCounts counts;
  for (BitRow& p : counts.planes) p = BitRow{};
  BitRow& ones = counts.planes[0];
  BitRow& twos = counts.planes[1];
  BitRow& fours = counts.planes[2];
  const BitRow* rows = image.rows;
  int r = 0;
  for (; r + 8 <= image.height; r += 8) {
    BitRow twos_a, twos_b, fours_a, fours_b, eights;
    AddThree(twos_a, ones, ones, rows[r], rows[r + 1]);
    AddThree(twos_b, ones, ones, rows[r + 2], rows[r + 3]);
    AddThree(fours_a, twos, twos, twos_a, twos_b);
    AddThree(twos_a, ones, ones, rows[r + 4], rows[r + 5]);
    AddThree(twos_b, ones, ones, rows[r + 6], rows[r + 7]);
    AddThree(fours_b, twos, twos, twos_a, twos_b);
    AddThree(eights, fours, fours, fours_a, fours_b);
    AddCarry(counts.planes, 3, eights);
  }
  for (; r < image.height; ++r) AddCarry(counts.planes, 0, rows[r]);
  return counts;
}

ZURARU_ALWAYS_INLINE void Measure(const BitImage& image, Sampling& sampling) {
  const int w = image.width;
  const int h = image.height;
  const ColumnCounts columns = CountColumns(image);
  BitRow columns_any{}, columns_two{};
  std::int32_t count = 0, sum_x = 0;
  for (int p = 0; p < 8; ++p) {
    const BitRow plane = columns.planes[p];
    columns_any = columns_any | plane;
    if (p > 0) columns_two = columns_two | plane;
    count += Count(plane) << p;
    sum_x += PositionSum(plane) << p;
  }
  BitRow rows_any{}, rows_two{};
  std::int32_t sum_y = 0;
  for (int r = 0; r < h; ++r) {
    const int n = Count(image.rows[r]);
    if (n > 0) rows_any = rows_any | Position(r);
    if (n > 1) rows_two = rows_two | Position(r);
    sum_y += r * n;
  }
  const int left = ForwardBound(columns_any, columns_two);
  const int right = BackwardBound(columns_any, columns_two, w);
  const int top = ForwardBound(rows_any, rows_two);
  const int bottom = BackwardBound(rows_any, rows_two, h);

  sampling.left = left;
  sampling.right = right;
  sampling.top = top;
  sampling.bottom = bottom;
  PlaceSamples(CentreOfGravity(sum_x, count, w), left, right, NormalizedSide, sampling.source_column);
  PlaceSamples(CentreOfGravity(sum_y, count, h), top, bottom, NormalizedSide, sampling.source_row);
}

// The counted source rows of output row y added up bit-sliced: the count
// at each column is ones + 2 * twos. Returns how many rows count.
ZURARU_ALWAYS_INLINE int CountedRows(const BitImage& image, const Sampling& sampling, int y, BitRow& ones,
                                     BitRow& twos) {
  ones = BitRow{};
  twos = BitRow{};
  int rows = 0;
  const int sy = sampling.source_row[y];
  for (int yy = sy - 1; yy <= sy + 1; ++yy) {
    if (yy < sampling.top || yy > sampling.bottom) continue;
    const BitRow row = image.rows[yy];
    twos = twos | (ones & row);
    ones = ones ^ row;
    ++rows;
  }
  return rows;
}

ZURARU_ALWAYS_INLINE void SampleRows(const BitImage& image, const Sampling& sampling, std::uint8_t* gray) {
  // Output column x counts the source columns of window[x]: its sample and
  // the neighbours, within the ink bounds.
  const BitRow inside_columns = PositionRange(sampling.left, sampling.right);
  BitRow window[NormalizedSide];
  int window_width[NormalizedSide];
  for (int x = 0; x < NormalizedSide; ++x) {
    const int sx = sampling.source_column[x];
    window[x] = PositionRange(sx > 0 ? sx - 1 : 0, sx + 1 < kSide ? sx + 1 : kSide - 1) & inside_columns;
    window_width[x] = Count(window[x]);
  }
  for (int y = 0; y < NormalizedSide; ++y) {
    BitRow ones, twos;
    const int rows = CountedRows(image, sampling, y, ones, twos);
    std::uint8_t* out = gray + y * NormalizedSide;
    for (int x = 0; x < NormalizedSide; ++x) {
      const int n = window_width[x] * rows;
      const int k = Count(ones & window[x]) + 2 * Count(twos & window[x]);
      out[x] = kShare.level[n][k];
    }
  }
}

// The size normalisation: the measurements, then the sampling of the
// instruction set at hand.
using SampleRowsKernel = void (*)(const BitImage& image, const Sampling& sampling, std::uint8_t* gray);
template <SampleRowsKernel Sample>
ZURARU_ALWAYS_INLINE void Normalize(const BitImage& image, std::uint8_t* gray) {
  Sampling sampling;
  Measure(image, sampling);
  Sample(image, sampling, gray);
}

// floor(s / n + 0.5) for the sums of the 3 x 3 mean is floor((2s + n) / 2n)
// (the double quotient of the reference is never within rounding of a
// half), and (2s + n) * M >> 16 gives that without a division.
constexpr unsigned kReciprocal[10] = {0, 0, 0, 0, 8192, 0, 5462, 0, 0, 3641};
constexpr bool ReciprocalsAreExact() {
  for (unsigned n : {4u, 6u, 9u})
    for (unsigned s = 0; s <= 255 * n; ++s)
      if ((((2 * s + n) * kReciprocal[n]) >> 16) != (2 * s + n) / (2 * n)) return false;
  return true;
}
static_assert(ReciprocalsAreExact());

ZURARU_ALWAYS_INLINE void Smooth(const std::uint8_t* gray, std::uint8_t* smoothed) {
  constexpr int kN = NormalizedSide;
  for (int y = 0; y < kN; ++y) {
    // Column sums of up to three rows, with a zero column at each side.
    std::uint16_t column[kN + 2];
    column[0] = column[kN + 1] = 0;
    const std::uint8_t* here = gray + y * kN;
    const std::uint8_t* up = y > 0 ? here - kN : nullptr;
    const std::uint8_t* down = y + 1 < kN ? here + kN : nullptr;
    for (int x = 0; x < kN; ++x)
      column[x + 1] = static_cast<std::uint16_t>(here[x] + (up ? up[x] : 0) + (down ? down[x] : 0));
    const unsigned rows = 1u + (up != nullptr) + (down != nullptr);
    const unsigned n_inside = 3 * rows, n_edge = 2 * rows;
    const unsigned m_inside = kReciprocal[n_inside], m_edge = kReciprocal[n_edge];
    std::uint8_t* out = smoothed + y * kN;
    for (int x = 0; x < kN; ++x) {
      const unsigned s = column[x] + column[x + 1] + column[x + 2];
      out[x] = static_cast<std::uint8_t>(((2 * s + n_inside) * m_inside) >> 16);
    }
    for (int x : {0, kN - 1}) {
      const unsigned s = column[x] + column[x + 1] + column[x + 2];
      out[x] = static_cast<std::uint8_t>(((2 * s + n_edge) * m_edge) >> 16);
    }
  }
}

}  // namespace zuraru::bit_image_body
