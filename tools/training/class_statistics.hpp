// The per-class statistics of a model: mean, principal axes and their
// variances, from the feature vectors of the class's samples.
#pragma once

#include <array>
#include <vector>

#include "evaluation/classes.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::training {

// Running sums of a class's feature vectors and of their outer products,
// in double. Sums taken in the same order give the same bits, so callers
// add samples in a fixed order.
class ClassMoments {
 public:
  ClassMoments() : outer_(FeatureDim * FeatureDim, 0.0) {}
  void Add(const Features& features);
  void Merge(const ClassMoments& other);
  long count() const { return count_; }
  const std::array<double, FeatureDim>& sum() const { return sum_; }
  // Upper triangle (row <= column) of the sum of outer products.
  double outer(int row, int column) const { return outer_[row * FeatureDim + column]; }

 private:
  long count_ = 0;
  std::array<double, FeatureDim> sum_{};
  std::vector<double> outer_;
};

// What the model keeps of a class, in double until it is written.
struct ClassShape {
  long count = 0;
  std::array<double, FeatureDim> mean{};
  // The AxisCount leading eigenvectors of the covariance, unit length, by
  // decreasing variance; each with its largest component positive, so the
  // signs do not depend on the eigensolver's choice.
  std::array<std::array<double, FeatureDim>, AxisCount> axes{};
  std::array<double, AxisCount> variances{};
  // Mean of the remaining FeatureDim - AxisCount eigenvalues: what the
  // class varies outside its axes.
  double trailing_variance = 0;
  // Mean of all eigenvalues (the covariance's trace over FeatureDim): the
  // class's variance per feature, which even a few samples estimate well.
  double feature_variance = 0;
};

// Mean and covariance (divided by count - 1) of a class.
struct ClassCovariance {
  long count = 0;
  std::array<double, FeatureDim> mean{};
  std::vector<double> covariance;  // FeatureDim x FeatureDim, row-major
};

// Needs at least 2 samples.
ClassCovariance CovarianceOf(const ClassMoments& moments);

// The covariance decomposed with Eigen's self-adjoint eigensolver.
ClassShape ShapeOf(const ClassCovariance& covariance);
ClassShape ShapeOf(const ClassMoments& moments);

using evaluation::Hyphen;
using evaluation::One;

// Many bars could be either class: a plain rectangle is what a hyphen is
// in every face and what 一 is in sans-serif faces. With one covariance
// shared by the two, their two distances differ by a linear function of
// the features, and moving both means toward their midpoint scales that
// function down without moving its zero: each bar goes to the same class
// as before, while the ratio of the two distances, which is all the
// confidence table sees, moves toward 1. `pull` is the share of their
// distance that the means keep (1 leaves them).
void PullBarMeans(std::array<ClassShape, ClassCount>& shapes, double pull);

// The mean feature variance over all classes, the scale on which the
// shared residual variance is chosen.
double MeanFeatureVariance(const std::array<ClassShape, ClassCount>& shapes);

// Writes the shapes, `residual` and `confidence` into a model. Axis
// variances are multiplied by `variance_scale`, and those below
// `variance_floor` are raised to it, so that no axis divides by (near)
// zero.
Model AssembleModel(const std::array<ClassShape, ClassCount>& shapes, double residual, double variance_floor,
                    const std::array<float, ConfidenceEntries>& confidence, double variance_scale = 1);

}  // namespace zuraru::training
