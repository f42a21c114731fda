// The 120 features with AVX2: the row pass keeps frequencies 0..15 of two
// rows in eight vectors, the column pass frequencies v of two rows u of the
// transform; every lane is one coefficient's own sum in the reference order.
#include <cmath>
#include <cstring>

#include "features/dct_features.hpp"
#include "features/feature_vector.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

namespace zuraru {
namespace {

constexpr int kN = DctFeatureTables::kSide;
constexpr int kF = DctFeatureTables::kFrequencies;

// Rows u0 and u0 + 1 of the transform, frequencies 0..4 * Vectors - 1.
template <int Vectors>
ZURARU_TARGET_AVX2 void ColumnPair(const DctFeatureTables& t, const double (*rows)[kF], int u0, int rows_of_pair,
                                   double (*coefficients)[kF]) {
  __m256d a[Vectors], b[Vectors];
#pragma GCC unroll 4
  for (int i = 0; i < Vectors; ++i) a[i] = b[i] = _mm256_setzero_pd();
  const double* f0 = t.column_factors[u0];
  const double* f1 = t.column_factors[u0 + 1];
  for (int y = 0; y < kN; ++y) {
    const __m256d c0 = _mm256_broadcast_sd(f0 + y);
    const __m256d c1 = _mm256_broadcast_sd(f1 + y);
#pragma GCC unroll 4
    for (int i = 0; i < Vectors; ++i) {
      const __m256d r = _mm256_load_pd(rows[y] + 4 * i);
      a[i] = _mm256_add_pd(a[i], _mm256_mul_pd(c0, r));
      b[i] = _mm256_add_pd(b[i], _mm256_mul_pd(c1, r));
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < Vectors; ++i) {
    _mm256_store_pd(coefficients[u0] + 4 * i, a[i]);
    if (rows_of_pair == 2) _mm256_store_pd(coefficients[u0 + 1] + 4 * i, b[i]);
  }
}

}  // namespace

ZURARU_TARGET_AVX2 void DctFeaturesAvx2(const std::uint8_t* gray, DctScratch& scratch, float* features) {
  const DctFeatureTables& t = SharedDctFeatureTables();
  double* pixels = scratch.pixels;
  for (int i = 0; i < kN * kN; i += 4) {
    std::int32_t four;
    std::memcpy(&four, gray + i, 4);
    _mm256_store_pd(pixels + i, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four))));
  }

  double(*rows)[kF] = scratch.rows;
  for (int y = 0; y < kN; y += 2) {
    __m256d a[4], b[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) a[i] = b[i] = _mm256_setzero_pd();
    const double* p0 = pixels + y * kN;
    const double* p1 = p0 + kN;
    for (int x = 0; x < kN; ++x) {
      const __m256d s0 = _mm256_broadcast_sd(p0 + x);
      const __m256d s1 = _mm256_broadcast_sd(p1 + x);
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) {
        const __m256d f = _mm256_load_pd(t.row_factors[x] + 4 * i);
        a[i] = _mm256_add_pd(a[i], _mm256_mul_pd(s0, f));
        b[i] = _mm256_add_pd(b[i], _mm256_mul_pd(s1, f));
      }
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      _mm256_store_pd(rows[y] + 4 * i, a[i]);
      _mm256_store_pd(rows[y + 1] + 4 * i, b[i]);
    }
  }

  // Row u needs frequencies v <= 14 - u: ceil((15 - u) / 4) vectors.
  double(*coefficients)[kF] = scratch.coefficients;
  ColumnPair<4>(t, rows, 0, 2, coefficients);
  ColumnPair<4>(t, rows, 2, 2, coefficients);
  ColumnPair<3>(t, rows, 4, 2, coefficients);
  ColumnPair<3>(t, rows, 6, 2, coefficients);
  ColumnPair<2>(t, rows, 8, 2, coefficients);
  ColumnPair<2>(t, rows, 10, 2, coefficients);
  ColumnPair<1>(t, rows, 12, 2, coefficients);
  ColumnPair<1>(t, rows, 14, 1, coefficients);
  for (int i = 0; i < FeatureDim; ++i) features[i] = static_cast<float>(coefficients[t.row_of[i]][t.column_of[i]]);
}

ZURARU_TARGET_AVX2 void ScaleFeaturesAvx2(float* features) {
  // The sum of squares keeps its order: one chain, as in the reference.
  double sum = 0.0;
  for (int i = 0; i < FeatureDim; ++i) sum += static_cast<double>(features[i]) * features[i];
  const auto norm = static_cast<float>(std::sqrt(sum));
  if (!(norm > 0.001)) return;
  const __m256d divisor = _mm256_set1_pd(norm);
  for (int i = 0; i < FeatureDim; i += 4)
    _mm_storeu_ps(features + i, _mm256_cvtpd_ps(_mm256_div_pd(_mm256_cvtps_pd(_mm_loadu_ps(features + i)), divisor)));
}

}  // namespace zuraru

#endif
