// The second recognizer's features: edge directions of the ink scaled to a
// square grid that keeps its aspect, and the ink's size.
#pragma once

#include "zuraru/second.hpp"

namespace zuraru::second {

// Everything up to the square roots is integer arithmetic and the rest is
// one rounded operation per feature, so every build gives the same bits.
SecondFeatures DirectionFeatures(Bitmap bitmap);

// The gray grid the directions are measured on, and the size inputs.
SecondImage GrayImage(Bitmap bitmap);

}  // namespace zuraru::second
