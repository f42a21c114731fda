/*
 * Ranks a bitmap by extracting its features first and classifying the very vector that was
 * written, so features handed back are the ones the ranking used.
 */
#include "pipeline/reference_pipeline.hpp"

#include <memory>

#include "classifier/classify.hpp"
#include "features/feature_vector.hpp"
#include "image/work_image.hpp"

namespace zuraru {

void ReferenceFeatures(const std::uint8_t* bitmap, float* features) {
  {
    // Freed at the end of the block, since scaling needs only the features.
    auto image = std::make_unique<WorkImage>();
    image->LoadBitmap(bitmap);
    image->CleanStrokes();
    image->SwapPlanes();
    image->Normalize(NormalizedSide, NormalizedSide);
    image->SwapPlanes();
    image->Smooth();
    image->SwapPlanes();
    image->ComputeDct();
    image->ZigzagFeatures(ZigzagDiagonals, features);
  }
  ScaleFeatureVector(features);
}

Ranking ReferenceRanking(const NonDigitModel& model, const std::uint8_t* bitmap, float* features) {
  FeatureVector own;
  // Without a caller's buffer the features go to the local array, as classification needs them
  // either way.
  float* x = features != nullptr ? features : own.data();
  ReferenceFeatures(bitmap, x);
  return ClassifyFeatureVector(model, x);
}

}  // namespace zuraru
