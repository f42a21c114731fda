// The second recognizer's classifier: the projection of the features and
// the classes' quadratic distances, in layouts that let a compiler work on
// many sums at once while each sum keeps its own order of additions.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "zuraru/second.hpp"

namespace zuraru {

struct PreparedSecond {
  SecondValues values;
  int dim = 0;
  int axes = 0;
  std::vector<float> centre;
  // projection[f * dim + r]: feature f's weight in dimension r.
  std::vector<float> projection;
  struct Class {
    std::vector<float> mean;
    std::vector<float> axes;     // axes[r * axes + j]: dimension r of axis j
    std::vector<float> weights;  // 1 / variance_j - 1 / residual
    float inverse_residual = 1;
    float constant = 0;
  };
  std::array<Class, ClassCount> classes;
};

namespace second {

// Throws SecondError, naming `name`, for values that cannot be used.
PreparedSecond Prepare(const SecondValues& values, std::string_view name);

// The distances, each summed in one fixed order: the projection feature by
// feature, a class's residual part dimension by dimension, then its axes'
// parts axis by axis onto it, then the constant.
std::array<float, ClassCount> Distances(const PreparedSecond& prepared, const SecondFeatures& features);

// e^x in double for x <= 0 from basic arithmetic alone, so that it has the
// same bits everywhere; within a few units in the last place of the true
// value.
double PortableExp(double x);

SecondRecognition RecognitionOf(const std::array<float, ClassCount>& distances, float temperature);

}  // namespace second
}  // namespace zuraru
