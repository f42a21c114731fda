// Class distances, the ranking of the five nearest classes and the record.
#pragma once

#include <array>
#include <cstdint>

#include "classifier/model.hpp"

namespace zuraru {

inline constexpr int RankedClasses = 5;
inline constexpr int RecordBytes = 15;
using Record = std::array<std::uint8_t, RecordBytes>;

// Modified quadratic discriminant distance of `features` to class c:
//   sum_j p_j^2 / lambda_j + (|d|^2 - sum_j p_j^2) / residual
// with d = features - mean, p_j its projection on axis j. The difference,
// the running residual and the result are narrowed to float at each store;
// projections and the axis sum are accumulated in double in index order.
float ClassDistance(const NonDigitModel& model, const float* features, int c);

// Ranks the classes by distance and fills the 15-byte record.
void ClassifyFeatureVector(const NonDigitModel& model, const float* features, std::uint8_t* record);

// Pieces of the record, exposed for their exact rules:
// the position of the two best distances in the confidence table (0..49),
int ConfidenceIndex(float best, float second);
// a table entry as a byte (low 8 bits of entry * 255 + 0.2, truncated),
std::uint8_t ConfidenceByte(float entry);
// a distance as a byte (distance * 500, limited to 0..255, truncated).
std::uint8_t DistanceByte(float distance);

// Five backward bubble passes with strict comparison over `distance`,
// moving `index` along; positions 0..4 end up sorted. Not-a-number
// distances rank after every number and keep their index order.
void RankFiveNearest(std::array<float, ClassCount>& distance, std::array<int, ClassCount>& index);

}  // namespace zuraru
