// Class distances with the x86-64 baseline: SSE2, two doubles per vector,
// multiply then add (the products are exact, so this rounds as a fused
// multiply-add would).
#include "classifier/classify_fast.hpp"

#if ZURARU_X86_64_KERNELS

#include <emmintrin.h>

namespace zuraru {
namespace {

// Projections of class c onto `count` axes from `first` (a multiple of 4;
// count a multiple of 2), accumulated over increasing k.
template <int Count>
void ProjectAxes(const PreparedModel& model, const ClassifierScratch& scratch, int c, int first, double* p) {
  constexpr int kVectors = Count / 2;
  __m128d acc[kVectors];
  for (int v = 0; v < kVectors; ++v) acc[v] = _mm_setzero_pd();
  for (int k = 0; k < FeatureDim; ++k) {
    const __m128d d = _mm_set1_pd(scratch.difference[k]);
    // Each row holds AxisCount floats with no padding between rows, so a row need not start on a
    // 16-byte boundary and the loads below are unaligned.
    const float* a = model.axes[c][k] + first;
    for (int v = 0; v + 1 < kVectors; v += 2) {
      const __m128 four = _mm_loadu_ps(a + 2 * v);
      acc[v] = _mm_add_pd(acc[v], _mm_mul_pd(_mm_cvtps_pd(four), d));
      // Brings the upper two floats down, since the widening takes just the low pair.
      acc[v + 1] = _mm_add_pd(acc[v + 1], _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(four, four)), d));
    }
    if constexpr (kVectors % 2 != 0) {
      // Loads only 8 bytes. With Count 14 there are seven vectors and the last starts at offset
      // 12, so a four-float load would run two floats past the requested axes.
      const __m128 two = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(a + 2 * (kVectors - 1))));
      acc[kVectors - 1] = _mm_add_pd(acc[kVectors - 1], _mm_mul_pd(_mm_cvtps_pd(two), d));
    }
  }
  for (int v = 0; v < kVectors; ++v) _mm_storeu_pd(p + first + 2 * v, acc[v]);
}

}  // namespace

void ClassLengthsX86_64(const PreparedModel& model, const float* features, ClassifierScratch& scratch) {
  // Classes side by side, four per float vector.
  constexpr int kVectors = PreparedModel::ClassLanes / 4;
  __m128d length[2 * kVectors];
  for (int v = 0; v < 2 * kVectors; ++v) length[v] = _mm_setzero_pd();
  for (int k = 0; k < FeatureDim; ++k) {
    const __m128 x = _mm_set1_ps(features[k]);
    for (int v = 0; v < kVectors; ++v) {
      const __m128 d = _mm_sub_ps(x, _mm_load_ps(model.means[k] + 4 * v));
      const __m128d low = _mm_cvtps_pd(d);
      const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(d, d));
      // Each sum is narrowed to float and widened again after every feature, so it carries float
      // rounding at each step. Keeping it in double throughout would change the low bits of the
      // lengths.
      length[2 * v] = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(length[2 * v], _mm_mul_pd(low, low))));
      length[2 * v + 1] = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(length[2 * v + 1], _mm_mul_pd(high, high))));
    }
  }
  // Writes all ClassLanes results, so scratch.lengths needs room for the padding classes too.
  for (int v = 0; v < kVectors; ++v)
    _mm_store_ps(scratch.lengths + 4 * v, _mm_movelh_ps(_mm_cvtpd_ps(length[2 * v]), _mm_cvtpd_ps(length[2 * v + 1])));
}

void ProjectClassX86_64(const PreparedModel& model, const float* features, int c, ClassifierScratch& scratch) {
  for (int k = 0; k < FeatureDim; k += 4) {
    // Subtracts in float and widens the rounded result; widening first could give other bits.
    // ProjectAxes reads these differences, so this loop must finish before it is called.
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(features + k), _mm_load_ps(model.class_means[c] + k));
    _mm_store_pd(scratch.difference + k, _mm_cvtps_pd(d));
    _mm_store_pd(scratch.difference + k + 2, _mm_cvtps_pd(_mm_movehl_ps(d, d)));
  }
  // Left uninitialised: the two calls fill entries 0 to 15 and 16 to 29, and the loop after them
  // stops at AxisCount rather than AxisLanes.
  alignas(16) double p[PreparedModel::AxisLanes];
  ProjectAxes<16>(model, scratch, c, 0, p);
  ProjectAxes<14>(model, scratch, c, 16, p);
  for (int j = 0; j < AxisCount; j += 2) {
    const __m128d pj = _mm_load_pd(p + j);
    const __m128d q = _mm_mul_pd(pj, pj);
    _mm_store_pd(scratch.squares[c] + j, q);
    _mm_store_pd(scratch.ratios[c] + j, _mm_div_pd(q, _mm_load_pd(model.variances[c] + j)));
  }
}

void ClassDistancesX86_64(const PreparedModel& model, const float* features, ClassifierScratch& scratch,
                          float* distances) {
  ClassLengthsX86_64(model, features, scratch);
  for (int c = 0; c < ClassCount; ++c) ProjectClassX86_64(model, features, c, scratch);
  // Comes last, once the lengths, squares and ratios of every class are in scratch.
  FinishClassDistances(model, scratch, distances);
}

}  // namespace zuraru

#endif
