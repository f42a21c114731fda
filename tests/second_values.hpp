// Second recognizer data drawn from a random generator, of any size, so
// that every dimension and axis takes part in a test's distances.
#pragma once

#include <random>
#include <vector>

#include "zuraru/second.hpp"

namespace zuraru::test {

// Axes of entries in -axis_scale..axis_scale; variances 1..3, residuals
// 1.5, means and the centre of the sizes the features have.
inline SecondValues RandomSecondValues(int dim, int axes, unsigned seed, float axis_scale, float temperature) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(-1, 1);
  SecondValues v;
  v.made_for = ModelFingerprint{};
  for (float& x : v.centre) x = 0.5f + 0.5f * unit(random);
  v.projection.assign(dim, std::vector<float>(SecondFeatureDim));
  for (auto& row : v.projection)
    for (float& x : row) x = unit(random);
  for (SecondClass& c : v.classes) {
    c.mean.resize(dim);
    for (float& x : c.mean) x = 3 * unit(random);
    c.axes.assign(axes, std::vector<float>(dim));
    for (auto& axis : c.axes)
      for (float& x : axis) x = unit(random) * axis_scale;
    c.variances.resize(axes);
    for (float& x : c.variances) x = 2 + unit(random);
    c.residual = 1.5f;
    c.constant = unit(random);
  }
  v.temperature = temperature;
  return v;
}

}  // namespace zuraru::test
