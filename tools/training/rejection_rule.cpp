/*
 * Fits the rejection rule, places its level and measures it. FitRule comes first and writes the
 * weights and a provisional bias; SetLevel then scores the right answers with those weights and
 * replaces the bias. The measuring functions do not evaluate a rule: they read the score stored in
 * each sample, so the caller must fill it from the finished rule beforehand. Throughout, a higher
 * score means "none of the classes", and a sample is rejected when its score is above the level.
 */
#include "training/rejection_rule.hpp"

#include <fmt/format.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <functional>

namespace zuraru::training {

namespace {

// What the fit weighs: the inputs, then their products in the rule's order.
constexpr int FittedTerms = RejectionInputs + RejectionProducts;
using Terms = std::array<double, FittedTerms>;

// Inputs come first and products after them; FitRule splits its weights at RejectionInputs again
// and depends on this order.
Terms TermsOf(const std::array<double, RejectionInputs>& inputs) {
  Terms terms{};
  const auto products = RejectionProductsOf(inputs);
  std::copy(inputs.begin(), inputs.end(), terms.begin());
  std::copy(products.begin(), products.end(), terms.begin() + RejectionInputs);
  return terms;
}

// Keeps the weights of terms that barely vary, and of products that nearly
// repeat one another, from growing without bound.
constexpr double Ridge = 0.01;

}  // namespace

std::string FitOutcomeText(const FitOutcome& outcome) {
  const std::string steps = fmt::format("{} iteration{}", outcome.iterations, outcome.iterations == 1 ? "" : "s");
  switch (outcome.stop) {
    case FitStop::Converged:
      return "converged after " + steps;
    case FitStop::IterationLimit:
      return "stopped at the iteration limit, " + steps;
    case FitStop::NotFinite:
      return "stopped by a step that is not a number, after " + steps;
  }
  return {};
}

FitOutcome FitRule(const std::vector<Judged>& samples, RejectionValues& rule, const FitLimits& limits,
                   const std::function<void(int iteration)>& after_iteration) {
  std::vector<Terms> used;
  std::vector<int> groups;  // 0 for right answers, 1 + kind for out-of-set samples
  for (const Judged& s : samples) {
    if (const auto* none = std::get_if<evaluation::OutOfSetKind>(&s.label)) {
      used.push_back(TermsOf(s.inputs));
      // An in-set sample with a wrong best class matches neither branch and stays out of the fit:
      // it is no right answer to protect and no out-of-set input.
      groups.push_back(1 + none->kind);
    } else if (s.right) {
      used.push_back(TermsOf(s.inputs));
      groups.push_back(0);
    }
  }
  // Counts per group, so that a group's total weight does not depend on its size: 200 blots count
  // 1/200 each, 50000 right answers 100/50000 each. An empty group has a total of 0, but no sample
  // then divides by it.
  std::array<double, static_cast<int>(OutOfSet::Kinds) + 1> totals{};
  for (int g : groups) totals[g] += 1;
  std::array<double, static_cast<int>(OutOfSet::Kinds) + 1> group_weights{};
  group_weights.fill(1);
  group_weights[0] = RightAnswerWeight;
  constexpr int n = FittedTerms + 1;
  Eigen::VectorXd mean = Eigen::VectorXd::Zero(FittedTerms), scale = Eigen::VectorXd::Ones(FittedTerms);
  for (const Terms& t : used)
    for (int i = 0; i < FittedTerms; ++i) mean[i] += t[i] / used.size();
  Eigen::VectorXd spread = Eigen::VectorXd::Zero(FittedTerms);
  for (const Terms& t : used)
    for (int i = 0; i < FittedTerms; ++i) spread[i] += (t[i] - mean[i]) * (t[i] - mean[i]) / used.size();
  // A term that is the same in all samples has no spread; scale 1 avoids dividing by zero, and the
  // centred term is then 0.
  for (int i = 0; i < FittedTerms; ++i) scale[i] = spread[i] > 0 ? std::sqrt(spread[i]) : 1;
  Eigen::VectorXd w = Eigen::VectorXd::Zero(n);
  FitOutcome outcome{FitStop::IterationLimit, 0};
  while (outcome.iterations < limits.iterations) {
    // The ridge on the diagonal keeps the system solvable even for terms that are 0 in all
    // samples, such as the two bar inputs zeroed below. Starting at 0 and getting no gradient,
    // their weights stay 0.
    Eigen::MatrixXd hessian = Ridge * Eigen::MatrixXd::Identity(n, n);
    Eigen::VectorXd gradient = Ridge * w;
    for (std::size_t m = 0; m < used.size(); ++m) {
      Eigen::VectorXd x(n);
      for (int i = 0; i < FittedTerms; ++i) x[i] = (used[m][i] - mean[i]) / scale[i];
      x[UnwideBar] = x[SparseBar] = 0;  // fixed weights, not fitted
      x[FittedTerms] = 1;
      const double p = 1 / (1 + std::exp(-w.dot(x)));
      const double y = groups[m] > 0 ? 1 : 0;
      const double weight = group_weights[groups[m]] / totals[groups[m]];
      // At the start w is 0 and p is 0.5, so an out-of-set sample adds -0.5 x times its weight;
      // subtracting the step then moves w towards x and raises that sample's score.
      gradient += weight * (p - y) * x;
      hessian += weight * p * (1 - p) * x * x.transpose();
    }
    const Eigen::VectorXd step = hessian.ldlt().solve(gradient);
    // Tested before w changes, so a bad step leaves the weights of the last good one.
    if (!step.allFinite()) {
      outcome.stop = FitStop::NotFinite;
      break;
    }
    w -= step;
    ++outcome.iterations;
    if (after_iteration) after_iteration(outcome.iterations);
    if (step.lpNorm<Eigen::Infinity>() <= limits.tolerance) {
      outcome.stop = FitStop::Converged;
      break;
    }
  }
  double bias = w[FittedTerms];
  // Undoes the scaling, so the rule works on raw inputs: w (t - mean) / scale is (w / scale) t
  // minus w mean / scale. With w 2, mean 3 and scale 0.5, the weight is 4 and the bias drops by
  // 12.
  for (int i = 0; i < FittedTerms; ++i) {
    const auto weight = static_cast<float>(w[i] / scale[i]);
    if (i < RejectionInputs)
      rule.weights[i] = weight;
    else
      rule.product_weights[i - RejectionInputs] = weight;
    bias -= w[i] * mean[i] / scale[i];
  }
  // Must follow the loop, which has just written the unfitted zeros to these two.
  rule.weights[UnwideBar] = rule.weights[SparseBar] = ImpossibleBarWeight;
  rule.bias = static_cast<float>(bias);
  return outcome;
}

void SetLevel(const std::vector<Judged>& samples, RejectionValues& rule, double rejected_right) {
  const float fitted_bias = rule.bias;
  // With the bias at 0 the scores are the bare weighted sums, which the new bias then shifts.
  // Stored scores are not used, as they may come from another rule.
  rule.bias = 0;
  std::vector<double> right_scores;
  for (const Judged& s : samples)
    if (IsInSet(s.label) && s.right) right_scores.push_back(RejectionScore(rule, s.inputs));
  rule.bias = fitted_bias;
  if (right_scores.empty()) return;
  std::sort(right_scores.begin(), right_scores.end());
  // Of 8 right answers with a share of 0.25, index 6 is picked: it lands at about 0 and the one
  // above it is rejected. A share of 0 would give index 8, hence the clamp to the highest score.
  const auto at = static_cast<std::size_t>((1 - rejected_right) * static_cast<double>(right_scores.size()));
  rule.bias = static_cast<float>(-right_scores[std::min(at, right_scores.size() - 1)]);
}

evaluation::RejectionFigures FiguresAt(const std::vector<Judged>& samples, double level) {
  evaluation::RejectionFigures f;
  for (const Judged& s : samples) f.Add(s.label, s.right, s.score > level);
  return f;
}

double LevelRejecting(const std::vector<Judged>& samples, double share) {
  std::vector<double> right;
  for (const Judged& s : samples)
    if (IsInSet(s.label) && s.right) right.push_back(s.score);
  if (right.empty()) return 0;
  std::sort(right.begin(), right.end(), std::greater<>());
  // Rounds down: 1 % of 250 allows 2, so the third highest score becomes the level. Since a score
  // equal to the level is accepted, at most the two above it are rejected, fewer with ties.
  const auto allowed = static_cast<std::size_t>(share * static_cast<double>(right.size()));
  return right[std::min(allowed, right.size() - 1)];
}

RuleFigures MeasureRule(const std::vector<Judged>& samples) {
  RuleFigures figures;
  figures.at_zero = FiguresAt(samples, 0);
  for (double level : {-4.0, -2.0, -1.0, -0.5, 0.0, 0.25, 0.5, 0.75, 1.0, 2.0, 4.0})
    figures.trade_off.push_back({level, FiguresAt(samples, level)});
  const double one_percent = LevelRejecting(samples, 0.01);
  figures.one_percent = {one_percent, FiguresAt(samples, one_percent)};
  return figures;
}

}  // namespace zuraru::training
