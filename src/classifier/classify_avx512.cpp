// Class distances with AVX-512: eight doubles per vector.
//
// A class's 30 projections are four vectors of axes (the last one masked
// to six), one lane per axis, each accumulated over increasing k as in the
// reference. Four chains are too few to hide the latency of the fused
// multiply-adds, so the chosen classes are projected two (or three) at a
// time.
//
// The exact squared lengths of the chosen classes are one lane per class,
// eight classes per vector; their 120 steps are spread over the first two
// or three projections, one step every second or third k, so that their
// latency hides behind the projections too.
#include "classifier/classify_fast.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

#include "simd/avx512_forms.hpp"

namespace zuraru {
namespace {

constexpr int kLanes = 8;
constexpr int kAxisVectors = PreparedModel::AxisLanes / kLanes;
constexpr __mmask8 kLastAxes = (1u << (AxisCount - (kAxisVectors - 1) * kLanes)) - 1;  // axes 24..29

using avx512::LowHalf;
using avx512::Narrow;
using avx512::Widen;

ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d RoundToFloat(__m512d v) { return Widen(Narrow(v)); }

// One step of the running float squared length of eight classes: the
// float difference, its exact square added in double, rounded to float.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d LengthStep(__m256 x, __m256 mean, __m512d length) {
  const __m512d d = Widen(_mm256_sub_ps(x, mean));
  return RoundToFloat(_mm512_fmadd_pd(d, d, length));
}

}  // namespace

ZURARU_TARGET_AVX512 void BoundLengthsAvx512(const PreparedModel& model, const float* features, float* lengths) {
  // Float sums as in BoundLengthsAvx2 (any order of the terms will do),
  // sixteen classes per vector: classes 0..15, 16..31 and 32..39.
  __m512 even[2], odd[2];
  __m256 even_rest = _mm256_setzero_ps(), odd_rest = _mm256_setzero_ps();
  for (int v = 0; v < 2; ++v) even[v] = odd[v] = _mm512_setzero_ps();
  for (int k = 0; k < FeatureDim; k += 2) {
    const float* m0 = model.means[k];
    const float* m1 = model.means[k + 1];
    const __m512 x0 = _mm512_set1_ps(features[k]), x1 = _mm512_set1_ps(features[k + 1]);
    for (int v = 0; v < 2; ++v) {
      const __m512 d0 = _mm512_sub_ps(x0, _mm512_loadu_ps(m0 + 16 * v));
      const __m512 d1 = _mm512_sub_ps(x1, _mm512_loadu_ps(m1 + 16 * v));
      even[v] = _mm512_fmadd_ps(d0, d0, even[v]);
      odd[v] = _mm512_fmadd_ps(d1, d1, odd[v]);
    }
    const __m256 d0 = _mm256_sub_ps(_mm256_set1_ps(features[k]), _mm256_load_ps(m0 + 32));
    const __m256 d1 = _mm256_sub_ps(_mm256_set1_ps(features[k + 1]), _mm256_load_ps(m1 + 32));
    even_rest = _mm256_fmadd_ps(d0, d0, even_rest);
    odd_rest = _mm256_fmadd_ps(d1, d1, odd_rest);
  }
  for (int v = 0; v < 2; ++v) _mm512_storeu_ps(lengths + 16 * v, _mm512_add_ps(even[v], odd[v]));
  _mm256_storeu_ps(lengths + 32, _mm256_add_ps(even_rest, odd_rest));
}

namespace {

// The running lengths of the chosen classes, `Groups` vectors of eight.
// A step takes the means of its classes from the row of all means at k:
// classes 0..31 by a permutation of two vectors of sixteen, class 32 by a
// blend with its broadcast mean, which costs much less than a gather.
template <int Groups>
struct ChosenLengths {
  static constexpr int kPermutedClasses = 32;
  static_assert(ClassCount == kPermutedClasses + 1);

  __m512i classes[Groups];  // the chosen classes in the low eight lanes, the last repeated to fill
  __mmask16 last[Groups];   // the lanes of class 32
  __m512d length[Groups];

  ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void Step(const PreparedModel& model, const float* features, int k) {
    const __m256 x = _mm256_set1_ps(features[k]);
    const float* row = model.means[k];
    const __m512 low = _mm512_loadu_ps(row), high = _mm512_loadu_ps(row + 16);
    const __m512 last_mean = _mm512_set1_ps(row[kPermutedClasses]);
#pragma GCC unroll 2
    for (int g = 0; g < Groups; ++g) {
      const __m512 means = _mm512_mask_blend_ps(last[g], _mm512_permutex2var_ps(low, classes[g], high), last_mean);
      length[g] = LengthStep(x, LowHalf(means), length[g]);
    }
  }
};

// The squares of class c's projections, and their ratios to the axes'
// variances.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void StoreProjection(const PreparedModel& model, int c, const __m512d* acc,
                                                               ClassifierScratch& scratch) {
  for (int v = 0; v < kAxisVectors; ++v) {
    const __m512d q = _mm512_mul_pd(acc[v], acc[v]);
    _mm512_store_pd(scratch.squares[c] + kLanes * v, q);
    _mm512_store_pd(scratch.ratios[c] + kLanes * v, _mm512_div_pd(q, _mm512_load_pd(model.variances[c] + kLanes * v)));
  }
}

// The widened differences of the features from class c's mean, as the
// projections multiply them.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void DifferenceOf(const PreparedModel& model, const float* features, int c,
                                                            double* difference) {
  const float* mean = model.class_means[c];
  for (int k = 0; k < FeatureDim; k += 8) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(features + k), _mm256_load_ps(mean + k));
    _mm512_store_pd(difference + k, Widen(d));
  }
}

// The 30 projections of `Classes` classes side by side, with (when
// `lengths` is given) one length step every `Stride` k from step
// `first_step`.
template <int Classes, int Stride, int Groups>
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void Project(const PreparedModel& model, const float* features,
                                                       const int* classes, ClassifierScratch& scratch,
                                                       ChosenLengths<Groups>* lengths, int first_step) {
  static_assert(FeatureDim % Stride == 0);
  alignas(64) double difference[Classes][FeatureDim];
  for (int i = 0; i < Classes; ++i) DifferenceOf(model, features, classes[i], difference[i]);
  __m512d acc[Classes][kAxisVectors];
  for (int i = 0; i < Classes; ++i)
    for (int v = 0; v < kAxisVectors; ++v) acc[i][v] = _mm512_setzero_pd();
  const float* axes[Classes];
  for (int i = 0; i < Classes; ++i) axes[i] = model.axes[classes[i]][0];
  // A copy the compiler can keep in registers: through the pointer, each
  // step would go through memory, which lengthens their chain.
  ChosenLengths<Groups> carried;
  if (lengths != nullptr) carried = *lengths;
  for (int k = 0; k < FeatureDim; k += Stride) {
#pragma GCC unroll 3
    for (int u = 0; u < Stride; ++u) {
#pragma GCC unroll 3
      for (int i = 0; i < Classes; ++i) {
        const float* a = axes[i] + (k + u) * AxisCount;
        const __m512d d = _mm512_set1_pd(difference[i][k + u]);
#pragma GCC unroll 3
        for (int v = 0; v < kAxisVectors - 1; ++v)
          acc[i][v] = _mm512_fmadd_pd(Widen(_mm256_loadu_ps(a + kLanes * v)), d, acc[i][v]);
        const __m256 last = _mm256_maskz_loadu_ps(kLastAxes, a + kLanes * (kAxisVectors - 1));
        acc[i][kAxisVectors - 1] = _mm512_fmadd_pd(Widen(last), d, acc[i][kAxisVectors - 1]);
      }
    }
    if (lengths != nullptr) carried.Step(model, features, first_step + k / Stride);
  }
  if (lengths != nullptr) *lengths = carried;
  for (int i = 0; i < Classes; ++i) StoreProjection(model, classes[i], acc[i], scratch);
}

// The projections of `count` chosen classes: pairs, with a triple in place
// of the first pair when the count is odd, since a class alone has too few
// chains to hide the latency of its multiply-adds.
constexpr int Projections(int count) { return count == 1 ? 1 : count / 2; }

// The projections with the first `Stride` of them carrying the 120 length
// steps, FeatureDim / Stride each, one every `Stride` k.
template <int Stride, int Groups>
ZURARU_TARGET_AVX512 void ProjectChosenCarrying(const PreparedModel& model, const float* features, int count,
                                                ClassifierScratch& scratch, ChosenLengths<Groups>* lengths) {
  constexpr int kStepsPerCarrier = FeatureDim / Stride;
  const int* chosen = scratch.chosen;
  int projection = 0;
  auto carried = [&] { return projection < Stride ? lengths : nullptr; };
  auto first_step = [&] { return projection * kStepsPerCarrier; };
  if (count == 1) {
    Project<1, Stride, Groups>(model, features, chosen, scratch, carried(), first_step());
    return;
  }
  int i = 0;
  if (count % 2 == 1) {
    Project<3, Stride, Groups>(model, features, chosen, scratch, carried(), first_step());
    i = 3;
    ++projection;
  }
  for (; i < count; i += 2, ++projection)
    Project<2, Stride, Groups>(model, features, chosen + i, scratch, carried(), first_step());
}

template <int Groups>
ZURARU_TARGET_AVX512 void ProjectChosen(const PreparedModel& model, const float* features, int count,
                                        ClassifierScratch& scratch, ChosenLengths<Groups>* lengths) {
  if (Projections(count) == 2)
    ProjectChosenCarrying<2, Groups>(model, features, count, scratch, lengths);
  else
    ProjectChosenCarrying<3, Groups>(model, features, count, scratch, lengths);
}

// Whether the projections of `count` chosen classes are enough to carry
// the 120 length steps.
constexpr bool CarriesLengths(int count) { return Projections(count) >= 2; }

// The running lengths of the `count` chosen classes of a scratch, started
// at zero, and where they go once done.
template <int Groups>
struct StartedLengths {
  // Sixteen lanes read from each group's start, of which the permutation
  // uses the first eight.
  alignas(64) int classes[(Groups + 1) * kLanes];
  ChosenLengths<Groups> lengths;

  ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void Start(const ClassifierScratch& scratch, int count) {
    const int last = count > 0 ? count - 1 : 0;
    for (int i = 0; i < (Groups + 1) * kLanes; ++i) classes[i] = scratch.chosen[i < count ? i : last];
    for (int g = 0; g < Groups; ++g) {
      lengths.classes[g] = _mm512_loadu_si512(classes + kLanes * g);
      lengths.last[g] =
          _mm512_cmpeq_epi32_mask(lengths.classes[g], _mm512_set1_epi32(ChosenLengths<Groups>::kPermutedClasses));
      lengths.length[g] = _mm512_setzero_pd();
    }
  }

  ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void Store(int count, ClassifierScratch& scratch) const {
    for (int g = 0; g < Groups; ++g) {
      alignas(32) float out[kLanes];
      _mm256_store_ps(out, Narrow(lengths.length[g]));
      for (int lane = 0; lane < kLanes && kLanes * g + lane < count; ++lane)
        scratch.lengths[classes[kLanes * g + lane]] = out[lane];
    }
  }
};

template <int Groups>
ZURARU_TARGET_AVX512 void ExactChosenInterleaved(const PreparedModel& model, const float* features, int count,
                                                 ClassifierScratch& scratch) {
  StartedLengths<Groups> started;
  started.Start(scratch, count);
  ProjectChosen<Groups>(model, features, count, scratch, &started.lengths);
  started.Store(count, scratch);
}

// The exact squared lengths of all classes, eight per vector.
ZURARU_TARGET_AVX512 void AllLengths(const PreparedModel& model, const float* features, ClassifierScratch& scratch) {
  constexpr int kClassVectors = PreparedModel::ClassLanes / kLanes;
  __m512d length[kClassVectors];
  for (int v = 0; v < kClassVectors; ++v) length[v] = _mm512_setzero_pd();
  for (int k = 0; k < FeatureDim; ++k) {
    const __m256 x = _mm256_set1_ps(features[k]);
#pragma GCC unroll 5
    for (int v = 0; v < kClassVectors; ++v)
      length[v] = LengthStep(x, _mm256_load_ps(model.means[k] + kLanes * v), length[v]);
  }
  for (int v = 0; v < kClassVectors; ++v) _mm256_store_ps(scratch.lengths + kLanes * v, Narrow(length[v]));
}

// The exact lengths of the chosen classes alone, 120 steps in order.
template <int Groups>
ZURARU_TARGET_AVX512 void LengthsOfChosen(const PreparedModel& model, const float* features, int count,
                                          ClassifierScratch& scratch) {
  StartedLengths<Groups> started;
  started.Start(scratch, count);
  ChosenLengths<Groups> carried = started.lengths;
  for (int k = 0; k < FeatureDim; ++k) carried.Step(model, features, k);
  started.lengths = carried;
  started.Store(count, scratch);
}

ZURARU_TARGET_AVX512 void LengthsOfChosen(const PreparedModel& model, const float* features, int count,
                                          ClassifierScratch& scratch) {
  if (count <= 0) return;
  if (count <= kLanes)
    LengthsOfChosen<1>(model, features, count, scratch);
  else if (count <= 2 * kLanes)
    LengthsOfChosen<2>(model, features, count, scratch);
  else
    AllLengths(model, features, scratch);
}

// Axes 8v .. 8v + 7 of a row of 30, widened (the last vector has six).
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d WidenedAxes(const float* a, int v) {
  return Widen(v < kAxisVectors - 1 ? _mm256_loadu_ps(a + kLanes * v)
                                    : _mm256_maskz_loadu_ps(kLastAxes, a + kLanes * v));
}

// The lengths of every character's chosen classes, the characters' steps
// side by side so that their chains overlap.
template <int Groups>
ZURARU_TARGET_AVX512 void LengthsOfBatch(const PreparedModel& model, const float* const* features, const int* counts,
                                         int characters, ClassifierScratch* const* scratches) {
  StartedLengths<Groups> started[CoarseBatch];
  ChosenLengths<Groups> carried[CoarseBatch];
  for (int q = 0; q < characters; ++q) {
    started[q].Start(*scratches[q], counts[q]);
    carried[q] = started[q].lengths;
  }
  for (int k = 0; k < FeatureDim; ++k)
#pragma GCC unroll 4
    for (int q = 0; q < CoarseBatch; ++q)
      if (q < characters) carried[q].Step(model, features[q], k);
  for (int q = 0; q < characters; ++q) {
    started[q].lengths = carried[q];
    started[q].Store(counts[q], *scratches[q]);
  }
}

ZURARU_TARGET_AVX512 void LengthsOfBatch(const PreparedModel& model, const float* const* features, const int* counts,
                                         int characters, ClassifierScratch* const* scratches) {
  int most = 0;
  for (int q = 0; q < characters; ++q) most = counts[q] > most ? counts[q] : most;
  if (most <= kLanes) {
    LengthsOfBatch<1>(model, features, counts, characters, scratches);
  } else if (most <= 2 * kLanes) {
    LengthsOfBatch<2>(model, features, counts, characters, scratches);
  } else {
    for (int q = 0; q < characters; ++q) LengthsOfChosen(model, features[q], counts[q], *scratches[q]);
  }
}

// The projections of `Jobs` classes, job i class classes[i] of character
// characters[i]; with `OneClass`, all of one class, whose axes are read
// and widened once for all of them.
template <int Jobs, bool OneClass>
ZURARU_TARGET_AVX512 void ProjectJobs(const PreparedModel& model, const int* classes, const int* characters,
                                      const float* const* features, ClassifierScratch* const* scratches) {
  alignas(64) double difference[Jobs][FeatureDim];
  for (int i = 0; i < Jobs; ++i) DifferenceOf(model, features[characters[i]], classes[i], difference[i]);
  __m512d acc[Jobs][kAxisVectors];
  for (int i = 0; i < Jobs; ++i)
    for (int v = 0; v < kAxisVectors; ++v) acc[i][v] = _mm512_setzero_pd();
  const float* axes[Jobs];
  for (int i = 0; i < Jobs; ++i) axes[i] = model.axes[classes[i]][0];
  for (int k = 0; k < FeatureDim; ++k) {
    if constexpr (OneClass) {
      __m512d a[kAxisVectors];
      for (int v = 0; v < kAxisVectors; ++v) a[v] = WidenedAxes(axes[0] + k * AxisCount, v);
#pragma GCC unroll 4
      for (int i = 0; i < Jobs; ++i) {
        const __m512d d = _mm512_set1_pd(difference[i][k]);
        for (int v = 0; v < kAxisVectors; ++v) acc[i][v] = _mm512_fmadd_pd(a[v], d, acc[i][v]);
      }
    } else {
#pragma GCC unroll 3
      for (int i = 0; i < Jobs; ++i) {
        const __m512d d = _mm512_set1_pd(difference[i][k]);
        for (int v = 0; v < kAxisVectors; ++v)
          acc[i][v] = _mm512_fmadd_pd(WidenedAxes(axes[i] + k * AxisCount, v), d, acc[i][v]);
      }
    }
  }
  for (int i = 0; i < Jobs; ++i) StoreProjection(model, classes[i], acc[i], *scratches[characters[i]]);
}

}  // namespace

ZURARU_TARGET_AVX512 void ExactSharedAvx512(const PreparedModel& model, const float* const* features, const int* counts,
                                            int characters, ClassifierScratch* const* scratches) {
  LengthsOfBatch(model, features, counts, characters, scratches);
  // Which characters chose each class.
  unsigned chosen_by[ClassCount] = {};
  for (int q = 0; q < characters; ++q)
    for (int i = 0; i < counts[q]; ++i) chosen_by[scratches[q]->chosen[i]] |= 1u << q;
  // A class of several characters is read once for them all; the classes
  // of one character go two (or three) at a time, like a character's own.
  int single_class[ClassCount], single_character[ClassCount], singles = 0;
  for (int c = 0; c < ClassCount; ++c) {
    int of[CoarseBatch], n = 0;
    for (int q = 0; q < characters; ++q)
      if (chosen_by[c] >> q & 1u) of[n++] = q;
    if (n == 1) {
      single_class[singles] = c;
      single_character[singles++] = of[0];
      continue;
    }
    const int same[CoarseBatch] = {c, c, c, c};
    static_assert(CoarseBatch == 4);
    if (n == 2) ProjectJobs<2, true>(model, same, of, features, scratches);
    if (n == 3) ProjectJobs<3, true>(model, same, of, features, scratches);
    if (n == 4) ProjectJobs<4, true>(model, same, of, features, scratches);
  }
  int i = 0;
  if (singles == 1) {
    ProjectJobs<1, false>(model, single_class, single_character, features, scratches);
    i = 1;
  } else if (singles % 2 == 1) {
    ProjectJobs<3, false>(model, single_class, single_character, features, scratches);
    i = 3;
  }
  for (; i < singles; i += 2) ProjectJobs<2, false>(model, single_class + i, single_character + i, features, scratches);
}

ZURARU_TARGET_AVX512 void ExactChosenAvx512(const PreparedModel& model, const float* features, int count,
                                            ClassifierScratch& scratch) {
  if (CarriesLengths(count) && count <= kLanes) {
    ExactChosenInterleaved<1>(model, features, count, scratch);
  } else if (CarriesLengths(count) && count <= 2 * kLanes) {
    ExactChosenInterleaved<2>(model, features, count, scratch);
  } else {
    AllLengths(model, features, scratch);
    ProjectChosen<1>(model, features, count, scratch, nullptr);
  }
}

}  // namespace zuraru

#endif
