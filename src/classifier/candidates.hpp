// Which classes can be among the five nearest. A coarse projection of the
// features on integer copies of the axes bounds every class distance from
// below and above; a class whose lower bound lies above the fifth smallest
// upper bound cannot be among the five nearest, so only the others need the
// exact projections. The record comes from exact distances only.
//
// Why the bounds hold. With w_j = 1/residual - 1/lambda_j the distance is
//   D = |d|^2 / residual - sum_j w_j p_j^2,
// and p = A d for the axes A. The coarse projection is q = B x' - B m, with
// B the axes rounded to 12 bits per axis, x' the features rounded to steps
// of 2^-14 and B m computed when the model is prepared. Then
//   |p - q| <= ||A - B|| |d| + ||B|| (|x - x'| + |d - (x - m)|) + e_m = e,
// with the spectral norms bounded by Gershgorin's theorem on A - B and B,
// and e_m the rounding of B m. Splitting w into its positive and negative
// parts, Cauchy-Schwarz on sqrt(w+) p and sqrt(w-) p gives
//   |d|^2/residual - (|sqrt(w+) q| + sqrt(max w+) e)^2 <= D
//   D <= |d|^2/residual - max(0, |sqrt(w+) q| - sqrt(max w+) e)^2
//        + (|sqrt(w-) q| + sqrt(max w-) e)^2.
// The float and double roundings of the exact distance and of the bounds
// are below 2e-5 of the sizes of the terms; the margin allows 1e-4. No
// property of the model is assumed beyond finite values and positive
// variances: a model without them, or features that cannot be rounded to
// 16 bits, leave every class a candidate.
#pragma once

#include <cstdint>

#include "dispatch/target.hpp"
#include "zuraru/model_layout.hpp"

namespace zuraru {

struct alignas(64) CandidateModel {
  static constexpr int AxisLanes = 32;          // axes padded with zeros
  static constexpr int FeatureSteps = 1 << 14;  // features in steps of 2^-14
  static constexpr int AxisSteps = 2047;        // axis values to -2047..2047
  static constexpr int FeaturePairs = FeatureDim / 2;

  // axes[c][i][j] = {value k = 2i, value k = 2i + 1} of axis j, rounded to
  // a multiple of the axis's step, in steps.
  alignas(64) std::int16_t axes[ClassCount][FeaturePairs][AxisLanes][2];
  // unit[c][j]: the axis's step over FeatureSteps; offset[c][j]: the
  // rounded axis times the class mean.
  alignas(64) double unit[ClassCount][AxisLanes];
  alignas(64) double offset[ClassCount][AxisLanes];
  // The positive and negative parts of w_j, and 1/lambda_j; 0 in padding.
  alignas(64) double excess[ClassCount][AxisLanes];
  alignas(64) double deficit[ClassCount][AxisLanes];
  alignas(64) double inverse_variance[ClassCount][AxisLanes];

  struct ClassTerms {
    double axis_error;    // bound on ||A - B||
    double axis_norm;     // bound on ||B||
    double offset_error;  // bound on the rounding of B m and of q
    double root_excess;   // sqrt(max w+)
    double root_deficit;  // sqrt(max w-)
    double root_inverse;  // sqrt(max 1/lambda)
  };
  ClassTerms terms[ClassCount];
  double inverse_residual;
  bool usable;  // finite values and positive variances
};

void PrepareCandidates(const NonDigitModel& model, CandidateModel& candidates);

// One character's working values.
struct alignas(64) CandidateScratch {
  alignas(64) std::int16_t features[FeatureDim];
  // projections[c][j]: the coarse projection in steps (before unit, offset).
  alignas(64) std::int32_t projections[ClassCount][CandidateModel::AxisLanes];
  double lower[ClassCount];
  double upper[ClassCount];
};

// Rounds the features to steps of 2^-14 and returns the length of the
// rounding error, or a negative value when they cannot be rounded to 16 bits
// without the coarse sums overflowing (then every class is a candidate).
double QuantizeFeatures(const float* features, std::int16_t* quantized);

using CoarseProjectionsKernel = void (*)(const CandidateModel& model, const std::int16_t* features,
                                         std::int32_t (*projections)[CandidateModel::AxisLanes]);
void CoarseProjectionsPortable(const CandidateModel& model, const std::int16_t* features,
                               std::int32_t (*projections)[CandidateModel::AxisLanes]);
#if ZURARU_X86_64_KERNELS
void CoarseProjectionsAvx2(const CandidateModel& model, const std::int16_t* features,
                           std::int32_t (*projections)[CandidateModel::AxisLanes]);
#endif

// lower[c] <= distance of class c (after its final rounding to float, before
// it) <= upper[c], from the coarse projections, the squared lengths of the
// differences (the exact running float start values) and the length of the
// feature rounding error.
using DistanceBoundsKernel = void (*)(const CandidateModel& model,
                                      const std::int32_t (*projections)[CandidateModel::AxisLanes],
                                      const float* lengths, double feature_error, double* lower, double* upper);
void DistanceBoundsPortable(const CandidateModel& model, const std::int32_t (*projections)[CandidateModel::AxisLanes],
                            const float* lengths, double feature_error, double* lower, double* upper);
#if ZURARU_X86_64_KERNELS
void DistanceBoundsAvx2(const CandidateModel& model, const std::int32_t (*projections)[CandidateModel::AxisLanes],
                        const float* lengths, double feature_error, double* lower, double* upper);
#endif
// The bounds of class c from the sums over its axes of w+ q^2, w- q^2, q^2
// and q^2 / lambda: the step that all bound kernels share.
void ClassBounds(const CandidateModel& model, int c, double length, double feature_error, double excess_sum,
                 double deficit_sum, double square_sum, double ratio_sum, double& lower, double& upper);

// The classes that can be among the five nearest, in increasing order;
// returns their number (at least five). A class is left out only when its
// lower bound exceeds the fifth smallest upper bound by more than the gap
// of two floats, so every class left out has a distance greater than five
// classes kept.
int SelectCandidates(const double* lower, const double* upper, int* candidates);

}  // namespace zuraru
