// The rejection data's kernels against the portable ones, bit for bit: the
// leading lengths of every class and the exact distance of every class,
// on the shipped data and on values of many magnitudes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "fast/equality.hpp"
#include "synthetic.hpp"
#include "verdict/rejection.hpp"

namespace zuraru {
namespace {

RejectionValues WildBackground(test::Random& random, int classes, int axes = BackgroundAxes) {
  RejectionValues values;
  values.classes.resize(classes);
  for (BackgroundClass& c : values.classes) {
    c.axes.resize(axes);
    c.variances.resize(axes);
    const double scale = std::pow(10.0, test::Uniform(random, -3, 2));
    for (float& m : c.mean) m = static_cast<float>(scale * test::Uniform(random, -1, 1));
    for (auto& axis : c.axes)
      for (float& a : axis) a = static_cast<float>(test::Uniform(random, -1, 1));
    for (float& v : c.variances) v = static_cast<float>(std::pow(10.0, test::Uniform(random, -6, 1)));
  }
  values.classes[3].mean[2] = NAN;  // a hostile file's value ranks last
  values.residual = 1e-3f;
  return values;
}

// Many classes whose means repeat, so that leading lengths tie across
// blocks and within them.
RejectionValues TiedBackground(test::Random& random, int classes) {
  RejectionValues values = WildBackground(random, classes);
  for (int b = 0; b < classes; ++b) values.classes[b].mean = values.classes[b % 23].mean;
  return values;
}

// The nearest background class as its definition reads: the Candidates
// classes of least leading length (ties to the lower index) and the noise
// classes, the nearest of them by the whole distance, ties to the lower
// index.
int NearestByDefinition(const PreparedRejection& prepared, const float* features) {
  const int n = prepared.classes;
  std::vector<float> lengths(n), least((n + PreparedRejection::LeadingBlock - 1) / PreparedRejection::LeadingBlock);
  LeadingLengthsPortable(prepared, features, lengths.data(), least.data());
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return lengths[a] < lengths[b]; });
  order.resize(std::min<std::size_t>(n, PreparedRejection::Candidates));
  for (int b : prepared.noise_classes)
    if (std::find(order.begin(), order.end(), b) == order.end()) order.push_back(b);
  std::sort(order.begin(), order.end());
  int nearest = -1;
  double distance = 0;
  for (int b : order) {
    const double d = BackgroundDistance(prepared, b, features);
    if (nearest < 0 || d < distance) nearest = b, distance = d;
  }
  return nearest;
}

class RejectionKernelsTest : public test::EachImplementation {};

TEST_P(RejectionKernelsTest, GiveThePortableBits) {
  test::Random random(97);
  // Every count of axes a file may have, beside the trainer's.
  std::vector<RejectionValues> sets = {WildBackground(random, 37), TiedBackground(random, 300)};
  for (int axes : {0, 1, 5, MaxBackgroundAxes}) sets.push_back(WildBackground(random, 19, axes));
  const auto shipped = RejectionPathOf(DefaultModelPath());
  if (std::filesystem::exists(shipped)) sets.push_back(LoadRejection(shipped));
  const RejectionKernels fast = kernels().rejection;
  for (const RejectionValues& values : sets) {
    const auto prepared = PrepareRejection(values);
    const int n = prepared->classes;
    std::vector<float> expected(n), got(n);
    const int blocks = (n + PreparedRejection::LeadingBlock - 1) / PreparedRejection::LeadingBlock;
    std::vector<float> expected_least(blocks), got_least(blocks);
    for (const auto& bitmap : test::MixedBitmaps(random, 12)) {
      const Features f = ExtractFeatures(Bitmap(bitmap.data(), BitmapBytes));
      LeadingLengthsPortable(*prepared, f.data(), expected.data(), expected_least.data());
      fast.leading_lengths(*prepared, f.data(), got.data(), got_least.data());
      ASSERT_EQ(test::FirstDifference(got.data(), expected.data(), n), -1) << n << " classes";
      ASSERT_EQ(test::FirstDifference(got_least.data(), expected_least.data(), blocks), -1) << n << " classes";
      // Each block's least is the least of its own classes, never of the
      // padding after the last.
      for (int i = 0; i < blocks; ++i) {
        const int first = i * PreparedRejection::LeadingBlock;
        const int end = std::min(n, first + PreparedRejection::LeadingBlock);
        ASSERT_EQ(expected_least[i], *std::min_element(expected.begin() + first, expected.begin() + end)) << i;
      }
      // Every count of classes at once, so that each kernel's groups and
      // the rest after them are all checked.
      std::vector<int> classes;
      for (int b = 0; b<n; b += n> 100 ? 97 : 1) classes.push_back(b);
      for (std::size_t count = 1; count <= std::min<std::size_t>(classes.size(), 11); ++count) {
        std::vector<double> have(count);
        fast.distances(*prepared, classes.data(), static_cast<int>(count), f.data(), have.data());
        for (std::size_t i = 0; i < count; ++i) {
          const double want = BackgroundDistance(*prepared, classes[i], f.data());
          ASSERT_TRUE((std::isnan(want) && std::isnan(have[i])) ||
                      std::bit_cast<std::uint64_t>(want) == std::bit_cast<std::uint64_t>(have[i]))
              << "class " << classes[i] << " of " << count << ": " << have[i] << " instead of " << want;
        }
      }
      const NearestBackground a = FindNearestBackground(*prepared, f.data());
      const NearestBackground c = FindNearestBackground(*prepared, f.data(), fast);
      ASSERT_EQ(a.index, c.index);
      ASSERT_EQ(a.index, NearestByDefinition(*prepared, f.data())) << n << " classes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fast, RejectionKernelsTest, testing::ValuesIn(FastImplementations()), test::NameOf);

}  // namespace
}  // namespace zuraru

namespace zuraru {
namespace {

// The ink box and count at the edges of the bitmap and of its bytes and
// words, where a scan by bytes or by words goes wrong first.
TEST(InkFacts, BoxAndCountAtEveryEdge) {
  struct Pixel {
    int x, y;
  };
  struct Case {
    const char* name;
    std::vector<Pixel> pixels;
    InkFacts expected;
  };
  const Case cases[] = {
      {"no ink", {}, {0, 0, 0}},
      {"top left corner", {{0, 0}}, {1, 1, 1}},
      {"bottom right corner", {{127, 127}}, {1, 1, 1}},
      {"the two corners", {{0, 0}, {127, 127}}, {128, 128, 2}},
      {"across a byte", {{7, 5}, {8, 5}}, {2, 1, 2}},
      {"across the two words", {{63, 9}, {64, 9}}, {2, 1, 2}},
      {"second word only", {{64, 3}, {100, 40}}, {37, 38, 2}},
      {"first word only", {{1, 100}, {62, 101}}, {62, 2, 2}},
      {"rows apart", {{30, 10}, {31, 10}, {32, 10}, {40, 90}}, {11, 81, 4}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bitmap(BitmapBytes, 0);
    for (const Pixel& p : c.pixels)
      bitmap[p.y * BitmapRowBytes + p.x / 8] |= static_cast<std::uint8_t>(0x80u >> (p.x % 8));
    const InkFacts facts = InkFactsOf(bitmap.data());
    EXPECT_EQ(facts.width, c.expected.width) << c.name;
    EXPECT_EQ(facts.height, c.expected.height) << c.name;
    EXPECT_EQ(facts.pixels, c.expected.pixels) << c.name;
  }
  // Every pixel: a full box.
  const std::vector<std::uint8_t> full(BitmapBytes, 0xFF);
  const InkFacts facts = InkFactsOf(full.data());
  EXPECT_EQ(facts.width, BitmapSide);
  EXPECT_EQ(facts.height, BitmapSide);
  EXPECT_EQ(facts.pixels, BitmapSide * BitmapSide);
}

// The rule's inputs that are not plain arithmetic on one value: a bar
// answer of a box not clearly wider than high or of ink that fills little
// of its box, and the
// logarithm of the distance ratio at the edges (no distance, no ink, not a
// number).
TEST(RejectionInputs, ImpossibleBarsAndTheRatioAtItsEdges) {
  // Ink boxes: 100 x 12 filled to 83 %, the same upright, 10 x 9 nearly
  // full, 10 x 7 at the height limit, 100 x 12 with 60 pixels (5 %), and
  // 100 x 12 at the coverage limit (10 %).
  const InkFacts wide{100, 12, 1000}, upright{12, 100, 1000}, square{10, 9, 80}, height_limit{10, 7, 70},
      sparse{100, 12, 60}, at_limit{100, 12, 120}, none{};
  struct Case {
    const char* name;
    int best_class;
    InkFacts ink;
    double unwide_bar, sparse_bar;
  };
  const Case cases[] = {
      {"a wide 一", OneClass, wide, 0, 0},
      {"a square 一", OneClass, square, 1, 0},
      {"a square -", HyphenClass, square, 1, 0},
      {"a square other class", 7, square, 0, 0},
      {"an upright -", HyphenClass, upright, 1, 0},
      {"an upright other class", 7, upright, 0, 0},
      {"a bar at the height limit", OneClass, height_limit, 0, 0},
      {"a sparse -", HyphenClass, sparse, 0, 1},
      {"a sparse 一", OneClass, sparse, 0, 1},
      {"a sparse other class", 7, sparse, 0, 0},
      {"a bar at the coverage limit", OneClass, at_limit, 0, 0},
      {"a bar without ink", HyphenClass, none, 0, 1},
  };
  for (const Case& c : cases) {
    const auto inputs = RejectionInputsOf(c.best_class, 0.5f, 1.0f, 2.0, c.ink);
    EXPECT_EQ(inputs[UnwideBar], c.unwide_bar) << c.name;
    EXPECT_EQ(inputs[SparseBar], c.sparse_bar) << c.name;
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NEAR(RejectionInputsOf(0, 0.5f, 1.0f, 2.0, wide)[LogBestOverBackground], std::log(0.25), 1e-5);
  EXPECT_EQ(RejectionInputsOf(0, 0.0f, 1.0f, 0.0, wide)[LogBestOverBackground], 0.0);
  for (double background : {nan, -1.0, 0.0}) {
    const double v = RejectionInputsOf(0, 1e30f, 1.0f, background, wide)[LogBestOverBackground];
    EXPECT_EQ(v, 30.0) << background;
  }
  EXPECT_EQ(RejectionInputsOf(0, static_cast<float>(nan), 1.0f, 1e30, wide)[LogBestOverBackground], -30.0);
}

}  // namespace
}  // namespace zuraru
