/*
 * Runs the image stages and the nearest-class search through a table of kernels, for one bitmap or
 * for many. Each bitmap passes through load, clean, normalize, smooth and DCT, and the scaled
 * features then go to the classifier. Batches keep each character's features and candidates apart,
 * share one coarse pass, and finish together. Working storage belongs to the thread and is reused,
 * so its old contents must not be relied on.
 */
#include "pipeline/fast_pipeline.hpp"

#include <algorithm>
#include <memory>

namespace zuraru {

// On the heap rather than in thread-local storage itself, which some
// platforms carve out of every thread's stack.
RecognitionScratch& ThreadScratch() {
  thread_local std::unique_ptr<RecognitionScratch> scratch;
  // The for_overwrite form skips zeroing the plain arrays, which the stages fill before they read
  // them.
  if (!scratch) scratch = std::make_unique_for_overwrite<RecognitionScratch>();
  return *scratch;
}

BatchScratch& ThreadBatchScratch() {
  thread_local std::unique_ptr<BatchScratch> scratch;
  if (!scratch) scratch = std::make_unique_for_overwrite<BatchScratch>();
  return *scratch;
}

void ExtractFeaturesFast(const FastKernels& kernels, const std::uint8_t* bitmap, ImageScratch& scratch,
                         float* features) {
  kernels.load(bitmap, scratch.loaded);
  kernels.clean(scratch.loaded, scratch.cleaned);
  kernels.normalize(scratch.cleaned, scratch.normalized);
  kernels.smooth(scratch.normalized, scratch.smoothed);
  kernels.dct_features(scratch.smoothed, scratch.dct, features);
  kernels.scale_features(features);
}

Ranking RankFast(const FastKernels& kernels, const PreparedModel& model, const std::uint8_t* bitmap,
                 RecognitionScratch& scratch, float* features) {
  // The features must lie outside scratch.image: the classifier's scratch shares a union with it
  // and overwrites it during ClassifyNearest.
  float own[FeatureDim];
  float* x = features != nullptr ? features : own;
  ExtractFeaturesFast(kernels, bitmap, scratch.image, x);
  Ranking ranking;
  ClassifyNearest(kernels.nearest, model, x, scratch.classifier, ranking);
  return ranking;
}

void RankManyFast(const FastKernels& kernels, const PreparedModel& model, const std::uint8_t* bitmaps,
                  std::size_t count, RecognitionScratch& scratch, Ranking* rankings, float* features) {
  const NearestClassKernels& nearest = kernels.nearest;
  BatchScratch& batch = ThreadBatchScratch();
  for (std::size_t first = 0; first < count; first += CoarseBatch) {
    // The last round may be short: for a count of 2 * CoarseBatch + 3, the third round has n = 3.
    const int n = static_cast<int>(std::min<std::size_t>(CoarseBatch, count - first));
    double feature_error[CoarseBatch];
    CandidateScratch* coarse[CoarseBatch];
    int coarse_count = 0;
    for (int i = 0; i < n; ++i) {
      ExtractFeaturesFast(kernels, bitmaps + (first + i) * BitmapBytes, scratch.image, scratch.features[i]);
      feature_error[i] = BeginNearest(nearest, model, scratch.features[i], scratch.candidates[i]);
      // A negative error keeps the character out of the coarse pass, but it still goes to
      // EndNearestBatch, which receives that error value, so its place in the rankings is kept.
      if (feature_error[i] >= 0.0) coarse[coarse_count++] = &scratch.candidates[i];
    }
    if (coarse_count > 0) nearest.coarse_batch(model.candidates, coarse, coarse_count);
    const float* features_of[CoarseBatch];
    CandidateScratch* works[CoarseBatch];
    ClassifierScratch* classifiers[CoarseBatch];
    for (int i = 0; i < n; ++i) {
      features_of[i] = scratch.features[i];
      works[i] = &scratch.candidates[i];
      // Each character needs its own classifier scratch here, because they are finished side by
      // side and RecognitionScratch holds only one.
      classifiers[i] = &batch.characters[i];
    }
    EndNearestBatch(nearest, model, features_of, feature_error, works, n, classifiers, rankings + first);
    if (features != nullptr)
      for (int i = 0; i < n; ++i)
        std::copy(scratch.features[i], scratch.features[i] + FeatureDim, features + (first + i) * FeatureDim);
  }
}

}  // namespace zuraru
