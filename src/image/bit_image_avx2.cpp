// The bit-image stages for AVX2 processors: the portable bodies compiled
// with the hardware population count, and the sampling of the size
// normalisation eight output pixels at a time. For each output column the
// three source columns around its sample are a 3-bit field of one of seven
// overlapping 32-bit views of a row; a vector shift per lane extracts the
// fields of eight columns, table lookups in registers count their ink and
// turn the counts into gray levels.
#include "image/bit_image.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

#include "image/bit_image_body.hpp"

namespace zuraru {
namespace {

using bit_image_body::Sampling;

constexpr int kGroups = NormalizedSide / 8;

// A row as a 128-bit integer, column 0 in the top bit.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE __m128i RowBits(const BitRow& row) {
  return _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&row)), 0x4E);
}

// The 32 columns 16v .. 16v + 31 of a row as lane v (v = 0..6), first
// column in bit 31: the 32-bit pieces of the row and of the row moved by
// 16 columns, interleaved.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE __m256i Views(__m128i row) {
  const __m256i pieces = _mm256_set_m128i(_mm_srli_si128(row, 2), row);
  return _mm256_permutevar8x32_epi32(pieces, _mm256_setr_epi32(3, 6, 2, 5, 1, 4, 0, 0));
}

// Output columns 8g .. 8g + 7 of a per-column array.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE __m256i Lanes(const std::int32_t* columns, int g) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(columns + 8 * g));
}

struct alignas(32) ColumnFields {
  std::int32_t view[NormalizedSide];           // which view holds the field
  std::int32_t shift[NormalizedSide];          // right shift that brings it to bits 2..0
  std::int32_t mask[NormalizedSide];           // the counted columns of the field
  std::int32_t narrow_offset[NormalizedSide];  // where NarrowLevels starts for the width
  std::int32_t wide[NormalizedSide];           // all ones where 3 columns count
};

// The gray levels of windows up to 2 columns wide by ink count, for the
// rows counted (0..3): 1 column at 0..3, 2 columns at 4..10. Windows 3
// wide take kShare.level[3 * rows] instead. An empty window (0 columns)
// has ink 0 and takes entry 0, the level 0 of every table.
struct NarrowLevels {
  static constexpr int kTwoColumns = 4;
  alignas(16) std::uint8_t of[4][16]{};
  constexpr NarrowLevels() {
    for (int rows = 0; rows < 4; ++rows) {
      for (int k = 0; k <= rows; ++k) of[rows][k] = bit_image_body::kShare.level[rows][k];
      for (int k = 0; k <= 2 * rows; ++k) of[rows][kTwoColumns + k] = bit_image_body::kShare.level[2 * rows][k];
    }
  }
};
constexpr NarrowLevels kNarrowLevels;

// For each output column the three source columns around its sample as a
// 3-bit field (bit 2 for the first), moved to lie within columns 0..127.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE void FindFields(const Sampling& sampling, ColumnFields& fields) {
  for (int x = 0; x < NormalizedSide; ++x) {
    int start = sampling.source_column[x] - 1;
    unsigned mask = 0;
    for (int i = 0; i < 3; ++i)
      if (start + i >= sampling.left && start + i <= sampling.right) mask |= 4u >> i;
    if (start < 0) {
      mask = (mask << 1) & 7u;
      start = 0;
    } else if (start > 125) {
      mask >>= start - 125;
      start = 125;
    }
    const int view = start / 16 < 6 ? start / 16 : 6;
    fields.view[x] = view;
    fields.shift[x] = 29 - (start - 16 * view);
    fields.mask[x] = static_cast<std::int32_t>(mask);
    const int width = Count(mask);
    fields.narrow_offset[x] = width == 2 ? NarrowLevels::kTwoColumns : 0;
    fields.wide[x] = width == 3 ? -1 : 0;
  }
}

ZURARU_TARGET_AVX2 void SampleRowsAvx2(const BitImage& image, const Sampling& sampling, std::uint8_t* gray) {
  ColumnFields fields;
  FindFields(sampling, fields);
  // Ink pixels in a field of 3 bits (values 0..7), looked up per byte.
  const __m256i bits_set = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                            0, 1, 1, 2, 1, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i byte_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int y = 0; y < NormalizedSide; ++y) {
    // The counted rows added up bit-sliced: ones + 2 * twos per column.
    __m128i ones = _mm_setzero_si128(), twos = _mm_setzero_si128();
    int rows = 0;
    const int sy = sampling.source_row[y];
    for (int yy = sy - 1; yy <= sy + 1; ++yy) {
      if (yy < sampling.top || yy > sampling.bottom) continue;
      const __m128i row = RowBits(image.rows[yy]);
      twos = _mm_or_si128(twos, _mm_and_si128(ones, row));
      ones = _mm_xor_si128(ones, row);
      ++rows;
    }
    const __m256i ones_views = Views(ones), twos_views = Views(twos);
    const __m256i narrow_levels =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kNarrowLevels.of[rows])));
    const __m256i wide_levels = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(bit_image_body::kShare.level[3 * rows])));
    __m256i out[kGroups];
    for (int g = 0; g < kGroups; ++g) {
      const __m256i view = Lanes(fields.view, g), shift = Lanes(fields.shift, g), mask = Lanes(fields.mask, g);
      const __m256i ones3 =
          _mm256_and_si256(_mm256_srlv_epi32(_mm256_permutevar8x32_epi32(ones_views, view), shift), mask);
      const __m256i twos3 =
          _mm256_and_si256(_mm256_srlv_epi32(_mm256_permutevar8x32_epi32(twos_views, view), shift), mask);
      const __m256i ink = _mm256_add_epi32(_mm256_shuffle_epi8(bits_set, ones3),
                                           _mm256_slli_epi32(_mm256_shuffle_epi8(bits_set, twos3), 1));
      const __m256i narrow = _mm256_shuffle_epi8(narrow_levels, _mm256_add_epi32(ink, Lanes(fields.narrow_offset, g)));
      out[g] = _mm256_blendv_epi8(narrow, _mm256_shuffle_epi8(wide_levels, ink), Lanes(fields.wide, g));
    }
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(out[0], out[1]), _mm256_packus_epi32(out[2], out[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(gray + y * NormalizedSide),
                        _mm256_permutevar8x32_epi32(bytes, byte_order));
  }
}

}  // namespace

ZURARU_TARGET_AVX2 void LoadBitImageAvx2(const std::uint8_t* bitmap, BitImage& image) {
  bit_image_body::Load(bitmap, image);
}

ZURARU_TARGET_AVX2 void CleanBitImageAvx2(const BitImage& image, BitImage& cleaned) {
  bit_image_body::Clean(image, cleaned);
}

ZURARU_TARGET_AVX2 void NormalizeBitImageAvx2(const BitImage& image, std::uint8_t* gray) {
  bit_image_body::Normalize<SampleRowsAvx2>(image, gray);
}

// The 3 x 3 mean with sums in 16-bit lanes, 32 pixels of a row in two
// vectors, and the division by the count of each position as the
// multiply-high by the reciprocal of bit_image_body::Smooth.
ZURARU_TARGET_AVX2 void SmoothGray32Avx2(const std::uint8_t* gray, std::uint8_t* smoothed) {
  using bit_image_body::kReciprocal;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i first_lane = _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i last_lane = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
  for (int y = 0; y < NormalizedSide; ++y) {
    // Column sums of the row and its neighbours: pixels 0..15 and 16..31.
    __m256i lo = zero, hi = zero;
    unsigned rows = 0;
    for (int r = y - 1; r <= y + 1; ++r) {
      if (r < 0 || r >= NormalizedSide) continue;
      const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gray + r * NormalizedSide));
      lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(pixels)));
      hi = _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(pixels, 1)));
      ++rows;
    }
    // The column sums of the left and right neighbours (0 past the edges):
    // the 32 lanes moved by one, across the middle of each pair of vectors.
    const __m256i lo_hi = _mm256_permute2x128_si256(lo, hi, 0x21);    // lo.high, hi.low
    const __m256i hi_zero = _mm256_permute2x128_si256(hi, hi, 0x81);  // hi.high, 0
    const __m256i zero_lo = _mm256_permute2x128_si256(lo, lo, 0x08);  // 0, lo.low
    const __m256i next_lo = _mm256_alignr_epi8(lo_hi, lo, 2), next_hi = _mm256_alignr_epi8(hi_zero, hi, 2);
    const __m256i previous_lo = _mm256_alignr_epi8(lo, zero_lo, 14), previous_hi = _mm256_alignr_epi8(hi, lo_hi, 14);
    const __m256i sums[2] = {_mm256_add_epi16(_mm256_add_epi16(previous_lo, lo), next_lo),
                             _mm256_add_epi16(_mm256_add_epi16(previous_hi, hi), next_hi)};
    const auto inside = static_cast<short>(3 * rows), edge = static_cast<short>(2 * rows);
    const auto m_inside = static_cast<short>(kReciprocal[3 * rows]), m_edge = static_cast<short>(kReciprocal[2 * rows]);
    __m256i levels[2];
    for (int half = 0; half < 2; ++half) {
      const __m256i edge_lanes = half == 0 ? first_lane : last_lane;
      const __m256i n = _mm256_blendv_epi8(_mm256_set1_epi16(inside), _mm256_set1_epi16(edge), edge_lanes);
      const __m256i m = _mm256_blendv_epi8(_mm256_set1_epi16(m_inside), _mm256_set1_epi16(m_edge), edge_lanes);
      levels[half] = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_slli_epi16(sums[half], 1), n), m);
    }
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(levels[0], levels[1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(smoothed + y * NormalizedSide), bytes);
  }
}

}  // namespace zuraru

#endif
