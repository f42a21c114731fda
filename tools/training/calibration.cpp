#include "training/calibration.hpp"

#include <vector>

namespace zuraru::training {

std::array<float, ConfidenceEntries> CalibrateConfidence(const ConfidenceBins& bins) {
  struct Block {
    double weight, value;
    int size;
  };
  std::vector<Block> blocks;
  for (int i = 0; i < ConfidenceEntries; ++i) {
    const double weight = bins.samples[i] + 2.0;
    blocks.push_back({weight, (bins.correct[i] + 1.0) / weight, 1});
    // Pool while the last block would be lower than the one before it.
    while (blocks.size() > 1 && blocks[blocks.size() - 2].value > blocks.back().value) {
      const Block last = blocks.back();
      blocks.pop_back();
      Block& prev = blocks.back();
      prev.value = (prev.value * prev.weight + last.value * last.weight) / (prev.weight + last.weight);
      prev.weight += last.weight;
      prev.size += last.size;
    }
  }
  std::array<float, ConfidenceEntries> table{};
  int i = 0;
  for (const Block& block : blocks)
    for (int k = 0; k < block.size; ++k) table[i++] = static_cast<float>(block.value);
  return table;
}

}  // namespace zuraru::training
