// Geometry of the size normalisation, exposed for callers that inspect it.
#pragma once

#include <array>
#include <cstdint>

namespace zuraru {

// Ink bounds, centre of gravity, the four half-axis factors and the source
// row and column sampled for each output row and column.
struct NormalizationGeometry {
  std::uint8_t left = 0, right = 0, top = 0, bottom = 0;
  std::uint8_t centre_x = 0, centre_y = 0;
  float k_left = 0, k_right = 0, k_top = 0, k_bottom = 0;
  std::array<std::uint8_t, 256> source_column{};
  std::array<std::uint8_t, 256> source_row{};
};

// Measures the geometry of a width x height source (both at least 1) for an
// out_width x out_height output. Any nonzero byte is ink.
NormalizationGeometry MeasureNormalization(const std::uint8_t* source, int width, int height, int out_width,
                                           int out_height);

}  // namespace zuraru
