// What the files of the C++ interface share: the one finishing step of a
// bitmap's recognition, single or batch, with the kernels of the chosen
// implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "classifier/ranking.hpp"
#include "verdict/verdict.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {

// `ranking` of `bitmap` (BitmapBytes), whose features are `features`
// (FeatureDim), to its Recognition: judged, the bars told apart and the
// record encoded once (see FinishRecognition in verdict/verdict.hpp), with
// the rejection kernels of the implementation that recognitions use now.
Recognition FinishRecognition(const Model& model, const Ranking& ranking, const float* features,
                              const std::uint8_t* bitmap, const RecognizeOptions& options);

// Bitmaps per hand-out of a batch: enough to keep the counter cold, few
// enough to spread a small batch over the threads; at most this many go to
// one RecognizeChunk.
inline constexpr std::size_t BatchChunk = 16;

// results[i] = Recognize(bitmap i of `bitmaps`) for up to BatchChunk bitmaps
// at once, with the checked `options` of each bitmap, or one for all: the
// one finishing of a batch, whichever call reads its inputs.
void RecognizeChunk(const Model& model, std::span<const std::uint8_t> bitmaps, std::span<Recognition> results,
                    std::span<const RecognizeOptions> options);

}  // namespace zuraru
