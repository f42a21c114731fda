// The coarse projections with AVX-512 VNNI: one vpdpwssd multiplies 16
// axes by a pair of features and adds both products to 16 32-bit sums, so
// a class's 32 axes at one pair take two instructions. The sums are
// integers and exact, so their order is free.
#include "classifier/candidates.hpp"

#if ZURARU_X86_64_KERNELS

#include <immintrin.h>

#include <cstring>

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

}  // namespace zuraru

#endif
