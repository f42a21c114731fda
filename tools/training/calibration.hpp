// The confidence table: for each confidence index, the probability that
// the best class is right, as observed on held-out samples.
#pragma once

#include <array>

#include "zuraru/model_layout.hpp"

namespace zuraru::training {

// Held-out samples per confidence index, and how many of them had the right
// best class.
struct ConfidenceBins {
  std::array<long, ConfidenceEntries> samples{};
  std::array<long, ConfidenceEntries> correct{};
  void Add(int index, bool right) {
    ++samples[index];
    correct[index] += right;
  }
};

// Each bin's rate of right answers, smoothed by one right and one wrong
// pseudo-sample (so a sparse bin is not taken at face value), then made
// non-decreasing by weighted pool-adjacent-violators (isotonic regression,
// weights = samples + 2). A bin without samples takes the entry of the
// nearest bin below it that has some (of the first such bin above it at
// the start; 0.5 when no bin has samples). Entries lie strictly between 0
// and 1.
std::array<float, ConfidenceEntries> CalibrateConfidence(const ConfidenceBins& bins);

}  // namespace zuraru::training
