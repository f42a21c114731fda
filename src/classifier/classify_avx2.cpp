// Class distances with AVX2 and FMA: four doubles per vector.
//
// Lanes are classes while the squared lengths of the differences are
// formed, then axes (seven vectors and a half) while each class's 30
// projections run over k. Widening the float axes to double is what limits the
// projections: one conversion per fused multiply-add, which on this
// machine's cores runs at about 1.5 pairs per cycle against 2 plain
// fused multiply-adds.
//
// A few chosen classes are projected one at a time, and the exact squared
// lengths of just those classes formed four per vector.
#include "classifier/classify_fast.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

namespace zuraru {
namespace {

constexpr int kLanes = 4;

ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE __m256d RoundToFloat(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

// The exact squared lengths of the differences of all classes.
ZURARU_TARGET_AVX2 void AllLengths(const PreparedModel& model, const float* features, ClassifierScratch& scratch) {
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

}  // namespace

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

ZURARU_TARGET_AVX2 void ExactChosenAvx2(const PreparedModel& model, const float* features, int count,
                                        ClassifierScratch& scratch) {
  if (count >= kCarriers && count <= kLanes) {
    ExactChosenInterleaved<1>(model, features, count, scratch);
  } else if (count >= kCarriers && count <= 2 * kLanes) {
    ExactChosenInterleaved<2>(model, features, count, scratch);
  } else {
    // Many classes (or too few to carry the steps): all lengths at once.
    AllLengths(model, features, scratch);
    for (int i = 0; i < count; ++i) Project<0>(model, features, scratch.chosen[i], scratch, nullptr, 0, nullptr);
  }
}

}  // namespace zuraru

#endif
