// The second recognizer's classifier: the projection of the features and
// the classes' quadratic distances, in layouts that let a compiler work on
// many sums at once while each sum keeps its own order of additions.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "second/network.hpp"
#include "zuraru/second.hpp"

namespace zuraru {

// The axes of a class are taken this many at once, their sums in registers.
inline constexpr int kAxisBlock = 16;

struct PreparedSecond {
  SecondValues values;
  std::optional<second::PreparedNetwork> network;  // data of a network, which has nothing else
  int dim = 0;
  int axes = 0;
  int axis_blocks = 0;  // axes in blocks of kAxisBlock, the last padded with zeros
  std::vector<float> centre;
  // projection[f * dim + r]: feature f's weight in dimension r.
  std::vector<float> projection;
  struct Class {
    std::vector<float> mean;
    std::vector<float> axes;     // axes[r * axis_blocks * kAxisBlock + j]: dimension r of axis j
    std::vector<float> weights;  // 1 / variance_j - 1 / residual
    float inverse_residual = 1;
    float constant = 0;
  };
  std::array<Class, ClassCount> classes;
  // The classes side by side: means[r * ClassCount + c] is dimension r of
  // class c's mean, weights[j * ClassCount + c] its axis j's weight.
  std::vector<float> means;
  std::vector<float> weights;
};

// The prepared data of a recognizer (defined with the public surface).
const PreparedSecond& PreparedSecondOf(const SecondRecognizer& recognizer);

namespace second {

// Throws SecondError, naming `name`, for values that cannot be used.
PreparedSecond Prepare(const SecondValues& values, std::string_view name);

// The instruction sets the distances are compiled for. Each sum is taken
// in one fixed order, the projection feature by feature, a class's
// residual part dimension by dimension, then its axes' parts axis by axis
// onto it, then the constant; a wider instruction set only takes more sums
// at once, so every kernel gives the same bits.
enum class Kernel { Portable, Avx2, Avx512 };

// `kernel` must run on this processor.
std::array<float, ClassCount> Distances(const PreparedSecond& prepared, const SecondFeatures& features,
                                        Kernel kernel = Kernel::Portable);

// e^x in double for x <= 0 from basic arithmetic alone, so that it has the
// same bits everywhere; within a few units in the last place of the true
// value.
double PortableExp(double x);

// `none`, when given, is the distance of none of the classes, which shares
// the softmax without being ranked.
SecondRecognition RecognitionOf(const std::array<float, ClassCount>& distances, float temperature,
                                std::optional<float> none = std::nullopt);

}  // namespace second
}  // namespace zuraru
