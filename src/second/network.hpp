// The second recognizer's network: checks of its layers and its logits,
// each sum taken in one fixed order.
#pragma once

#include <array>
#include <string_view>

#include "zuraru/second.hpp"

namespace zuraru::second {

// Throws SecondError, naming `name`, for a network whose layers do not fit
// one another or the image, or hold a value that is not finite.
void CheckNetwork(const SecondNetwork& network, std::string_view name);

// The logits of a checked network. Every convolution output starts from
// its bias and adds its inputs' products channel by channel, row by row of
// the 3 x 3 square; a dense output adds its inputs' products in order: the
// same bits on every build, however many outputs a compiler takes at once.
std::array<float, ClassCount> Logits(const SecondNetwork& network, const SecondImage& image);

}  // namespace zuraru::second
