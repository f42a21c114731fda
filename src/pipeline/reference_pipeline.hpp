// The reference pipeline: one stage after the other on a working image, as
// plainly as the rules allow. The fast pipeline is held to its results.
#pragma once

#include <cstdint>

#include "classifier/ranking.hpp"
#include "zuraru/model_layout.hpp"

namespace zuraru {

// Bitmap (BitmapBytes) to the unit-length feature vector: crop to ink,
// clean strokes, normalise to NormalizedSide square, smooth, DCT, zigzag,
// scale.
void ReferenceFeatures(const std::uint8_t* bitmap, float* features);

// Bitmap to the ranking of the classes of `model`; its features too when
// `features` is not null.
Ranking ReferenceRanking(const NonDigitModel& model, const std::uint8_t* bitmap, float* features = nullptr);

}  // namespace zuraru
