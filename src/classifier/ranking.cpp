/*
 * Reduces float distances and table entries to the small integers of the record. Conversions are
 * range-checked first, because converting an out-of-range floating value to an integer is
 * undefined in C++. EncodeRecord looks up the confidence entry by the index that ConfidenceIndex
 * defines.
 */
#include "classifier/ranking.hpp"

namespace zuraru {

int ConfidenceIndex(float best, float second) {
  const double ratio = static_cast<double>(best) / second;
  if (!std::isfinite(ratio)) return 0;
  // Distances 0.5 and 1.0 give 25.5 and so index 25; equal distances give index 0.
  const double v = (1.0 - ratio) * 50.0 + 0.5;
  // Truncation toward zero maps (-1, 0) to 0; everything outside 0..49
  // after truncation becomes 49.
  if (v <= -1.0 || v >= 50.0) return 49;
  return static_cast<int>(v);
}

std::uint8_t ConfidenceByte(float entry) {
  if (!std::isfinite(entry)) return 0;
  const double v = entry * 255.0 + 0.2;
  // Beyond 2^63 the truncated value is a multiple of 256: low byte 0.
  if (!(std::fabs(v) < 9223372036854775808.0)) return 0;
  // Negative values wrap: entry -1 gives -254.8, truncated to -254, whose low byte is 2.
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) & 0xFFu);
}

std::uint8_t DistanceByte(float distance) {
  double v = distance * 500.0;
  if (std::isnan(v) || v < 0) v = 0;
  if (v > 255) v = 255;
  return static_cast<std::uint8_t>(v);
}

Record EncodeRecord(const Ranking& ranking, const float* confidence_table) {
  return EncodeRecord(ranking, ConfidenceByte(confidence_table[ranking.confidence_index]));
}

Record EncodeRecord(const Ranking& ranking, std::uint8_t confidence) {
  Record record;
  for (int s = 0; s < RankedClasses; ++s) {
    const std::uint16_t code = ClassCodeTable[ranking.classes[s]];
    record[2 * s] = static_cast<std::uint8_t>(code & 0xFFu);
    record[2 * s + 1] = static_cast<std::uint8_t>(code >> 8);
  }
  record[2 * RankedClasses] = confidence;
  for (int s = 1; s < RankedClasses; ++s) record[2 * RankedClasses + s] = DistanceByte(ranking.distances[s]);
  return record;
}

}  // namespace zuraru
