// The shared figures of `zuraru eval` and the trainer's report, on answers
// made up so that every figure has a known value.
#include "evaluation/figures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zuraru::evaluation {
namespace {

constexpr int A = 0, B = 1, C = 2;

std::array<int, RankedClasses> Ranked(int best, int second = 30) { return {best, second, 29, 28, 27}; }

TEST(Figures, CountTopOneTopFiveAndTheBarsAsOneClass) {
  Figures f;
  f.Add(A, Ranked(A), 250, 0);
  f.Add(A, Ranked(B, A), 100, 0);      // top-5 only
  f.Add(Hyphen, Ranked(One), 210, 1);  // right only with the bars merged
  f.Add(One, Ranked(One), 40, 1);
  f.Add(One, Ranked(Hyphen, One), 220, 1);  // merged right, top-5 right
  f.Add(B, Ranked(-1), 0, 1);               // an answer outside the table
  const Tally& all = f.all();
  EXPECT_EQ(all.images, 6);
  EXPECT_EQ(all.top1, 2);
  EXPECT_EQ(all.top5, 4);
  EXPECT_EQ(all.merged_top1, 4);
  EXPECT_EQ(f.source(0).images, 2);
  EXPECT_EQ(f.source(0).top1, 1);
  EXPECT_EQ(f.source(1).merged_top1, 3);
  EXPECT_EQ(f.source(7).images, 0);
  EXPECT_EQ(f.classes()[One].top5, 2);
  const BarAnswers bars = f.Bars();
  EXPECT_EQ(bars.hyphen_as_hyphen, 0);
  EXPECT_EQ(bars.hyphen_as_one, 1);
  EXPECT_EQ(bars.one_as_one, 1);
  EXPECT_EQ(bars.one_as_hyphen, 1);
  EXPECT_EQ(bars.right(), 1);
  EXPECT_EQ(bars.total(), 3);
  // The answer outside the table stays out of the matrix.
  long in_row = 0;
  for (int r = 0; r < ClassCount; ++r) in_row += f.matrix(B, r);
  EXPECT_EQ(in_row, 0);
}

TEST(Figures, AnswersAtAConfidenceLevelAndAbove) {
  Figures f;
  f.Add(A, Ranked(A), 255);
  f.Add(A, Ranked(B), 200);
  f.Add(Hyphen, Ranked(One), 199);
  f.Add(One, Ranked(Hyphen), 230);
  struct Case {
    int lowest;
    long images, wrong, merged_wrong;
  } cases[] = {{0, 4, 3, 1}, {199, 4, 3, 1}, {200, 3, 2, 1}, {201, 2, 1, 0}, {231, 1, 0, 0}, {256, 0, 0, 0}};
  for (const Case& c : cases) {
    const ConfidentAnswers a = f.AtConfidence(c.lowest);
    EXPECT_EQ(a.images, c.images) << c.lowest;
    EXPECT_EQ(a.wrong, c.wrong) << c.lowest;
    EXPECT_EQ(a.merged_wrong, c.merged_wrong) << c.lowest;
  }
  EXPECT_DOUBLE_EQ(f.AtConfidence(200).PerThousand(2), 2000.0 / 3);
  EXPECT_EQ(f.AtConfidence(256).PerThousand(0), 0.0);
}

TEST(Figures, CalibrationBinsAndTheirExpectedError) {
  Figures f;
  f.Add(A, Ranked(A), 31);   // bin 0-31
  f.Add(A, Ranked(B), 32);   // bin 32-63
  f.Add(A, Ranked(A), 63);   // bin 32-63
  f.Add(A, Ranked(A), 255);  // bin 224-255
  const auto bins = f.calibration();
  EXPECT_EQ(bins[0].low, 0);
  EXPECT_EQ(bins[0].high, 31);
  EXPECT_EQ(bins[7].low, 224);
  EXPECT_EQ(bins[7].high, 255);
  EXPECT_EQ(bins[0].images, 1);
  EXPECT_EQ(bins[1].images, 2);
  EXPECT_EQ(bins[1].correct, 1);
  EXPECT_EQ(bins[1].confidence_sum, 95);
  EXPECT_EQ(bins[3].images, 0);
  const double expected = (1 * (1 - 31 / 255.0) + 2 * std::abs(0.5 - 95 / 2.0 / 255.0) + 1 * (1 - 255 / 255.0)) / 4;
  EXPECT_NEAR(f.ExpectedCalibrationError(), expected, 1e-15);
  EXPECT_EQ(Figures{}.ExpectedCalibrationError(), 0.0);
}

TEST(Figures, ConfusionsMostFirstWithTiesByShareOrByClass) {
  Figures f;
  // C is taken for A twice of 2 images; A for B and A for C twice of 4;
  // B for A once.
  for (const char* file : {"c0", "c1"}) f.Add(C, Ranked(A), 210, -1, file);
  for (const char* file : {"ab0", "ab1"}) f.Add(A, Ranked(B), 100, -1, file);
  for (const char* file : {"ac0", "ac1"}) f.Add(A, Ranked(C), 220, -1, file);
  f.Add(B, Ranked(A), 10);
  f.Add(B, Ranked(B), 250);
  struct Case {
    ConfusionTies ties;
    std::array<std::pair<int, int>, 3> order;
  } cases[] = {{ConfusionTies::LargerShareFirst, {{{C, A}, {A, B}, {A, C}}}},
               {ConfusionTies::ClassOrder, {{{A, B}, {A, C}, {C, A}}}}};
  for (const Case& c : cases) {
    const auto confusions = f.WorstConfusions(3, c.ties);
    ASSERT_EQ(confusions.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(confusions[i].truth, c.order[i].first) << i;
      EXPECT_EQ(confusions[i].recognised, c.order[i].second) << i;
      EXPECT_EQ(confusions[i].count, 2);
    }
  }
  const auto all = f.WorstConfusions(100);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].truth, B);
  EXPECT_EQ(all[3].of, 2);
  EXPECT_TRUE(all[3].examples.empty());
  EXPECT_EQ(all[0].examples, (std::vector<std::string>{"c0", "c1"}));

  // Only the answers at ConfidentByte and above.
  const auto sure = f.WorstConfidentConfusions(100, ConfusionTies::ClassOrder);
  ASSERT_EQ(sure.size(), 2u);
  EXPECT_EQ(sure[0].truth, A);
  EXPECT_EQ(sure[0].recognised, C);
  EXPECT_EQ(sure[1].truth, C);

  // The first of the equally frequent ones in class order.
  EXPECT_EQ(f.MostOftenTakenFor(A), (std::pair<int, long>{B, 2}));
  EXPECT_EQ(f.MostOftenTakenFor(B), (std::pair<int, long>{A, 1}));
  EXPECT_FALSE(f.MostOftenTakenFor(Hyphen).has_value());
}

// Each source's confusions from its own images only, its shares of its
// own images of the true class, and without the examples of all sources.
TEST(Figures, ConfusionsOfOneSource) {
  Figures f;
  f.Add(A, Ranked(B), 100, 0, "a0");
  f.Add(A, Ranked(A), 250, 0);
  f.Add(A, Ranked(C), 100, 1, "a1");
  f.Add(A, Ranked(C), 100, 1, "a2");
  f.Add(A, Ranked(A), 250, 1);
  f.Add(A, Ranked(A), 250, 1);
  f.Add(C, Ranked(B), 100, 3);
  const auto first = f.WorstConfusionsOf(0, 10);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].truth, A);
  EXPECT_EQ(first[0].recognised, B);
  EXPECT_EQ(first[0].count, 1);
  EXPECT_EQ(first[0].of, 2);
  EXPECT_TRUE(first[0].examples.empty());
  const auto second = f.WorstConfusionsOf(1, 10);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].recognised, C);
  EXPECT_EQ(second[0].count, 2);
  EXPECT_EQ(second[0].of, 4);
  // A source between others without images, one past the last, and none.
  EXPECT_TRUE(f.WorstConfusionsOf(2, 10).empty());
  EXPECT_TRUE(f.WorstConfusionsOf(4, 10).empty());
  EXPECT_TRUE(f.WorstConfusionsOf(-1, 10).empty());
  EXPECT_EQ(f.WorstConfusionsOf(3, 10).at(0).truth, C);
  // All sources together are as before.
  EXPECT_EQ(f.WorstConfusions(10).at(0).count, 2);
}

TEST(Figures, ExamplesAreKeptUpToTheirLimit) {
  Figures f;
  for (const char* file : {"file0", "file1", "file2", "file3", "file4"}) f.Add(A, Ranked(B), 0, -1, file);
  const auto confusions = f.WorstConfusions(1);
  ASSERT_EQ(confusions.size(), 1u);
  EXPECT_EQ(confusions[0].examples.size(), ConfusionExamples);
  EXPECT_EQ(confusions[0].examples.front(), "file0");
}

TEST(Classes, TheTwoBarsMergeAndNothingElse) {
  EXPECT_TRUE(SameMerged(Hyphen, One));
  EXPECT_TRUE(SameMerged(One, Hyphen));
  EXPECT_TRUE(SameMerged(A, A));
  EXPECT_FALSE(SameMerged(A, B));
  EXPECT_FALSE(SameMerged(Hyphen, A));
  EXPECT_FALSE(SameMerged(-1, One));
  EXPECT_EQ(ClassName(Hyphen), "-");
  EXPECT_EQ(ClassName(One), "一");
}

}  // namespace
}  // namespace zuraru::evaluation
