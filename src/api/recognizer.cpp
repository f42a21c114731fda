/*
 * Turns bitmaps into feature vectors or 15-byte records by one of two routes. The reference route
 * takes each bitmap through a WorkImage step by step, scales the features and classifies them
 * against the plain model. The other route hands the kernels of the active implementation and the
 * buffers from ThreadScratch to the fast pipeline. The three outer functions ask
 * ActiveImplementation once per call, so a whole batch stays on one route.
 */
#include "api/recognizer.hpp"

#include <memory>

#include "api/fast_pipeline.hpp"
#include "classifier/classify.hpp"
#include "image/work_image.hpp"

namespace zuraru {

inline constexpr std::uint8_t NormalizedSide = 32;

namespace reference {

void ExtractFeatureVector(const std::uint8_t* bitmap, float* features) {
  {
    // The work image is on the heap and lives only in this block, so it is freed before the
    // features are scaled. The order of the steps matters: planes are swapped after cleaning,
    // after normalising and after smoothing.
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

}  // namespace reference

void ExtractFeatureVector(const std::uint8_t* bitmap, float* features) {
  const Implementation implementation = ActiveImplementation();
  if (implementation == Implementation::Reference) return reference::ExtractFeatureVector(bitmap, features);
  ExtractFeaturesFast(KernelsOf(implementation), bitmap, ThreadScratch().image, features);
}

void RecognizeBitmap(const NonDigitModel& values, const PreparedModel& prepared, const std::uint8_t* bitmap,
                     std::uint8_t* record) {
  const Implementation implementation = ActiveImplementation();
  if (implementation == Implementation::Reference) return reference::RecognizeBitmap(values, bitmap, record);
  RecognizeFast(KernelsOf(implementation), prepared, bitmap, ThreadScratch(), record);
}

void RecognizeBitmaps(const NonDigitModel& values, const PreparedModel& prepared, const std::uint8_t* bitmaps,
                      std::size_t count, std::uint8_t* records) {
  const Implementation implementation = ActiveImplementation();
  if (implementation == Implementation::Reference) {
    // Bitmap 3 starts at byte 6144 and its record at byte 45.
    for (std::size_t i = 0; i < count; ++i) reference::RecognizeBitmap(values, bitmaps + i * 2048, records + i * 15);
    return;
  }
  RecognizeManyFast(KernelsOf(implementation), prepared, bitmaps, count, ThreadScratch(), records);
}

}  // namespace zuraru
