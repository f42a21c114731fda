// The candidate kernels with AVX2: the features rounded eight at a time;
// the coarse projections with eight axes by two features per multiply-add
// of 16-bit pairs into 32-bit sums, which are exact; the bounds of four
// classes per vector.
#include "classifier/candidates.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

// Defined ahead of the include, because bounds_body.hpp can only pick up the target macro if it
// already exists when the header is read.
#define ZURARU_BOUNDS_TARGET ZURARU_TARGET_AVX2
#include <cmath>
#include <cstring>

#include "classifier/bounds_body.hpp"

namespace zuraru {

// Range failures are gathered in vectors and tested once after the loops, so quantized is written
// in full even when the result is negative; a caller must look at the result before using the
// steps.
ZURARU_TARGET_AVX2 double QuantizeFeaturesAvx2(const float* features, std::int16_t* quantized) {
  const __m256 scale = _mm256_set1_ps(static_cast<float>(CandidateModel::FeatureSteps));
  const __m256 unscale = _mm256_set1_ps(1.0f / CandidateModel::FeatureSteps);
  // 1.99 * 16384 is about 32604, which fits a signed 16-bit step; 2.0 would give 32768 and
  // saturate in the pack.
  const __m256 limit = _mm256_set1_ps(1.99f);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 in_range = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  __m256i sum = _mm256_setzero_si256();
  __m256 error = _mm256_setzero_ps();
  constexpr int kVectors = FeatureDim / 8;
  __m256i steps[kVectors + 1];
  for (int v = 0; v < kVectors; ++v) {
    const __m256 x = _mm256_loadu_ps(features + 8 * v);
    // The ordered comparison is false for NaN, so a NaN clears its lane just as an infinity or a
    // value beyond the limit does.
    in_range = _mm256_and_ps(in_range, _mm256_cmp_ps(_mm256_andnot_ps(sign, x), limit, _CMP_LE_OQ));
    // An out-of-range value converts to the integer-indefinite pattern here, which does no harm
    // because in_range already rejects the whole character.
    steps[v] = _mm256_cvtps_epi32(_mm256_mul_ps(x, scale));
    sum = _mm256_add_epi32(sum, _mm256_abs_epi32(steps[v]));
    // Exact in float: the rest is a multiple of the value's last bit below
    // 2^-15.
    const __m256 rest = _mm256_sub_ps(x, _mm256_mul_ps(_mm256_cvtepi32_ps(steps[v]), unscale));
    error = _mm256_fmadd_ps(rest, rest, error);
  }
  // With an odd number of vectors the last one is packed together with this zero vector instead of
  // an unset element.
  steps[kVectors] = _mm256_setzero_si256();
  for (int v = 0; v < kVectors; v += 2) {
    // packs works within 128-bit halves; the permute restores the order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(steps[v], steps[v + 1]), 0xD8);
    // The final unpaired vector stores only its eight 16-bit values, so nothing is written past
    // the last feature.
    if (v + 1 < kVectors)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(quantized + 8 * v), packed);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(quantized + 8 * v), _mm256_castsi256_si128(packed));
  }
  // Tested before the sums are looked at: they mean something only if every conversion was in
  // range.
  if (_mm256_movemask_ps(in_range) != 0xFF) return -1.0;
  alignas(32) std::int32_t sums[8];
  alignas(32) float errors[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), sum);
  _mm256_store_ps(errors, error);
  std::int64_t total = 0;
  double squared = 0.0;
  for (int i = 0; i < 8; ++i) {
    total += sums[i];
    squared += errors[i];
  }
  // Each axis step is at most 2047 in size, so a total of 1000000 still keeps every partial coarse
  // sum within 2047000000, below 2^31.
  if (total > BoundAllowance::LargestFeatureSum) return -1.0;
  // The float sums of squares are within 1e-5 of the exact one.
  return std::sqrt(squared * (1.0 + 1e-4)) + 1e-300;
}

// Four accumulators of eight 32-bit sums hold the 32 axes of one class. Both the axes and the
// output rows are accessed with aligned instructions, so projections must be 32-byte aligned. Rows
// from ClassCount on are not written.
ZURARU_TARGET_AVX2 void CoarseProjectionsAvx2(const CandidateModel& model, const std::int16_t* features,
                                              std::int32_t (*projections)[CandidateModel::AxisLanes]) {
  for (int c = 0; c < ClassCount; ++c) {
    __m256i acc[4];
    for (int v = 0; v < 4; ++v) acc[v] = _mm256_setzero_si256();
    for (int i = 0; i < CandidateModel::FeaturePairs; ++i) {
      std::int32_t pair;
      // Two neighbouring features are copied as one 32-bit unit and broadcast, which matches the
      // {2i, 2i + 1} pairs in which the axes are stored.
      std::memcpy(&pair, features + 2 * i, sizeof pair);
      const __m256i x = _mm256_set1_epi32(pair);
      const auto* axes = reinterpret_cast<const __m256i*>(model.AxesAt(c, i));
#pragma GCC unroll 4
      // For features (3, -2) and axis values (100, 50) the multiply-add puts 300 - 100 = 200 into
      // that axis's lane.
      for (int v = 0; v < 4; ++v) acc[v] = _mm256_add_epi32(acc[v], _mm256_madd_epi16(_mm256_load_si256(axes + v), x));
    }
    auto* out = reinterpret_cast<__m256i*>(projections[c]);
    for (int v = 0; v < 4; ++v) _mm256_store_si256(out + v, acc[v]);
  }
}

namespace {

// Half h of the axes (16 of 32) of every class for `Count` characters:
// each axis vector is loaded once for all of them.
template <int Count>
ZURARU_TARGET_AVX2 void CoarseHalves(const CandidateModel& model, CandidateScratch* const* works) {
  // Ordered by feature pair first, so the inner loop over characters reads neighbouring values.
  std::int32_t pairs[CandidateModel::FeaturePairs][Count];
  for (int q = 0; q < Count; ++q)
    for (int i = 0; i < CandidateModel::FeaturePairs; ++i) std::memcpy(&pairs[i][q], works[q]->features + 2 * i, 4);
  for (int c = 0; c < ClassCount; ++c) {
    // Taking 16 axes at a time needs at most 4 x 2 accumulators, which fit the 16 vector registers
    // along with the axes and the features; all 32 axes for four characters would need 16 for the
    // sums alone.
    for (int h = 0; h < 2; ++h) {
      __m256i acc[Count][2];
      for (int q = 0; q < Count; ++q) acc[q][0] = acc[q][1] = _mm256_setzero_si256();
      for (int i = 0; i < CandidateModel::FeaturePairs; ++i) {
        const auto* axes = reinterpret_cast<const __m256i*>(model.AxesAt(c, i)) + 2 * h;
        const __m256i a0 = _mm256_load_si256(axes), a1 = _mm256_load_si256(axes + 1);
#pragma GCC unroll 4
        for (int q = 0; q < Count; ++q) {
          const __m256i x = _mm256_set1_epi32(pairs[i][q]);
          acc[q][0] = _mm256_add_epi32(acc[q][0], _mm256_madd_epi16(a0, x));
          acc[q][1] = _mm256_add_epi32(acc[q][1], _mm256_madd_epi16(a1, x));
        }
      }
      for (int q = 0; q < Count; ++q) {
        auto* out = reinterpret_cast<__m256i*>(works[q]->projections[c]) + 2 * h;
        _mm256_store_si256(out, acc[q][0]);
        _mm256_store_si256(out + 1, acc[q][1]);
      }
    }
  }
}

}  // namespace

// count must be 1 to 4: the default case reads four entries of works.
ZURARU_TARGET_AVX2 void CoarseBatchAvx2(const CandidateModel& model, CandidateScratch* const* works, int count) {
  switch (count) {
    case 1:
      CoarseProjectionsAvx2(model, works[0]->features, works[0]->projections);
      break;
    case 2:
      CoarseHalves<2>(model, works);
      break;
    case 3:
      CoarseHalves<3>(model, works);
      break;
    default:
      CoarseHalves<4>(model, works);
      break;
  }
}

namespace {

// The totals of four vectors, one per lane.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE __m256d Totals(__m256d v0, __m256d v1, __m256d v2, __m256d v3) {
  // For v0 = {1, 2, 3, 4} this leaves 3 in the low half of t0 and 7 in the high half; adding the
  // halves below puts 10 in lane 0.
  const __m256d t0 = _mm256_hadd_pd(v0, v1), t1 = _mm256_hadd_pd(v2, v3);
  return _mm256_add_pd(_mm256_permute2f128_pd(t0, t1, 0x20), _mm256_permute2f128_pd(t0, t1, 0x31));
}

// Partial sums of one class: the four lanes of a field still have to be added together, which
// Totals does for four classes at once.
struct Sums {
  __m256d excess, deficit, squares;
};

// The sums of class c over its axes, four axes per lane; the deficit sum
// only when the model has deficits.
template <bool Deficit>
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE Sums ClassSums(const CandidateModel& model, const std::int32_t* projections,
                                                       int c) {
  Sums s{_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
#pragma GCC unroll 8
  for (int v = 0; v < CandidateModel::AxisLanes / 4; ++v) {
    const __m256d steps = _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(projections + 4 * v)));
    const __m256d unit = _mm256_load_pd(model.unit[c] + 4 * v);
    // unit already contains the division by FeatureSteps, so the integer sum turns into q = B x' -
    // B m in one fused step.
    const __m256d p = _mm256_fmsub_pd(unit, steps, _mm256_load_pd(model.offset[c] + 4 * v));
    const __m256d p2 = _mm256_mul_pd(p, p);
    s.excess = _mm256_fmadd_pd(_mm256_load_pd(model.excess[c] + 4 * v), p2, s.excess);
    // Without deficits the field stays zero, which is the value the sum would have.
    if constexpr (Deficit) s.deficit = _mm256_fmadd_pd(_mm256_load_pd(model.deficit[c] + 4 * v), p2, s.deficit);
    s.squares = _mm256_add_pd(s.squares, p2);
  }
  return s;
}

// Four classes, for the bounds' one body.
struct Four {
  ZURARU_TARGET_AVX2 explicit Four(double value) : v(_mm256_set1_pd(value)) {}
  ZURARU_TARGET_AVX2 explicit Four(__m256d value) : v(value) {}
  // Needs 32-byte alignment, which the model's arrays have at every multiple of four classes.
  ZURARU_TARGET_AVX2 static Four Load(const double* p) { return Four(_mm256_load_pd(p)); }
  __m256d v;
};
// Each lane is all ones or all zeros; a type of its own keeps masks out of the arithmetic
// operators.
struct FourMask {
  __m256d m;
};
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE Four operator+(Four a, Four b) { return Four(_mm256_add_pd(a.v, b.v)); }
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE Four operator-(Four a, Four b) { return Four(_mm256_sub_pd(a.v, b.v)); }
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE Four operator*(Four a, Four b) { return Four(_mm256_mul_pd(a.v, b.v)); }
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE Four Sqrt(Four a) { return Four(_mm256_sqrt_pd(a.v)); }
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE Four Abs(Four a) { return Four(_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)); }
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE Four Max(Four a, Four b) { return Four(_mm256_max_pd(a.v, b.v)); }
// False in a lane where either side is NaN, so Select then takes if_clear.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE FourMask Less(Four a, Four b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE FourMask operator&(FourMask a, FourMask b) { return {_mm256_and_pd(a.m, b.m)}; }
// blendv takes its second operand where the mask is set, hence the reversed order.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE Four Select(FourMask set, Four if_set, Four if_clear) {
  return Four(_mm256_blendv_pd(if_clear.v, if_set.v, set.m));
}

// The bounds of four classes per vector.
template <bool Deficit>
ZURARU_TARGET_AVX2 void Bounds(const CandidateModel& model,
                               const std::int32_t (*projections)[CandidateModel::AxisLanes], const float* lengths,
                               double feature_error, double* lower, double* upper) {
  for (int c = 0; c < CandidateModel::ClassLanes; c += 4) {
    Sums s[4];
    for (int i = 0; i < 4; ++i) s[i] = ClassSums<Deficit>(model, projections[c + i], c + i);
    // The initializers are positional, so their order must follow the fields of
    // bounds_body::ClassSums. Lane i of every vector belongs to class c + i.
    const bounds_body::ClassSums<Four> sums = {Four(_mm256_cvtps_pd(_mm_load_ps(lengths + c))),
                                               Four::Load(model.axis_error + c),
                                               Four::Load(model.axis_norm + c),
                                               Four::Load(model.offset_error + c),
                                               Four::Load(model.root_excess + c),
                                               Four::Load(model.largest_deficit + c),
                                               Four::Load(model.largest_inverse + c),
                                               Four(Totals(s[0].excess, s[1].excess, s[2].excess, s[3].excess)),
                                               Four(Totals(s[0].deficit, s[1].deficit, s[2].deficit, s[3].deficit)),
                                               Four(Totals(s[0].squares, s[1].squares, s[2].squares, s[3].squares))};
    const bounds_body::Bounds<Four> bounds = bounds_body::BoundsOf(sums, model.inverse_residual, feature_error);
    // lower and upper must be 32-byte aligned and hold ClassLanes values, since the padding
    // classes are stored too.
    _mm256_store_pd(lower + c, bounds.lower.v);
    _mm256_store_pd(upper + c, bounds.upper.v);
  }
}

}  // namespace

ZURARU_TARGET_AVX2 void DistanceBoundsAvx2(const CandidateModel& model,
                                           const std::int32_t (*projections)[CandidateModel::AxisLanes],
                                           const float* lengths, double feature_error, double* lower, double* upper) {
  // Chosen once per call, so the loops over the axes carry no branch and skip the deficit loads
  // when every such weight is zero.
  if (model.has_deficit)
    Bounds<true>(model, projections, lengths, feature_error, lower, upper);
  else
    Bounds<false>(model, projections, lengths, feature_error, lower, upper);
}

}  // namespace zuraru

#endif
