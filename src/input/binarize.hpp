// The gray image into ink: the threshold, and which side of it is ink.
#pragma once

#include <variant>

#include "input/leptonica.hpp"
#include "zuraru/image.hpp"

namespace zuraru::input {

struct Ink {
  Pix bits;           // 1 bpp, 1 = ink
  int threshold = 0;  // 0 for a one-bit image
  bool inverted = false;
  bool guessed = false;  // inverted by Polarity::Automatic
  bool evened = false;   // Binarization::Automatic found the paper shaded and evened it
};

// Throws std::invalid_argument for a fixed level outside 1..255.
void CheckLevel(const ReadOptions& options);

// `decoded` is one-bit (1 = dark) or 8-bit gray. Throws
// std::invalid_argument for a level outside 1..255.
std::variant<Ink, ImageError> FindInk(PIX* decoded, const ReadOptions& options);

}  // namespace zuraru::input
