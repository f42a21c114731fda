#include "classifier/candidates.hpp"

#define ZURARU_BOUNDS_TARGET
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "classifier/bounds_body.hpp"

namespace zuraru {
namespace {

constexpr int kRanked = 5;
constexpr int kLanes = CandidateModel::AxisLanes;
// More than the gap between two floats, relative and absolute: a class above
// the threshold by this much has a float distance greater than any at it.
constexpr double kFloatGap = 1e-6;
// Above this the float distances could round to infinity and tie.
constexpr double kLargestThreshold = 1e37;

bool Finite(double v) { return std::isfinite(v); }

// The Gram matrix rows * rows^T. Each entry is summed over increasing k as
// before; the lanes of the inner loop are the entries b of one row, which
// the compiler vectorises, and only the upper triangle is summed.
void Gram(const double (&rows)[AxisCount][FeatureDim], double (&gram)[AxisCount][AxisCount]) {
  double columns[FeatureDim][AxisCount];
  for (int a = 0; a < AxisCount; ++a)
    for (int k = 0; k < FeatureDim; ++k) columns[k][a] = rows[a][k];
  for (int a = 0; a < AxisCount; ++a) {
    double* row = gram[a];
    for (int b = a; b < AxisCount; ++b) row[b] = 0.0;
    for (int k = 0; k < FeatureDim; ++k) {
      const double x = rows[a][k];
      const double* column = columns[k];
      for (int b = a; b < AxisCount; ++b) row[b] += x * column[b];
    }
    for (int b = a + 1; b < AxisCount; ++b) gram[b][a] = row[b];
  }
}

// A bound on the spectral norm of the 30 x 120 matrix `rows` by Gershgorin's
// theorem on rows * rows^T, with room for the roundings of its entries.
double NormBound(const double (&rows)[AxisCount][FeatureDim]) {
  double gram[AxisCount][AxisCount];
  Gram(rows, gram);
  double largest_diagonal = 0.0;
  for (int a = 0; a < AxisCount; ++a) largest_diagonal = std::max(largest_diagonal, gram[a][a]);
  double largest_row = 0.0;
  for (int a = 0; a < AxisCount; ++a) {
    double row = 0.0;
    for (int b = 0; b < AxisCount; ++b) row += std::fabs(gram[a][b]);
    largest_row = std::max(largest_row, row);
  }
  return std::sqrt(largest_row * (1.0 + 1e-12) + 1e-12 * AxisCount * largest_diagonal) * (1.0 + 1e-12);
}

// The rounded axes of one class and their errors, as exact doubles.
struct ClassAxesWork {
  double rounded[AxisCount][FeatureDim];
  double error[AxisCount][FeatureDim];
};

bool PrepareClass(const NonDigitModel& model, int c, ClassAxesWork& work, CandidateModel& out) {
  auto& rounded = work.rounded;
  auto& error = work.error;
  double mean_length = 0.0;
  for (int k = 0; k < FeatureDim; ++k) {
    const double m = model.ClassMeans[c][k];
    if (!Finite(m)) return false;
    mean_length += m * m;
  }
  mean_length = std::sqrt(mean_length);

  double axes_length = 0.0;
  double largest_excess = 0.0, largest_deficit = 0.0, largest_inverse = 0.0;
  for (int j = 0; j < AxisCount; ++j) {
    const float* axis = model.ClassAxes[c][j];
    double largest = 0.0;
    for (int k = 0; k < FeatureDim; ++k) {
      if (!Finite(axis[k])) return false;
      largest = std::max(largest, std::fabs(static_cast<double>(axis[k])));
      axes_length += static_cast<double>(axis[k]) * axis[k];
    }
    const double step = static_cast<float>(largest / CandidateModel::AxisSteps);
    double offset = 0.0;
    for (int k = 0; k < FeatureDim; ++k) {
      long steps = step > 0.0 ? std::lrint(axis[k] / step) : 0;
      steps = std::clamp(steps, -static_cast<long>(CandidateModel::AxisSteps),
                         static_cast<long>(CandidateModel::AxisSteps));
      out.axes[c / CandidateModel::GroupClasses][k / 2][c % CandidateModel::GroupClasses][j][k % 2] =
          static_cast<std::int16_t>(steps);
      rounded[j][k] = static_cast<double>(steps) * step;
      error[j][k] = axis[k] - rounded[j][k];
      offset += rounded[j][k] * model.ClassMeans[c][k];
    }
    out.unit[c][j] = static_cast<float>(step / CandidateModel::FeatureSteps);  // a float, kept as a double
    out.offset[c][j] = offset;

    const double variance = model.AxisVariances[c][j];
    if (!(variance > 0.0) || !Finite(variance) || !Finite(1.0 / variance)) return false;
    const double w = out.inverse_residual - 1.0 / variance;
    // Weights are kept as floats; beyond their range (variances near the
    // smallest floats) the bounds are not worth having.
    if (!(std::fabs(w) <= std::numeric_limits<float>::max())) return false;
    out.excess[c][j] = static_cast<float>(std::max(w, 0.0));
    out.deficit[c][j] = static_cast<float>(std::max(-w, 0.0));
    largest_excess = std::max(largest_excess, static_cast<double>(out.excess[c][j]));
    largest_deficit = std::max(largest_deficit, static_cast<double>(out.deficit[c][j]));
    if (out.deficit[c][j] > 0.0) out.has_deficit = true;
    largest_inverse = std::max(largest_inverse, 1.0 / variance);
  }

  // The error entries themselves carry the rounding of step * steps.
  out.axis_error[c] = NormBound(error) + 2.3e-16 * std::sqrt(axes_length);
  out.axis_norm[c] = NormBound(rounded);
  out.offset_error[c] = 1e-12 * (1.0 + mean_length) * (1.0 + out.axis_norm[c]);
  out.root_excess[c] = std::sqrt(largest_excess);
  out.largest_deficit[c] = largest_deficit;
  out.largest_inverse[c] = largest_inverse;
  return Finite(out.axis_error[c]) && Finite(out.axis_norm[c]) && Finite(out.offset_error[c]);
}

}  // namespace

void PrepareCandidates(const NonDigitModel& model, CandidateModel& out) {
  std::memset(static_cast<void*>(&out), 0, sizeof out);
  const double residual = model.ResidualVariance;
  out.inverse_residual = 1.0 / residual;
  out.usable = residual > 0.0 && Finite(residual) && Finite(out.inverse_residual);
  auto work = std::make_unique<ClassAxesWork>();
  for (int c = 0; c < ClassCount && out.usable; ++c) out.usable = PrepareClass(model, c, *work, out);
}

double QuantizeFeaturesPortable(const float* features, std::int16_t* quantized) {
  std::int64_t sum = 0;
  double error = 0.0;
  for (int k = 0; k < FeatureDim; ++k) {
    const double x = features[k];
    if (!(std::fabs(features[k]) <= 1.99f)) return -1.0;  // also not a number
    const long steps = std::lrint(x * CandidateModel::FeatureSteps);
    quantized[k] = static_cast<std::int16_t>(steps);
    sum += steps < 0 ? -steps : steps;
    // Exact: both values lie on a grid of 2^-38 within 2.
    const double rest = x - static_cast<double>(steps) / CandidateModel::FeatureSteps;
    error += rest * rest;
  }
  if (sum > BoundAllowance::LargestFeatureSum) return -1.0;
  return std::sqrt(error) * (1.0 + 1e-12) + 1e-300;
}

void CoarseProjectionsPortable(const CandidateModel& model, const std::int16_t* features,
                               std::int32_t (*projections)[kLanes]) {
  for (int c = 0; c < ClassCount; ++c) {
    std::int32_t acc[kLanes] = {};
    for (int i = 0; i < CandidateModel::FeaturePairs; ++i) {
      const std::int32_t x0 = features[2 * i], x1 = features[2 * i + 1];
      const std::int16_t(*axes)[2] = model.AxesAt(c, i);
      for (int j = 0; j < kLanes; ++j) acc[j] += axes[j][0] * x0 + axes[j][1] * x1;
    }
    for (int j = 0; j < kLanes; ++j) projections[c][j] = acc[j];
  }
}

void CoarseBatchPortable(const CandidateModel& model, CandidateScratch* const* works, int count) {
  for (int i = 0; i < count; ++i) CoarseProjectionsPortable(model, works[i]->features, works[i]->projections);
}

namespace {

// One class at a time, for the bounds' one body.
struct Scalar {
  explicit Scalar(double value) : v(value) {}
  double v;
};
Scalar operator+(Scalar a, Scalar b) { return Scalar(a.v + b.v); }
Scalar operator-(Scalar a, Scalar b) { return Scalar(a.v - b.v); }
Scalar operator*(Scalar a, Scalar b) { return Scalar(a.v * b.v); }
Scalar Sqrt(Scalar a) { return Scalar(std::sqrt(a.v)); }
Scalar Abs(Scalar a) { return Scalar(std::fabs(a.v)); }
// As the vector instructions: the second when either is not a number.
Scalar Max(Scalar a, Scalar b) { return a.v > b.v ? a : b; }
struct ScalarMask {
  bool set;
};
ScalarMask Less(Scalar a, Scalar b) { return {a.v < b.v}; }
ScalarMask operator&(ScalarMask a, ScalarMask b) { return {a.set && b.set}; }
Scalar Select(ScalarMask mask, Scalar if_set, Scalar if_clear) { return mask.set ? if_set : if_clear; }

}  // namespace

void DistanceBoundsPortable(const CandidateModel& model, const std::int32_t (*projections)[kLanes],
                            const float* lengths, double feature_error, double* lower, double* upper) {
  for (int c = 0; c < CandidateModel::ClassLanes; ++c) {
    double excess = 0.0, deficit = 0.0, squares = 0.0;
    for (int j = 0; j < AxisCount; ++j) {
      const double p = model.unit[c][j] * projections[c][j] - model.offset[c][j];
      const double p2 = p * p;
      excess += model.excess[c][j] * p2;
      deficit += model.deficit[c][j] * p2;
      squares += p2;
    }
    const bounds_body::ClassSums<Scalar> sums = {Scalar(lengths[c]),
                                                 Scalar(model.axis_error[c]),
                                                 Scalar(model.axis_norm[c]),
                                                 Scalar(model.offset_error[c]),
                                                 Scalar(model.root_excess[c]),
                                                 Scalar(model.largest_deficit[c]),
                                                 Scalar(model.largest_inverse[c]),
                                                 Scalar(excess),
                                                 Scalar(deficit),
                                                 Scalar(squares)};
    const bounds_body::Bounds<Scalar> bounds = bounds_body::BoundsOf(sums, model.inverse_residual, feature_error);
    lower[c] = bounds.lower.v;
    upper[c] = bounds.upper.v;
  }
}

int SelectCandidates(const double* lower, const double* upper, int* candidates) {
  // The five smallest upper bounds, kept sorted without branches (the
  // bounds are numbers or infinite, never not-a-number).
  double best[kRanked];
  for (double& b : best) b = std::numeric_limits<double>::infinity();
  for (int c = 0; c < ClassCount; ++c) {
    double u = upper[c];
    for (double& b : best) {
      const double low = std::min(b, u);
      u = std::max(b, u);
      b = low;
    }
  }
  const double fifth = best[kRanked - 1];
  const bool prune = std::fabs(fifth) < kLargestThreshold;
  const double threshold =
      prune ? fifth + kFloatGap * std::fabs(fifth) + BoundAllowance::Tiny : std::numeric_limits<double>::infinity();
  int count = 0;
  for (int c = 0; c < ClassCount; ++c) {
    candidates[count] = c;
    count += !(lower[c] > threshold);
  }
  return count;
}

}  // namespace zuraru
