// The recognition pipeline that the C++ interface and the exported C
// functions run: the implementation chosen for the process (see
// SelectImplementation), the reference or a fast one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "classifier/prepared_model.hpp"
#include "classifier/ranking.hpp"
#include "verdict/rejection.hpp"

namespace zuraru {

// Bitmap (BitmapBytes) to the unit-length feature vector.
void ExtractFeatureVector(const std::uint8_t* bitmap, float* features);

// Bitmap to the ranking of the classes of `model`, and to its features
// when `features` is not null.
Ranking RankBitmap(const PreparedModel& model, const std::uint8_t* bitmap, float* features = nullptr);

// `count` bitmaps one after the other to `count` rankings, on the calling
// thread; and to their features, FeatureDim each, when `features` is not
// null.
void RankBitmaps(const PreparedModel& model, const std::uint8_t* bitmaps, std::size_t count, Ranking* rankings,
                 float* features = nullptr);

// The kernels of the rejection data that the chosen implementation runs
// (the portable ones for the reference).
RejectionKernels ActiveRejectionKernels();

// Why the environment's choice of implementation cannot be had, or empty.
std::string ImplementationEnvironmentError();

}  // namespace zuraru
