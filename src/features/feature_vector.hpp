// The feature vector: DCT coefficients in zigzag order, scaled to unit length.
#pragma once

#include <array>

#include "classifier/model.hpp"

namespace zuraru {

using FeatureVector = std::array<float, FeatureDim>;

// Anti-diagonals of the DCT plane that fill a FeatureVector.
inline constexpr int ZigzagDiagonals = 15;
static_assert(ZigzagDiagonals * (ZigzagDiagonals + 1) / 2 == FeatureDim);

// Divides the vector by its Euclidean norm when the norm exceeds 0.001;
// otherwise (only an all-zero image) leaves it unchanged.
void ScaleFeatureVector(float* features);

}  // namespace zuraru
