// The result record written out from the classifier's documented rules, as
// a second opinion for the fuzz targets: the distance with its float stores
// at the documented places, a plain stable sort in place of the bubble
// passes (not-a-number after every number, ties by class index), the
// confidence index and bytes from their definitions. Any difference from
// the library's record, for any model, is a fault in one of the two.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "fuzz_support.hpp"

namespace zuraru::fuzz {

// sum_j p_j^2 / lambda_j + (|d|^2 - sum_j p_j^2) / residual, where the
// difference d and the running residual are floats, stored after every
// step, and everything else is double.
inline float ReferenceDistance(const NonDigitModel& m, const Features& x, int c) {
  std::array<float, FeatureDim> d;
  for (int k = 0; k < FeatureDim; ++k) d[k] = x[k] - m.ClassMeans[c][k];
  float residual = 0.0f;
  for (int k = 0; k < FeatureDim; ++k) residual = static_cast<float>(residual + static_cast<double>(d[k]) * d[k]);
  double axis_terms = 0.0;
  for (int j = 0; j < AxisCount; ++j) {
    double p = 0.0;
    for (int k = 0; k < FeatureDim; ++k) p += static_cast<double>(m.ClassAxes[c][j][k]) * d[k];
    axis_terms += p * p / m.AxisVariances[c][j];
    residual = static_cast<float>(residual - p * p);
  }
  return static_cast<float>(axis_terms + residual / static_cast<double>(m.ResidualVariance));
}

inline std::uint8_t ReferenceDistanceByte(float distance) {
  const double v = distance * 500.0;
  if (std::isnan(v) || v < 0) return 0;
  if (v > 255) return 255;
  return static_cast<std::uint8_t>(std::trunc(v));
}

inline int ReferenceConfidenceIndex(float best, float second) {
  const double r = static_cast<double>(best) / second;
  if (!std::isfinite(r)) return 0;
  const double i = std::trunc((1 - r) * 50 + 0.5);
  return i < 0 || i > 49 ? 49 : static_cast<int>(i);
}

inline RecordArray ReferenceRecord(const NonDigitModel& m, const Features& x) {
  std::array<float, ClassCount> distance;
  for (int c = 0; c < ClassCount; ++c) distance[c] = ReferenceDistance(m, x, c);
  std::array<int, ClassCount> order;
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const float da = distance[a], db = distance[b];
    if (std::isnan(da) || std::isnan(db)) return !std::isnan(da) && std::isnan(db);
    return da < db;
  });
  RecordArray record;
  for (int s = 0; s < 5; ++s) {
    record[2 * s] = static_cast<std::uint8_t>(ClassCodeTable[order[s]] & 0xFF);
    record[2 * s + 1] = static_cast<std::uint8_t>(ClassCodeTable[order[s]] >> 8);
  }
  record[10] =
      ExpectedConfidenceByte(m.ConfidenceTable[ReferenceConfidenceIndex(distance[order[0]], distance[order[1]])]);
  for (int s = 1; s < 5; ++s) record[10 + s] = ReferenceDistanceByte(distance[order[s]]);
  return record;
}

}  // namespace zuraru::fuzz
