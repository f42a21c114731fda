// The second recognizer's network: checks of its layers, its weights laid
// out for many outputs at once, and its logits, each sum taken in one
// fixed order.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zuraru/second.hpp"

namespace zuraru::second {

// Outputs are laid out in blocks of this many; a kernel takes one or more
// blocks, or part of one, at once.
inline constexpr int kOutputBlock = 16;

// An output layer gives the classes' logits and, when it has one more
// output, that of none of them last.
inline constexpr int kMostOutputs = ClassCount + 1;

// Weights block by block of outputs, within a block input by input, the
// block's outputs side by side and padded with zeros to the whole block:
// weights[((b * inputs + i) * taps + t) * kOutputBlock + j] for output
// b * kOutputBlock + j, with taps 9 for a convolution (3 x 3, row by row)
// and 1 for a dense layer. Each block's weights are then read in one run.
struct PreparedLayer {
  int inputs = 0, outputs = 0, padded = 0, taps = 1;
  std::vector<float> weights;
  std::vector<float> biases;  // padded
};

// The working space of one recognition, in floats: two images of pixels
// with their channels side by side (the convolutions read one and write
// the other), the dense layer's input, its output and the logits.
struct NetworkScratch {
  std::size_t image = 0, dense_input = 0, hidden = 0, logits = 0;
  std::size_t Total() const { return 2 * image + dense_input + hidden + logits; }
};

// An integer convolution's weights in groups of four bytes, the four
// inputs that one 32-bit read of the level image takes at a pixel: a
// row's three taps and a zero when the layer has one input, else four
// channels at one tap. weights[((b * groups + g) * kOutputBlock + j) * 4 + k]
// is byte k of group g for output b * kOutputBlock + j, and offsets[g] the
// group's first byte from the 3 x 3 square's top-left pixel. Padded
// outputs have weights, bias and scale 0, so their levels are 0.
struct PreparedIntegerLayer {
  int inputs = 0, outputs = 0, padded = 0, groups = 0;
  std::vector<std::int8_t> weights;
  // The same, each byte's outputs side by side in 16 bits, for the
  // portable kernel: widened[((b * groups + g) * 4 + k) * kOutputBlock + j].
  std::vector<std::int16_t> widened;
  std::vector<std::int32_t> biases;   // padded
  std::vector<float> scales;          // padded
  std::vector<std::int32_t> offsets;  // groups
};

struct PreparedNetwork {
  std::vector<PreparedLayer> convolutions;
  PreparedLayer hidden, output;
  NetworkScratch scratch;
  // When the data holds them, used in place of the float convolutions.
  std::vector<PreparedIntegerLayer> integer;
  float level_scale = 0;
  std::size_t level_image = 0;  // the bytes of each of the two level images
};

// Throws SecondError, naming `name`, for a network whose layers do not fit
// one another or the image, or hold a value that is not finite.
void CheckNetwork(const SecondNetwork& network, std::string_view name);

// A checked network, laid out.
PreparedNetwork PrepareNetwork(const SecondNetwork& network);

// The largest value each float convolution gives `image`, after its
// pooling, with the portable kernel.
std::vector<float> ConvolutionPeaks(const PreparedNetwork& network, const SecondImage& image);

// The instruction sets the logits are compiled for, as for the distances.
enum class NetworkKernel { Portable, Avx2, Avx512 };

// Every convolution output starts from its bias and adds its inputs'
// products channel by channel, row by row of the 3 x 3 square; a dense
// output adds its inputs' products in order; a wider instruction set only
// takes more outputs at once, so every kernel gives the same bits.
// With integer convolutions, each kernel takes the same whole-number sums
// and the same float steps from them. `kernel` must run on this
// processor. Outputs past the output layer's are 0.
std::array<float, kMostOutputs> Logits(const PreparedNetwork& network, const SecondImage& image,
                                       NetworkKernel kernel = NetworkKernel::Portable);

}  // namespace zuraru::second
