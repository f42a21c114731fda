// The coarse projections with AVX-512 VNNI: one vpdpwssd multiplies 16
// axes by a pair of features and adds both products to 16 32-bit sums, so
// a class's 32 axes at one pair take two instructions. The sums are
// integers and exact, so their order is free. The bounds of eight classes
// per vector, with eight axes per lane in the class sums.
#include "classifier/candidates.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "simd/avx512_forms.hpp"

#define ZURARU_BOUNDS_TARGET ZURARU_TARGET_AVX512
#include "classifier/bounds_body.hpp"

namespace zuraru {
namespace {

constexpr int kVectors = CandidateModel::AxisLanes / 16;

// The coarse projections of `Classes` classes from `first` on, for `Count`
// characters: each axis vector is loaded once for all characters, and the
// Classes x Count x 2 sums are independent chains.
template <int Classes, int Count>
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void CoarseClasses(
    const CandidateModel& model, const std::int32_t (*pairs)[Count], int first,
    std::int32_t (*const* projections)[CandidateModel::AxisLanes]) {
  __m512i acc[Classes][Count][kVectors];
  for (int c = 0; c < Classes; ++c)
    for (int q = 0; q < Count; ++q)
      for (int v = 0; v < kVectors; ++v) acc[c][q][v] = _mm512_setzero_si512();
  for (int i = 0; i < CandidateModel::FeaturePairs; ++i) {
    __m512i x[Count];
    for (int q = 0; q < Count; ++q) x[q] = _mm512_set1_epi32(pairs[i][q]);
#pragma GCC unroll 3
    for (int c = 0; c < Classes; ++c) {
      const auto* axes = reinterpret_cast<const __m512i*>(model.AxesAt(first + c, i));
#pragma GCC unroll 2
      for (int v = 0; v < kVectors; ++v) {
        const __m512i a = _mm512_load_si512(axes + v);
#pragma GCC unroll 4
        for (int q = 0; q < Count; ++q) acc[c][q][v] = _mm512_dpwssd_epi32(acc[c][q][v], a, x[q]);
      }
    }
  }
  for (int c = 0; c < Classes; ++c)
    for (int q = 0; q < Count; ++q)
      for (int v = 0; v < kVectors; ++v)
        _mm512_store_si512(reinterpret_cast<__m512i*>(projections[q][first + c]) + v, acc[c][q][v]);
}

// Three classes at a time for one or two characters, one class at a time
// for more, so that six to eight chains run in every case.
template <int Count>
ZURARU_TARGET_AVX512 void CoarseMany(const CandidateModel& model, const std::int16_t* const* features,
                                     std::int32_t (*const* projections)[CandidateModel::AxisLanes]) {
  std::int32_t pairs[CandidateModel::FeaturePairs][Count];
  for (int q = 0; q < Count; ++q)
    for (int i = 0; i < CandidateModel::FeaturePairs; ++i)
      std::memcpy(&pairs[i][q], features[q] + 2 * i, sizeof(std::int32_t));
  constexpr int kClasses = Count <= 2 ? 3 : 1;
  static_assert(ClassCount % kClasses == 0);
  for (int c = 0; c < ClassCount; c += kClasses) CoarseClasses<kClasses, Count>(model, pairs, c, projections);
}

}  // namespace

ZURARU_TARGET_AVX512 void CoarseProjectionsAvx512(const CandidateModel& model, const std::int16_t* features,
                                                  std::int32_t (*projections)[CandidateModel::AxisLanes]) {
  const std::int16_t* const one_features[1] = {features};
  std::int32_t(*const one_projections[1])[CandidateModel::AxisLanes] = {projections};
  CoarseMany<1>(model, one_features, one_projections);
}

ZURARU_TARGET_AVX512 void CoarseBatchAvx512(const CandidateModel& model, CandidateScratch* const* works, int count) {
  const std::int16_t* features[CoarseBatch];
  std::int32_t(*projections[CoarseBatch])[CandidateModel::AxisLanes];
  for (int q = 0; q < count; ++q) {
    features[q] = works[q]->features;
    projections[q] = works[q]->projections;
  }
  switch (count) {
    case 1:
      CoarseMany<1>(model, features, projections);
      break;
    case 2:
      CoarseMany<2>(model, features, projections);
      break;
    case 3:
      CoarseMany<3>(model, features, projections);
      break;
    default:
      CoarseMany<4>(model, features, projections);
      break;
  }
}

namespace {

// The totals of eight vectors, one per lane: pairs of lanes, then halves
// of 128 and of 256 bits added.
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __m512d Totals(const __m512d* v) {
  __m512d pairs[4];
  for (int i = 0; i < 4; ++i)
    pairs[i] = _mm512_add_pd(avx512::UnpackLow(v[2 * i], v[2 * i + 1]), avx512::UnpackHigh(v[2 * i], v[2 * i + 1]));
  __m512d quads[2];
  for (int i = 0; i < 2; ++i)
    quads[i] = _mm512_add_pd(avx512::ShuffleQuarters<_MM_SHUFFLE(2, 0, 2, 0)>(pairs[2 * i], pairs[2 * i + 1]),
                             avx512::ShuffleQuarters<_MM_SHUFFLE(3, 1, 3, 1)>(pairs[2 * i], pairs[2 * i + 1]));
  return _mm512_add_pd(avx512::ShuffleQuarters<_MM_SHUFFLE(2, 0, 2, 0)>(quads[0], quads[1]),
                       avx512::ShuffleQuarters<_MM_SHUFFLE(3, 1, 3, 1)>(quads[0], quads[1]));
}

struct Sums {
  __m512d excess[8], deficit[8], squares[8];
};

// The sums of class c over its axes, eight axes per lane, into lane i of
// the sums; the deficit sum only when the model has deficits.
template <bool Deficit>
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void ClassSums(const CandidateModel& model, const std::int32_t* projections,
                                                         int c, int i, Sums& s) {
  __m512d excess = _mm512_setzero_pd(), deficit = excess, squares = excess;
#pragma GCC unroll 4
  for (int v = 0; v < CandidateModel::AxisLanes / 8; ++v) {
    const __m512d steps = avx512::Widen(_mm256_load_si256(reinterpret_cast<const __m256i*>(projections + 8 * v)));
    const __m512d unit = _mm512_load_pd(model.unit[c] + 8 * v);
    const __m512d p = _mm512_fmsub_pd(unit, steps, _mm512_load_pd(model.offset[c] + 8 * v));
    const __m512d p2 = _mm512_mul_pd(p, p);
    excess = _mm512_fmadd_pd(_mm512_load_pd(model.excess[c] + 8 * v), p2, excess);
    if constexpr (Deficit) deficit = _mm512_fmadd_pd(_mm512_load_pd(model.deficit[c] + 8 * v), p2, deficit);
    squares = _mm512_add_pd(squares, p2);
  }
  s.excess[i] = excess;
  s.deficit[i] = deficit;
  s.squares[i] = squares;
}

// Eight classes, for the bounds' one body.
struct Eight {
  ZURARU_TARGET_AVX512 explicit Eight(double value) : v(_mm512_set1_pd(value)) {}
  ZURARU_TARGET_AVX512 explicit Eight(__m512d value) : v(value) {}
  __m512d v;
};
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE Eight operator+(Eight a, Eight b) { return Eight(_mm512_add_pd(a.v, b.v)); }
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE Eight operator-(Eight a, Eight b) { return Eight(_mm512_sub_pd(a.v, b.v)); }
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE Eight operator*(Eight a, Eight b) { return Eight(_mm512_mul_pd(a.v, b.v)); }
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE Eight Sqrt(Eight a) { return Eight(avx512::Sqrt(a.v)); }
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE Eight Abs(Eight a) { return Eight(_mm512_abs_pd(a.v)); }
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE Eight Max(Eight a, Eight b) { return Eight(avx512::Max(a.v, b.v)); }
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE __mmask8 Less(Eight a, Eight b) {
  return _mm512_cmp_pd_mask(a.v, b.v, _CMP_LT_OQ);
}
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE Eight Select(unsigned set, Eight if_set, Eight if_clear) {
  return Eight(_mm512_mask_blend_pd(static_cast<__mmask8>(set), if_clear.v, if_set.v));
}

// The bounds of eight classes per vector; the last vector holds the four
// classes past 32, its other lanes neither read nor written.
template <bool Deficit>
ZURARU_TARGET_AVX512 void Bounds(const CandidateModel& model,
                                 const std::int32_t (*projections)[CandidateModel::AxisLanes], const float* lengths,
                                 double feature_error, double* lower, double* upper) {
  for (int c = 0; c < CandidateModel::ClassLanes; c += 8) {
    const int count = CandidateModel::ClassLanes - c < 8 ? CandidateModel::ClassLanes - c : 8;
    const auto lanes = static_cast<__mmask8>((1u << count) - 1);
    Sums s;
    for (int i = 0; i < 8; ++i) {
      if (i < count)
        ClassSums<Deficit>(model, projections[c + i], c + i, i, s);
      else
        s.excess[i] = s.deficit[i] = s.squares[i] = _mm512_setzero_pd();
    }
    const auto load = [&](const double* p) ZURARU_TARGET_AVX512 { return Eight(_mm512_maskz_load_pd(lanes, p + c)); };
    const bounds_body::ClassSums<Eight> sums = {Eight(avx512::Widen(_mm256_maskz_load_ps(lanes, lengths + c))),
                                                load(model.axis_error),
                                                load(model.axis_norm),
                                                load(model.offset_error),
                                                load(model.root_excess),
                                                load(model.largest_deficit),
                                                load(model.largest_inverse),
                                                Eight(Totals(s.excess)),
                                                Eight(Totals(s.deficit)),
                                                Eight(Totals(s.squares))};
    const bounds_body::Bounds<Eight> bounds = bounds_body::BoundsOf(sums, model.inverse_residual, feature_error);
    _mm512_mask_store_pd(lower + c, lanes, bounds.lower.v);
    _mm512_mask_store_pd(upper + c, lanes, bounds.upper.v);
  }
}

}  // namespace

ZURARU_TARGET_AVX512 void DistanceBoundsAvx512(const CandidateModel& model,
                                               const std::int32_t (*projections)[CandidateModel::AxisLanes],
                                               const float* lengths, double feature_error, double* lower,
                                               double* upper) {
  if (model.has_deficit)
    Bounds<true>(model, projections, lengths, feature_error, lower, upper);
  else
    Bounds<false>(model, projections, lengths, feature_error, lower, upper);
}

}  // namespace zuraru

#endif
