#include "verdict/rejection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace zuraru {

int BackgroundAxesOf(const RejectionValues& values) {
  if (values.classes.empty()) return 0;
  const std::size_t axes = values.classes.front().axes.size();
  if (axes > static_cast<std::size_t>(MaxBackgroundAxes))
    throw RejectionError("a background class has more than " + std::to_string(MaxBackgroundAxes) + " axes");
  for (const BackgroundClass& c : values.classes) {
    if (c.axes.size() != axes) throw RejectionError("the background classes have different numbers of axes");
    if (c.variances.size() != axes)
      throw RejectionError("a background class has another number of variances than axes");
  }
  return static_cast<int>(axes);
}

std::unique_ptr<PreparedRejection> PrepareRejection(const RejectionValues& values) {
  auto prepared = std::make_unique<PreparedRejection>();
  const int axes = BackgroundAxesOf(values);
  prepared->values = values;
  prepared->axes_per_class = axes;
  const int n = static_cast<int>(values.classes.size());
  prepared->classes = n;
  prepared->means.resize(static_cast<std::size_t>(n) * FeatureDim);
  prepared->inverse_variances.resize(static_cast<std::size_t>(n) * axes);
  for (int b = 0; b < n; ++b) {
    const BackgroundClass& c = values.classes[b];
    std::copy(c.mean.begin(), c.mean.end(), prepared->means.begin() + b * FeatureDim);
    for (int j = 0; j < axes; ++j)
      prepared->inverse_variances[b * axes + j] = 1.0 / static_cast<double>(c.variances[j]);
  }
  prepared->inverse_residual = 1.0 / static_cast<double>(values.residual);
  static_assert(MaxBackgroundAxes <= PreparedRejection::MaxAxisLanes);
  const int lanes = axes <= 4 ? 4 : PreparedRejection::MaxAxisLanes;
  prepared->axis_lanes = lanes;
  prepared->axes_by_feature.assign(static_cast<std::size_t>(n) * FeatureDim * lanes, 0.0f);
  for (int b = 0; b < n; ++b)
    for (int j = 0; j < axes; ++j)
      for (int k = 0; k < FeatureDim; ++k)
        prepared->axes_by_feature[(static_cast<std::size_t>(b) * FeatureDim + k) * lanes + j] =
            values.classes[b].axes[j][k];
  // Blocks of LeadingBlock classes, feature after feature within a block;
  // the padding classes sit at 0.
  const int blocks = (n + PreparedRejection::LeadingBlock - 1) / PreparedRejection::LeadingBlock;
  prepared->leading_means.assign(
      static_cast<std::size_t>(blocks) * PreparedRejection::LeadingFeatures * PreparedRejection::LeadingBlock, 0.0f);
  for (int b = 0; b < n; ++b) {
    const int block = b / PreparedRejection::LeadingBlock, lane = b % PreparedRejection::LeadingBlock;
    for (int k = 0; k < PreparedRejection::LeadingFeatures; ++k)
      prepared->leading_means[(static_cast<std::size_t>(block) * PreparedRejection::LeadingFeatures + k) *
                                  PreparedRejection::LeadingBlock +
                              lane] = values.classes[b].mean[k];
    if (values.classes[b].code_point == 0 && prepared->noise_classes.size() < PreparedRejection::NoiseCandidates)
      prepared->noise_classes.push_back(b);
  }
  return prepared;
}

double BackgroundDistance(const PreparedRejection& rejection, int b, const float* features) {
  const float* mean = rejection.MeanOf(b);
  const int n = rejection.axes_per_class;
  const float* axes = rejection.AxesByFeatureOf(b);
  // Every sum over k in order, side by side, so that their chains of
  // additions overlap.
  double length = 0;
  double p[MaxBackgroundAxes] = {};
  for (int k = 0; k < FeatureDim; ++k) {
    const double d = static_cast<double>(features[k]) - static_cast<double>(mean[k]);
    length += d * d;
    for (int j = 0; j < n; ++j) p[j] += static_cast<double>(axes[k * rejection.axis_lanes + j]) * d;
  }
  double inside = 0, squares = 0;
  for (int j = 0; j < n; ++j) {
    squares += p[j] * p[j];
    inside += p[j] * p[j] * rejection.inverse_variances[b * n + j];
  }
  return inside + std::max(0.0, length - squares) * rejection.inverse_residual;
}

void BackgroundDistancesPortable(const PreparedRejection& rejection, const int* classes, int count,
                                 const float* features, double* distances) {
  for (int i = 0; i < count; ++i) distances[i] = BackgroundDistance(rejection, classes[i], features);
}

namespace {

// Four floats side by side: elementwise operations, so the lengths are
// those of one float lane at a time.
#if defined(__GNUC__) || defined(__clang__)
using Floats = float __attribute__((vector_size(16)));
#endif

}  // namespace

void LeadingLengthsPortable(const PreparedRejection& rejection, const float* features, float* lengths, float* least) {
  constexpr int kBlock = PreparedRejection::LeadingBlock;
  constexpr int kVectors = kBlock / 4;
  const int n = rejection.classes;
  const float* mean = rejection.leading_means.data();
  for (int first = 0; first < n; first += kBlock) {
    alignas(16) float sum[kBlock];
#if defined(__GNUC__) || defined(__clang__)
    Floats acc[kVectors] = {};
    for (int k = 0; k < PreparedRejection::LeadingFeatures; ++k, mean += kBlock) {
      const Floats x = {features[k], features[k], features[k], features[k]};
      for (int v = 0; v < kVectors; ++v) {
        Floats m;
        std::memcpy(&m, mean + 4 * v, sizeof m);
        const Floats d = x - m;
        acc[v] += d * d;
      }
    }
    std::memcpy(sum, acc, sizeof sum);
#else
    for (float& s : sum) s = 0;
    for (int k = 0; k < PreparedRejection::LeadingFeatures; ++k, mean += kBlock)
      for (int i = 0; i < kBlock; ++i) {
        const float d = features[k] - mean[i];
        sum[i] += d * d;
      }
#endif
    const int width = std::min(kBlock, n - first);
    float block_least = INFINITY;
    for (int i = 0; i < width; ++i) {
      // Not-a-number lengths (a hostile file) rank last.
      const float l = std::isnan(sum[i]) ? INFINITY : sum[i];
      lengths[first + i] = l;
      block_least = std::min(block_least, l);
    }
    least[first / kBlock] = block_least;
  }
}

namespace {

// Inserts `value` of `index` into the sorted list of at most kMost least
// values so far; a later value ties with none before it (its index is
// higher).
template <int kMost>
void KeepLeast(float value, int index, float* values, int* indices, int& count) {
  if (count == kMost && !(value < values[kMost - 1])) return;
  int at = count < kMost ? count++ : kMost - 1;
  for (; at > 0 && value < values[at - 1]; --at) {
    values[at] = values[at - 1];
    indices[at] = indices[at - 1];
  }
  values[at] = value;
  indices[at] = index;
}

// The `Candidates` classes with the least leading lengths, ties to the
// lower index, in `chosen` (returns how many). A length that Candidates
// other lengths lie at or below cannot be chosen; only the blocks whose
// least lies at or below such a bound are searched, and in them only the
// lengths at or below it, in order, which chooses what a search of every
// class would.
int NearestOnLeading(const float* lengths, const float* least, int n, int* chosen) {
  constexpr int kMost = PreparedRejection::Candidates;
  constexpr int kBlock = PreparedRejection::LeadingBlock;
  const int blocks = (n + kBlock - 1) / kBlock;
  float bound = INFINITY;
  if (blocks >= kMost) {
    // The blocks dealt into kMost groups: each group's least is a length
    // of its own, so the greatest of them bounds the kMost least lengths.
    float group_least[kMost];
    for (int g = 0; g < kMost; ++g) group_least[g] = INFINITY;
    for (int i = 0; i + kMost <= blocks; i += kMost)
      for (int g = 0; g < kMost; ++g) group_least[g] = std::min(group_least[g], least[i + g]);
    for (int i = blocks - blocks % kMost; i < blocks; ++i)
      group_least[i % kMost] = std::min(group_least[i % kMost], least[i]);
    bound = *std::max_element(group_least, group_least + kMost);
  }
  float length[kMost];
  int count = 0;
  for (int i = 0; i < blocks; ++i) {
    if (!(least[i] <= bound)) continue;
    const int end = std::min(n, (i + 1) * kBlock);
    for (int b = i * kBlock; b < end; ++b)
      if (lengths[b] <= bound) KeepLeast<kMost>(lengths[b], b, length, chosen, count);
  }
  return count;
}

}  // namespace

NearestBackground FindNearestBackground(const PreparedRejection& rejection, const float* features,
                                        const RejectionKernels& kernels) {
  NearestBackground nearest;
  const int n = rejection.classes;
  if (n == 0) return nearest;
  thread_local std::vector<float> lengths, least;
  lengths.resize(n);
  least.resize((n + PreparedRejection::LeadingBlock - 1) / PreparedRejection::LeadingBlock);
  kernels.leading_lengths(rejection, features, lengths.data(), least.data());
  int chosen[PreparedRejection::Candidates + PreparedRejection::NoiseCandidates];
  int m = NearestOnLeading(lengths.data(), least.data(), n, chosen);
  // The kinds of noise always, as their samples spread too widely for the
  // leading features to find them.
  for (int b : rejection.noise_classes)
    if (std::find(chosen, chosen + m, b) == chosen + m) chosen[m++] = b;
  // Insertion in place of std::sort, whose unrolled small-array path makes
  // GCC 12 warn of reading past the 13 entries.
  for (int i = 1; i < m; ++i)
    for (int j = i; j > 0 && chosen[j] < chosen[j - 1]; --j) std::swap(chosen[j], chosen[j - 1]);
  double distances[PreparedRejection::Candidates + PreparedRejection::NoiseCandidates];
  kernels.distances(rejection, chosen, m, features, distances);
  for (int i = 0; i < m; ++i)
    if (nearest.index < 0 || distances[i] < nearest.distance) nearest = {distances[i], chosen[i]};
  return nearest;
}

namespace {

// Half a row of the bitmap as a word, its leftmost pixel in the top bit.
std::uint64_t RowHalf(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = word << 8 | bytes[i];
  return word;
}

// Set bits of a word by halves, nibbles and bytes: std::popcount is a
// library call on the x86-64 baseline.
int SetBits(std::uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555ull;
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((v * 0x0101010101010101ull) >> 56);
}

}  // namespace

InkFacts InkFactsOf(const std::uint8_t* bitmap) {
  static_assert(BitmapRowBytes == 16, "a row is two words");
  // Counts and emptiness do not depend on the order of the bits, so the
  // rows are read as they lie in memory; only the union of all rows, which
  // gives the box's left and right, is put in the bitmap's order.
  InkFacts facts;
  int top = -1, bottom = -1;
  std::uint64_t any[2] = {0, 0};
  for (int r = 0; r < BitmapSide; ++r) {
    std::uint64_t row[2];
    std::memcpy(row, bitmap + r * BitmapRowBytes, sizeof row);
    if ((row[0] | row[1]) == 0) continue;
    if (top < 0) top = r;
    bottom = r;
    any[0] |= row[0];
    any[1] |= row[1];
    facts.pixels += SetBits(row[0]) + SetBits(row[1]);
  }
  if (facts.pixels == 0) return facts;
  std::uint8_t union_bytes[BitmapRowBytes];
  std::memcpy(union_bytes, any, sizeof union_bytes);
  const std::uint64_t first_half = RowHalf(union_bytes), second_half = RowHalf(union_bytes + 8);
  const int left = first_half != 0 ? std::countl_zero(first_half) : 64 + std::countl_zero(second_half);
  const int right = second_half != 0 ? 127 - std::countr_zero(second_half) : 63 - std::countr_zero(first_half);
  facts.width = right - left + 1;
  facts.height = bottom - top + 1;
  return facts;
}

namespace {

double CoverageOf(const InkFacts& ink) {
  return ink.width > 0 && ink.height > 0 ? static_cast<double>(ink.pixels) / (ink.width * ink.height) : 0.0;
}

}  // namespace

bool UnwideForABar(const InkFacts& ink) { return ink.height > UnwideBarHeight * ink.width; }

bool SparseForABar(const InkFacts& ink) { return CoverageOf(ink) < SparseBarCoverage; }

std::array<double, RejectionInputs> RejectionInputsOf(int best_class, float best, float second, double background,
                                                      const InkFacts& ink) {
  // Distances of odd models may be negative or not numbers: they count as 0.
  auto root = [](double d) { return d > 0 ? std::sqrt(d) : 0.0; };
  std::array<double, RejectionInputs> inputs{};
  inputs[BestDistanceRoot] = root(best);
  inputs[BackgroundDistanceRoot] = root(background);
  inputs[DistanceRatio] = best > 0 && second > 0 ? static_cast<double>(best) / second : 1.0;
  const int longer = std::max(ink.width, ink.height), shorter = std::min(ink.width, ink.height);
  inputs[InkBoxSquareness] = longer > 0 ? static_cast<double>(shorter) / longer : 0.0;
  inputs[InkBoxCoverage] = CoverageOf(ink);
  inputs[InkBoxSize] = static_cast<double>(longer) / BitmapSide;
  // Distances near 0 would make the logarithm unbounded.
  constexpr double floor = 1e-6, limit = 30;
  const double log_ratio =
      std::log((std::max(0.0, static_cast<double>(best)) + floor) / (std::max(0.0, background) + floor));
  inputs[LogBestOverBackground] = std::clamp(log_ratio, -limit, limit);
  inputs[InkAmount] = std::sqrt(static_cast<double>(ink.pixels)) / BitmapSide;
  const bool bar = best_class == HyphenClass || best_class == OneClass;
  inputs[UnwideBar] = bar && UnwideForABar(ink) ? 1.0 : 0.0;
  inputs[SparseBar] = bar && SparseForABar(ink) ? 1.0 : 0.0;
  return inputs;
}

std::array<double, RejectionProducts> RejectionProductsOf(const std::array<double, RejectionInputs>& inputs) {
  std::array<double, RejectionProducts> products{};
  int k = 0;
  for (int i = 0; i < ProductInputs; ++i)
    for (int j = i; j < ProductInputs; ++j) products[k++] = inputs[i] * inputs[j];
  return products;
}

double RejectionScore(const RejectionValues& values, const std::array<double, RejectionInputs>& inputs) {
  double score = values.bias;
  for (int i = 0; i < RejectionInputs; ++i) score += static_cast<double>(values.weights[i]) * inputs[i];
  const auto products = RejectionProductsOf(inputs);
  for (int k = 0; k < RejectionProducts; ++k) score += static_cast<double>(values.product_weights[k]) * products[k];
  return score;
}

BarCall CallBar(const RejectionValues& values, const InkFacts& ink, double text_height) {
  const double length = ink.width / text_height;
  const double z = (length - values.bar_threshold) / values.bar_spread;
  const bool bar =
      length >= ShortestBarLength && length <= LongestBarLength && !UnwideForABar(ink) && !SparseForABar(ink);
  return {z > 0, 0.5 + 0.5 * std::fabs(z) / (1 + std::fabs(z)), bar};
}

}  // namespace zuraru
