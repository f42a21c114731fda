// What comes after the ranking: the verdict of the rejection data, the bar
// rule that tells - from 一 by the text height, and the one finishing step
// that turns a ranking into the Recognition every surface returns, its
// record encoded once.
#pragma once

#include <cstdint>
#include <optional>

#include "classifier/ranking.hpp"
#include "verdict/rejection.hpp"
#include "zuraru/second.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {

// What the rejection data says of a ranking.
struct Judgement {
  Verdict verdict = Verdict::Unknown;
  float score = 0;
  char32_t nearest_background = 0;
  double background_distance = 0;
};

// The verdict on `ranking` of the bitmap with ink `ink` and features
// `features`, by `rejection` at the level of `options`.
Judgement Judge(const PreparedRejection& rejection, const Ranking& ranking, const float* features, const InkFacts& ink,
                const RejectionKernels& kernels, const RecognizeOptions& options);

// When the best two classes of `ranking` are the bars, `rejection` has the
// bar rule and `options` the text height: the bar the rule names goes
// first and the rule's call is returned, whose confidence the record
// carries. Otherwise nothing changes.
std::optional<BarCall> TellBarsApart(const RejectionValues& rejection, Ranking& ranking, const InkFacts& ink,
                                     const RecognizeOptions& options);

// A probability as a confidence byte: times 255, truncated, at most 255.
std::uint8_t ProbabilityByte(double probability);

// The confidence byte of a bar call.
std::uint8_t BarConfidence(const BarCall& call);

// The one finishing step of every recognition of a bitmap, single or
// batch: `ranking` of `bitmap` (BitmapBytes), whose features are
// `features` (FeatureDim), judged by the rejection data of `model` with
// `kernels`, the bars told apart, then encoded once. Without rejection data
// the verdict is Unknown and the ranking stands.
Recognition FinishRecognition(const Model& model, Ranking ranking, const float* features, const std::uint8_t* bitmap,
                              const RecognizeOptions& options, const RejectionKernels& kernels);

// The same without the bitmap, for the surfaces that start from features
// or distances: nothing to judge, so the verdict is Unknown.
Recognition UnjudgedRecognition(const Model& model, const Ranking& ranking);

// The answer of the second stage for the bitmap (BitmapBytes) that `exact`
// (FinishRecognition's) and `second` (the second recognizer's of `values`)
// recognised: the second's classes, the bars told apart by the bar rule of
// `rejection` (when there is one) as in the exact pipeline, and the record
// and the exact ranking of `exact`. Its verdict is the rule of
// values.rejection on the exact pipeline's score and the network's
// probabilities when both are there, the exact pipeline's otherwise; a bar
// that the bar rule shows to be one is Accepted either way, when the data's
// own bar rule (values.bars) does not call it none. With that rule, it
// tells the bars apart and gives their probabilities.
Recognition SecondAnswer(const Recognition& exact, SecondRecognition second, const SecondValues& values,
                         const PreparedRejection* rejection, const std::uint8_t* bitmap,
                         const RecognizeOptions& options);

}  // namespace zuraru
