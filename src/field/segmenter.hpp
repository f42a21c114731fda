// One line of a field into characters: over-segmentation into atoms, then
// the choice among joins of neighbouring atoms by dynamic programming, each
// join recognised once.
#pragma once

#include <optional>
#include <vector>

#include "field/line_layout.hpp"
#include "zuraru/field.hpp"

namespace zuraru::field {

struct LineInput {
  const Plane* plane = nullptr;            // the whole image's ink, upright and cleaned
  const Components* components = nullptr;  // of that plane
  std::vector<int> parts;                  // the components of this line
  std::optional<double> text_height;       // given by the caller, image pixels
  float rejection_level = 0;
  Stage stage = Stage::Second;          // whose answers the characters carry
  bool remove_strays = true;            // specks, frames' sides and rule remnants
  const FieldValues* values = nullptr;  // the shapes and costs joins are weighed by
};

// The characters in the plane's coordinates, with the line's text height,
// pitch and warnings.
FieldLine SegmentLine(const Model& model, const LineInput& line);

}  // namespace zuraru::field
