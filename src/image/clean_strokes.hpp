// Neighbour directions of the stroke-cleaning filter and its two rules, for
// callers that reason about single neighbour patterns.
#pragma once

namespace zuraru {

inline constexpr unsigned kNorth = 1u << 0;
inline constexpr unsigned kNorthEast = 1u << 1;
inline constexpr unsigned kEast = 1u << 2;
inline constexpr unsigned kSouthEast = 1u << 3;
inline constexpr unsigned kSouth = 1u << 4;
inline constexpr unsigned kSouthWest = 1u << 5;
inline constexpr unsigned kWest = 1u << 6;
inline constexpr unsigned kNorthWest = 1u << 7;

// Whether an ink pixel with these ink neighbours is kept by the first pass.
bool SurvivesCleaning(unsigned neighbour_mask);
// Whether a non-surviving pixel with these surviving neighbours is filled.
bool FilledByCleaning(unsigned neighbour_mask);

}  // namespace zuraru
