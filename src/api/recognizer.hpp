// The recognition pipeline, shared by the exported C functions and the C++
// interface: the reference pipeline, and the driver that runs the
// implementation chosen for the process (see SelectImplementation).
#pragma once

#include <cstddef>
#include <cstdint>

#include "classifier/prepared_model.hpp"
#include "features/feature_vector.hpp"
#include "zuraru/model_layout.hpp"

namespace zuraru {

namespace reference {

// Bitmap (2048 bytes) to unit-length feature vector: crop to ink, clean
// strokes, normalise to 32 x 32, smooth, DCT, zigzag, scale.
void ExtractFeatureVector(const std::uint8_t* bitmap, float* features);

// Bitmap to the 15-byte record against `model`.
void RecognizeBitmap(const NonDigitModel& model, const std::uint8_t* bitmap, std::uint8_t* record);

}  // namespace reference

// The same results by the active implementation.
void ExtractFeatureVector(const std::uint8_t* bitmap, float* features);

// `prepared` is PrepareModel(values); the reference reads `values`, the
// fast implementations `prepared`.
void RecognizeBitmap(const NonDigitModel& values, const PreparedModel& prepared, const std::uint8_t* bitmap,
                     std::uint8_t* record);

// `count` bitmaps one after the other to `count` records of 15 bytes, on
// the calling thread.
void RecognizeBitmaps(const NonDigitModel& values, const PreparedModel& prepared, const std::uint8_t* bitmaps,
                      std::size_t count, std::uint8_t* records);

}  // namespace zuraru
