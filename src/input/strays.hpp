// Specks and pieces of a form's cell border that stand apart from the
// character, removed before the character's box is taken.
#pragma once

#include "input/leptonica.hpp"

namespace zuraru::input {

// Above this many connected pieces the ink is left as it is: grouping them
// costs time in the square of their number, and such an image is noise.
inline constexpr int MaxStrayPieces = 4096;

struct Strays {
  int specks = 0;
  int border_lines = 0;
};

// Removes them from `ink` (1 bpp, 1 = ink) and says how many there were.
Strays RemoveStrays(PIX* ink);

}  // namespace zuraru::input
