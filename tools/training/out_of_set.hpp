// What is none of the 33 classes, for the rejection data: the background
// vocabulary (the other characters of the training fonts) and the kinds of
// noise that a segmenter cuts out, drawn as bitmaps.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "training/font.hpp"
#include "training/sample_random.hpp"
#include "zuraru/bitmap.hpp"

namespace zuraru::training {

// What a background sample is, for the figures by category: a character,
// or a kind of noise (the Noise kinds in order, from NoiseStart).
enum class OutOfSet { Digit, Letter, Mark, Chinese, NoiseStart, Kinds = NoiseStart + 5 };
std::string_view OutOfSetName(OutOfSet kind);

struct BackgroundCharacter {
  char32_t code_point;
  OutOfSet kind;
};

// The background vocabulary: GB2312's level-1 Chinese characters other than
// the classes, digits, letters other than R, M and B, and marks.
std::vector<BackgroundCharacter> BackgroundVocabulary();

// Kinds of noise a segmenter cuts out, drawn as bitmaps.
enum class Noise { Specks, Blot, Border, Stamp, TwoCharacters, Kinds };
std::string_view NoiseName(Noise kind);

// A bitmap of noise of `kind`; two characters touching are drawn with one
// of `faces`.
PackedBitmap DrawNoise(Noise kind, SampleRandom& random, const std::vector<std::unique_ptr<FontFace>>& faces);

}  // namespace zuraru::training
