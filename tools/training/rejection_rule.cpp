/*
 * Fits a logistic rule that scores out-of-set inputs high, sets its bias, and counts its errors at
 * a chosen level. FitRule and SetLevel work from the inputs of the samples, in that order, since
 * the level depends on the fitted weights. The figures and LevelRejecting read the stored scores
 * instead, so samples must be judged again after the rule changes. A sample counts as rejected
 * when its score is strictly above the level.
 */
#include "training/rejection_rule.hpp"

#include <fmt/format.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <functional>

#include "text/format.hpp"

namespace zuraru::training {

namespace {

// What the fit weighs: the inputs, then their products in the rule's order.
constexpr int FittedTerms = RejectionInputs + RejectionProducts;
using Terms = std::array<double, FittedTerms>;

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

// In-set samples whose best class was wrong are left out, so they pull the boundary neither way.
// With no usable samples the weights stay zero, except for the two fixed bar weights.
void FitRule(const std::vector<Judged>& samples, RejectionValues& rule) {
  std::vector<Terms> used;
  std::vector<int> groups;
  for (const Judged& s : samples)
    if (s.label < 0 || s.right) {
      used.push_back(TermsOf(s.inputs));
      // Group 0 holds the right answers and group kind + 1 an out-of-set kind: label -3 is kind 2,
      // so group 3.
      groups.push_back(s.label >= 0 ? 0 : -s.label);
    }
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
  // A term that does not vary gets scale 1, which avoids a division by zero here and when the
  // weights are converted back.
  for (int i = 0; i < FittedTerms; ++i) scale[i] = spread[i] > 0 ? std::sqrt(spread[i]) : 1;
  Eigen::VectorXd w = Eigen::VectorXd::Zero(n);
  for (int iteration = 0; iteration < 30; ++iteration) {
    Eigen::MatrixXd hessian = Ridge * Eigen::MatrixXd::Identity(n, n);
    Eigen::VectorXd gradient = Ridge * w;
    for (std::size_t m = 0; m < used.size(); ++m) {
      Eigen::VectorXd x(n);
      for (int i = 0; i < FittedTerms; ++i) x[i] = (used[m][i] - mean[i]) / scale[i];
      // With both columns at zero their weights stay 0 through all iterations, and Ridge on the
      // diagonal keeps the system solvable. They also add nothing to the bias below.
      x[UnwideBar] = x[SparseBar] = 0;  // fixed weights, not fitted
      x[FittedTerms] = 1;
      const double p = 1 / (1 + std::exp(-w.dot(x)));
      const double y = groups[m] > 0 ? 1 : 0;
      // Divides a group's weight among its samples, so group size does not matter: 500 right
      // answers weigh 100 / 500 = 0.2 each, 20 samples of one kind 1 / 20 = 0.05 each.
      const double weight = group_weights[groups[m]] / totals[groups[m]];
      gradient += weight * (p - y) * x;
      hessian += weight * p * (1 - p) * x * x.transpose();
    }
    w -= hessian.ldlt().solve(gradient);
  }
  // The fit ran on (term - mean) / scale. Dividing each weight by its scale and moving the mean's
  // share into the bias gives the same score on raw terms.
  double bias = w[FittedTerms];
  for (int i = 0; i < FittedTerms; ++i) {
    const auto weight = static_cast<float>(w[i] / scale[i]);
    if (i < RejectionInputs)
      rule.weights[i] = weight;
    else
      rule.product_weights[i - RejectionInputs] = weight;
    bias -= w[i] * mean[i] / scale[i];
  }
  rule.weights[UnwideBar] = rule.weights[SparseBar] = ImpossibleBarWeight;
  rule.bias = static_cast<float>(bias);
}

void SetLevel(const std::vector<Judged>& samples, RejectionValues& rule, double rejected_right) {
  const float fitted_bias = rule.bias;
  // Scoring with a zero bias yields the bare weighted sums, so the negated sum of the chosen
  // sample can serve directly as the new bias.
  rule.bias = 0;
  std::vector<double> right_scores;
  for (const Judged& s : samples)
    if (s.label >= 0 && s.right) right_scores.push_back(RejectionScore(rule, s.inputs));
  rule.bias = fitted_bias;
  if (right_scores.empty()) return;
  std::sort(right_scores.begin(), right_scores.end());
  // Of 200 sums in ascending order, a share of 0.05 picks index 190. That sample then scores about
  // 0 and the 9 after it can score above. The min keeps a share of 0 on the last element.
  const auto at = static_cast<std::size_t>((1 - rejected_right) * static_cast<double>(right_scores.size()));
  rule.bias = static_cast<float>(-right_scores[std::min(at, right_scores.size() - 1)]);
}

RuleFigures FiguresAt(const std::vector<Judged>& samples, double level) {
  RuleFigures f;
  for (const Judged& s : samples) {
    const bool rejected = s.score > level;
    if (s.label >= 0) {
      if (!s.right) continue;
      ++f.right;
      f.right_rejected += rejected;
    } else {
      // Undoes the label encoding: -1 is kind 0, -3 is kind 2.
      const int kind = -1 - s.label;
      ++f.out[kind];
      f.out_accepted[kind] += !rejected;
    }
  }
  return f;
}

OutOfSetTotals TotalsOf(const RuleFigures& f) {
  OutOfSetTotals totals;
  for (int k = 0; k < static_cast<int>(OutOfSet::Kinds); ++k) {
    totals.out += f.out[k];
    totals.accepted += f.out_accepted[k];
  }
  return totals;
}

// Works on the stored scores and returns a level to compare them with, while SetLevel changes the
// rule's bias. Without right answers the level is 0.
double LevelRejecting(const std::vector<Judged>& samples, double share) {
  std::vector<double> right;
  for (const Judged& s : samples)
    if (s.label >= 0 && s.right) right.push_back(s.score);
  if (right.empty()) return 0;
  std::sort(right.begin(), right.end(), std::greater<>());
  // In descending order, the element at index `allowed` has at most that many scores strictly
  // above it. For 200 scores and a share of 0.05 that is index 10; for 10 scores it is index 0,
  // the highest, so none is rejected.
  const auto allowed = static_cast<std::size_t>(share * static_cast<double>(right.size()));
  return right[std::min(allowed, right.size() - 1)];
}

std::string FiguresText(const std::string& title, const std::vector<Judged>& samples) {
  std::string text = title + "\n";
  const RuleFigures at = FiguresAt(samples, 0);
  const OutOfSetTotals totals = TotalsOf(at);
  text += fmt::format("  right answers rejected: {} ({} of {})\n", text::Percent(at.right_rejected, at.right),
                      at.right_rejected, at.right);
  text += fmt::format("  out-of-set accepted:    {} ({} of {})\n", text::Percent(totals.accepted, totals.out),
                      totals.accepted, totals.out);
  for (int k = 0; k < static_cast<int>(OutOfSet::Kinds); ++k)
    text += fmt::format("    {:<15} {} ({} of {})\n", OutOfSetName(static_cast<OutOfSet>(k)),
                        text::Percent(at.out_accepted[k], at.out[k]), at.out_accepted[k], at.out[k]);
  text += "  trade-off (level: right rejected / out-of-set accepted):\n";
  auto trade_off = [&](double level) {
    const RuleFigures f = FiguresAt(samples, level);
    const OutOfSetTotals t = TotalsOf(f);
    return fmt::format("    {:+6.2f}  {} / {}", level, text::Percent(f.right_rejected, f.right),
                       text::Percent(t.accepted, t.out));
  };
  for (double level : {-4.0, -2.0, -1.0, -0.5, 0.0, 0.25, 0.5, 0.75, 1.0, 2.0, 4.0}) text += trade_off(level) + "\n";
  // This last row takes its level from the same samples it reports on, so it shows what the scores
  // allow, not what a level set elsewhere achieves.
  text += trade_off(LevelRejecting(samples, 0.01)) + "  (the level that rejects at most 1 % of these right answers)\n";
  return text;
}

}  // namespace zuraru::training
