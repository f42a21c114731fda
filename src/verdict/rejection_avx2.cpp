// The background classes with AVX2: the leading lengths, sixteen classes
// at a time, and a class's exact distance with its axes as lanes.
#include "verdict/rejection.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

#include <cmath>

#include "verdict/rejection_avx2_body.hpp"

namespace zuraru {
namespace {

using rejection_avx2::DistancesAvx2;
using rejection_avx2::Least;

constexpr int kBlock = PreparedRejection::LeadingBlock;
// The loops below cover a block with exactly two vectors of eight floats, so another block size
// would need other code.
static_assert(kBlock == 16);

// Not-a-number lengths (a hostile file) rank last.
ZURARU_TARGET_AVX2 ZURARU_ALWAYS_INLINE __m256 Ranked(__m256 sum) {
  // A value compares unordered with itself only when it is not a number, so the mask picks
  // infinity in just those lanes; the minimum taken later would otherwise depend on operand order.
  return _mm256_blendv_ps(sum, _mm256_set1_ps(INFINITY), _mm256_cmp_ps(sum, sum, _CMP_UNORD_Q));
}

constexpr int kTogether = 4;  // classes whose sums run side by side

// Thirteen classes, the most FindNearestBackground passes, run as three groups of four and one
// single; distances[i] stays with classes[i].
template <int Lanes>
ZURARU_TARGET_AVX2 void DistancesOfManyAvx2(const PreparedRejection& rejection, const int* classes, int count,
                                            const float* features, double* distances) {
  int i = 0;
  for (; i + kTogether <= count; i += kTogether)
    DistancesAvx2<kTogether, Lanes>(rejection, classes + i, features, distances + i);
  for (; i < count; ++i) DistancesAvx2<1, Lanes>(rejection, classes + i, features, distances + i);
}

}  // namespace

ZURARU_TARGET_AVX2 void LeadingLengthsAvx2(const PreparedRejection& rejection, const float* features, float* lengths,
                                           float* least) {
  const int n = rejection.classes;
  const float* mean = rejection.leading_means.data();
  for (int first = 0; first < n; first += kBlock) {
    __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
    // The pointer is never reset: sixteen features of sixteen means each leave it at the start of
    // the next block.
    for (int k = 0; k < PreparedRejection::LeadingFeatures; ++k, mean += kBlock) {
      const __m256 x = _mm256_set1_ps(features[k]);
      const __m256 d0 = _mm256_sub_ps(x, _mm256_loadu_ps(mean));
      const __m256 d1 = _mm256_sub_ps(x, _mm256_loadu_ps(mean + 8));
      // Multiplying and adding stay separate, as a fused step would round once and differ from the
      // portable bits.
      low = _mm256_add_ps(low, _mm256_mul_ps(d0, d0));
      high = _mm256_add_ps(high, _mm256_mul_ps(d1, d1));
    }
    low = Ranked(low);
    high = Ranked(high);
    const int width = n - first < kBlock ? n - first : kBlock;
    // Whole vectors may be stored only here, since FindNearestBackground sizes lengths to n: with
    // 40 classes the third block has width 8.
    if (width == kBlock) {
      _mm256_storeu_ps(lengths + first, low);
      _mm256_storeu_ps(lengths + first + 8, high);
      least[first / kBlock] = Least(_mm256_min_ps(low, high));
      continue;
    }
    // The last block: the padding past the last class counts for nothing.
    alignas(32) float sum[kBlock];
    _mm256_store_ps(sum, low);
    _mm256_store_ps(sum + 8, high);
    float block_least = INFINITY;
    // Padding lanes have means of 0 and so hold the features' own squared length, which could
    // undercut every real class.
    for (int i = 0; i < width; ++i) {
      lengths[first + i] = sum[i];
      block_least = sum[i] < block_least ? sum[i] : block_least;
    }
    least[first / kBlock] = block_least;
  }
}

ZURARU_TARGET_AVX2 void BackgroundDistancesAvx2(const PreparedRejection& rejection, const int* classes, int count,
                                                const float* features, double* distances) {
  // Lanes is also the stride through axes_by_feature, so it must equal axis_lanes, which
  // PrepareRejection sets to 4 or 8.
  if (rejection.axis_lanes == 4) return DistancesOfManyAvx2<4>(rejection, classes, count, features, distances);
  DistancesOfManyAvx2<8>(rejection, classes, count, features, distances);
}

}  // namespace zuraru

#endif
