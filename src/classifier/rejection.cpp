/*
 * Measures how near a feature vector lies to the background classes and weighs that against the
 * best class distances and the shape of the ink. PrepareRejection lays the values out once;
 * FindNearestBackground then shortlists classes by cheap float lengths and compares the shortlist
 * with BackgroundDistance in double. That distance and the result of InkFactsOf meet in
 * RejectionInputsOf, whose array RejectionScore sums with the weights. CallBar stands apart and
 * uses only the bar values.
 */
#include "classifier/rejection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zuraru {

std::unique_ptr<PreparedRejection> PrepareRejection(const RejectionValues& values) {
  auto prepared = std::make_unique<PreparedRejection>();
  prepared->values = values;
  const int n = static_cast<int>(values.classes.size());
  prepared->classes = n;
  // The arrays are flat: axis j of class b starts at (b * BackgroundAxes + j) * FeatureDim, which
  // BackgroundDistance relies on.
  prepared->means.resize(static_cast<std::size_t>(n) * FeatureDim);
  prepared->axes.resize(static_cast<std::size_t>(n) * BackgroundAxes * FeatureDim);
  prepared->inverse_variances.resize(static_cast<std::size_t>(n) * BackgroundAxes);
  for (int b = 0; b < n; ++b) {
    const BackgroundClass& c = values.classes[b];
    std::copy(c.mean.begin(), c.mean.end(), prepared->means.begin() + b * FeatureDim);
    for (int j = 0; j < BackgroundAxes; ++j) {
      std::copy(c.axes[j].begin(), c.axes[j].end(), prepared->axes.begin() + (b * BackgroundAxes + j) * FeatureDim);
      prepared->inverse_variances[b * BackgroundAxes + j] = 1.0 / static_cast<double>(c.variances[j]);
    }
  }
  prepared->inverse_residual = 1.0 / static_cast<double>(values.residual);
  // Stored feature by feature, unlike the means above, so that LeadingLengths runs over all
  // classes in adjacent memory for each feature.
  prepared->leading_means.resize(static_cast<std::size_t>(PreparedRejection::LeadingFeatures) * n);
  for (int b = 0; b < n; ++b) {
    for (int k = 0; k < PreparedRejection::LeadingFeatures; ++k)
      prepared->leading_means[static_cast<std::size_t>(k) * n + b] = values.classes[b].mean[k];
    // The first NoiseCandidates noise classes by index are kept; later ones can enter the
    // shortlist only through their leading features. The cap bounds the number of exact distances
    // per search.
    if (values.classes[b].code_point == 0 && prepared->noise_classes.size() < PreparedRejection::NoiseCandidates)
      prepared->noise_classes.push_back(b);
  }
  return prepared;
}

double BackgroundDistance(const PreparedRejection& rejection, int b, const float* features) {
  const double* mean = rejection.means.data() + static_cast<std::size_t>(b) * FeatureDim;
  double difference[FeatureDim];
  double length = 0;
  for (int k = 0; k < FeatureDim; ++k) {
    difference[k] = features[k] - mean[k];
    length += difference[k] * difference[k];
  }
  const double* axes = rejection.axes.data() + static_cast<std::size_t>(b) * BackgroundAxes * FeatureDim;
  // Each projection p adds p * p over the variance of its axis, and the length not covered by the
  // projections is divided by the residual. With one nonzero projection p = 2 of variance 4,
  // length 5 and residual 0.5, the result is 4/4 + (5 - 4)/0.5 = 3.
  double inside = 0, squares = 0;
  for (int j = 0; j < BackgroundAxes; ++j) {
    double p = 0;
    for (int k = 0; k < FeatureDim; ++k) p += axes[j * FeatureDim + k] * difference[k];
    squares += p * p;
    inside += p * p * rejection.inverse_variances[b * BackgroundAxes + j];
  }
  return inside + std::max(0.0, length - squares) * rejection.inverse_residual;
}

namespace {

// The squared distance over the leading features to every class, in float:
// elementwise operations in one order, so that any vector width gives the
// same values.
void LeadingLengths(const PreparedRejection& rejection, const float* features, float* lengths) {
  const int n = rejection.classes;
  for (int b = 0; b < n; ++b) lengths[b] = 0;
  for (int k = 0; k < PreparedRejection::LeadingFeatures; ++k) {
    const float x = features[k];
    const float* mean = rejection.leading_means.data() + static_cast<std::size_t>(k) * n;
    for (int b = 0; b < n; ++b) {
      const float d = x - mean[b];
      lengths[b] += d * d;
    }
  }
  // Not-a-number lengths (a hostile file) rank last.
  for (int b = 0; b < n; ++b)
    if (std::isnan(lengths[b])) lengths[b] = INFINITY;
}

// Breaking ties by index makes the shortlist independent of how the sort treats equal lengths.
// Lengths must hold no not-a-number, which would break the ordering std::partial_sort requires;
// LeadingLengths has replaced them.
bool NearerOnLeading(const float* lengths, int a, int b) {
  return lengths[a] < lengths[b] || (lengths[a] == lengths[b] && a < b);
}

}  // namespace

NearestBackground FindNearestBackground(const PreparedRejection& rejection, const float* features) {
  NearestBackground nearest;
  const int n = rejection.classes;
  // The index stays -1 and the distance 0, so a caller has to look at the index before using the
  // distance.
  if (n == 0) return nearest;
  // Kept per thread so that later calls can reuse the storage; every element in use is rewritten
  // on each call.
  thread_local std::vector<float> lengths;
  thread_local std::vector<int> order;
  lengths.resize(n);
  order.resize(n);
  LeadingLengths(rejection, features, lengths.data());
  for (int b = 0; b < n; ++b) order[b] = b;
  // Grows below as noise classes join. Only classes not yet among the first m are added, so m
  // cannot exceed n, and the writes replace entries of the unsorted tail.
  int m = std::min(n, PreparedRejection::Candidates);
  std::partial_sort(order.begin(), order.begin() + m, order.end(),
                    [&](int a, int b) { return NearerOnLeading(lengths.data(), a, b); });
  // The kinds of noise always, as their samples spread too widely for the
  // leading features to find them.
  for (int b : rejection.noise_classes)
    if (std::find(order.begin(), order.begin() + m, b) == order.begin() + m) order[m++] = b;
  // Back to increasing index, so that the strict comparison below leaves equal distances with the
  // lower class.
  std::sort(order.begin(), order.begin() + m);
  for (int i = 0; i < m; ++i) {
    const double d = BackgroundDistance(rejection, order[i], features);
    if (nearest.index < 0 || d < nearest.distance) nearest = {d, order[i]};
  }
  return nearest;
}

InkFacts InkFactsOf(const std::uint8_t* bitmap) {
  InkFacts facts;
  // Starting values inverted, so that the first byte with ink sets all four edges.
  int top = BitmapSide, bottom = -1, left = BitmapSide, right = -1;
  for (int r = 0; r < BitmapSide; ++r) {
    for (std::size_t byte = 0; byte < BitmapRowBytes; ++byte) {
      const unsigned bits = bitmap[r * BitmapRowBytes + byte];
      if (bits == 0) continue;
      facts.pixels += std::popcount(bits);
      top = std::min(top, r);
      bottom = r;
      // The highest bit is the leftmost pixel. Byte 1 with bits 00101000 has two leading and three
      // trailing zeros, giving columns 10 to 12. The cast to eight bits matters, as counting in a
      // wider type would add its extra leading zeros.
      left = std::min(left, static_cast<int>(8 * byte) + std::countl_zero(static_cast<std::uint8_t>(bits)));
      right = std::max(right, static_cast<int>(8 * byte) + 7 - std::countr_zero(static_cast<std::uint8_t>(bits)));
    }
  }
  if (facts.pixels > 0) {
    facts.width = right - left + 1;
    facts.height = bottom - top + 1;
  }
  return facts;
}

std::array<double, RejectionInputs> RejectionInputsOf(float best, float second, double background,
                                                      const InkFacts& ink) {
  // Distances of odd models may be negative or not numbers: they count as 0.
  auto root = [](double d) { return d > 0 ? std::sqrt(d) : 0.0; };
  std::array<double, RejectionInputs> inputs{};
  inputs[BestDistanceRoot] = root(best);
  inputs[BackgroundDistanceRoot] = root(background);
  // Without two positive distances the ratio is 1, as if both classes were equally near.
  inputs[DistanceRatio] = best > 0 && second > 0 ? static_cast<double>(best) / second : 1.0;
  const int longer = std::max(ink.width, ink.height), shorter = std::min(ink.width, ink.height);
  // InkFactsOf sets width and height together, so a positive longer side means the box area is not
  // zero. A 20 by 5 box with 50 pixels has squareness 0.25 and coverage 0.5.
  inputs[InkBoxSquareness] = longer > 0 ? static_cast<double>(shorter) / longer : 0.0;
  inputs[InkBoxCoverage] = longer > 0 ? static_cast<double>(ink.pixels) / (ink.width * ink.height) : 0.0;
  inputs[InkBoxSize] = static_cast<double>(longer) / BitmapSide;
  // The 0.0 comes first because std::max returns its first argument when the other is not a
  // number. A best of 1 against a background of 3 gives 0.25; two zeros give the neutral 0.5.
  const double sum = std::max(0.0, static_cast<double>(best)) + std::max(0.0, background);
  inputs[BestOverBackground] = sum > 0 ? std::max(0.0, static_cast<double>(best)) / sum : 0.5;
  inputs[InkAmount] = std::sqrt(static_cast<double>(ink.pixels)) / BitmapSide;
  return inputs;
}

double RejectionScore(const RejectionValues& values, const std::array<double, RejectionInputs>& inputs) {
  // The weights follow the same index order as the inputs, so reordering one requires reordering
  // the other.
  double score = values.bias;
  for (int i = 0; i < RejectionInputs; ++i) score += static_cast<double>(values.weights[i]) * inputs[i];
  return score;
}

BarCall CallBar(const RejectionValues& values, int width, double text_height) {
  // The text height must not be zero. With threshold 0.5 and spread 0.25, a width of 30 in a
  // height of 40 gives z = 1, hence true with probability 0.75. At z = 0 the call is false with
  // 0.5, and the probability nears 1 as z moves away on either side.
  const double z = (width / text_height - values.bar_threshold) / values.bar_spread;
  return {z > 0, 0.5 + 0.5 * std::fabs(z) / (1 + std::fabs(z))};
}

}  // namespace zuraru
