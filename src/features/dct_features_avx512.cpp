// The 120 features with AVX-512: as the AVX2 kernel, with eight doubles a
// vector, so that a row's frequencies 0..15 are two vectors and a pixel of
// the row pass costs half the instructions. The row pass takes four rows
// at a time, so that eight independent sums hide the latency of the adds,
// over the columns where any of the four has ink (a zero pixel's term adds
// 0 to a sum that is never -0, which leaves it as it is). Every lane is
// still one coefficient's own sum in the reference order, with the terms
// of zero pixels and rows left out (see DctFeaturesAvx2 for why that keeps
// every bit).
#include <cstdint>

#include "features/dct_features.hpp"
#include "features/feature_vector.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

#include "simd/avx512_forms.hpp"

namespace zuraru {
namespace {

constexpr int kN = DctFeatureTables::kSide;
constexpr int kF = DctFeatureTables::kFrequencies;
static_assert(kF == 16);
constexpr int kGroupRows = 4;

// Bit x set where pixel x of a 32-pixel row is not 0.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE std::uint32_t InkColumns(const std::uint8_t* row) {
  const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
  return static_cast<std::uint32_t>(_mm256_test_epi8_mask(pixels, pixels));
}

// Frequencies 0..15 of `Rows` rows of the image from `pixels` on, summed
// over the columns in `ink` only. The pixels are widened to doubles first,
// so that a term's factor comes from one broadcast load.
template <int Rows>
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void RowGroup(const DctFeatureTables& t, const std::uint8_t* pixels,
                                                        std::uint32_t ink, double (*rows)[kF]) {
  alignas(64) double values[Rows][kN];
  for (int r = 0; r < Rows; ++r)
    for (int i = 0; i < kN; i += 8) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + r * kN + i));
      _mm512_store_pd(values[r] + i, avx512::Widen(_mm256_cvtepu8_epi32(bytes)));
    }
  __m512d low[Rows], high[Rows];
  for (int r = 0; r < Rows; ++r) low[r] = high[r] = _mm512_setzero_pd();
  for (; ink != 0; ink = _blsr_u32(ink)) {
    const auto x = static_cast<int>(_tzcnt_u32(ink));
    const __m512d f0 = _mm512_load_pd(t.row_factors[x]), f1 = _mm512_load_pd(t.row_factors[x] + 8);
    for (int r = 0; r < Rows; ++r) {
      const __m512d s = _mm512_set1_pd(values[r][x]);
      low[r] = _mm512_add_pd(low[r], _mm512_mul_pd(s, f0));
      high[r] = _mm512_add_pd(high[r], _mm512_mul_pd(s, f1));
    }
  }
  for (int r = 0; r < Rows; ++r) {
    _mm512_store_pd(rows[r], low[r]);
    _mm512_store_pd(rows[r] + 8, high[r]);
  }
}

// Rows u0 and u0 + 1 of the transform, frequencies 0..8 * VectorsA - 1 of
// the first and 0..8 * VectorsB - 1 of the second, summed over the rows y
// of the image in `ink_rows` only.
template <int VectorsA, int VectorsB>
ZURARU_TARGET_AVX512 void ColumnPair(const DctFeatureTables& t, const double (*rows)[kF], std::uint32_t ink_rows,
                                     int u0, double (*coefficients)[kF]) {
  static_assert(VectorsA >= VectorsB && VectorsA <= 2);
  __m512d a[VectorsA], b[VectorsB > 0 ? VectorsB : 1];
  for (int i = 0; i < VectorsA; ++i) a[i] = b[i < VectorsB ? i : 0] = _mm512_setzero_pd();
  const double* f0 = t.column_factors[u0];
  const double* f1 = t.column_factors[u0 + 1];
  for (; ink_rows != 0; ink_rows = _blsr_u32(ink_rows)) {
    const auto y = static_cast<int>(_tzcnt_u32(ink_rows));
    const __m512d c0 = _mm512_set1_pd(f0[y]);
    const __m512d c1 = _mm512_set1_pd(f1[y]);
    for (int i = 0; i < VectorsA; ++i) {
      const __m512d r = _mm512_load_pd(rows[y] + 8 * i);
      a[i] = _mm512_add_pd(a[i], _mm512_mul_pd(c0, r));
      if (i < VectorsB) b[i] = _mm512_add_pd(b[i], _mm512_mul_pd(c1, r));
    }
  }
  for (int i = 0; i < VectorsA; ++i) {
    _mm512_store_pd(coefficients[u0] + 8 * i, a[i]);
    if (i < VectorsB) _mm512_store_pd(coefficients[u0 + 1] + 8 * i, b[i]);
  }
}

}  // namespace

ZURARU_TARGET_AVX512 void DctFeaturesAvx512(const std::uint8_t* gray, DctScratch& scratch, float* features) {
  const DctFeatureTables& t = SharedDctFeatureTables();
  double(*rows)[kF] = scratch.rows;
  std::uint32_t ink_rows = 0;
  for (int y = 0; y < kN; y += kGroupRows) {
    std::uint32_t ink = 0;
    for (int r = 0; r < kGroupRows; ++r) {
      const std::uint32_t row_ink = InkColumns(gray + (y + r) * kN);
      ink |= row_ink;
      ink_rows |= (row_ink != 0 ? 1u : 0u) << (y + r);
    }
    RowGroup<kGroupRows>(t, gray + y * kN, ink, rows + y);
  }

  // Row u needs frequencies v <= 14 - u: ceil((15 - u) / 8) vectors.
  double(*coefficients)[kF] = scratch.coefficients;
  ColumnPair<2, 2>(t, rows, ink_rows, 0, coefficients);
  ColumnPair<2, 2>(t, rows, ink_rows, 2, coefficients);
  ColumnPair<2, 2>(t, rows, ink_rows, 4, coefficients);
  ColumnPair<2, 1>(t, rows, ink_rows, 6, coefficients);
  ColumnPair<1, 1>(t, rows, ink_rows, 8, coefficients);
  ColumnPair<1, 1>(t, rows, ink_rows, 10, coefficients);
  ColumnPair<1, 1>(t, rows, ink_rows, 12, coefficients);
  ColumnPair<1, 0>(t, rows, ink_rows, 14, coefficients);
  ZigzagFeaturesOf(scratch, features);
}

}  // namespace zuraru

#endif
