// The background classes and the rule that says "none of the 33": the
// nearest background class of a feature vector, and the score of the rule.
// All in double with every sum in a fixed order, so the same features give
// the same verdict on every build.
#pragma once

#include <memory>
#include <vector>

#include "zuraru/rejection.hpp"

namespace zuraru {

struct PreparedRejection {
  RejectionValues values;
  int classes = 0;
  // The background classes' means and axes, class after class, widened.
  std::vector<double> means;              // [classes][FeatureDim]
  std::vector<double> axes;               // [classes][BackgroundAxes][FeatureDim]
  std::vector<double> inverse_variances;  // [classes][BackgroundAxes]
  double inverse_residual = 0;
  // The nearest background class is sought among the Candidates classes
  // nearest on the leading LeadingFeatures features, the coarse features
  // that carry most of a character's shape: a search of fixed cost, the
  // same on every build, which the rule is trained with.
  static constexpr int LeadingFeatures = 16;
  static constexpr int Candidates = 16;
  std::vector<float> leading_means;  // [LeadingFeatures][classes]
  // The classes of noise (code point 0), which are always candidates.
  static constexpr std::size_t NoiseCandidates = 16;
  std::vector<int> noise_classes;
};

std::unique_ptr<PreparedRejection> PrepareRejection(const RejectionValues& values);

// The distance of `features` to background class b: the quadratic
// discriminant on its axes plus the rest over the residual variance, the
// rest never below zero.
double BackgroundDistance(const PreparedRejection& rejection, int b, const float* features);

// The nearest of the candidate classes (see PreparedRejection), ties to the
// lower index.
struct NearestBackground {
  double distance = 0;
  int index = -1;  // -1 when there are no background classes
};
NearestBackground FindNearestBackground(const PreparedRejection& rejection, const float* features);

// What the rule reads of the bitmap itself.
struct InkFacts {
  int width = 0, height = 0;  // of the ink box; 0 without ink
  int pixels = 0;
};
InkFacts InkFactsOf(const std::uint8_t* bitmap);

// The inputs of the rule from the two best distances, the nearest
// background class and the bitmap.
std::array<double, RejectionInputs> RejectionInputsOf(float best, float second, double background, const InkFacts& ink);
double RejectionScore(const RejectionValues& values, const std::array<double, RejectionInputs>& inputs);

// A bar of ink box width `width` in a line of text `text_height` high: 一
// or -, and how likely that is right (1/2 .. 1), by the bar rule of
// `values` (which must have one: bar_spread > 0).
struct BarCall {
  bool one;
  double probability;
};
BarCall CallBar(const RejectionValues& values, int width, double text_height);

}  // namespace zuraru
