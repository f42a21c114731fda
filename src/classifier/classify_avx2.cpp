// Class distances with AVX2 and FMA: four doubles per vector.
//
// One character: lanes are classes while the squared lengths of the
// differences are formed, then axes (seven vectors and a half) while each
// class's 30 projections run over k, then classes again for the last
// serial steps. Widening the float axes to double is what limits the
// projections: one conversion per fused multiply-add, which on this
// machine's cores runs at about 1.5 pairs per cycle against 2 plain
// fused multiply-adds.
//
// The record path projects a few chosen classes one at a time with the same
// loop, and forms the exact squared lengths of just those classes, four
// per vector.
#include "classifier/classify_fast.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

namespace zuraru {
namespace {

constexpr int kLanes = 4;

ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE __m256d RoundToFloat(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

}  // namespace

ZURARU_TARGET_AVX2 void ClassLengthsAvx2(const PreparedModel& model, const float* features,
                                         ClassifierScratch& scratch) {
  // Nine vectors of four classes.
  constexpr int kClassVectors = 9;
  __m256d length[kClassVectors];
#pragma GCC unroll 9
  for (int v = 0; v < kClassVectors; ++v) length[v] = _mm256_setzero_pd();
  for (int k = 0; k < FeatureDim; ++k) {
    const __m128 x = _mm_set1_ps(features[k]);
#pragma GCC unroll 9
    for (int v = 0; v < kClassVectors; ++v) {
      const __m256d d = _mm256_cvtps_pd(_mm_sub_ps(x, _mm_load_ps(model.means[k] + kLanes * v)));
      length[v] = RoundToFloat(_mm256_fmadd_pd(d, d, length[v]));
    }
  }
#pragma GCC unroll 9
  for (int v = 0; v < kClassVectors; ++v) _mm_store_ps(scratch.lengths + kLanes * v, _mm256_cvtpd_ps(length[v]));
}

ZURARU_TARGET_AVX2 void BoundLengthsAvx2(const PreparedModel& model, const float* features, float* lengths) {
  // One rounding of at most 2^-24 per term, in any order of the terms:
  // even and odd k in separate sums, so that two chains run per vector.
  constexpr int kVectors = PreparedModel::ClassLanes / 8;
  __m256 even[kVectors], odd[kVectors];
  for (int v = 0; v < kVectors; ++v) even[v] = odd[v] = _mm256_setzero_ps();
  for (int k = 0; k < FeatureDim; k += 2) {
    const __m256 x0 = _mm256_set1_ps(features[k]), x1 = _mm256_set1_ps(features[k + 1]);
#pragma GCC unroll 5
    for (int v = 0; v < kVectors; ++v) {
      const __m256 d0 = _mm256_sub_ps(x0, _mm256_load_ps(model.means[k] + 8 * v));
      const __m256 d1 = _mm256_sub_ps(x1, _mm256_load_ps(model.means[k + 1] + 8 * v));
      even[v] = _mm256_fmadd_ps(d0, d0, even[v]);
      odd[v] = _mm256_fmadd_ps(d1, d1, odd[v]);
    }
  }
  for (int v = 0; v < kVectors; ++v) _mm256_store_ps(lengths + 8 * v, _mm256_add_ps(even[v], odd[v]));
}

namespace {

// One step k of the exact squared lengths of `Groups` groups of four chosen
// classes (`classes`, four per group).
template <int Groups>
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE void LengthStep(const PreparedModel& model, const float* features,
                                                        const int* classes, int k, __m256d* length) {
  const float* means = model.means[k];
  const __m128 x = _mm_set1_ps(features[k]);
#pragma GCC unroll 2
  for (int g = 0; g < Groups; ++g) {
    const int* c = classes + kLanes * g;
    const __m128 mean = _mm_set_ps(means[c[3]], means[c[2]], means[c[1]], means[c[0]]);
    const __m256d d = _mm256_cvtps_pd(_mm_sub_ps(x, mean));
    length[g] = RoundToFloat(_mm256_fmadd_pd(d, d, length[g]));
  }
}

// The 30 projections of class c, seven vectors and a half of axes. With
// Groups > 0 the length chains advance one step every third k, from step
// `first_step`: their latency then hides behind the projections.
template <int Groups>
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE void Project(const PreparedModel& model, const float* features, int c,
                                                     ClassifierScratch& scratch, const int* classes, int first_step,
                                                     __m256d* length) {
  double* difference = scratch.difference;
  for (int k = 0; k < FeatureDim; k += 8) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(features + k), _mm256_load_ps(model.class_means[c] + k));
    _mm256_store_pd(difference + k, _mm256_cvtps_pd(_mm256_castps256_ps128(d)));
    _mm256_store_pd(difference + k + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(d, 1)));
  }
  __m256d acc[7];
#pragma GCC unroll 7
  for (int v = 0; v < 7; ++v) acc[v] = _mm256_setzero_pd();
  __m128d tail = _mm_setzero_pd();
  const float* a = model.axes[c][0];
  for (int k = 0; k < FeatureDim; k += 3) {
#pragma GCC unroll 3
    for (int u = 0; u < 3; ++u, a += AxisCount) {
      const __m256d d = _mm256_broadcast_sd(difference + k + u);
#pragma GCC unroll 7
      for (int v = 0; v < 7; ++v) acc[v] = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + kLanes * v)), d, acc[v]);
      const __m128 two = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(a + 28)));
      tail = _mm_fmadd_pd(_mm_cvtps_pd(two), _mm256_castpd256_pd128(d), tail);
    }
    if constexpr (Groups > 0) LengthStep<Groups>(model, features, classes, first_step + k / 3, length);
  }
#pragma GCC unroll 7
  for (int v = 0; v < 7; ++v) {
    const __m256d q = _mm256_mul_pd(acc[v], acc[v]);
    _mm256_store_pd(scratch.squares[c] + kLanes * v, q);
    _mm256_store_pd(scratch.ratios[c] + kLanes * v, _mm256_div_pd(q, _mm256_load_pd(model.variances[c] + kLanes * v)));
  }
  const __m128d q = _mm_mul_pd(tail, tail);
  _mm_store_pd(scratch.squares[c] + 28, q);
  _mm_store_pd(scratch.ratios[c] + 28, _mm_div_pd(q, _mm_load_pd(model.variances[c] + 28)));
}

constexpr int kStepsPerProjection = FeatureDim / 3;
constexpr int kCarriers = FeatureDim / kStepsPerProjection;  // projections that carry the 120 steps
// At least five classes are always chosen, so three carriers exist.
static_assert(kCarriers * kStepsPerProjection == FeatureDim && kCarriers <= 5);

// Three to eight chosen classes: their lengths in `Groups` vectors, the
// steps spread over the first three projections.
template <int Groups>
ZURARU_TARGET_AVX2 void ExactChosenInterleaved(const PreparedModel& model, const float* features, int count,
                                               ClassifierScratch& scratch) {
  int classes[Groups * kLanes];
  for (int i = 0; i < Groups * kLanes; ++i) classes[i] = scratch.chosen[i < count ? i : count - 1];
  __m256d length[Groups];
  for (int g = 0; g < Groups; ++g) length[g] = _mm256_setzero_pd();
  for (int i = 0; i < kCarriers; ++i)
    Project<Groups>(model, features, scratch.chosen[i], scratch, classes, i * kStepsPerProjection, length);
  for (int i = kCarriers; i < count; ++i) Project<0>(model, features, scratch.chosen[i], scratch, nullptr, 0, nullptr);
  for (int g = 0; g < Groups; ++g) {
    alignas(16) float out[kLanes];
    _mm_store_ps(out, _mm256_cvtpd_ps(length[g]));
    for (int lane = 0; lane < kLanes && kLanes * g + lane < count; ++lane)
      scratch.lengths[classes[kLanes * g + lane]] = out[lane];
  }
}

}  // namespace

ZURARU_TARGET_AVX2 void ProjectClassAvx2(const PreparedModel& model, const float* features, int c,
                                         ClassifierScratch& scratch) {
  Project<0>(model, features, c, scratch, nullptr, 0, nullptr);
}

ZURARU_TARGET_AVX2 void ExactChosenAvx2(const PreparedModel& model, const float* features, int count,
                                        ClassifierScratch& scratch) {
  if (count >= kCarriers && count <= kLanes) {
    ExactChosenInterleaved<1>(model, features, count, scratch);
  } else if (count >= kCarriers && count <= 2 * kLanes) {
    ExactChosenInterleaved<2>(model, features, count, scratch);
  } else {
    // Many classes (or too few to carry the steps): all lengths at once.
    ClassLengthsAvx2(model, features, scratch);
    for (int i = 0; i < count; ++i) ProjectClassAvx2(model, features, scratch.chosen[i], scratch);
  }
}

ZURARU_TARGET_AVX2 void ClassDistancesAvx2(const PreparedModel& model, const float* features,
                                           ClassifierScratch& scratch, float* distances) {
  ClassLengthsAvx2(model, features, scratch);
  for (int c = 0; c < ClassCount; ++c) ProjectClassAvx2(model, features, c, scratch);
  FinishClassDistancesAvx2(model, scratch, distances);
}

namespace {

// Rows r[0..3] (four classes, values j..j+3 each) to columns (four values
// of j, classes side by side).
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE void Transpose(__m256d r[4]) {
  const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
  const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
  r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Four values j0..j0+3 of four classes from `rows`; the classes past the
// last read as zero.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE void LoadColumns(const double (*rows)[PreparedModel::AxisLanes],
                                                         int first_class, int j0, __m256d out[4]) {
  for (int i = 0; i < 4; ++i)
    out[i] = first_class + i < ClassCount ? _mm256_load_pd(rows[first_class + i] + j0) : _mm256_setzero_pd();
  Transpose(out);
}

}  // namespace

ZURARU_TARGET_AVX2 void FinishClassDistancesAvx2(const PreparedModel& model, const ClassifierScratch& scratch,
                                                 float* distances) {
  constexpr int kClassVectors = 9;
  __m256d axis_sum[kClassVectors], distance[kClassVectors];
  for (int b = 0; b < kClassVectors; ++b) {
    axis_sum[b] = _mm256_setzero_pd();
    distance[b] = _mm256_cvtps_pd(_mm_load_ps(scratch.lengths + kLanes * b));
  }
  // j outermost, so that the nine chains of roundings run side by side.
  for (int j0 = 0; j0 < AxisCount; j0 += 4) {
    const int steps = AxisCount - j0 < 4 ? AxisCount - j0 : 4;
    for (int b = 0; b < kClassVectors; ++b) {
      __m256d q[4], r[4];
      LoadColumns(scratch.squares, kLanes * b, j0, q);
      LoadColumns(scratch.ratios, kLanes * b, j0, r);
      for (int i = 0; i < steps; ++i) {
        axis_sum[b] = _mm256_add_pd(axis_sum[b], r[i]);
        distance[b] = RoundToFloat(_mm256_sub_pd(distance[b], q[i]));
      }
    }
  }
  const __m256d residual = _mm256_set1_pd(model.residual);
  alignas(16) float result[kLanes * kClassVectors];
  for (int b = 0; b < kClassVectors; ++b)
    _mm_store_ps(result + kLanes * b,
                 _mm256_cvtpd_ps(_mm256_add_pd(axis_sum[b], _mm256_div_pd(distance[b], residual))));
  for (int c = 0; c < ClassCount; ++c) distances[c] = result[c];
}

}  // namespace zuraru

#endif
