// The ink's box into the middle of the 128 x 128 bitmap, scaled down
// keeping its aspect ratio when it is larger.
#pragma once

#include <optional>

#include "input/leptonica.hpp"
#include "zuraru/image.hpp"

namespace zuraru::input {

// Fills bits, ink, fitted_width and fitted_height of `bitmap` from `ink`
// (1 bpp, 1 = ink); an error when no ink is left.
std::optional<ImageError> FitInk(PIX* ink, CharacterBitmap& bitmap);

}  // namespace zuraru::input
