// Class distances with AVX-512: eight doubles per vector. The same scheme
// as the AVX2 kernels (see classify_avx2.cpp): one character with classes,
// then axes, as lanes; a batch with characters as lanes, here a block of
// 6 axes x 2 vectors of 8 characters, with the next class's squared lengths
// formed one step every 5 values of k.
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

ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d LengthStep(__m256 x, __m256 mean, double* difference,
                                                             __m512d length) {
  const __m512d d = Widen(_mm256_sub_ps(x, mean));
  _mm512_store_pd(difference, d);
  return RoundToFloat(_mm512_fmadd_pd(d, d, length));
}

constexpr int BatchIndex(int group, int k) { return (group * FeatureDim + k) * kLanes; }

constexpr int kAxesPerBlock = 6;
constexpr int kBlocks = AxisCount / kAxesPerBlock;
constexpr int kStepsPerBlock = FeatureDim / kBlocks;
constexpr int kSegment = FeatureDim / kStepsPerBlock;
static_assert(kBlocks * kAxesPerBlock == AxisCount && kBlocks * kStepsPerBlock == FeatureDim &&
              kSegment * kStepsPerBlock == FeatureDim);

template <int Groups>
ZURARU_TARGET_AVX512 void ClassifyChunk(const PreparedModel& model, int count, BatchScratch& batch, float* distances) {
  const float* x = batch.features;
  __m512d length[Groups];
  for (int g = 0; g < Groups; ++g) length[g] = _mm512_setzero_pd();
  for (int k = 0; k < FeatureDim; ++k)
    for (int g = 0; g < Groups; ++g)
      length[g] = LengthStep(_mm256_load_ps(x + BatchIndex(g, k)), _mm256_set1_ps(model.means[k][0]),
                             batch.differences[0] + BatchIndex(g, k), length[g]);

  const __m512d residual = _mm512_set1_pd(model.residual);
  for (int c = 0; c < ClassCount; ++c) {
    const double* difference = batch.differences[c & 1];
    double* next_difference = batch.differences[(c + 1) & 1];
    const bool has_next = c + 1 < ClassCount;
    __m512d next_length[Groups], axis_sum[Groups], distance[Groups];
    for (int g = 0; g < Groups; ++g) {
      next_length[g] = _mm512_setzero_pd();
      axis_sum[g] = _mm512_setzero_pd();
      distance[g] = length[g];
    }
    for (int block = 0; block < kBlocks; ++block) {
      const int first_axis = block * kAxesPerBlock;
      __m512d acc[kAxesPerBlock][Groups];
      for (int i = 0; i < kAxesPerBlock; ++i)
        for (int g = 0; g < Groups; ++g) acc[i][g] = _mm512_setzero_pd();
      for (int step = 0; step < kStepsPerBlock; ++step) {
        for (int k = step * kSegment; k < (step + 1) * kSegment; ++k) {
          const float* a = model.axes[c][k] + first_axis;
#pragma GCC unroll 6
          for (int i = 0; i < kAxesPerBlock; ++i) {
            const __m512d axis = _mm512_set1_pd(static_cast<double>(a[i]));
#pragma GCC unroll 2
            for (int g = 0; g < Groups; ++g)
              acc[i][g] = _mm512_fmadd_pd(axis, _mm512_load_pd(difference + BatchIndex(g, k)), acc[i][g]);
          }
        }
        if (has_next) {
          const int k = block * kStepsPerBlock + step;
          const __m256 mean = _mm256_set1_ps(model.means[k][c + 1]);
          for (int g = 0; g < Groups; ++g)
            next_length[g] = LengthStep(_mm256_load_ps(x + BatchIndex(g, k)), mean, next_difference + BatchIndex(g, k),
                                        next_length[g]);
        }
      }
      for (int i = 0; i < kAxesPerBlock; ++i) {
        const __m512d variance = _mm512_set1_pd(model.variances[c][first_axis + i]);
        for (int g = 0; g < Groups; ++g) {
          const __m512d q = _mm512_mul_pd(acc[i][g], acc[i][g]);
          axis_sum[g] = _mm512_add_pd(axis_sum[g], _mm512_div_pd(q, variance));
          distance[g] = RoundToFloat(_mm512_sub_pd(distance[g], q));
        }
      }
    }
    for (int g = 0; g < Groups; ++g) {
      alignas(32) float result[kLanes];
      _mm256_store_ps(result, Narrow(_mm512_add_pd(axis_sum[g], _mm512_div_pd(distance[g], residual))));
      for (int lane = 0; lane < kLanes; ++lane) {
        const int i = g * kLanes + lane;
        if (i < count) distances[i * ClassCount + c] = result[lane];
      }
      length[g] = next_length[g];
    }
  }
}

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

ZURARU_TARGET_AVX512 void BatchDistancesAvx512(const PreparedModel& model, const float* features, int count,
                                               BatchScratch& batch, ClassifierScratch& scratch, float* distances) {
  if (count <= kLanes / 2) {
    for (int i = 0; i < count; ++i)
      ClassDistancesAvx512(model, features + i * FeatureDim, scratch, distances + i * ClassCount);
    return;
  }
  const int groups = (count + kLanes - 1) / kLanes;
  for (int g = 0; g < groups; ++g)
    for (int k = 0; k < FeatureDim; ++k)
      for (int lane = 0; lane < kLanes; ++lane) {
        const int i = g * kLanes + lane;
        batch.features[BatchIndex(g, k) + lane] = i < count ? features[i * FeatureDim + k] : 0.0f;
      }
  if (groups == 1)
    ClassifyChunk<1>(model, count, batch, distances);
  else
    ClassifyChunk<2>(model, count, batch, distances);
}

}  // namespace zuraru

#endif
