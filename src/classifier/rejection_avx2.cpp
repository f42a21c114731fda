// The background classes with AVX2 and AVX-512: the leading lengths, eight
// or sixteen classes at a time, and a class's exact distance with its five
// axes as lanes. The portable kernels' subtractions, multiplications and
// additions in the same order, never fused.
#include "classifier/rejection.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

#include <cmath>

#include "simd/avx512_forms.hpp"

namespace zuraru {
namespace {

// Measures a feature vector against the background classes of a PreparedRejection in two ways. The
// leading lengths are float sums of squared differences over the first LeadingFeatures features,
// for every class. The background distances are double sums over all FeatureDim features, for just
// the classes the caller lists. Both rely on tables laid out so that one feature's values for all
// lanes lie next to each other. The AVX2 and AVX-512 versions differ in vector width and end in
// the same scalar helpers, StoreLengths and FinishDistance.
constexpr int kBlock = PreparedRejection::LeadingBlock;
// The AVX2 loop covers a block with two vectors of eight floats and the AVX-512 loop with one of
// sixteen, so another block size would break both.
static_assert(kBlock == 16);

// Copies the first `width` lanes only, so `lengths` needs room for `classes` floats, not for whole
// blocks. A NaN compares false with everything and would upset an ordering by length, hence the
// infinity.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE void StoreLengths(const float* sum, int width, float* lengths) {
  // Not-a-number lengths (a hostile file) rank last.
  for (int i = 0; i < width; ++i) lengths[i] = std::isnan(sum[i]) ? INFINITY : sum[i];
}

}  // namespace

ZURARU_TARGET_AVX2 void LeadingLengthsAvx2(const PreparedRejection& rejection, const float* features, float* lengths) {
  const int n = rejection.classes;
  const float* mean = rejection.leading_means.data();
  for (int first = 0; first < n; first += kBlock) {
    __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
    // `mean` runs on through both loops and is never reset: each block holds sixteen floats per
    // feature, feature after feature. The last block is loaded whole too, so the table must be
    // padded to sixteen classes.
    for (int k = 0; k < PreparedRejection::LeadingFeatures; ++k, mean += kBlock) {
      const __m256 x = _mm256_set1_ps(features[k]);
      const __m256 d0 = _mm256_sub_ps(x, _mm256_loadu_ps(mean));
      const __m256 d1 = _mm256_sub_ps(x, _mm256_loadu_ps(mean + 8));
      low = _mm256_add_ps(low, _mm256_mul_ps(d0, d0));
      high = _mm256_add_ps(high, _mm256_mul_ps(d1, d1));
    }
    alignas(32) float sum[kBlock];
    _mm256_store_ps(sum, low);
    _mm256_store_ps(sum + 8, high);
    // With 20 classes the second block has first = 16 and width 4, and its other twelve lanes are
    // dropped.
    StoreLengths(sum, n - first < kBlock ? n - first : kBlock, lengths + first);
  }
}

ZURARU_TARGET_AVX512 void LeadingLengthsAvx512(const PreparedRejection& rejection, const float* features,
                                               float* lengths) {
  const int n = rejection.classes;
  const float* mean = rejection.leading_means.data();
  for (int first = 0; first < n; first += kBlock) {
    __m512 acc = _mm512_setzero_ps();
    for (int k = 0; k < PreparedRejection::LeadingFeatures; ++k, mean += kBlock) {
      const __m512 d = _mm512_sub_ps(_mm512_set1_ps(features[k]), _mm512_loadu_ps(mean));
      acc = _mm512_add_ps(acc, _mm512_mul_ps(d, d));
    }
    alignas(64) float sum[kBlock];
    _mm512_store_ps(sum, acc);
    StoreLengths(sum, n - first < kBlock ? n - first : kBlock, lengths + first);
  }
}

namespace {

// The rest of the distance from the projections and the squared length, in
// the portable kernel's order.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE double FinishDistance(const PreparedRejection& rejection, int b,
                                                              const double* p, double length) {
  double inside = 0, squares = 0;
  for (int j = 0; j < BackgroundAxes; ++j) {
    squares += p[j] * p[j];
    inside += p[j] * p[j] * rejection.inverse_variances[b * BackgroundAxes + j];
  }
  // For orthonormal axes, length - squares is the squared length left outside them: length 25 with
  // a single projection of 3 leaves 16. Rounding can push a tiny remainder below zero, which would
  // lower the distance, so it is cut to 0.
  return inside + (length - squares > 0 ? length - squares : 0.0) * rejection.inverse_residual;
}

}  // namespace

namespace {

// Each addition waits for the previous one in its own chain; independent chains fill that wait.
constexpr int kTogether = 4;  // classes whose sums run side by side

// The distances of `Count` classes; each class's sums in the portable
// kernel's order, the classes' chains interleaved.
template <int Count>
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE void DistancesAvx2(const PreparedRejection& rejection, const int* classes,
                                                           const float* features, double* distances) {
  // The stride of 8 floats per feature, here and in the AVX-512 version, depends on this. Lanes
  // past BackgroundAxes are summed but FinishDistance ignores them.
  static_assert(BackgroundAxes <= 8 && PreparedRejection::AxisLanes == 8);
  const float* mean[Count];
  const float* axes[Count];
  __m256d low[Count], high[Count];
  double length[Count];
  for (int c = 0; c < Count; ++c) {
    mean[c] = rejection.MeanOf(classes[c]);
    axes[c] = rejection.AxesByFeatureOf(classes[c]);
    low[c] = high[c] = _mm256_setzero_pd();
    length[c] = 0;
  }
  for (int k = 0; k < FeatureDim; ++k) {
    const double x = features[k];
    for (int c = 0; c < Count; ++c) {
      // Both floats are widened before subtracting; a float subtraction would round earlier and
      // change the bits.
      const double d = x - static_cast<double>(mean[c][k]);
      length[c] += d * d;
      const __m256d dd = _mm256_set1_pd(d);
      // Row k holds feature k of every axis, so lane j gathers the projection on axis j.
      const float* a = axes[c] + 8 * k;
      low[c] = _mm256_add_pd(low[c], _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(a)), dd));
      high[c] = _mm256_add_pd(high[c], _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + 4)), dd));
    }
  }
  for (int c = 0; c < Count; ++c) {
    alignas(32) double p[8];
    _mm256_store_pd(p, low[c]);
    _mm256_store_pd(p + 4, high[c]);
    distances[c] = FinishDistance(rejection, classes[c], p, length[c]);
  }
}

template <int Count>
ZURARU_TARGET_AVX512 ZURARU_ALWAYS_INLINE void DistancesAvx512(const PreparedRejection& rejection, const int* classes,
                                                               const float* features, double* distances) {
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

}  // namespace

ZURARU_TARGET_AVX2 void BackgroundDistancesAvx2(const PreparedRejection& rejection, const int* classes, int count,
                                                const float* features, double* distances) {
  int i = 0;
  // With count = 6, one call takes entries 0 to 3 and the loop below takes 4 and 5. distances[i]
  // belongs to classes[i], not to class i.
  for (; i + kTogether <= count; i += kTogether)
    DistancesAvx2<kTogether>(rejection, classes + i, features, distances + i);
  for (; i < count; ++i) DistancesAvx2<1>(rejection, classes + i, features, distances + i);
}

ZURARU_TARGET_AVX512 void BackgroundDistancesAvx512(const PreparedRejection& rejection, const int* classes, int count,
                                                    const float* features, double* distances) {
  int i = 0;
  for (; i + kTogether <= count; i += kTogether)
    DistancesAvx512<kTogether>(rejection, classes + i, features, distances + i);
  // A class gets the same operations alone as in a group, so its distance does not depend on its
  // place in the list.
  for (; i < count; ++i) DistancesAvx512<1>(rejection, classes + i, features, distances + i);
}

}  // namespace zuraru

#endif
