/*
 * Gathers answers into one tally and prints it as a table row. The overloads for the recognizers'
 * answers reduce each to ranked classes, a probability and whether it is sure, and end in the
 * first Add, the one place that counts. The calibration error is worked out from the bin sums only
 * when asked for.
 */
#include "evaluation/side_by_side.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "evaluation/classes.hpp"
#include "text/format.hpp"

namespace zuraru::evaluation {

void AnswerTally::Add(int truth, const std::array<int, RankedClasses>& classes, double probability, bool is_sure) {
  ++images;
  const bool right = classes[0] == truth;
  top1 += right;
  merged += SameMerged(classes[0], truth);
  top5 += std::find(classes.begin(), classes.end(), truth) != classes.end();
  if (is_sure) {
    ++sure;
    sure_wrong += !right;
    sure_merged_wrong += !SameMerged(classes[0], truth);
  }
  // The clamp puts probability 1.0, which gives 20, into the last bin, 19, along with 0.95 and up.
  const int bin = std::clamp(static_cast<int>(probability * ProbabilityBins), 0, ProbabilityBins - 1);
  ++bin_images[bin];
  bin_right[bin] += right;
  bin_probability[bin] += probability;
}

void AnswerTally::Add(int truth, const ExactRanking& exact) {
  Add(truth, exact.classes, exact.confidence / 255.0, exact.confidence >= SureByte);
}

void AnswerTally::Add(int truth, const Recognition& answer) {
  if (answer.stage == Stage::Exact) return Add(truth, answer.exact);
  Add(truth, answer.classes, answer.probabilities[0], answer.probabilities[0] >= SureProbability);
}

void AnswerTally::Add(int truth, const SecondRecognition& second) {
  Add(truth, second.classes, second.probabilities[0], second.probabilities[0] >= SureProbability);
}

double AnswerTally::CalibrationError() const {
  double sum = 0;
  // A bin's gap times its images is just its summed probability less its right answers, so no
  // division per bin is needed and empty bins add 0. Four answers summing to 3.6 with 3 right add
  // 0.6.
  for (int b = 0; b < ProbabilityBins; ++b) sum += std::fabs(bin_probability[b] - static_cast<double>(bin_right[b]));
  return images == 0 ? 0 : sum / static_cast<double>(images);
}

std::string TallyHeading() {
  return fmt::format("  {:<22} {:>9} {:>9} {:>9} {:>9} {:>17} {:>9}\n", "", "top-1", "merged", "top-5", ">= 0.99",
                     "errors there", "ECE");
}

// The widths must match TallyHeading: the two error counts with " / " between them fill its 17
// columns.
std::string TallyLine(std::string_view name, const AnswerTally& t) {
  return fmt::format("  {:<22} {:>9} {:>9} {:>9} {:>9} {:>7} / {:<7} {:>7.2f} %\n", name,
                     text::Percent(t.top1, t.images), text::Percent(t.merged, t.images),
                     text::Percent(t.top5, t.images), text::Percent(t.sure, t.images), t.sure_wrong,
                     t.sure_merged_wrong, 100 * t.CalibrationError());
}

std::string TallyLegend() {
  // The 0.99, 253 and 20 are written out here, so a change to the constants must be repeated in
  // this text.
  return "  top-1 as the classes stand; merged: - and 一 as one class; top-5; >= 0.99: the share of answers at\n"
         "  probability 0.99 or more (the exact pipeline's confidence byte 253 or more), and the errors among them\n"
         "  as the classes stand / merged; ECE: expected calibration error over 20 bins of the best class's\n"
         "  probability (the exact pipeline's byte over 255)\n";
}

}  // namespace zuraru::evaluation
