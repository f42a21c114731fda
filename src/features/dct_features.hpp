// The fast feature path: only the 120 DCT coefficients that recognition
// uses, each computed with the operations of WorkImage::ComputeDct in the
// same order (a row pass over x, then a column pass over y, accumulated in
// double, multiply then add, rounded once to float), so the features are
// the same bits.
#pragma once

#include <cstdint>

#include "features/feature_vector.hpp"
#include "simd/target.hpp"

namespace zuraru {

// Working storage of the transform (6 kB), kept by the thread.
struct alignas(64) DctScratch {
  double rows[32][16];          // row pass: rows[y][v]
  double coefficients[16][16];  // coefficients[u][v], u + v <= 14 written
};

// The features, in zigzag order, from the fast kernels' coefficients.
inline void ZigzagFeaturesOf(const DctScratch& scratch, float* features) {
#pragma GCC unroll 120
  for (int i = 0; i < FeatureDim; ++i)
    features[i] = static_cast<float>(scratch.coefficients[kZigzag.row_of[i]][kZigzag.column_of[i]]);
}

// 32 x 32 gray levels to the 120 unscaled features in zigzag order.
using DctFeaturesKernel = void (*)(const std::uint8_t* gray, DctScratch& scratch, float* features);
// ScaleFeatureVector with the same arithmetic.
using ScaleFeaturesKernel = void (*)(float* features);

void DctFeaturesPortable(const std::uint8_t* gray, DctScratch& scratch, float* features);
#if ZURARU_X86_64_KERNELS
void DctFeaturesAvx2(const std::uint8_t* gray, DctScratch& scratch, float* features);
void DctFeaturesAvx512(const std::uint8_t* gray, DctScratch& scratch, float* features);
void ScaleFeaturesAvx2(float* features);
#endif

// The factors of the two passes, arranged for the fast kernels; built once.
struct DctFeatureTables {
  static constexpr int kSide = NormalizedSide;
  static constexpr int kFrequencies = 16;  // 0..14 used, 15 is zero padding
  // row_factors[x][v] = factor of frequency v at sample x (v < 15).
  alignas(64) double row_factors[kSide][kFrequencies];
  // column_factors[u][y] = factor of frequency u at sample y (u < 15).
  alignas(64) double column_factors[kFrequencies][kSide];
};
const DctFeatureTables& SharedDctFeatureTables();

}  // namespace zuraru
