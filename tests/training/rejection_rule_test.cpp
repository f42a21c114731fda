// The rejection rule on judged samples: its level, the figures at a level,
// and a fit that separates what can be separated.
#include "training/rejection_rule.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "training/sample_random.hpp"

namespace zuraru::training {
namespace {

constexpr int kChineseLabel = -1 - static_cast<int>(OutOfSet::Chinese);
constexpr int kSpecksLabel = -1 - static_cast<int>(OutOfSet::NoiseStart);

Judged Right(double input, double score = 0) {
  Judged j{0, true, {}, score};
  j.inputs[LogBestOverBackground] = input;
  return j;
}

Judged OutOfSetSample(int label, double input, double score = 0) {
  Judged j{label, false, {}, score};
  j.inputs[LogBestOverBackground] = input;
  return j;
}

long RejectedRight(const std::vector<Judged>& samples, const RejectionValues& rule) {
  long rejected = 0;
  for (const Judged& s : samples)
    if (s.label >= 0 && s.right) {
      rejected += RejectionScore(rule, s.inputs) > 0;
    }
  return rejected;
}

// The level goes by the right answers alone: wrong answers and out-of-set
// samples, however they score, do not move it.
TEST(RejectionRule, TheLevelRejectsItsShareOfTheRightAnswersOnly) {
  std::vector<Judged> samples;
  for (int i = 0; i < 1000; ++i) samples.push_back(Right(i / 1000.0));
  RejectionValues rule;
  rule.weights[LogBestOverBackground] = 1;
  SetLevel(samples, rule, 0.01);
  const float alone = rule.bias;
  const long rejected = RejectedRight(samples, rule);
  EXPECT_LE(rejected, 10);
  EXPECT_GE(rejected, 9);

  for (int i = 0; i < 50; ++i) {
    samples.push_back(OutOfSetSample(kChineseLabel, 5 + i));
    Judged wrong = Right(7 + i);
    wrong.right = false;
    samples.push_back(wrong);
  }
  SetLevel(samples, rule, 0.01);
  EXPECT_EQ(rule.bias, alone);
}

TEST(RejectionRule, FiguresCountRightAnswersRejectedAndEachKindAccepted) {
  std::vector<Judged> samples;
  for (int i = 0; i < 100; ++i) samples.push_back(Right(0, i));  // scores 0 .. 99
  Judged wrong = Right(0, 1000);
  wrong.right = false;
  samples.push_back(wrong);
  for (int i = 0; i < 10; ++i) samples.push_back(OutOfSetSample(kChineseLabel, 0, 90 + i));  // 90 .. 99
  for (int i = 0; i < 4; ++i) samples.push_back(OutOfSetSample(kSpecksLabel, 0, -i));

  const RuleFigures at = FiguresAt(samples, 94.5);
  EXPECT_EQ(at.right, 100);
  EXPECT_EQ(at.right_rejected, 5);  // 95 .. 99; the wrong answer counts for neither
  EXPECT_EQ(at.out[static_cast<int>(OutOfSet::Chinese)], 10);
  EXPECT_EQ(at.out_accepted[static_cast<int>(OutOfSet::Chinese)], 5);  // 90 .. 94
  EXPECT_EQ(at.out_accepted[static_cast<int>(OutOfSet::NoiseStart)], 4);
  const OutOfSetTotals totals = TotalsOf(at);
  EXPECT_EQ(totals.out, 14);
  EXPECT_EQ(totals.accepted, 9);

  // The lowest level that rejects at most 5 % of the right answers.
  const double level = LevelRejecting(samples, 0.05);
  EXPECT_EQ(FiguresAt(samples, level).right_rejected, 5);
  EXPECT_GT(FiguresAt(samples, level - 0.5).right_rejected, 5);
}

// Right answers near their class and out-of-set inputs near a background
// class: the fitted rule, at its level, tells them apart, and the bar
// inputs keep their fixed weight.
TEST(RejectionRule, TheFitSeparatesWhatTheInputsSeparate) {
  SampleRandom random(17);
  std::vector<Judged> samples;
  for (int i = 0; i < 400; ++i) samples.push_back(Right(random.Uniform(-4, -1)));
  for (int i = 0; i < 200; ++i) samples.push_back(OutOfSetSample(kChineseLabel, random.Uniform(1, 4)));
  for (int i = 0; i < 100; ++i) samples.push_back(OutOfSetSample(kSpecksLabel, random.Uniform(0.5, 3)));
  RejectionValues rule;
  FitRule(samples, rule);
  SetLevel(samples, rule, 0.01);
  EXPECT_GT(rule.weights[LogBestOverBackground], 0);
  EXPECT_EQ(rule.weights[UnwideBar], ImpossibleBarWeight);
  EXPECT_EQ(rule.weights[SparseBar], ImpossibleBarWeight);
  EXPECT_LE(RejectedRight(samples, rule), 4);
  for (Judged& s : samples) s.score = RejectionScore(rule, s.inputs);
  EXPECT_EQ(TotalsOf(FiguresAt(samples, 0)).accepted, 0);
}

// Out-of-set inputs where the two distances disagree, right answers where
// they agree, either way: no sum of the two separates them, their product
// does. The fit must find it and weigh it where the rule reads it.
TEST(RejectionRule, TheFitWeighsTheProductsOfTheInputs) {
  SampleRandom random(29);
  auto sample = [&](int label, bool agree) {
    Judged j{label, label >= 0, {}, 0};
    const double a = random.Uniform(0.5, 2) * (random.Uniform(0, 1) < 0.5 ? -1 : 1);
    j.inputs[BestDistanceRoot] = a;
    j.inputs[BackgroundDistanceRoot] = (agree ? 1 : -1) * a * random.Uniform(0.5, 2);
    return j;
  };
  std::vector<Judged> samples;
  for (int i = 0; i < 400; ++i) samples.push_back(sample(0, true));
  for (int i = 0; i < 400; ++i) samples.push_back(sample(kChineseLabel, false));
  RejectionValues rule;
  FitRule(samples, rule);
  SetLevel(samples, rule, 0.01);
  EXPECT_LT(rule.product_weights[1], 0);  // input 0 times input 1
  for (Judged& s : samples) s.score = RejectionScore(rule, s.inputs);
  EXPECT_LE(FiguresAt(samples, 0).right_rejected, 4);
  EXPECT_EQ(TotalsOf(FiguresAt(samples, 0)).accepted, 0);
}

}  // namespace
}  // namespace zuraru::training
