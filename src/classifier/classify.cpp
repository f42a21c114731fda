/*
 * Measures a feature vector against every class in turn and ranks the five nearest.
 * ClassifyFeatureVector fills the distances with ClassDistance and hands them to RankDistances,
 * which can also be called with distances formed elsewhere. The results depend on the order of the
 * float roundings, so the loops must not be reordered.
 */
#include "classifier/classify.hpp"

#include <utility>

namespace zuraru {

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
    // The residual is narrowed after each axis, so the next subtraction starts from the rounded
    // value.
    distance = static_cast<float>(distance - q);
  }
  return static_cast<float>(axis_sum + distance / static_cast<double>(model.ResidualVariance));
}

void RankFiveNearest(std::array<float, ClassCount>& distance, std::array<int, ClassCount>& index) {
  for (int s = 0; s < RankedClasses; ++s) {
    // Walking from the far end carries the nearest remaining class down to position s; earlier
    // positions are already final. Equal distances do not swap.
    for (int i = ClassCount - 2; i >= s; --i) {
      if (RanksBefore(distance[i + 1], distance[i])) {
        std::swap(distance[i], distance[i + 1]);
        std::swap(index[i], index[i + 1]);
      }
    }
  }
}

Ranking RankDistances(const std::array<float, ClassCount>& distances) {
  // Ranking swaps entries in place, so it works on a copy.
  std::array<float, ClassCount> distance = distances;
  std::array<int, ClassCount> index;
  for (int c = 0; c < ClassCount; ++c) index[c] = c;
  RankFiveNearest(distance, index);
  Ranking ranking;
  for (int s = 0; s < RankedClasses; ++s) {
    ranking.classes[s] = index[s];
    ranking.distances[s] = distance[s];
  }
  ranking.confidence_index = ConfidenceIndex(distance[0], distance[1]);
  return ranking;
}

Ranking ClassifyFeatureVector(const NonDigitModel& model, const float* features) {
  std::array<float, ClassCount> distances;
  for (int c = 0; c < ClassCount; ++c) distances[c] = ClassDistance(model, features, c);
  return RankDistances(distances);
}

}  // namespace zuraru
