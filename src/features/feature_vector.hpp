// The feature vector: DCT coefficients in zigzag order, scaled to unit length.
#pragma once

#include <array>

#include "zuraru/model_layout.hpp"

namespace zuraru {

using FeatureVector = std::array<float, FeatureDim>;

// Anti-diagonals of the DCT plane that fill a FeatureVector.
inline constexpr int ZigzagDiagonals = 15;
static_assert(ZigzagDiagonals * (ZigzagDiagonals + 1) / 2 == FeatureDim);

// The row and column of each feature: the anti-diagonals d = row + column
// in turn, even ones from the bottom row up, odd ones from the top down.
// Known at compile time, so that the fast kernels can unroll the gathering
// of the features into constant offsets.
struct ZigzagOrder {
  int row_of[FeatureDim];
  int column_of[FeatureDim];
  constexpr ZigzagOrder() : row_of{}, column_of{} {
    int i = 0;
    for (int d = 0; d < ZigzagDiagonals; ++d)
      for (int k = 0; k <= d; ++k, ++i) {
        row_of[i] = d % 2 == 0 ? d - k : k;
        column_of[i] = d - row_of[i];
      }
  }
};
inline constexpr ZigzagOrder kZigzag;

// Divides the vector by its Euclidean norm when the norm exceeds 0.001;
// otherwise (only an all-zero image) leaves it unchanged.
void ScaleFeatureVector(float* features);

}  // namespace zuraru
