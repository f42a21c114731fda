// The rejection rule on judged samples: its level, the figures at a level,
// and a fit that separates what can be separated.
#include "training/rejection_rule.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "training/sample_random.hpp"

namespace zuraru::training {
namespace {

const evaluation::Label kChineseLabel = OutOfSetLabel(OutOfSet::Chinese);
const evaluation::Label kSpecksLabel = OutOfSetLabel(OutOfSet::NoiseStart);

Judged Right(double input, double score = 0) {
  Judged j{evaluation::InSet{0}, true, {}, score};
  j.inputs[LogBestOverBackground] = input;
  return j;
}

Judged OutOfSetSample(const evaluation::Label& label, double input, double score = 0) {
  Judged j{label, false, {}, score};
  j.inputs[LogBestOverBackground] = input;
  return j;
}

long RejectedRight(const std::vector<Judged>& samples, const RejectionValues& rule) {
  long rejected = 0;
  for (const Judged& s : samples)
    if (evaluation::IsInSet(s.label) && s.right) {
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

  const evaluation::RejectionFigures at = FiguresAt(samples, 94.5);
  EXPECT_EQ(at.right(), 100);
  EXPECT_EQ(at.right_rejected(), 5);  // 95 .. 99; the wrong answer counts for neither
  EXPECT_EQ(at.out(static_cast<int>(OutOfSet::Chinese)), 10);
  EXPECT_EQ(at.out_accepted(static_cast<int>(OutOfSet::Chinese)), 5);  // 90 .. 94
  EXPECT_EQ(at.out_accepted(static_cast<int>(OutOfSet::NoiseStart)), 4);
  EXPECT_EQ(at.out(), 14);
  EXPECT_EQ(at.out_accepted(), 9);

  // The lowest level that rejects at most 5 % of the right answers.
  const double level = LevelRejecting(samples, 0.05);
  EXPECT_EQ(FiguresAt(samples, level).right_rejected(), 5);
  EXPECT_GT(FiguresAt(samples, level - 0.5).right_rejected(), 5);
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
  EXPECT_EQ(FiguresAt(samples, 0).out_accepted(), 0);
}

std::vector<Judged> SeparableSamples() {
  SampleRandom random(17);
  std::vector<Judged> samples;
  for (int i = 0; i < 400; ++i) samples.push_back(Right(random.Uniform(-4, -1)));
  for (int i = 0; i < 200; ++i) samples.push_back(OutOfSetSample(kChineseLabel, random.Uniform(1, 4)));
  return samples;
}

// Newton's method on a well-posed fit stops once a step moves nothing, and
// says after how many steps; the steps it reports are the steps it took.
TEST(RejectionRuleFit, AFitThatConvergesSaysSoWithItsIterations) {
  RejectionValues rule;
  std::vector<int> reported;
  const FitOutcome fit = FitRule(SeparableSamples(), rule, {}, [&](int i) { reported.push_back(i); });
  EXPECT_EQ(fit.stop, FitStop::Converged);
  EXPECT_GT(fit.iterations, 1);
  EXPECT_LT(fit.iterations, FitLimits{}.iterations);
  ASSERT_EQ(static_cast<int>(reported.size()), fit.iterations);
  for (int i = 0; i < fit.iterations; ++i) EXPECT_EQ(reported[i], i + 1);
  // More room changes nothing: it had converged.
  RejectionValues longer;
  const FitOutcome longer_fit = FitRule(SeparableSamples(), longer, {100, 1e-13});
  EXPECT_EQ(longer_fit.stop, FitStop::Converged);
  EXPECT_EQ(longer.weights, rule.weights);
  EXPECT_EQ(longer.product_weights, rule.product_weights);
}

TEST(RejectionRuleFit, AFitCutShortByTheLimitSaysSo) {
  RejectionValues converged, cut;
  FitRule(SeparableSamples(), converged);
  const FitOutcome fit = FitRule(SeparableSamples(), cut, {2, 1e-9});
  EXPECT_EQ(fit.stop, FitStop::IterationLimit);
  EXPECT_EQ(fit.iterations, 2);
  EXPECT_NE(cut.weights[LogBestOverBackground], converged.weights[LogBestOverBackground]);
}

// An input that is not a number makes every step one; the fit stops before
// taking it instead of handing on weights that are not numbers.
TEST(RejectionRuleFit, AStepThatIsNotANumberStopsTheFit) {
  std::vector<Judged> samples = SeparableSamples();
  samples[3].inputs[BestDistanceRoot] = std::numeric_limits<double>::quiet_NaN();
  RejectionValues rule;
  const FitOutcome fit = FitRule(samples, rule);
  EXPECT_EQ(fit.stop, FitStop::NotFinite);
  EXPECT_EQ(fit.iterations, 0);
  for (float w : rule.product_weights) EXPECT_TRUE(std::isfinite(w));
}

TEST(RejectionRuleFit, TheOutcomeInWords) {
  const struct {
    FitOutcome outcome;
    const char* text;
  } cases[] = {
      {{FitStop::Converged, 1}, "converged after 1 iteration"},
      {{FitStop::Converged, 7}, "converged after 7 iterations"},
      {{FitStop::IterationLimit, 30}, "stopped at the iteration limit, 30 iterations"},
      {{FitStop::NotFinite, 0}, "stopped by a step that is not a number, after 0 iterations"},
  };
  for (const auto& c : cases) EXPECT_EQ(FitOutcomeText(c.outcome), c.text);
}

// Out-of-set inputs where the two distances disagree, right answers where
// they agree, either way: no sum of the two separates them, their product
// does. The fit must find it and weigh it where the rule reads it.
TEST(RejectionRule, TheFitWeighsTheProductsOfTheInputs) {
  SampleRandom random(29);
  auto sample = [&](const evaluation::Label& label, bool agree) {
    Judged j{label, evaluation::IsInSet(label), {}, 0};
    const double a = random.Uniform(0.5, 2) * (random.Uniform(0, 1) < 0.5 ? -1 : 1);
    j.inputs[BestDistanceRoot] = a;
    j.inputs[BackgroundDistanceRoot] = (agree ? 1 : -1) * a * random.Uniform(0.5, 2);
    return j;
  };
  std::vector<Judged> samples;
  for (int i = 0; i < 400; ++i) samples.push_back(sample(evaluation::InSet{0}, true));
  for (int i = 0; i < 400; ++i) samples.push_back(sample(kChineseLabel, false));
  RejectionValues rule;
  FitRule(samples, rule);
  SetLevel(samples, rule, 0.01);
  EXPECT_LT(rule.product_weights[1], 0);  // input 0 times input 1
  for (Judged& s : samples) s.score = RejectionScore(rule, s.inputs);
  EXPECT_LE(FiguresAt(samples, 0).right_rejected(), 4);
  EXPECT_EQ(FiguresAt(samples, 0).out_accepted(), 0);
}

}  // namespace
}  // namespace zuraru::training
