/*
 * Routes each request either to the reference pipeline or to the kernel table of a fast
 * implementation. The choice is read once per call, so a batch never mixes implementations. The
 * reference path takes the plain model values, while the fast path takes the whole prepared model
 * and the scratch from ThreadScratch.
 */
#include "pipeline/pipeline.hpp"

#include "pipeline/fast_pipeline.hpp"
#include "pipeline/reference_pipeline.hpp"

namespace zuraru {

void ExtractFeatureVector(const std::uint8_t* bitmap, float* features) {
  const Implementation implementation = ActiveImplementation();
  if (implementation == Implementation::Reference) return ReferenceFeatures(bitmap, features);
  ExtractFeaturesFast(KernelsOf(implementation), bitmap, ThreadScratch().image, features);
}

Ranking RankBitmap(const PreparedModel& model, const std::uint8_t* bitmap, float* features) {
  const Implementation implementation = ActiveImplementation();
  if (implementation == Implementation::Reference) return ReferenceRanking(model.values, bitmap, features);
  return RankFast(KernelsOf(implementation), model, bitmap, ThreadScratch(), features);
}

void RankBitmaps(const PreparedModel& model, const std::uint8_t* bitmaps, std::size_t count, Ranking* rankings,
                 float* features) {
  const Implementation implementation = ActiveImplementation();
  if (implementation == Implementation::Reference) {
    // The reference has no batch form, so it goes bitmap by bitmap. A null features pointer is
    // passed on as null instead of being offset, because the callee tests it for null.
    for (std::size_t i = 0; i < count; ++i)
      rankings[i] = ReferenceRanking(model.values, bitmaps + i * BitmapBytes,
                                     features != nullptr ? features + i * FeatureDim : nullptr);
    return;
  }
  RankManyFast(KernelsOf(implementation), model, bitmaps, count, ThreadScratch(), rankings, features);
}

RejectionKernels ActiveRejectionKernels() {
  const Implementation implementation = ActiveImplementation();
  // The reference has no kernel table to look up, so it gets a default set.
  return implementation == Implementation::Reference ? RejectionKernels{} : KernelsOf(implementation).rejection;
}

}  // namespace zuraru
