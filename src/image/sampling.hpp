// Where the size normalisation samples its source, shared by the reference
// stage (normalize.cpp) and the bit-image stages (bit_image_body.hpp), so
// that both place every sample with the same arithmetic:
//  - the centre of gravity is the mean ink position rounded to a byte,
//    halves up (the middle of the image when there is no ink);
//  - each half axis has the factor (span / half the output size), computed
//    in double and kept as a float;
//  - output line i < half samples centre - (half - i) * factor, the others
//    centre + (i - half) * factor, in double, rounded to a byte, halves up.
#pragma once

#include <cstdint>

#include "simd/target.hpp"

namespace zuraru {

// A value of at least -0.5 to a byte, halves going up.
ZURARU_ALWAYS_INLINE std::uint8_t RoundHalfUpToByte(double v) { return static_cast<std::uint8_t>(v + 0.5); }

// The centre of gravity along one axis: `sum` of the ink positions over
// `count` ink pixels, or the middle of an `extent` without ink.
ZURARU_ALWAYS_INLINE std::uint8_t CentreOfGravity(std::int32_t sum, std::int32_t count, int extent) {
  return count > 0 ? RoundHalfUpToByte(static_cast<double>(sum) / count) : static_cast<std::uint8_t>(extent / 2);
}

// The factors of the two half axes from `centre` to the ink bounds `low`
// and `high`, and the source line of each of the `out` output lines.
struct AxisFactors {
  float low, high;
};
template <typename Line>
ZURARU_ALWAYS_INLINE AxisFactors PlaceSamples(int centre, int low, int high, int out, Line* source) {
  const double real_half = out / 2.0;
  auto factor = [&](int span) { return real_half > 0 ? static_cast<float>(span / real_half) : 0.0f; };
  const AxisFactors k{factor(centre - low), factor(high - centre)};
  const int half = out / 2;
  for (int i = 0; i < out; ++i)
    source[i] = i < half ? RoundHalfUpToByte(centre - (half - i) * static_cast<double>(k.low))
                         : RoundHalfUpToByte(centre + (i - half) * static_cast<double>(k.high));
  return k;
}

}  // namespace zuraru
