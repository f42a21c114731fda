// Class distances with AVX-512: eight doubles per vector. The same scheme
// as the AVX2 kernel (see classify_avx2.cpp): classes, then axes, as lanes.
#include "classifier/classify_fast.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

namespace zuraru {
namespace {

constexpr int kLanes = 8;

// The zero-masking forms of the conversions (all lanes selected): the plain
// ones trip GCC 12's uninitialised-value warning inside its own header.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d Widen(__m256 v) { return _mm512_maskz_cvtps_pd(0xFF, v); }
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m256 Narrow(__m512d v) { return _mm512_maskz_cvtpd_ps(0xFF, v); }

ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d RoundToFloat(__m512d v) { return Widen(Narrow(v)); }

}  // namespace

ZURARU_TARGET_AVX512 void ClassDistancesAvx512(const PreparedModel& model, const float* features,
                                               ClassifierScratch& scratch, float* distances) {
  constexpr int kClassVectors = PreparedModel::ClassLanes / kLanes;  // 5
  __m512d length[kClassVectors];
#pragma GCC unroll 5
  for (int v = 0; v < kClassVectors; ++v) length[v] = _mm512_setzero_pd();
  for (int k = 0; k < FeatureDim; ++k) {
    const __m256 x = _mm256_set1_ps(features[k]);
#pragma GCC unroll 5
    for (int v = 0; v < kClassVectors; ++v) {
      const __m512d d = Widen(_mm256_sub_ps(x, _mm256_load_ps(model.means[k] + kLanes * v)));
      length[v] = RoundToFloat(_mm512_fmadd_pd(d, d, length[v]));
    }
  }
#pragma GCC unroll 5
  for (int v = 0; v < kClassVectors; ++v) _mm256_store_ps(scratch.lengths + kLanes * v, Narrow(length[v]));

  constexpr int kAxisVectors = PreparedModel::AxisLanes / kLanes;  // 4, the last one 6 axes wide
  constexpr __mmask8 kLastAxes = (1u << (AxisCount - (kAxisVectors - 1) * kLanes)) - 1u;
  double* difference = scratch.difference;
  for (int c = 0; c < ClassCount; ++c) {
    for (int k = 0; k < FeatureDim; k += kLanes)
      _mm512_store_pd(difference + k,
                      Widen(_mm256_sub_ps(_mm256_loadu_ps(features + k), _mm256_load_ps(model.class_means[c] + k))));
    __m512d acc[kAxisVectors];
#pragma GCC unroll 4
    for (int v = 0; v < kAxisVectors; ++v) acc[v] = _mm512_setzero_pd();
    const float* a = model.axes[c][0];
    for (int k = 0; k < FeatureDim; ++k, a += AxisCount) {
      const __m512d d = _mm512_set1_pd(difference[k]);
#pragma GCC unroll 3
      for (int v = 0; v + 1 < kAxisVectors; ++v)
        acc[v] = _mm512_fmadd_pd(Widen(_mm256_loadu_ps(a + kLanes * v)), d, acc[v]);
      const __m256 last = _mm256_maskz_loadu_ps(kLastAxes, a + kLanes * (kAxisVectors - 1));
      acc[kAxisVectors - 1] = _mm512_fmadd_pd(Widen(last), d, acc[kAxisVectors - 1]);
    }
#pragma GCC unroll 4
    for (int v = 0; v < kAxisVectors; ++v) {
      const __m512d q = _mm512_mul_pd(acc[v], acc[v]);
      _mm512_store_pd(scratch.squares[c] + kLanes * v, q);
      _mm512_store_pd(scratch.ratios[c] + kLanes * v,
                      _mm512_div_pd(q, _mm512_load_pd(model.variances[c] + kLanes * v)));
    }
  }
  FinishClassDistancesAvx2(model, scratch, distances);
}

}  // namespace zuraru

#endif
