// The figures that set the second recognizer beside the exact pipeline on
// the same labelled images: top-1 as the classes stand and with - and 一
// merged, top-5, the answers a host would take unchecked and the errors
// among them, and how well the stated probability matches the rate of
// right answers. Counted once for zuraru eval-second and for the second
// recognizer's trainer, so that a figure means the same in both.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "zuraru/second.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::evaluation {

// An answer at this probability or above is one a host would take unchecked.
inline constexpr double SureProbability = 0.99;
// The exact pipeline's confidence byte at or above 0.99 of 255.
inline constexpr int SureByte = 253;
inline constexpr int ProbabilityBins = 20;

struct AnswerTally {
  long images = 0, top1 = 0, merged = 0, top5 = 0;
  long sure = 0, sure_wrong = 0, sure_merged_wrong = 0;
  std::array<long, ProbabilityBins> bin_images{}, bin_right{};
  std::array<double, ProbabilityBins> bin_probability{};

  // One image of class `truth` answered with `classes`, best first, whose
  // best class has `probability`; `sure` when a host would take it.
  void Add(int truth, const std::array<int, RankedClasses>& classes, double probability, bool sure);
  // The exact pipeline's answer: its confidence byte over 255 as the
  // probability, sure from SureByte.
  void Add(int truth, const ExactRanking& exact);
  // A recognition's answer: the second stage's by its best probability,
  // the exact stage's as the exact pipeline's.
  void Add(int truth, const Recognition& answer);
  void Add(int truth, const SecondRecognition& second);
  // Expected calibration error: the bins' gaps between the mean
  // probability and the rate of right answers, weighted by their images.
  double CalibrationError() const;
};

// The table's heading and one row of it.
std::string TallyHeading();
std::string TallyLine(std::string_view name, const AnswerTally& tally);
// What the columns mean, for the foot of a report.
std::string TallyLegend();

}  // namespace zuraru::evaluation
