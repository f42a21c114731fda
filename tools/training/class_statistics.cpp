/*
 * Reduces the feature vectors of each class to a mean, principal axes and variances, and packs
 * these into a model. Samples are first summed, the sums become a covariance, and its eigenvectors
 * become the axes. Everything stays in double until the model is assembled, where the values are
 * cast to float.
 */
#include "training/class_statistics.hpp"

#include <Eigen/Eigenvalues>
#include <cmath>
#include <stdexcept>

namespace zuraru::training {

void ClassMoments::Add(const Features& features) {
  ++count_;
  for (int i = 0; i < FeatureDim; ++i) {
    const double fi = features[i];
    sum_[i] += fi;
    double* row = &outer_[i * FeatureDim];
    // The lower triangle stays zero, which is why readers must ask for row <= column.
    for (int j = i; j < FeatureDim; ++j) row[j] += fi * static_cast<double>(features[j]);
  }
}

// Adding partial sums rounds differently from adding the samples one by one, so identical bits
// need the same split and the same merge order.
void ClassMoments::Merge(const ClassMoments& other) {
  count_ += other.count_;
  for (int i = 0; i < FeatureDim; ++i) sum_[i] += other.sum_[i];
  for (std::size_t k = 0; k < outer_.size(); ++k) outer_[k] += other.outer_[k];
}

ClassCovariance CovarianceOf(const ClassMoments& moments) {
  const long n = moments.count();
  if (n < 2) throw std::invalid_argument("a class needs at least 2 samples");
  ClassCovariance result;
  result.count = n;
  for (int i = 0; i < FeatureDim; ++i) result.mean[i] = moments.sum()[i] / static_cast<double>(n);
  result.covariance.assign(FeatureDim * FeatureDim, 0.0);
  for (int i = 0; i < FeatureDim; ++i)
    for (int j = i; j < FeatureDim; ++j) {
      // For one feature with samples 1 and 3, the sum of squares is 10 and the mean 2, giving (10
      // - 2 * 4) / 1 = 2.
      const double c = (moments.outer(i, j) - n * result.mean[i] * result.mean[j]) / static_cast<double>(n - 1);
      result.covariance[i * FeatureDim + j] = c;
      result.covariance[j * FeatureDim + i] = c;
    }
  return result;
}

ClassShape ShapeOf(const ClassCovariance& covariance) {
  ClassShape shape;
  shape.count = covariance.count;
  shape.mean = covariance.mean;
  Eigen::MatrixXd matrix(FeatureDim, FeatureDim);
  for (int i = 0; i < FeatureDim; ++i)
    for (int j = 0; j < FeatureDim; ++j) matrix(i, j) = covariance.covariance[i * FeatureDim + j];
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(matrix);
  if (solver.info() != Eigen::Success) throw std::runtime_error("the eigensolver did not converge");
  // Eigenvalues come in increasing order; the leading axes are the last.
  const auto& values = solver.eigenvalues();
  const auto& vectors = solver.eigenvectors();
  for (int j = 0; j < AxisCount; ++j) {
    const int k = FeatureDim - 1 - j;
    // An eigenvector and its negative are equally valid, so the sign is taken from the component
    // of largest magnitude, the first one on a tie.
    int largest = 0;
    for (int i = 1; i < FeatureDim; ++i)
      if (std::fabs(vectors(i, k)) > std::fabs(vectors(largest, k))) largest = i;
    const double sign = vectors(largest, k) < 0 ? -1.0 : 1.0;
    for (int i = 0; i < FeatureDim; ++i) shape.axes[j][i] = sign * vectors(i, k);
    // Rounding can leave an eigenvalue that should be zero slightly negative, and a variance must
    // not be.
    shape.variances[j] = std::max(0.0, values(k));
  }
  double trailing = 0;
  for (int k = 0; k < FeatureDim - AxisCount; ++k) trailing += std::max(0.0, values(k));
  shape.trailing_variance = trailing / (FeatureDim - AxisCount);
  // Starts from the undivided sum of the trailing eigenvalues; only the leading ones are still to
  // be added.
  double all = trailing;
  for (int k = FeatureDim - AxisCount; k < FeatureDim; ++k) all += std::max(0.0, values(k));
  shape.feature_variance = all / FeatureDim;
  return shape;
}

ClassShape ShapeOf(const ClassMoments& moments) { return ShapeOf(CovarianceOf(moments)); }

void PullBarMeans(std::array<ClassShape, ClassCount>& shapes, double pull) {
  auto& a = shapes[Hyphen].mean;
  auto& b = shapes[One].mean;
  for (int k = 0; k < FeatureDim; ++k) {
    // With means 10 and 4 and a pull of 0.5, middle is 7 and half is 3, so they become 8.5 and
    // 5.5: half as far apart around the same midpoint.
    const double middle = (a[k] + b[k]) / 2, half = (a[k] - b[k]) / 2;
    a[k] = middle + pull * half;
    b[k] = middle - pull * half;
  }
}

double MeanFeatureVariance(const std::array<ClassShape, ClassCount>& shapes) {
  double sum = 0;
  for (const auto& shape : shapes) sum += shape.feature_variance;
  return sum / ClassCount;
}

Model AssembleModel(const std::array<ClassShape, ClassCount>& shapes, double residual, double variance_floor,
                    const std::array<float, ConfidenceEntries>& confidence, double variance_scale) {
  ModelValues values;
  NonDigitModel& m = *values;
  for (int c = 0; c < ClassCount; ++c) {
    for (int j = 0; j < AxisCount; ++j) {
      for (int i = 0; i < FeatureDim; ++i) m.ClassAxes[c][j][i] = static_cast<float>(shapes[c].axes[j][i]);
      // The floor comes after the scaling, so a small scale cannot push a variance below it: 0.015
      // * 0.5 = 0.0075 is raised to a floor of 0.01.
      m.AxisVariances[c][j] = static_cast<float>(std::max(shapes[c].variances[j] * variance_scale, variance_floor));
    }
    for (int i = 0; i < FeatureDim; ++i) m.ClassMeans[c][i] = static_cast<float>(shapes[c].mean[i]);
  }
  m.ResidualVariance = static_cast<float>(residual);
  for (int i = 0; i < ConfidenceEntries; ++i) m.ConfidenceTable[i] = confidence[i];
  return Model(values);
}

}  // namespace zuraru::training
