/*
 * Checks the classifier step by step against values simple enough to work out by hand: the
 * distance to a class, the choice of the five nearest, and the bytes for confidence and distance.
 * Each step first runs alone on small inputs; the last tests chain ClassifyFeatureVector and
 * EncodeRecord and read the finished record. NaN, infinities, ties and an all-zero model appear
 * throughout, because they too must lead to defined bytes.
 */
#include "classifier/classify.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "test_support.hpp"

namespace zuraru {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Class c has axes e_0 .. e_29 (the first 30 coordinates), variance
// (j + 1) * scale on axis j and zero mean.
ModelValues AxisAlignedModel(float scale, float residual) {
  // Values start at zero, which the means and all axis entries not set below rely on.
  ModelValues values;
  NonDigitModel& m = *values;
  for (int c = 0; c < ClassCount; ++c)
    for (int j = 0; j < AxisCount; ++j) {
      m.ClassAxes[c][j][j] = 1.0f;
      m.AxisVariances[c][j] = (j + 1) * scale;
    }
  m.ResidualVariance = residual;
  return values;
}

TEST(ClassDistance, IsTheQuadraticDiscriminantOnTheAxes) {
  ModelValues model = AxisAlignedModel(0.5f, 0.25f);
  std::mt19937 rng(1);
  std::normal_distribution<float> normal(0.0f, 0.3f);
  for (int c = 0; c < ClassCount; ++c)
    for (int k = 0; k < FeatureDim; ++k) (*model).ClassMeans[c][k] = normal(rng);
  std::array<float, FeatureDim> x;
  for (auto& v : x) v = normal(rng);
  for (int c : {0, 16, 32}) {
    // Summed in long double, so that nearly all of the difference seen comes from ClassDistance;
    // the tolerance is relative, 1e-5 of the sum.
    long double expected = 0;
    for (int k = 0; k < FeatureDim; ++k) {
      const long double d = static_cast<long double>(x[k]) - (*model).ClassMeans[c][k];
      // The first 30 coordinates are divided by their axis variance, from 0.5 to 15, and the
      // others by the residual variance.
      expected += k < AxisCount ? d * d / ((k + 1) * 0.5L) : d * d / 0.25L;
    }
    EXPECT_NEAR(ClassDistance((*model), x.data(), c), expected, expected * 1e-5L) << c;
  }
}

TEST(ClassDistance, DifferenceInsideTheAxesLeavesNoRest) {
  // Orthonormal axes: rotations in the planes (2j, 2j + 1) of the first 60
  // coordinates; the difference lies in their span.
  ModelValues model = test::UniformValues(1e-3f, 0.0f);
  NonDigitModel& m = *model;
  const float a = 0.6f, b = 0.8f;
  for (int c = 0; c < ClassCount; ++c)
    for (int j = 0; j < AxisCount; ++j) {
      // Axis j lands on coordinates 2j and 2j + 1: axis 3 has base 4 and uses 6 and 7, axis 29
      // uses 58 and 59. As 0.36 + 0.64 = 1, each axis has unit length, and no two share a
      // coordinate.
      const int base = (j / 2) * 4;
      m.ClassAxes[c][j][base + (j % 2) * 2] = a;
      m.ClassAxes[c][j][base + (j % 2) * 2 + 1] = b;
    }
  std::array<float, FeatureDim> x{};
  x[0] = 0.6f * 0.5f;
  x[1] = 0.8f * 0.5f;  // 0.5 along axis 0
  x[2] = 0.6f * 0.25f;
  x[3] = 0.8f * 0.25f;  // 0.25 along axis 1
  // Axis terms: 0.25 + 0.0625; the rest, divided by a tiny residual
  // variance, would dominate if it were not close to zero.
  EXPECT_NEAR(ClassDistance(m, x.data(), 3), 0.3125, 1e-3);
}

TEST(RankFiveNearest, OrdersTheFiveSmallestAndKeepsTiesInClassOrder) {
  std::array<float, ClassCount> d;
  std::array<int, ClassCount> index;
  for (int c = 0; c < ClassCount; ++c) {
    // The other classes lie between 10 and 42, well behind the five set below.
    d[c] = 10.0f + c;
    index[c] = c;
  }
  d[20] = 1.0f;
  d[7] = 2.0f;
  d[30] = 2.0f;  // tie with class 7: 7 comes first
  d[3] = 0.5f;
  d[12] = 3.0f;
  // Both arrays are reordered in place; only their first five entries are compared.
  RankFiveNearest(d, index);
  EXPECT_EQ(std::vector<int>(index.begin(), index.begin() + 5), (std::vector<int>{3, 20, 7, 30, 12}));
  EXPECT_EQ(std::vector<float>(d.begin(), d.begin() + 5), (std::vector<float>{0.5f, 1.0f, 2.0f, 2.0f, 3.0f}));
}

TEST(RankFiveNearest, NotANumberRanksAfterEveryNumber) {
  std::array<float, ClassCount> d;
  std::array<int, ClassCount> index;
  for (int c = 0; c < ClassCount; ++c) {
    d[c] = kNaN;
    index[c] = c;
  }
  // The NaNs of classes 0 to 4 start in the first five places, so the two numbers must move past
  // them. Infinity still counts as a number, and the NaNs behind it keep their class order.
  d[31] = kInf;
  d[25] = 4.0f;
  RankFiveNearest(d, index);
  EXPECT_EQ(std::vector<int>(index.begin(), index.begin() + 5), (std::vector<int>{25, 31, 0, 1, 2}));
}

TEST(ConfidenceIndex, FollowsTheRatioOfTheTwoBest) {
  struct Case {
    float best, second;
    int index;
  };
  // The cases fit v = 50 * (1 - best / second) + 0.5, truncated and capped at 49: 1 / 2 gives 25.5
  // and so 25, 0.96 gives 2.5 and so 2. A finite v of -1 or less gives 49, but 1 / 0, where v is
  // minus infinity, gives 0, as NaN does.
  for (Case c :
       {Case{1.0f, 2.0f, 25}, Case{2.0f, 2.0f, 0}, Case{0.0f, 3.0f, 49}, Case{0.02f, 1.0f, 49}, Case{0.96f, 1.0f, 2},
        Case{1.02f, 1.0f, 0},                        // v = -0.5 truncates to 0
        Case{1.04f, 1.0f, 49},                       // v = -1.5: below 0, so 49
        Case{-1.0f, 1.0f, 49}, Case{0.0f, 0.0f, 0},  // 0 / 0: not a number
        Case{kNaN, 1.0f, 0}, Case{1.0f, kNaN, 0}, Case{kInf, kInf, 0}, Case{1.0f, kInf, 49}, Case{1.0f, 0.0f, 0}}) {
    EXPECT_EQ(ConfidenceIndex(c.best, c.second), c.index) << c.best << " / " << c.second;
  }
}

TEST(ConfidenceByte, ScalesTheEntryWithoutUndefinedConversions) {
  struct Case {
    float entry;
    int byte;
  };
  // An entry of 0.5 gives 127.5, truncated to 127. Converting a float beyond the range of the
  // integer type is undefined in C++, so huge, infinite and NaN entries are expected to give 0.
  for (Case c : {Case{1.0f, 255}, Case{0.5f, 127}, Case{0.0f, 0}, Case{2.0f, 254},  // 510 & 0xFF
                 Case{-1.0f, 2},                                                    // -254 & 0xFF
                 Case{1e30f, 0}, Case{-1e30f, 0}, Case{kNaN, 0}, Case{kInf, 0}, Case{-kInf, 0}}) {
    EXPECT_EQ(ConfidenceByte(c.entry), c.byte) << c.entry;
  }
}

TEST(DistanceByte, ScalesByFiveHundredWithinTheByte) {
  struct Case {
    float distance;
    int byte;
  };
  // Unlike the confidence, a large distance stops at 255 instead of wrapping: 1.0 gives 500 and so
  // 255. Fractions are cut off, as 0.0009 * 500 = 0.45 shows.
  for (Case c : {Case{0.25f, 125}, Case{0.5f, 250}, Case{1.0f, 255}, Case{0.0009f, 0}, Case{0.3f, 150}, Case{-1.0f, 0},
                 Case{kNaN, 0}, Case{kInf, 255}, Case{-kInf, 0}}) {
    EXPECT_EQ(DistanceByte(c.distance), c.byte) << c.distance;
  }
}

TEST(ClassifyFeatureVector, EqualDistancesReportTheFirstFiveClasses) {
  ModelValues model = test::UniformValues(4.0f, 0.0f);
  // Entry 0 is 0, so the tie of the two best, ratio 1 and index 0, must give confidence byte 0.
  for (int i = 0; i < ConfidenceEntries; ++i) (*model).ConfidenceTable[i] = i / 49.0f;
  std::array<float, FeatureDim> x{};
  x[0] = 1.0f;  // every class at distance 1 / 4
  const Record record = EncodeRecord(ClassifyFeatureVector(*model, x.data()), model->ConfidenceTable);
  // Five two-byte class codes, low byte first, then the confidence, then the distances of ranks
  // two to five: 0.25 * 500 = 125 each.
  const Record expected = {0xCA, 0xD5, 0xC5, 0xBA, 0xD2, 0xB1, 0xD6, 0xD6, 0xF0, 0xBD, 0, 125, 125, 125, 125};
  EXPECT_EQ(record, expected);
}

TEST(ClassifyFeatureVector, AllZeroVectorMeetsTheNegatedMeans) {
  ModelValues model = test::UniformValues(1.0f, 1.0f);
  // Class 22 has the smallest mean, class 32 the next: distances |mean|^2.
  for (int c = 0; c < ClassCount; ++c) (*model).ClassMeans[c][0] = 1.0f;
  (*model).ClassMeans[22][0] = 0.1f;   // distance 0.01
  (*model).ClassMeans[32][0] = -0.2f;  // distance 0.04
  const std::array<float, FeatureDim> zero{};
  const Record record = EncodeRecord(ClassifyFeatureVector(*model, zero.data()), model->ConfidenceTable);
  EXPECT_EQ(record[0] | record[1] << 8, ClassCodeTable[22]);
  EXPECT_EQ(record[2] | record[3] << 8, ClassCodeTable[32]);
  EXPECT_EQ(record[10], 255);  // ratio 0.25: index 38, entry 1.0
  EXPECT_EQ(record[11], 20);   // 0.04 * 500
  // Third place goes to one of the classes at distance 1, whose 500 is capped.
  EXPECT_EQ(record[12], 255);
}

TEST(ClassifyFeatureVector, UnloadedModelNeverLooksConfident) {
  // All-zero model: zero variances make every distance not a number.
  const ModelValues zero;
  std::array<float, FeatureDim> x{};
  x[5] = 1.0f;
  const Record record = EncodeRecord(ClassifyFeatureVector(*zero, x.data()), zero->ConfidenceTable);
  // A NaN ratio selects entry 0, which is zero in this model; the codes stay in class order
  // because no NaN moves ahead of another.
  EXPECT_EQ(record[10], 0);
  for (int s = 0; s < 5; ++s) EXPECT_EQ(record[2 * s] | record[2 * s + 1] << 8, ClassCodeTable[s]);
}

}  // namespace
}  // namespace zuraru
