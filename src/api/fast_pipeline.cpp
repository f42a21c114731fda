/*
 * Turns packed bitmaps into encoded records through a table of kernels. Each image stage reads the
 * buffer the stage before it filled, and the features go on to the nearest-class search. The
 * buffers belong to a scratch object that one thread must not share with another while it is in
 * use.
 */
#include "api/fast_pipeline.hpp"

#include <algorithm>
#include <memory>

namespace zuraru {
namespace {

constexpr std::size_t kBitmapBytes = 2048;
constexpr std::size_t kRecordBytes = 15;

}  // namespace

// On the heap rather than in thread-local storage itself, which some
// platforms carve out of every thread's stack.
RecognitionScratch& ThreadScratch() {
  thread_local std::unique_ptr<RecognitionScratch> scratch;
  // Made at a thread's first call and left uninitialised, so a stage must write its buffer before
  // reading it.
  if (!scratch) scratch = std::make_unique_for_overwrite<RecognitionScratch>();
  return *scratch;
}

void ExtractFeaturesFast(const FastKernels& kernels, const std::uint8_t* bitmap, ImageScratch& scratch,
                         float* features) {
  kernels.load(bitmap, scratch.loaded);
  kernels.clean(scratch.loaded, scratch.cleaned);
  kernels.normalize(scratch.cleaned, scratch.normalized);
  kernels.smooth(scratch.normalized, scratch.smoothed);
  // From here the result is in `features`, which the last kernel scales in place.
  kernels.dct_features(scratch.smoothed, scratch.dct, features);
  kernels.scale_features(features);
}

void RecognizeFast(const FastKernels& kernels, const PreparedModel& model, const std::uint8_t* bitmap,
                   RecognitionScratch& scratch, std::uint8_t* record) {
  float features[FeatureDim];
  ExtractFeaturesFast(kernels, bitmap, scratch.image, features);
  ClassifyNearest(kernels.nearest, model, features, scratch.classifier, record);
}

void RecognizeManyFast(const FastKernels& kernels, const PreparedModel& model, const std::uint8_t* bitmaps,
                       std::size_t count, RecognitionScratch& scratch, std::uint8_t* records) {
  // Inputs and outputs are packed without gaps: bitmap 3 starts at byte 6144 and its record at
  // byte 45.
  for (std::size_t i = 0; i < count; ++i)
    RecognizeFast(kernels, model, bitmaps + i * kBitmapBytes, scratch, records + i * kRecordBytes);
}

}  // namespace zuraru
