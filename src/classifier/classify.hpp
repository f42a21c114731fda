// The reference classifier: the distance to each class, one after the
// other, and the ranking of the five nearest by bubble passes.
#pragma once

#include <array>

#include "classifier/ranking.hpp"
#include "zuraru/model_layout.hpp"

namespace zuraru {

// Modified quadratic discriminant distance of `features` to class c:
//   sum_j p_j^2 / lambda_j + (|d|^2 - sum_j p_j^2) / residual
// with d = features - mean, p_j its projection on axis j. The difference,
// the running residual and the result are narrowed to float at each store;
// projections and the axis sum are accumulated in double in index order.
float ClassDistance(const NonDigitModel& model, const float* features, int c);

// Ranks the classes by distance.
Ranking ClassifyFeatureVector(const NonDigitModel& model, const float* features);
// The same from the 33 distances.
Ranking RankDistances(const std::array<float, ClassCount>& distances);

// Five backward bubble passes with strict comparison over `distance`,
// moving `index` along; positions 0..4 end up sorted. Not-a-number
// distances rank after every number and keep their index order.
void RankFiveNearest(std::array<float, ClassCount>& distance, std::array<int, ClassCount>& index);

}  // namespace zuraru
