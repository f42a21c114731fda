// The rule that tells the 33 classes from the rest: a logistic regression
// on the inputs of judged samples, its level, and its figures on them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "training/out_of_set.hpp"
#include "zuraru/rejection.hpp"

namespace zuraru::training {

// A sample the rule is fitted or measured on.
struct Judged {
  int label;   // class index, or -1 - OutOfSet kind
  bool right;  // in-set and the best class is its own
  std::array<double, RejectionInputs> inputs;
  double score = 0;
};

// A bar answer for an ink box that is not clearly wider than high, or for
// ink that fills little of its box, is rejected whatever the other inputs
// say: no face draws - or 一 that way, specks and blots look like that.
inline constexpr float ImpossibleBarWeight = 20;

// The weight of the right answers in the fit, against 1 for each kind of
// out-of-set input. The level lets the rule reject under 1 % of the right
// answers, so the boundary that matters lies in their tail: weighted alike,
// the fit spends itself on out-of-set inputs far from any right answer.
inline constexpr double RightAnswerWeight = 100;

// Logistic regression of "none of the 33" on the inputs and their products,
// by Newton's method, each out-of-set kind weighted alike and the right
// answers by RightAnswerWeight. The bias is left to SetLevel.
void FitRule(const std::vector<Judged>& samples, RejectionValues& rule);

// The level: the rule may reject `rejected_right` of the right answers
// among `samples`; with none, the fitted bias stays.
void SetLevel(const std::vector<Judged>& samples, RejectionValues& rule, double rejected_right);

// Figures of a rule on judged samples: right answers rejected, and out-of-set
// samples accepted, per kind.
struct RuleFigures {
  long right = 0, right_rejected = 0;
  std::array<long, static_cast<int>(OutOfSet::Kinds)> out{}, out_accepted{};
};
RuleFigures FiguresAt(const std::vector<Judged>& samples, double level);

// All out-of-set samples of some figures, and those accepted.
struct OutOfSetTotals {
  long out = 0, accepted = 0;
};
OutOfSetTotals TotalsOf(const RuleFigures& f);

// The lowest level at which at most `share` of the right answers are
// rejected: a point of the trade-off that a host could choose.
double LevelRejecting(const std::vector<Judged>& samples, double share);

// The figures at level 0, per kind, and the trade-off curve, under `title`.
std::string FiguresText(const std::string& title, const std::vector<Judged>& samples);

}  // namespace zuraru::training
