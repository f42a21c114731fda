// The coarse projections with AVX2: eight axes by two features per
// multiply-add of 16-bit pairs into 32-bit sums, which are exact; and the
// sums of the bounds with four axes per vector.
#include "classifier/candidates.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

#include <cstring>

namespace zuraru {

ZURARU_TARGET_AVX2 void CoarseProjectionsAvx2(const CandidateModel& model, const std::int16_t* features,
                                              std::int32_t (*projections)[CandidateModel::AxisLanes]) {
  for (int c = 0; c < ClassCount; ++c) {
    __m256i acc[4];
    for (int v = 0; v < 4; ++v) acc[v] = _mm256_setzero_si256();
    for (int i = 0; i < CandidateModel::FeaturePairs; ++i) {
      std::int32_t pair;
      std::memcpy(&pair, features + 2 * i, sizeof pair);
      const __m256i x = _mm256_set1_epi32(pair);
      const auto* axes = reinterpret_cast<const __m256i*>(model.axes[c][i]);
#pragma GCC unroll 4
      for (int v = 0; v < 4; ++v) acc[v] = _mm256_add_epi32(acc[v], _mm256_madd_epi16(_mm256_load_si256(axes + v), x));
    }
    auto* out = reinterpret_cast<__m256i*>(projections[c]);
    for (int v = 0; v < 4; ++v) _mm256_store_si256(out + v, acc[v]);
  }
}

namespace {

ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE double Sum(__m256d v) {
  const __m128d two = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(two, _mm_unpackhi_pd(two, two)));
}

}  // namespace

ZURARU_TARGET_AVX2 void DistanceBoundsAvx2(const CandidateModel& model,
                                           const std::int32_t (*projections)[CandidateModel::AxisLanes],
                                           const float* lengths, double feature_error, double* lower, double* upper) {
  constexpr int kVectors = CandidateModel::AxisLanes / 4;
  for (int c = 0; c < ClassCount; ++c) {
    __m256d excess = _mm256_setzero_pd(), deficit = _mm256_setzero_pd();
    __m256d squares = _mm256_setzero_pd(), ratios = _mm256_setzero_pd();
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      const __m256d steps =
          _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(projections[c] + 4 * v)));
      const __m256d p =
          _mm256_fmsub_pd(_mm256_load_pd(model.unit[c] + 4 * v), steps, _mm256_load_pd(model.offset[c] + 4 * v));
      const __m256d p2 = _mm256_mul_pd(p, p);
      excess = _mm256_fmadd_pd(_mm256_load_pd(model.excess[c] + 4 * v), p2, excess);
      deficit = _mm256_fmadd_pd(_mm256_load_pd(model.deficit[c] + 4 * v), p2, deficit);
      squares = _mm256_add_pd(squares, p2);
      ratios = _mm256_fmadd_pd(_mm256_load_pd(model.inverse_variance[c] + 4 * v), p2, ratios);
    }
    ClassBounds(model, c, lengths[c], feature_error, Sum(excess), Sum(deficit), Sum(squares), Sum(ratios), lower[c],
                upper[c]);
  }
}

}  // namespace zuraru

#endif
