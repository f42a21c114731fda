/*
 * Builds the rearranged copy of a model that vector code reads, next to an unchanged copy of the
 * original values. The memory starts uninitialised, so the rearranging step has to write each
 * field, padding included.
 */
#include "classifier/prepared_model.hpp"

namespace zuraru {

namespace {

void Rearrange(const NonDigitModel& model, PreparedModel& prepared) {
  for (int c = 0; c < ClassCount; ++c)
    for (int j = 0; j < AxisCount; ++j)
      for (int k = 0; k < FeatureDim; ++k) prepared.axes[c][k][j] = model.ClassAxes[c][j][k];
  // Classes become the inner index here, so one feature's means for neighbouring classes can be
  // loaded together.
  for (int k = 0; k < FeatureDim; ++k)
    for (int c = 0; c < PreparedModel::ClassLanes; ++c)
      prepared.means[k][c] = c < ClassCount ? model.ClassMeans[c][k] : 0.0f;
  for (int c = 0; c < ClassCount; ++c)
    for (int k = 0; k < FeatureDim; ++k) prepared.class_means[c][k] = model.ClassMeans[c][k];
  for (int c = 0; c < ClassCount; ++c)
    for (int j = 0; j < PreparedModel::AxisLanes; ++j)
      prepared.variances[c][j] = j < AxisCount ? static_cast<double>(model.AxisVariances[c][j]) : 1.0;
  prepared.residual = model.ResidualVariance;
  for (int i = 0; i < ConfidenceEntries; ++i) prepared.confidence[i] = model.ConfidenceTable[i];
  PrepareCandidates(model, prepared.candidates);
}

}  // namespace

std::unique_ptr<PreparedModel> PrepareModel(const NonDigitModel& values) {
  auto prepared = std::make_unique_for_overwrite<PreparedModel>();
  prepared->values = values;
  Rearrange(values, *prepared);
  return prepared;
}

}  // namespace zuraru
