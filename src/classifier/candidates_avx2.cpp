// The candidate kernels with AVX2: the features rounded eight at a time;
// the coarse projections with eight axes by two features per multiply-add
// of 16-bit pairs into 32-bit sums, which are exact; the bounds of four
// classes per vector.
#include "classifier/candidates.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

#include <cmath>
#include <cstring>

namespace zuraru {

// Returns an upper bound on the length of the rounding error vector, or -1.0 when the features
// cannot be used. A successful result is above zero even if nothing was rounded, so the sign alone
// tells the cases apart. The array `quantized` is written in both cases and means nothing after
// -1.0.
ZURARU_TARGET_AVX2 double QuantizeFeaturesAvx2(const float* features, std::int16_t* quantized) {
  const __m256 scale = _mm256_set1_ps(static_cast<float>(CandidateModel::FeatureSteps));
  const __m256 unscale = _mm256_set1_ps(1.0f / CandidateModel::FeatureSteps);
  const __m256 limit = _mm256_set1_ps(1.99f);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  // Starts with all bits set and loses a lane for good once one value in it fails. The ordered
  // comparison is false for not-a-number, so such features are refused too.
  __m256 in_range = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  __m256i sum = _mm256_setzero_si256();
  __m256 error = _mm256_setzero_ps();
  constexpr int kVectors = FeatureDim / 8;
  // The extra zero vector is a partner for the last one when kVectors is odd. With 120 features
  // there are 15 vectors: the last round packs steps[14] with zeros and stores only eight values,
  // so nothing is written past the end.
  __m256i steps[kVectors + 1];
  for (int v = 0; v < kVectors; ++v) {
    const __m256 x = _mm256_loadu_ps(features + 8 * v);
    in_range = _mm256_and_ps(in_range, _mm256_cmp_ps(_mm256_andnot_ps(sign, x), limit, _CMP_LE_OQ));
    steps[v] = _mm256_cvtps_epi32(_mm256_mul_ps(x, scale));
    sum = _mm256_add_epi32(sum, _mm256_abs_epi32(steps[v]));
    // Exact in float: the rest is a multiple of the value's last bit below
    // 2^-15.
    const __m256 rest = _mm256_sub_ps(x, _mm256_mul_ps(_mm256_cvtepi32_ps(steps[v]), unscale));
    error = _mm256_fmadd_ps(rest, rest, error);
  }
  steps[kVectors] = _mm256_setzero_si256();
  for (int v = 0; v < kVectors; v += 2) {
    // packs works within 128-bit halves; the permute restores the order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(steps[v], steps[v + 1]), 0xD8);
    if (v + 1 < kVectors)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(quantized + 8 * v), packed);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(quantized + 8 * v), _mm256_castsi256_si128(packed));
  }
  // The range is tested before the sums are used, since converting a value that is out of range
  // gives a meaningless integer.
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
  // The coarse kernels add in 32 bits without saturation. A projection is at most this total times
  // the largest axis value in magnitude, so a cap on the total limits every partial sum as well,
  // whatever the order of adding.
  if (total > BoundAllowance::LargestFeatureSum) return -1.0;
  // The float sums of squares are within 1e-5 of the exact one.
  return std::sqrt(squared * (1.0 + 1e-4)) + 1e-300;
}

// Writes 32 sums for each of the ClassCount classes; rows of `projections` past those stay
// untouched. Axes and output are accessed with aligned instructions and must lie on 32-byte
// boundaries.
ZURARU_TARGET_AVX2 void CoarseProjectionsAvx2(const CandidateModel& model, const std::int16_t* features,
                                              std::int32_t (*projections)[CandidateModel::AxisLanes]) {
  for (int c = 0; c < ClassCount; ++c) {
    __m256i acc[4];
    for (int v = 0; v < 4; ++v) acc[v] = _mm256_setzero_si256();
    for (int i = 0; i < CandidateModel::FeaturePairs; ++i) {
      std::int32_t pair;
      // Two neighbouring features travel as one 32-bit value, so that the broadcast puts both
      // beside each axis's own pair. An axis pair (3, -2) with features (10, 4) adds 30 - 8 = 22
      // to that axis's sum.
      std::memcpy(&pair, features + 2 * i, sizeof pair);
      const __m256i x = _mm256_set1_epi32(pair);
      const auto* axes = reinterpret_cast<const __m256i*>(model.AxesAt(c, i));
#pragma GCC unroll 4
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
  // Ordered by feature pair first, so the inner loop finds the values of all characters side by
  // side.
  std::int32_t pairs[CandidateModel::FeaturePairs][Count];
  for (int q = 0; q < Count; ++q)
    for (int i = 0; i < CandidateModel::FeaturePairs; ++i) std::memcpy(&pairs[i][q], works[q]->features + 2 * i, 4);
  for (int c = 0; c < ClassCount; ++c) {
    // Half the axes at a time keeps the sums in registers: four characters need 8 sums, two axis
    // vectors and one broadcast, 11 of the 16 registers. All 32 axes at once would need 16 for the
    // sums alone.
    for (int h = 0; h < 2; ++h) {
      __m256i acc[Count][2];
      for (int q = 0; q < Count; ++q) acc[q][0] = acc[q][1] = _mm256_setzero_si256();
      for (int i = 0; i < CandidateModel::FeaturePairs; ++i) {
        // Each vector holds 16 axes' worth of halves, that is 8 axes, so the second half starts
        // two vectors on. The store below must use the same offset.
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

// Expects a count from 1 to 4: any value other than 1, 2 or 3 reads four entries of `works`. A
// single character takes the kernel that covers all axes in one walk.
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
  // hadd adds neighbours within 128-bit halves, so t0 holds v0's low pair, v1's low pair, then
  // their high pairs. The permutes gather the low halves and the high halves, and their sum has
  // the totals in the order v0 to v3.
  const __m256d t0 = _mm256_hadd_pd(v0, v1), t1 = _mm256_hadd_pd(v2, v3);
  return _mm256_add_pd(_mm256_permute2f128_pd(t0, t1, 0x20), _mm256_permute2f128_pd(t0, t1, 0x31));
}

// Partial sums of one class, still spread over four lanes; Totals reduces four classes of them
// together.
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
    // Scales the integer sum back to a real projection and takes off the class's offset, which
    // stands in for subtracting the mean from the features first.
    const __m256d p = _mm256_fmsub_pd(unit, steps, _mm256_load_pd(model.offset[c] + 4 * v));
    const __m256d p2 = _mm256_mul_pd(p, p);
    s.excess = _mm256_fmadd_pd(_mm256_load_pd(model.excess[c] + 4 * v), p2, s.excess);
    // Without deficits the sum stays zero, and Totals can still be applied to it.
    if constexpr (Deficit) s.deficit = _mm256_fmadd_pd(_mm256_load_pd(model.deficit[c] + 4 * v), p2, s.deficit);
    s.squares = _mm256_add_pd(s.squares, p2);
  }
  return s;
}

ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE __m256d Square(__m256d v) { return _mm256_mul_pd(v, v); }

// The bounds as in DistanceBoundsPortable, four classes per vector.
template <bool Deficit>
ZURARU_TARGET_AVX2 void Bounds(const CandidateModel& model,
                               const std::int32_t (*projections)[CandidateModel::AxisLanes], const float* lengths,
                               double feature_error, double* lower, double* upper) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d infinity = _mm256_set1_pd(HUGE_VAL);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d two = _mm256_set1_pd(2.0);
  const __m256d inverse_residual = _mm256_set1_pd(model.inverse_residual);
  const __m256d rounding = _mm256_set1_pd(feature_error);
  // ClassLanes is the class count padded to whole vectors, 36 for 33 classes, so the inputs and
  // both outputs need room for the padding too.
  for (int c = 0; c < CandidateModel::ClassLanes; c += 4) {
    Sums s[4];
    for (int i = 0; i < 4; ++i) s[i] = ClassSums<Deficit>(model, projections[c + i], c + i);
    const __m256d excess = Totals(s[0].excess, s[1].excess, s[2].excess, s[3].excess);
    const __m256d deficit = Totals(s[0].deficit, s[1].deficit, s[2].deficit, s[3].deficit);
    const __m256d squares = Totals(s[0].squares, s[1].squares, s[2].squares, s[3].squares);

    const __m256d length = _mm256_cvtps_pd(_mm_load_ps(lengths + c));
    // The length is enlarged before the root so that d is not below the true length of the
    // difference despite float rounding in `lengths`.
    const __m256d d = _mm256_sqrt_pd(_mm256_mul_pd(length, _mm256_set1_pd(1.0 + BoundAllowance::Length)));
    // Bounds the error of the whole projection vector: axis rounding grows with d, feature
    // rounding is scaled by the axis norm, and the offset adds its own error.
    const __m256d e = _mm256_add_pd(
        _mm256_add_pd(
            _mm256_mul_pd(_mm256_load_pd(model.axis_error + c), d),
            _mm256_mul_pd(_mm256_load_pd(model.axis_norm + c),
                          _mm256_add_pd(rounding, _mm256_mul_pd(_mm256_set1_pd(BoundAllowance::Feature), d)))),
        _mm256_load_pd(model.offset_error + c));
    const __m256d e2 = Square(e);
    // The root is a weighted length of the projections, so by the triangle inequality an error of
    // length e moves it by at most excess_error. A sum of 9 with excess_error 0.5 lies between 2.5
    // squared, 6.25, and 3.5 squared, 12.25.
    const __m256d root_excess = _mm256_sqrt_pd(excess);
    const __m256d excess_error = _mm256_mul_pd(_mm256_load_pd(model.root_excess + c), e);
    const __m256d excess_high = Square(_mm256_add_pd(root_excess, excess_error));
    // Without the clamp a negative difference would square to a positive value and the low end
    // would be too high. The operand order matters: max returns its second operand for
    // not-a-number, so a bad value survives to the final test.
    const __m256d excess_low = Square(_mm256_max_pd(zero, _mm256_sub_pd(root_excess, excess_error)));
    // Uses (a + b)^2 <= 2a^2 + 2b^2, which needs no second root; square_high is formed the same
    // way.
    const __m256d deficit_high =
        _mm256_mul_pd(two, _mm256_add_pd(deficit, _mm256_mul_pd(_mm256_load_pd(model.largest_deficit + c), e2)));
    const __m256d square_high = _mm256_mul_pd(two, _mm256_add_pd(squares, e2));
    const __m256d base = _mm256_mul_pd(length, inverse_residual);
    // ClassDistance rearranged: length / residual less each p^2 times (1 / residual - 1 /
    // variance). With length 20, residual 2, variance 4 and p^2 = 8, both forms give 8: 2 + 6 and
    // 10 - 2. The low bound leaves out the deficits, which can only raise the distance.
    const __m256d low = _mm256_sub_pd(base, excess_high);
    const __m256d high = _mm256_add_pd(_mm256_sub_pd(base, excess_low), deficit_high);
    // Adds up the magnitudes that enter the calculation, so that the margin grows with the
    // rounding they can cause, even where low or high is small through cancellation.
    const __m256d sizes = _mm256_add_pd(
        _mm256_add_pd(
            _mm256_mul_pd(_mm256_set1_pd(5.0), base),
            _mm256_mul_pd(square_high, _mm256_add_pd(inverse_residual, _mm256_load_pd(model.largest_inverse + c)))),
        _mm256_add_pd(_mm256_andnot_pd(sign, low), _mm256_andnot_pd(sign, high)));
    const __m256d margin = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(BoundAllowance::Margin), sizes),
                                         _mm256_set1_pd(BoundAllowance::Tiny));
    const __m256d low_bound = _mm256_sub_pd(low, margin);
    const __m256d high_bound = _mm256_add_pd(high, margin);
    // Not a number or infinite anywhere, or a running residual that could
    // overflow: no bound.
    const __m256d in_range = _mm256_cmp_pd(_mm256_add_pd(length, square_high),
                                           _mm256_set1_pd(BoundAllowance::LargestRunningResidual), _CMP_LT_OQ);
    const __m256d finite =
        _mm256_and_pd(in_range, _mm256_and_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, low_bound), infinity, _CMP_LT_OQ),
                                              _mm256_cmp_pd(_mm256_andnot_pd(sign, high_bound), infinity, _CMP_LT_OQ)));
    // A lane that fails gets minus infinity below and infinity above, so its class cannot be ruled
    // out by its bounds.
    _mm256_store_pd(lower + c, _mm256_blendv_pd(_mm256_xor_pd(infinity, sign), low_bound, finite));
    _mm256_store_pd(upper + c, _mm256_blendv_pd(infinity, high_bound, finite));
  }
}

}  // namespace

ZURARU_TARGET_AVX2 void DistanceBoundsAvx2(const CandidateModel& model,
                                           const std::int32_t (*projections)[CandidateModel::AxisLanes],
                                           const float* lengths, double feature_error, double* lower, double* upper) {
  // Chosen once per call, so the loops over classes and axes carry no test for deficits.
  if (model.has_deficit)
    Bounds<true>(model, projections, lengths, feature_error, lower, upper);
  else
    Bounds<false>(model, projections, lengths, feature_error, lower, upper);
}

}  // namespace zuraru

#endif
