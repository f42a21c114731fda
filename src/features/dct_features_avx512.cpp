// The 120 features with AVX-512: as the AVX2 kernel, with eight doubles a
// vector, so that a row's frequencies 0..15 are two vectors and a pixel of
// the row pass costs half the instructions. Every lane is still one
// coefficient's own sum in the reference order, with the terms of zero
// pixels and rows left out (see DctFeaturesAvx2 for why that keeps every bit).
#include <cstdint>

#include "features/dct_features.hpp"
#include "features/feature_vector.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

namespace zuraru {
namespace {

constexpr int kN = DctFeatureTables::kSide;
constexpr int kF = DctFeatureTables::kFrequencies;
static_assert(kF == 16);

// Bit x set where pixel x of a 32-pixel row is not 0.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE std::uint32_t InkColumns(const std::uint8_t* row) {
  const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
  return static_cast<std::uint32_t>(_mm256_test_epi8_mask(pixels, pixels));
}

// Frequencies 0..15 of rows p0 and p0 + 32 of the image, summed over the
// columns in `ink` only.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void RowPair(const DctFeatureTables& t, const std::uint8_t* p0,
                                                       std::uint32_t ink, double* row0, double* row1) {
  const std::uint8_t* p1 = p0 + kN;
  __m512d a0 = _mm512_setzero_pd(), a1 = a0, b0 = a0, b1 = a0;
  for (; ink != 0; ink = _blsr_u32(ink)) {
    const auto x = static_cast<int>(_tzcnt_u32(ink));
    const __m512d s0 = _mm512_set1_pd(static_cast<double>(p0[x]));
    const __m512d s1 = _mm512_set1_pd(static_cast<double>(p1[x]));
    const __m512d f0 = _mm512_load_pd(t.row_factors[x]), f1 = _mm512_load_pd(t.row_factors[x] + 8);
    a0 = _mm512_add_pd(a0, _mm512_mul_pd(s0, f0));
    a1 = _mm512_add_pd(a1, _mm512_mul_pd(s0, f1));
    b0 = _mm512_add_pd(b0, _mm512_mul_pd(s1, f0));
    b1 = _mm512_add_pd(b1, _mm512_mul_pd(s1, f1));
  }
  _mm512_store_pd(row0, a0);
  _mm512_store_pd(row0 + 8, a1);
  _mm512_store_pd(row1, b0);
  _mm512_store_pd(row1 + 8, b1);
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
  for (int y = 0; y < kN; y += 2) {
    const std::uint32_t ink0 = InkColumns(gray + y * kN), ink1 = InkColumns(gray + (y + 1) * kN);
    ink_rows |= (ink0 != 0 ? 1u : 0u) << y | (ink1 != 0 ? 1u : 0u) << (y + 1);
    RowPair(t, gray + y * kN, ink0 | ink1, rows[y], rows[y + 1]);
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
