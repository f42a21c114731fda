// The text of the rejection trainer's report and summary, from the figures
// its steps measured: the wording lives here, the numbers come in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "training/rejection_rule.hpp"
#include "zuraru/rejection.hpp"

namespace zuraru::training {

// The bar rule on bar samples: the two bars told apart, at a sure
// confidence, and of the renderings that kept some ink.
struct BarFigures {
  long bars = 0, right = 0;
  long sure = 0, sure_right = 0;    // at ConfidentBarByte and above
  long inked = 0, inked_right = 0;  // the defects may leave no ink at all: no bar to tell apart
};
inline constexpr int ConfidentBarByte = 200;

// How far the level moved, with the rule of a training without the
// calibration faces, and that rule's figures on them at the moved level.
struct LevelCalibration {
  std::vector<std::string> faces;
  double rejected_right = 0;  // the share of right answers the level rejects
  double offset = 0;
  FitOutcome fit;
  RuleFigures figures;
};

// A model, background and rule trained without the held-out faces, on them.
struct HeldOutFigures {
  std::vector<std::string> faces;
  FitOutcome fit;
  RuleFigures unseen_characters;  // and the in-set samples and noise
  RuleFigures seen_characters;    // the same, with the characters trained on in other faces
  BarFigures bars_at_scan_rates, bars_in_training_mix;
};

// Rejection data, and how its rule's fit stopped.
struct FittedRejection {
  RejectionValues values;
  FitOutcome fit;
};

struct RejectionRunFigures {
  std::size_t vocabulary = 0;
  int noise_clusters = 0;
  std::optional<LevelCalibration> calibration;
  std::optional<HeldOutFigures> held_out;
  FittedRejection shipped;
};

std::string RejectionReport(const RejectionRunFigures& run);
// One line for the end of the run: the held-out figures, and a fit that
// did not converge. Empty when there is neither.
std::string RejectionSummary(const RejectionRunFigures& run);

// The figures at level 0, per kind, and the trade-off curve, under `title`.
std::string FiguresText(const std::string& title, const RuleFigures& figures);

}  // namespace zuraru::training
