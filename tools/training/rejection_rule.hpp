// The rule that tells the 33 classes from the rest: a logistic regression
// on the inputs of judged samples, its level, and its figures on them.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "evaluation/rejection_figures.hpp"
#include "training/out_of_set.hpp"
#include "zuraru/rejection.hpp"

namespace zuraru::training {

// The label of a background sample of `kind`.
inline evaluation::Label OutOfSetLabel(OutOfSet kind) { return evaluation::OutOfSetKind{static_cast<int>(kind)}; }

// A sample the rule is fitted or measured on.
struct Judged {
  evaluation::Label label;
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

// How the fit stopped, after how many Newton steps.
enum class FitStop {
  Converged,       // the last step moved no weight by more than the tolerance
  IterationLimit,  // the steps were still moving the weights
  NotFinite,       // a step was not a number (inputs that are not): the weights before it are kept
};
struct FitOutcome {
  FitStop stop = FitStop::Converged;
  int iterations = 0;
};
// "converged after 7 iterations", "stopped at the iteration limit, 30 iterations", ...
std::string FitOutcomeText(const FitOutcome& outcome);

struct FitLimits {
  int iterations = 30;
  // On the weights of the inputs scaled to unit spread, whose size is a
  // few units: far below what a 32-bit weight can hold.
  double tolerance = 1e-9;
};

// Logistic regression of "none of the 33" on the inputs and their products,
// by Newton's method, each out-of-set kind weighted alike and the right
// answers by RightAnswerWeight. The bias is left to SetLevel.
// `after_iteration`, if any, is told the number of each step taken.
FitOutcome FitRule(const std::vector<Judged>& samples, RejectionValues& rule, const FitLimits& limits = {},
                   const std::function<void(int iteration)>& after_iteration = {});

// The level: the rule may reject `rejected_right` of the right answers
// among `samples`; with none, the fitted bias stays.
void SetLevel(const std::vector<Judged>& samples, RejectionValues& rule, double rejected_right);

// Figures of a rule on judged samples at `level`: right answers rejected,
// and out-of-set samples accepted, per OutOfSet kind.
evaluation::RejectionFigures FiguresAt(const std::vector<Judged>& samples, double level);

// The lowest level at which at most `share` of the right answers are
// rejected: a point of the trade-off that a host could choose.
double LevelRejecting(const std::vector<Judged>& samples, double share);

// The figures of judged samples at level 0, and the trade-off between the
// two figures at other levels.
struct RuleFigures {
  struct Point {
    double level;
    evaluation::RejectionFigures figures;
  };
  evaluation::RejectionFigures at_zero;
  std::vector<Point> trade_off;  // the fixed levels, from the lowest
  Point one_percent;             // the level that rejects at most 1 % of the right answers
};
RuleFigures MeasureRule(const std::vector<Judged>& samples);

}  // namespace zuraru::training
