// The network's convolutions in integers: 8-bit levels and weights, 32-bit
// sums, the next levels from one float multiply each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "second/network.hpp"
#include "simd/target.hpp"
#include "zuraru/second.hpp"

namespace zuraru::second {

// Throws SecondError, naming `name`, for integer convolutions that do not
// fit the float ones, hold a scale that cannot be used or whose sums could
// pass 32 bits. A network without them passes.
void CheckIntegerConvolutions(const SecondNetwork& network, std::string_view name);

// The integer convolutions laid out, into `prepared`.
void PrepareIntegerConvolutions(const SecondNetwork& network, PreparedNetwork& prepared);

// The hidden layer's input from `image`: the last levels, channel by
// channel, row by row, each times the level scale, then the size inputs.
// `levels` holds 2 * network.level_image bytes. Every kernel gives the
// same bits; `kernel` must run on this processor.
void IntegerDenseInput(const PreparedNetwork& network, const SecondImage& image, std::uint8_t* levels,
                       float* dense_input, NetworkKernel kernel);

#if ZURARU_X86_64_KERNELS
void IntegerDenseInputAvx2(const PreparedNetwork& network, const SecondImage& image, std::uint8_t* levels,
                           float* dense_input);
void IntegerDenseInputAvx512(const PreparedNetwork& network, const SecondImage& image, std::uint8_t* levels,
                             float* dense_input);
#endif

// The network with integer convolutions made from its float ones, as
// QuantizeSecondNetwork describes.
SecondNetwork QuantizeNetwork(const SecondNetwork& network, std::span<const SecondImage> images, double quantile);

}  // namespace zuraru::second
