// The background classes with AVX-512: the leading lengths, sixteen
// classes to a vector, and up to eight classes' exact distances side by
// side with eight axes as lanes. The portable kernels' subtractions,
// multiplications and additions in the same order, never fused.
#include "verdict/rejection.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

#include <cmath>

#include "simd/avx512_forms.hpp"
#include "verdict/rejection_avx2_body.hpp"

namespace zuraru {
namespace {

using rejection_avx2::DistancesAvx2;
using rejection_avx2::FinishDistance;
using rejection_avx2::Least;

constexpr int kBlock = PreparedRejection::LeadingBlock;
static_assert(kBlock == 16);

template <int Count, int Lanes>
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void DistancesAvx512(const PreparedRejection& rejection, const int* classes,
                                                               const float* features, double* distances) {
  if constexpr (Lanes == 4) {
    // Four doubles are one AVX2 vector.
    DistancesAvx2<Count, 4>(rejection, classes, features, distances);
  } else {
    const float* mean[Count];
    const float* axes[Count];
    __m512d acc[Count];
    double length[Count];
    for (int c = 0; c < Count; ++c) {
      mean[c] = rejection.MeanOf(classes[c]);
      axes[c] = rejection.AxesByFeatureOf(classes[c]);
      acc[c] = _mm512_setzero_pd();
      length[c] = 0;
    }
    for (int k = 0; k < FeatureDim; ++k) {
      const double x = features[k];
      for (int c = 0; c < Count; ++c) {
        const double d = x - static_cast<double>(mean[c][k]);
        length[c] += d * d;
        const __m512d a = avx512::Widen(_mm256_loadu_ps(axes[c] + 8 * k));
        acc[c] = _mm512_add_pd(acc[c], _mm512_mul_pd(a, _mm512_set1_pd(d)));
      }
    }
    for (int c = 0; c < Count; ++c) {
      alignas(64) double p[8];
      _mm512_store_pd(p, acc[c]);
      distances[c] = FinishDistance(rejection, classes[c], p, length[c]);
    }
  }
}

// Up to kMany classes side by side: a class's sums are chains of 120
// additions, so the fewer the groups, the less their latency shows.
constexpr int kMany = 8;

// The distances of 0 to kMany classes in one group.
template <int Lanes>
ZURARU_TARGET_AVX512 void DistancesOfFewAvx512(const PreparedRejection& rejection, const int* classes, int count,
                                               const float* features, double* distances) {
  static_assert(kMany == 8);
  switch (count) {
    case 1:
      return DistancesAvx512<1, Lanes>(rejection, classes, features, distances);
    case 2:
      return DistancesAvx512<2, Lanes>(rejection, classes, features, distances);
    case 3:
      return DistancesAvx512<3, Lanes>(rejection, classes, features, distances);
    case 4:
      return DistancesAvx512<4, Lanes>(rejection, classes, features, distances);
    case 5:
      return DistancesAvx512<5, Lanes>(rejection, classes, features, distances);
    case 6:
      return DistancesAvx512<6, Lanes>(rejection, classes, features, distances);
    case 7:
      return DistancesAvx512<7, Lanes>(rejection, classes, features, distances);
    case 8:
      return DistancesAvx512<8, Lanes>(rejection, classes, features, distances);
    default:
      return;
  }
}

template <int Lanes>
ZURARU_TARGET_AVX512 void DistancesOfManyAvx512(const PreparedRejection& rejection, const int* classes, int count,
                                                const float* features, double* distances) {
  int i = 0;
  for (; i + kMany <= count; i += kMany) DistancesAvx512<kMany, Lanes>(rejection, classes + i, features, distances + i);
  // The rest in two groups of about half each, so that neither runs alone.
  const int rest = count - i;
  const int first = rest > 1 ? (rest + 1) / 2 : rest;
  DistancesOfFewAvx512<Lanes>(rejection, classes + i, first, features, distances + i);
  DistancesOfFewAvx512<Lanes>(rejection, classes + i + first, rest - first, features, distances + i + first);
}

}  // namespace

ZURARU_TARGET_AVX512 void LeadingLengthsAvx512(const PreparedRejection& rejection, const float* features,
                                               float* lengths, float* least) {
  const int n = rejection.classes;
  const float* mean = rejection.leading_means.data();
  const __m512 infinity = _mm512_set1_ps(INFINITY);
  for (int first = 0; first < n; first += kBlock) {
    __m512 acc = _mm512_setzero_ps();
    for (int k = 0; k < PreparedRejection::LeadingFeatures; ++k, mean += kBlock) {
      const __m512 d = _mm512_sub_ps(_mm512_set1_ps(features[k]), _mm512_loadu_ps(mean));
      acc = _mm512_add_ps(acc, _mm512_mul_ps(d, d));
    }
    // Not-a-number lengths (a hostile file) rank last; the padding past
    // the last class counts for nothing.
    const int width = n - first < kBlock ? n - first : kBlock;
    const auto lanes = static_cast<__mmask16>((1u << width) - 1);
    const __m512 ranked = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(acc, acc, _CMP_UNORD_Q), acc, infinity);
    _mm512_mask_storeu_ps(lengths + first, lanes, ranked);
    const __m512 counted = _mm512_mask_blend_ps(lanes, infinity, ranked);
    least[first / kBlock] = Least(_mm256_min_ps(avx512::LowHalf(counted), avx512::HighHalf(counted)));
  }
}

ZURARU_TARGET_AVX512 void BackgroundDistancesAvx512(const PreparedRejection& rejection, const int* classes, int count,
                                                    const float* features, double* distances) {
  if (rejection.axis_lanes == 4) return DistancesOfManyAvx512<4>(rejection, classes, count, features, distances);
  DistancesOfManyAvx512<8>(rejection, classes, count, features, distances);
}

}  // namespace zuraru

#endif
