// What the files of the C++ interface share: the one finishing step of a
// bitmap's recognition, single or batch, with the kernels of the chosen
// implementation.
#pragma once

#include <cstdint>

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

}  // namespace zuraru
