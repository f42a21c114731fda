// A model ready for recognition: its values as loaded, which the reference
// classifier reads, and the same values rearranged for the fast classifiers.
// Every rearranged value is a copy or an exact widening of the model's own,
// so the arithmetic on it is unchanged; only the order in memory differs, so
// that the values one vector operation needs lie side by side.
#pragma once

#include <memory>

#include "classifier/candidates.hpp"
#include "zuraru/model_layout.hpp"

namespace zuraru {

struct alignas(64) PreparedModel {
  // Classes padded to five vectors of eight; the padding classes are zero.
  static constexpr int ClassLanes = 40;
  // Axes padded to four vectors of eight (only where the padding is read).
  static constexpr int AxisLanes = 32;

  NonDigitModel values;

  // axes[c][k][j] = ClassAxes[c][j][k]: all axes of class c at feature k.
  alignas(64) float axes[ClassCount][FeatureDim][AxisCount];
  // means[k][c] = ClassMeans[c][k]: all class means at feature k.
  alignas(64) float means[FeatureDim][ClassLanes];
  // The means of one class, as in the model.
  alignas(64) float class_means[ClassCount][FeatureDim];
  // variances[c][j] = AxisVariances[c][j] widened to double; 1 in the padding.
  alignas(64) double variances[ClassCount][AxisLanes];
  double residual;
  float confidence[ConfidenceEntries];
  // The integer copy of the axes and the terms of the distance bounds.
  CandidateModel candidates;
};

std::unique_ptr<PreparedModel> PrepareModel(const NonDigitModel& values);

}  // namespace zuraru
