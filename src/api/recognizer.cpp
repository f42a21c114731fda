#include "api/recognizer.hpp"

#include <memory>

#include "classifier/classify.hpp"
#include "image/work_image.hpp"

namespace zuraru {

inline constexpr std::uint8_t NormalizedSide = 32;

void ExtractFeatureVector(const std::uint8_t* bitmap, float* features) {
  {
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

void RecognizeBitmap(const NonDigitModel& model, const std::uint8_t* bitmap, std::uint8_t* record) {
  FeatureVector features;
  ExtractFeatureVector(bitmap, features.data());
  ClassifyFeatureVector(model, features.data(), record);
}

}  // namespace zuraru
