// What the classifiers hand on: the five nearest classes with their
// distances and the place of the two best in the confidence table, and the
// one encoding of that ranking as the 15-byte record.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "zuraru/model_layout.hpp"

namespace zuraru {

struct Ranking {
  std::array<int, RankedClasses> classes;      // class indices, nearest first
  std::array<float, RankedClasses> distances;  // of those classes
  int confidence_index;                        // 0..ConfidenceEntries-1
};

using Record = std::array<std::uint8_t, RecordBytes>;

// The order of the ranking: numbers by value, not-a-number after all.
inline bool RanksBefore(float a, float b) { return !std::isnan(a) && (std::isnan(b) || a < b); }

// The position of the two best distances in the confidence table (0..49).
int ConfidenceIndex(float best, float second);
// A table entry as a byte (low 8 bits of entry * 255 + 0.2, truncated).
std::uint8_t ConfidenceByte(float entry);
// A distance as a byte (distance * 500, limited to 0..255, truncated).
std::uint8_t DistanceByte(float distance);

// The record of a ranking: five little-endian class codes, the confidence
// byte from `confidence_table` (ConfidenceEntries entries), and the
// distance bytes of the classes ranked 2 to 5.
Record EncodeRecord(const Ranking& ranking, const float* confidence_table);
// The same with the confidence byte given: a rule after the ranking (the
// bars told apart by the text height) may know better than the table.
Record EncodeRecord(const Ranking& ranking, std::uint8_t confidence);

}  // namespace zuraru
