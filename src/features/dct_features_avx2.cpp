// The 120 features with AVX2: the row pass keeps frequencies 0..15 of two
// rows in eight vectors, the column pass frequencies v of two rows u of the
// transform; every lane is one coefficient's own sum in the reference order,
// with the terms of zero pixels left out (see DctFeaturesAvx2).
#include <cstdint>

#include "features/dct_features.hpp"
#include "features/feature_vector.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

namespace zuraru {
namespace {

constexpr int kN = DctFeatureTables::kSide;
constexpr int kF = DctFeatureTables::kFrequencies;

// The gray levels as doubles, so that a pixel's value is one broadcast load.
struct ByteValues {
  alignas(64) double value[256];
  constexpr ByteValues() : value{} {
    for (int i = 0; i < 256; ++i) value[i] = i;
  }
};
constexpr ByteValues kByteValues;

// Bit x set where pixel x of a 32-pixel row is not 0.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE std::uint32_t InkColumns(const std::uint8_t* row) {
  const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(pixels, _mm256_setzero_si256())));
}

// Frequencies 0..15 of rows p0 and p0 + 32 of the image, summed over the
// columns in `ink` only (see the comment at DctFeaturesAvx2).
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE void RowPair(const DctFeatureTables& t, const std::uint8_t* p0,
                                                     std::uint32_t ink, double* row0, double* row1) {
  const std::uint8_t* p1 = p0 + kN;
  __m256d a[4], b[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) a[i] = b[i] = _mm256_setzero_pd();
  for (; ink != 0; ink = _blsr_u32(ink)) {
    const auto x = static_cast<int>(_tzcnt_u32(ink));
    const __m256d s0 = _mm256_broadcast_sd(&kByteValues.value[p0[x]]);
    const __m256d s1 = _mm256_broadcast_sd(&kByteValues.value[p1[x]]);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const __m256d f = _mm256_load_pd(t.row_factors[x] + 4 * i);
      a[i] = _mm256_add_pd(a[i], _mm256_mul_pd(s0, f));
      b[i] = _mm256_add_pd(b[i], _mm256_mul_pd(s1, f));
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    _mm256_store_pd(row0 + 4 * i, a[i]);
    _mm256_store_pd(row1 + 4 * i, b[i]);
  }
}

// Rows u0 and u0 + 1 of the transform, frequencies 0..4 * VectorsA - 1 of
// the first and 0..4 * VectorsB - 1 of the second, summed over the rows y
// of the image in `ink_rows` only.
template <int VectorsA, int VectorsB>
ZURARU_TARGET_AVX2 void ColumnPair(const DctFeatureTables& t, const double (*rows)[kF], std::uint32_t ink_rows, int u0,
                                   double (*coefficients)[kF]) {
  static_assert(VectorsA >= VectorsB);
  __m256d a[VectorsA], b[VectorsB > 0 ? VectorsB : 1];
#pragma GCC unroll 4
  for (int i = 0; i < VectorsA; ++i) a[i] = b[i < VectorsB ? i : 0] = _mm256_setzero_pd();
  const double* f0 = t.column_factors[u0];
  const double* f1 = t.column_factors[u0 + 1];
  for (; ink_rows != 0; ink_rows = _blsr_u32(ink_rows)) {
    const auto y = static_cast<int>(_tzcnt_u32(ink_rows));
    const __m256d c0 = _mm256_broadcast_sd(f0 + y);
    const __m256d c1 = _mm256_broadcast_sd(f1 + y);
#pragma GCC unroll 4
    for (int i = 0; i < VectorsA; ++i) {
      const __m256d r = _mm256_load_pd(rows[y] + 4 * i);
      a[i] = _mm256_add_pd(a[i], _mm256_mul_pd(c0, r));
      if (i < VectorsB) b[i] = _mm256_add_pd(b[i], _mm256_mul_pd(c1, r));
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < VectorsA; ++i) {
    _mm256_store_pd(coefficients[u0] + 4 * i, a[i]);
    if (i < VectorsB) _mm256_store_pd(coefficients[u0 + 1] + 4 * i, b[i]);
  }
}

}  // namespace

// Skipping zeros. Every sum of the reference starts at +0 and adds, in
// order, products p * f of finite factors; a product with a zero factor
// is +0 or -0. Under rounding to nearest, a + b is -0 only when a and b
// are both -0 (an exact cancellation x + (-x) gives +0), so no partial sum
// that starts at +0 is ever -0, including one that returns to 0 midway.
// For such a partial sum s, s + (+0) and s + (-0) are s itself: +0 when s
// is +0, and s exactly when s is not 0. So leaving out the terms of zero
// pixels, in the row pass, and of image rows that are all 0 (whose row
// sums are +0), in the column pass, leaves every partial sum, and so every
// coefficient, unchanged to the bit; the other terms keep their order.
ZURARU_TARGET_AVX2 void DctFeaturesAvx2(const std::uint8_t* gray, DctScratch& scratch, float* features) {
  const DctFeatureTables& t = SharedDctFeatureTables();
  double(*rows)[kF] = scratch.rows;
  std::uint32_t ink_rows = 0;
  for (int y = 0; y < kN; y += 2) {
    const std::uint32_t ink0 = InkColumns(gray + y * kN), ink1 = InkColumns(gray + (y + 1) * kN);
    ink_rows |= (ink0 != 0 ? 1u : 0u) << y | (ink1 != 0 ? 1u : 0u) << (y + 1);
    RowPair(t, gray + y * kN, ink0 | ink1, rows[y], rows[y + 1]);
  }

  // Row u needs frequencies v <= 14 - u: ceil((15 - u) / 4) vectors.
  double(*coefficients)[kF] = scratch.coefficients;
  ColumnPair<4, 4>(t, rows, ink_rows, 0, coefficients);
  ColumnPair<4, 3>(t, rows, ink_rows, 2, coefficients);
  ColumnPair<3, 3>(t, rows, ink_rows, 4, coefficients);
  ColumnPair<3, 2>(t, rows, ink_rows, 6, coefficients);
  ColumnPair<2, 2>(t, rows, ink_rows, 8, coefficients);
  ColumnPair<2, 1>(t, rows, ink_rows, 10, coefficients);
  ColumnPair<1, 1>(t, rows, ink_rows, 12, coefficients);
  ColumnPair<1, 0>(t, rows, ink_rows, 14, coefficients);
  ZigzagFeaturesOf(scratch, features);
}

namespace {

// The sum of squares of the reference: one chain, in index order.
ZURARU_TARGET_AVX2 double SumOfSquaresInOrder(const float* features) {
  double sum = 0.0;
  for (int i = 0; i < FeatureDim; ++i) sum += static_cast<double>(features[i]) * features[i];
  return sum;
}

// The squares (exact in double) summed in four chains of vectors.
ZURARU_TARGET_AVX2 double SumOfSquaresAtOnce(const float* features) {
  __m256d sums[4];
  for (__m256d& s : sums) s = _mm256_setzero_pd();
#pragma GCC unroll 30
  for (int i = 0; i < FeatureDim / 4; ++i) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(features + 4 * i));
    sums[i % 4] = _mm256_add_pd(sums[i % 4], _mm256_mul_pd(x, x));
  }
  const __m256d all = _mm256_add_pd(_mm256_add_pd(sums[0], sums[1]), _mm256_add_pd(sums[2], sums[3]));
  const __m128d two = _mm_add_pd(_mm256_castpd256_pd128(all), _mm256_extractf128_pd(all, 1));
  return _mm_cvtsd_f64(_mm_add_sd(two, _mm_unpackhi_pd(two, two)));
}

// The norm of the reference, float(sqrt(sum)) of the chain of 120
// dependent additions, mostly without that chain. A sum of n nonnegative
// terms in any order lies within gamma(n - 1) * S of their exact sum S,
// gamma(k) = k u / (1 - k u) with u = 2^-53, and gamma(119) < 1.33e-14.
// So the chain lies within 2 gamma / (1 - gamma) * t < 2.66e-14 * t of the
// vector sum t, well inside t -+ 2^-44 t (5.6e-14 t, of which the rounding
// of the two bounds takes at most u * t). The norm rises with the sum;
// when both bounds give the same float norm, so does the chain. They
// differ only when a float step of the norm falls within the bounds (about
// one vector in a million), and then the chain decides. t is 0 only when
// every term is 0, and then so is the chain. Tiny and non-finite sums,
// where the bounds are not exact, take the chain as well.
ZURARU_TARGET_AVX2 float Norm(const float* features) {
  const double t = SumOfSquaresAtOnce(features);
  if (t == 0.0) return 0.0f;
  constexpr double kMargin = 0x1p-44, kSmallest = 0x1p-900, kLargest = 0x1p+900;
  if (t > kSmallest && t < kLargest) {
    const __m128d bounds = _mm_setr_pd(t - t * kMargin, t + t * kMargin);
    const __m128 norms = _mm_cvtpd_ps(_mm_sqrt_pd(bounds));
    const float low = _mm_cvtss_f32(norms);
    const float high = _mm_cvtss_f32(_mm_movehdup_ps(norms));
    if (low == high) return low;
  }
  return static_cast<float>(_mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(SumOfSquaresInOrder(features)))));
}

}  // namespace

ZURARU_TARGET_AVX2 void ScaleFeaturesAvx2(float* features) {
  const float norm = Norm(features);
  if (!(norm > 0.001)) return;
  // The reference divides in double and rounds to float. A quotient of
  // floats rounded to 53 bits and then to 24 is the quotient rounded to 24
  // bits at once (53 >= 2 * 24 + 2), and below the normal floats the exact
  // quotient is either a midpoint of the float grid or more than 2^-47 of
  // itself away from one, out of reach of the first rounding: so the float
  // division gives the same bits.
  const __m256 divisor = _mm256_set1_ps(norm);
  for (int i = 0; i < FeatureDim; i += 8)
    _mm256_storeu_ps(features + i, _mm256_div_ps(_mm256_loadu_ps(features + i), divisor));
}

}  // namespace zuraru

#endif
