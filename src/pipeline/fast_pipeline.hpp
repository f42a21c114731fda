// The fast recognition pipeline: bit-parallel image stages, the DCT of the
// 120 used coefficients, and the kernels of one instruction set, all on
// storage that the thread keeps between calls, so that a recognition
// allocates nothing. It gives the bytes of the reference pipeline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/bit_image.hpp"
#include "pipeline/kernels.hpp"

namespace zuraru {

struct ImageScratch {
  BitImage loaded;
  BitImage cleaned;
  alignas(64) std::uint8_t normalized[NormalizedSide * NormalizedSide];
  alignas(64) std::uint8_t smoothed[NormalizedSide * NormalizedSide];
  DctScratch dct;
};

// What one thread needs for recognitions: the image stages and the
// classifier of one character never run at the same time and share their
// storage.
struct alignas(64) RecognitionScratch {
  union {
    ImageScratch image;
    ClassifierScratch classifier;
  };
  // A batch's characters between their image stages and the rest.
  float features[CoarseBatch][FeatureDim];
  CandidateScratch candidates[CoarseBatch];
};

// The classifier scratch of a batch's characters, which share their exact
// projections and so are classified side by side.
struct BatchScratch {
  ClassifierScratch characters[CoarseBatch];
};

// The calling thread's scratch, reserved by the first call on the thread
// and released when the thread ends; the batch's by the first batch.
RecognitionScratch& ThreadScratch();
BatchScratch& ThreadBatchScratch();

// Bitmap to the unit-length feature vector.
void ExtractFeaturesFast(const FastKernels& kernels, const std::uint8_t* bitmap, ImageScratch& scratch,
                         float* features);

// Bitmap to the ranking of the classes of `model`.
Ranking RankFast(const FastKernels& kernels, const PreparedModel& model, const std::uint8_t* bitmap,
                 RecognitionScratch& scratch, float* features = nullptr);

// `count` bitmaps (BitmapBytes each, one after the other) to `count`
// rankings; CoarseBatch characters share each coarse pass.
void RankManyFast(const FastKernels& kernels, const PreparedModel& model, const std::uint8_t* bitmaps,
                  std::size_t count, RecognitionScratch& scratch, Ranking* rankings, float* features = nullptr);

}  // namespace zuraru
