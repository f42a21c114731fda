// The AVX2 pieces that the AVX2 and the AVX-512 kernels of the background
// classes share: the least of eight lengths, the end of a class's distance
// and the distances of classes whose axes lie four (or eight) to a feature.
// The portable kernels' subtractions, multiplications and additions in the
// same order, never fused.
#pragma once

#include "verdict/rejection.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

namespace zuraru::rejection_avx2 {

// The least of eight lanes.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE float Least(__m256 v) {
  __m128 m = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_min_ps(m, _mm_movehl_ps(m, m));
  m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}

// The rest of the distance from the projections and the squared length, in
// the portable kernel's order.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE double FinishDistance(const PreparedRejection& rejection, int b,
                                                              const double* p, double length) {
  const int n = rejection.axes_per_class;
  double inside = 0, squares = 0;
  for (int j = 0; j < n; ++j) {
    squares += p[j] * p[j];
    inside += p[j] * p[j] * rejection.inverse_variances[b * n + j];
  }
  return inside + (length - squares > 0 ? length - squares : 0.0) * rejection.inverse_residual;
}

// The distances of `Count` classes whose axes lie `Lanes` to a feature;
// each class's sums in the portable kernel's order, the classes' chains
// interleaved.
template <int Count, int Lanes>
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE void DistancesAvx2(const PreparedRejection& rejection, const int* classes,
                                                           const float* features, double* distances) {
  static_assert(Lanes == 4 || Lanes == 8);
  const float* mean[Count];
  const float* axes[Count];
  __m256d low[Count], high[Count];
  double length[Count];
  for (int c = 0; c < Count; ++c) {
    mean[c] = rejection.MeanOf(classes[c]);
    axes[c] = rejection.AxesByFeatureOf(classes[c]);
    low[c] = high[c] = _mm256_setzero_pd();
    length[c] = 0;
  }
  for (int k = 0; k < FeatureDim; ++k) {
    const double x = features[k];
    for (int c = 0; c < Count; ++c) {
      const double d = x - static_cast<double>(mean[c][k]);
      length[c] += d * d;
      const __m256d dd = _mm256_set1_pd(d);
      const float* a = axes[c] + Lanes * k;
      low[c] = _mm256_add_pd(low[c], _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(a)), dd));
      if constexpr (Lanes == 8)
        high[c] = _mm256_add_pd(high[c], _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + 4)), dd));
    }
  }
  for (int c = 0; c < Count; ++c) {
    alignas(32) double p[8];
    _mm256_store_pd(p, low[c]);
    _mm256_store_pd(p + 4, high[c]);
    distances[c] = FinishDistance(rejection, classes[c], p, length[c]);
  }
}

}  // namespace zuraru::rejection_avx2

#endif
