// The one encoding of a ranking as a Recognition, for the files of the C++
// interface and the exported functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "classifier/ranking.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {

// The classes, codes and bytes of `ranking`, made with the confidence table
// of `model`.
Recognition RecognitionOf(const Ranking& ranking, const Model& model);

// Fills the verdict of `recognition` of `bitmap`, whose features are
// `features`, by the rejection data of `model` and the level of `options`;
// leaves it Unknown when the model has none.
void JudgeRecognition(Recognition& recognition, const Model& model, const float* features, const std::uint8_t* bitmap,
                      const RecognizeOptions& options);

// Tells the two bars apart by the text height of `options`, when they are
// the best two and the model's rejection data has the bar rule: the bar
// the rule names goes first, with the rule's confidence, and is Accepted
// when its length and shape show it to be a bar (BarCall::bar).
void TellBarsApart(Recognition& recognition, const Model& model, const std::uint8_t* bitmap,
                   const RecognizeOptions& options);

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
