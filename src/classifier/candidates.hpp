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
// (The last square is bounded by 2 |sqrt(w-) q|^2 + 2 max w- e^2, which
// needs no square root.) The float and double roundings of the exact
// distance and of the bounds are below 2e-5 of the sizes of the terms,
// |d|^2/residual, sum_j p_j^2/residual and sum_j p_j^2/lambda_j, and of the
// bounds themselves; the margin allows 1e-4. No property of the model is
// assumed beyond finite values and positive variances: a model without
// them, or features that cannot be rounded to 16 bits, leave every class a
// candidate.
#pragma once

#include <cstdint>

#include "simd/target.hpp"
#include "zuraru/model_layout.hpp"

namespace zuraru {

struct alignas(64) CandidateModel {
  static constexpr int ClassLanes = 36;         // classes padded to nine vectors of four
  static constexpr int AxisLanes = 32;          // axes padded with zeros
  static constexpr int FeatureSteps = 1 << 14;  // features in steps of 2^-14
  static constexpr int AxisSteps = 2047;        // axis values to -2047..2047
  static constexpr int FeaturePairs = FeatureDim / 2;

  // The axes of three classes lie side by side, pair by pair, so that a
  // pass over a group of classes reads one stream, not three.
  static constexpr int GroupClasses = 3;
  static constexpr int ClassGroups = ClassCount / GroupClasses;
  static_assert(ClassCount % GroupClasses == 0);

  // axes[g][i][m][j] = {value k = 2i, value k = 2i + 1} of axis j of class
  // c = 3g + m, rounded to a multiple of the axis's step, in steps.
  alignas(64) std::int16_t axes[ClassGroups][FeaturePairs][GroupClasses][AxisLanes][2];
  // Class c's 32 axes at pair i.
  const std::int16_t (*AxesAt(int c, int i) const)[2] { return axes[c / GroupClasses][i][c % GroupClasses]; }
  // unit[c][j]: the axis's step (a float, so that B is exact) over
  // FeatureSteps; offset[c][j]: the rounded axis times the class mean.
  // The floats are kept as doubles, which the bounds multiply without
  // widening them first.
  alignas(64) double unit[ClassLanes][AxisLanes];
  alignas(64) double offset[ClassLanes][AxisLanes];
  // The positive and negative parts of w_j, rounded to float (well inside
  // the margin); 0 in padding.
  alignas(64) double excess[ClassLanes][AxisLanes];
  alignas(64) double deficit[ClassLanes][AxisLanes];

  // Per class, side by side:
  alignas(64) double axis_error[ClassLanes];       // bound on ||A - B||
  alignas(64) double axis_norm[ClassLanes];        // bound on ||B||
  alignas(64) double offset_error[ClassLanes];     // bound on the rounding of B m and of q
  alignas(64) double root_excess[ClassLanes];      // sqrt(max w+)
  alignas(64) double largest_deficit[ClassLanes];  // max w-
  alignas(64) double largest_inverse[ClassLanes];  // max 1/lambda
  double inverse_residual;
  bool usable;       // finite values and positive variances
  bool has_deficit;  // some lambda_j below the residual
};

void PrepareCandidates(const NonDigitModel& model, CandidateModel& candidates);

// The allowances of the bounds, the same in every kernel.
struct BoundAllowance {
  // The float squared lengths lie within this share of the exact ones.
  static constexpr double Length = 3e-5;
  // Per unit of |d|: what the float features themselves may be off by.
  static constexpr double Feature = 6e-8;
  // For the roundings of the exact distance and of the bounds (both below
  // 2e-5 of their terms), relative to the sizes of the terms, and absolute.
  static constexpr double Margin = 1e-4;
  static constexpr double Tiny = 1e-30;
  // The coarse sums stay within 32 bits while the absolute values of the
  // rounded features add up to at most this (2047 * 1e6 < 2^31).
  static constexpr std::int64_t LargestFeatureSum = 1000000;
  // The exact distance keeps its running residual |d|^2 - sum p_j^2 as a
  // float; while |d|^2 + sum p_j^2 stays below this it cannot overflow, so
  // the bounds hold. Past it a class gets no bound.
  static constexpr double LargestRunningResidual = 1e37;
};

// One character's working values.
struct alignas(64) CandidateScratch {
  alignas(64) std::int16_t features[FeatureDim];
  // The squared lengths of the differences to within 3e-5 (classes past
  // the last are lengths of the features themselves).
  alignas(64) float lengths[40];
  // projections[c][j]: the coarse projection in steps (before unit, offset).
  alignas(64) std::int32_t projections[CandidateModel::ClassLanes][CandidateModel::AxisLanes];
  alignas(64) double lower[CandidateModel::ClassLanes];
  alignas(64) double upper[CandidateModel::ClassLanes];
};

// Rounds the features to steps of 2^-14 and returns the length of the
// rounding error from above, or a negative value when they cannot be
// rounded to 16 bits without the coarse sums overflowing (then every class
// is a candidate).
using QuantizeFeaturesKernel = double (*)(const float* features, std::int16_t* quantized);
double QuantizeFeaturesPortable(const float* features, std::int16_t* quantized);

using CoarseProjectionsKernel = void (*)(const CandidateModel& model, const std::int16_t* features,
                                         std::int32_t (*projections)[CandidateModel::AxisLanes]);
void CoarseProjectionsPortable(const CandidateModel& model, const std::int16_t* features,
                               std::int32_t (*projections)[CandidateModel::AxisLanes]);

// The coarse projections of several characters (1..4) in one pass over the
// integer axes: works[i]->projections from works[i]->features.
inline constexpr int CoarseBatch = 4;
using CoarseBatchKernel = void (*)(const CandidateModel& model, CandidateScratch* const* works, int count);
void CoarseBatchPortable(const CandidateModel& model, CandidateScratch* const* works, int count);

// lower[c] <= distance of class c (after its final rounding to float, before
// it) <= upper[c], from the coarse projections, the squared lengths of the
// differences to within 3e-5 and the length of the feature rounding error.
// Classes past the last get bounds too, which mean nothing.
using DistanceBoundsKernel = void (*)(const CandidateModel& model,
                                      const std::int32_t (*projections)[CandidateModel::AxisLanes],
                                      const float* lengths, double feature_error, double* lower, double* upper);
void DistanceBoundsPortable(const CandidateModel& model, const std::int32_t (*projections)[CandidateModel::AxisLanes],
                            const float* lengths, double feature_error, double* lower, double* upper);

#if ZURARU_X86_64_KERNELS
void CoarseBatchAvx2(const CandidateModel& model, CandidateScratch* const* works, int count);
double QuantizeFeaturesAvx2(const float* features, std::int16_t* quantized);
void CoarseProjectionsAvx2(const CandidateModel& model, const std::int16_t* features,
                           std::int32_t (*projections)[CandidateModel::AxisLanes]);
void DistanceBoundsAvx2(const CandidateModel& model, const std::int32_t (*projections)[CandidateModel::AxisLanes],
                        const float* lengths, double feature_error, double* lower, double* upper);
void CoarseProjectionsAvx512(const CandidateModel& model, const std::int16_t* features,
                             std::int32_t (*projections)[CandidateModel::AxisLanes]);
void CoarseBatchAvx512(const CandidateModel& model, CandidateScratch* const* works, int count);
void DistanceBoundsAvx512(const CandidateModel& model, const std::int32_t (*projections)[CandidateModel::AxisLanes],
                          const float* lengths, double feature_error, double* lower, double* upper);
#endif

// The classes that can be among the five nearest, in increasing order;
// returns their number (at least five). A class is left out only when its
// lower bound exceeds the fifth smallest upper bound by more than the gap
// of two floats, so every class left out has a distance greater than five
// classes kept.
int SelectCandidates(const double* lower, const double* upper, int* candidates);

}  // namespace zuraru
