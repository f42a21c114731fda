#include "classifier/classify.hpp"

#include <cmath>
#include <utility>

namespace zuraru {
namespace {

// Strict order of the ranking: numbers by value, not-a-number after all.
bool RanksBefore(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

float ClassDistance(const NonDigitModel& model, const float* features, int c) {
  float difference[FeatureDim];
  for (int k = 0; k < FeatureDim; ++k) difference[k] = features[k] - model.ClassMeans[c][k];

  float distance = 0.0f;
  for (int k = 0; k < FeatureDim; ++k)
    distance = static_cast<float>(distance + static_cast<double>(difference[k]) * difference[k]);

  double axis_sum = 0.0;
  for (int j = 0; j < AxisCount; ++j) {
    const float* axis = model.ClassAxes[c][j];
    double p = 0.0;
    for (int k = 0; k < FeatureDim; ++k) p += static_cast<double>(axis[k]) * difference[k];
    const double q = p * p;
    axis_sum += q / model.AxisVariances[c][j];
    distance = static_cast<float>(distance - q);
  }
  return static_cast<float>(axis_sum + distance / static_cast<double>(model.ResidualVariance));
}

void RankFiveNearest(std::array<float, ClassCount>& distance, std::array<int, ClassCount>& index) {
  for (int s = 0; s < RankedClasses; ++s) {
    for (int i = ClassCount - 2; i >= s; --i) {
      if (RanksBefore(distance[i + 1], distance[i])) {
        std::swap(distance[i], distance[i + 1]);
        std::swap(index[i], index[i + 1]);
      }
    }
  }
}

int ConfidenceIndex(float best, float second) {
  const double ratio = static_cast<double>(best) / second;
  if (!std::isfinite(ratio)) return 0;
  const double v = (1.0 - ratio) * 50.0 + 0.5;
  // Truncation toward zero maps (-1, 0) to 0; everything outside 0..49
  // after truncation becomes 49.
  if (v <= -1.0 || v >= 50.0) return 49;
  return static_cast<int>(v);
}

std::uint8_t ConfidenceByte(float entry) {
  if (!std::isfinite(entry)) return 0;
  const double v = entry * 255.0 + 0.2;
  // Beyond 2^63 the truncated value is a multiple of 256: low byte 0.
  if (!(std::fabs(v) < 9223372036854775808.0)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) & 0xFFu);
}

std::uint8_t DistanceByte(float distance) {
  double v = distance * 500.0;
  if (std::isnan(v) || v < 0) v = 0;
  if (v > 255) v = 255;
  return static_cast<std::uint8_t>(v);
}

void ClassifyFeatureVector(const NonDigitModel& model, const float* features, std::uint8_t* record) {
  std::array<float, ClassCount> distance;
  std::array<int, ClassCount> index;
  for (int c = 0; c < ClassCount; ++c) {
    index[c] = c;
    distance[c] = ClassDistance(model, features, c);
  }
  RankFiveNearest(distance, index);

  for (int s = 0; s < RankedClasses; ++s) {
    const std::uint16_t code = ClassCodeTable[index[s]];
    record[2 * s] = static_cast<std::uint8_t>(code & 0xFFu);
    record[2 * s + 1] = static_cast<std::uint8_t>(code >> 8);
  }
  record[10] = ConfidenceByte(model.ConfidenceTable[ConfidenceIndex(distance[0], distance[1])]);
  for (int s = 1; s < RankedClasses; ++s) record[10 + s] = DistanceByte(distance[s]);
}

}  // namespace zuraru
