/*
 * Scales a feature array to unit length in place, summing squares in double.
 */
#include "features/feature_vector.hpp"

#include <cmath>

namespace zuraru {

void ScaleFeatureVector(float* features) {
  double sum = 0.0;
  for (int i = 0; i < FeatureDim; ++i) sum += static_cast<double>(features[i]) * features[i];
  const auto norm = static_cast<float>(std::sqrt(sum));
  // The negated comparison also returns on a NaN norm, leaving features untouched.
  if (!(norm > 0.001)) return;
  for (int i = 0; i < FeatureDim; ++i) features[i] = static_cast<float>(features[i] / static_cast<double>(norm));
}

}  // namespace zuraru
