/*
 * Fits a non-decreasing step function to the bins' hit rates: one pass stacks blocks of bins, a
 * second spreads their values over the table.
 */
#include "training/calibration.hpp"

#include <vector>

namespace zuraru::training {

std::array<float, ConfidenceEntries> CalibrateConfidence(const ConfidenceBins& bins) {
  struct Block {
    double weight, value;
    int first;  // bin index where the block starts
  };
  std::vector<Block> blocks;
  for (int i = 0; i < ConfidenceEntries; ++i) {
    if (bins.samples[i] == 0) continue;
    const double weight = bins.samples[i] + 2.0;
    blocks.push_back({weight, (bins.correct[i] + 1.0) / weight, i});
    // Pool while the last block would be lower than the one before it.
    while (blocks.size() > 1 && blocks[blocks.size() - 2].value > blocks.back().value) {
      // Values 0.75 (weight 4) and 0.5 (weight 6) pool to (3 + 3) / 10 = 0.6; the merged block
      // keeps the earlier first bin.
      const Block last = blocks.back();
      blocks.pop_back();
      Block& prev = blocks.back();
      prev.value = (prev.value * prev.weight + last.value * last.weight) / (prev.weight + last.weight);
      prev.weight += last.weight;
    }
  }
  std::array<float, ConfidenceEntries> table;
  table.fill(blocks.empty() ? 0.5f : static_cast<float>(blocks.front().value));
  // Each block fills to the end and later ones overwrite it, so bins without samples keep the
  // value below.
  for (std::size_t b = 0; b < blocks.size(); ++b)
    for (int i = blocks[b].first; i < ConfidenceEntries; ++i) table[i] = static_cast<float>(blocks[b].value);
  return table;
}

}  // namespace zuraru::training
