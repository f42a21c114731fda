// The background classes and the rule that says "none of the 33": the
// nearest background class of a feature vector, and the score of the rule.
// All in double with every sum in a fixed order, so the same features give
// the same verdict on every build.
#pragma once

#include <memory>
#include <vector>

#include "simd/target.hpp"
#include "zuraru/rejection.hpp"

namespace zuraru {

struct PreparedRejection {
  RejectionValues values;
  int classes = 0;
  // The background classes' means and axes, class after class, as floats
  // (widened to double as they are read, which is exact): half the memory
  // that each candidate brings into the cache. The axes lie feature after
  // feature, padded with zeros to axis_lanes, so that vector kernels take
  // the axes as lanes.
  std::vector<float> means;  // [classes][FeatureDim]
  int axes_per_class = 0;    // BackgroundAxesOf(values)
  // Four lanes for up to four axes, else eight.
  static constexpr int MaxAxisLanes = 8;
  int axis_lanes = 4;
  std::vector<float> axes_by_feature;  // [classes][FeatureDim][axis_lanes]
  const float* MeanOf(int b) const { return means.data() + static_cast<std::size_t>(b) * FeatureDim; }
  const float* AxesByFeatureOf(int b) const {
    return axes_by_feature.data() + static_cast<std::size_t>(b) * FeatureDim * axis_lanes;
  }
  std::vector<double> inverse_variances;  // [classes][axes_per_class]
  double inverse_residual = 0;
  // The nearest background class is sought among the Candidates classes
  // nearest on the leading LeadingFeatures features, the coarse features
  // that carry most of a character's shape: a search of fixed cost, the
  // same on every build, which the rule is trained with.
  static constexpr int LeadingFeatures = 16;
  static constexpr int Candidates = 8;
  static constexpr int LeadingBlock = 16;
  std::vector<float> leading_means;  // [classes / LeadingBlock][LeadingFeatures][LeadingBlock]
  // The first classes of noise (code point 0), one of each kind as the
  // trainer writes them, are always candidates: a kind's samples spread too
  // widely for the leading features to find its nearest cluster every time.
  static constexpr std::size_t NoiseCandidates = 5;
  std::vector<int> noise_classes;
};

std::unique_ptr<PreparedRejection> PrepareRejection(const RejectionValues& values);

// The distance of `features` to background class b: the quadratic
// discriminant on its axes plus the rest over the residual variance, the
// rest never below zero. In double, each sum over the features in order,
// the products never fused, so that every kernel gives the same bits.
double BackgroundDistance(const PreparedRejection& rejection, int b, const float* features);
// The same distances of `count` classes, into `distances`: kernels work on
// several classes at once, so that their chains of additions overlap.
using BackgroundDistancesKernel = void (*)(const PreparedRejection& rejection, const int* classes, int count,
                                           const float* features, double* distances);
void BackgroundDistancesPortable(const PreparedRejection& rejection, const int* classes, int count,
                                 const float* features, double* distances);

// The nearest of the candidate classes (see PreparedRejection), ties to the
// lower index.
struct NearestBackground {
  double distance = 0;
  int index = -1;  // -1 when there are no background classes
};
// The squared distances over the leading features to every class, in
// float, elementwise operations in one order (no fused multiply-add), so
// that every kernel gives the same bits; not-a-number as infinity. Beside
// them the least of each block of LeadingBlock classes, least[i] of
// classes i * LeadingBlock on, which lets the search pass most blocks by
// with one comparison.
using LeadingLengthsKernel = void (*)(const PreparedRejection& rejection, const float* features, float* lengths,
                                      float* least);
void LeadingLengthsPortable(const PreparedRejection& rejection, const float* features, float* lengths, float* least);
#if ZURARU_X86_64_KERNELS
void LeadingLengthsAvx2(const PreparedRejection& rejection, const float* features, float* lengths, float* least);
void LeadingLengthsAvx512(const PreparedRejection& rejection, const float* features, float* lengths, float* least);
void BackgroundDistancesAvx2(const PreparedRejection& rejection, const int* classes, int count, const float* features,
                             double* distances);
void BackgroundDistancesAvx512(const PreparedRejection& rejection, const int* classes, int count, const float* features,
                               double* distances);
#endif

struct RejectionKernels {
  LeadingLengthsKernel leading_lengths = LeadingLengthsPortable;
  BackgroundDistancesKernel distances = BackgroundDistancesPortable;
};

NearestBackground FindNearestBackground(const PreparedRejection& rejection, const float* features,
                                        const RejectionKernels& kernels = {});

// What the rule reads of the bitmap itself.
struct InkFacts {
  int width = 0, height = 0;  // of the ink box; 0 without ink
  int pixels = 0;
};
InkFacts InkFactsOf(const std::uint8_t* bitmap);

// The height of the ink box, over its width, above which a bar answer is no
// bar: the shortest hyphen of a bold face is about twice as wide as high,
// while a speck, a blot, a full stop or an upright stroke (I, l, |, the
// side of a box) normalised to 32 x 32 has a bar's features.
inline constexpr double UnwideBarHeight = 0.7;
// The coverage of the ink box below which a bar answer is no bar: a bar is
// one filled stroke, even a serif 一 fills a fifth of its box, while a few
// specks far apart have a bar's features once normalised.
inline constexpr double SparseBarCoverage = 0.1;

// Whether ink of this box is too little wide, or too sparse, for a bar
// (UnwideBarHeight, SparseBarCoverage).
bool UnwideForABar(const InkFacts& ink);
bool SparseForABar(const InkFacts& ink);

// The ink box width, over the text height, within which a bar of a bar's
// shape is a bar by its length: the training faces' hyphens are a third
// to four fifths of the height (only broken ones under a fifth), their 一
// at most 1.16 of it, while a speck or a full stop is shorter and a form's
// ruled line may be any length.
inline constexpr double ShortestBarLength = 0.2;
inline constexpr double LongestBarLength = 1.25;

// The inputs of the rule from the best class, the two best distances, the
// nearest background class and the bitmap.
std::array<double, RejectionInputs> RejectionInputsOf(int best_class, float best, float second, double background,
                                                      const InkFacts& ink);

// A bar of ink `ink` in a line of text `text_height` high: 一 or -, and
// how likely that is right (1/2 .. 1), by the bar rule of `values` (which
// must have one: bar_spread > 0); and whether the height shows it to be a
// bar at all, of a bar's shape and length.
struct BarCall {
  bool one;
  double probability;
  bool bar;
};
BarCall CallBar(const RejectionValues& values, const InkFacts& ink, double text_height);

}  // namespace zuraru
