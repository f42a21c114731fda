// A model built from the features of a few drawn shapes, for tests whose
// answers follow from the shapes: an image of one of the shapes lies at
// distance 0 from its class and at most 4 from the other shapes (both unit
// vectors), while every class without a shape lies at 81 or more.
#pragma once

#include <utility>
#include <vector>

#include "test_support.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::test {

// Confidence table entry for a separation index i; an exact match has the
// index 49 and so the confidence byte (0.9 * 255 + 0.2) truncated = 229.
inline float ShapeModelConfidence(int i) { return 0.9f * static_cast<float>(i) / 49.0f; }
inline constexpr int kExactMatchConfidence = 229;

// `shapes`: class index and its bitmap. No axes, unit residual variance, so
// a class's distance is the squared length of (features - mean).
inline Model ShapeModel(const std::vector<std::pair<int, TestBitmap>>& shapes) {
  ModelValues values;
  NonDigitModel& m = *values;
  for (int c = 0; c < ClassCount; ++c) {
    for (int j = 0; j < AxisCount; ++j) m.AxisVariances[c][j] = 1.0f;
    // Far from every unit vector: |x - 10 e0|^2 >= 81.
    m.ClassMeans[c][0] = 10.0f;
  }
  for (const auto& [c, bitmap] : shapes) {
    const auto features = ExtractFeatures(Bitmap(bitmap.bytes()));
    for (int k = 0; k < FeatureDim; ++k) m.ClassMeans[c][k] = features[k];
  }
  m.ResidualVariance = 1.0f;
  for (int i = 0; i < ConfidenceEntries; ++i) m.ConfidenceTable[i] = ShapeModelConfidence(i);
  return Model(values);
}

}  // namespace zuraru::test
