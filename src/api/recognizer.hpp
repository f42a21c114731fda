// The recognition pipeline, shared by the exported C functions and the C++
// interface.
#pragma once

#include <cstdint>

#include "features/feature_vector.hpp"
#include "zuraru/model_layout.hpp"

namespace zuraru {

// Bitmap (2048 bytes) to unit-length feature vector: crop to ink, clean
// strokes, normalise to 32 x 32, smooth, DCT, zigzag, scale.
void ExtractFeatureVector(const std::uint8_t* bitmap, float* features);

// Bitmap to the 15-byte record against `model`.
void RecognizeBitmap(const NonDigitModel& model, const std::uint8_t* bitmap, std::uint8_t* record);

}  // namespace zuraru
