// Renders printed field lines: a label of class characters, often followed
// by a colon, digits or other characters, with the defects of a scanned form,
// and the true box of every character, for testing and measuring the field
// reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.hpp"
#include "training/font.hpp"
#include "training/sample_random.hpp"
#include "zuraru/bitmap.hpp"

namespace zuraru::training {

// How one line is drawn. Lengths are in pixels of the line image.
struct FieldDegradation {
  double text_height = 48;  // the longer side of the font's usual Chinese characters
  double spacing = 0;       // extra room between characters, a share of the text height; negative tightens
  double rotation = 0;      // radians, counter-clockwise
  double embolden = 0;      // as the trainer's: a share of the typical stroke, or of the thin one when negative
  double min_stroke = 1.5;  // thin strokes are thickened to this many pixels first (light toner: less)
  double blur_threshold_cap = 0.75;  // as the trainer's: near or above 1, thin strokes break after a blur
  double blur = 0;                   // Gaussian sigma before thresholding, 0 for none
  double noise = 0;                  // amplitude of per-pixel noise added before thresholding
  double threshold = 0.5;            // coverage from which a pixel is ink
  int specks = 0;                    // small dots anywhere on the line
  int breaks = 0;                    // small gaps cut into strokes
  bool underline = false;            // a rule under the line, touching the lowest strokes or not
  bool border = false;               // pieces of a cell's frame at the line's ends
  std::uint64_t detail_key = 0;
};

struct FieldCharacterTruth {
  char32_t code_point = 0;
  InkBox box;  // the glyph's outline in the line image
};

struct FieldLineImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> ink;  // width x height, row-major, 1 = ink
  std::u32string text;
  std::vector<FieldCharacterTruth> characters;  // spaces have none
  double text_height = 0;
  double pitch = 0;  // the mean advance from one character to the next
};

// A random field text: a label of the classes' characters (帐号, 授权码,
// RMB-一般户, ...), in a third of the lines followed by a colon, digits,
// letters or other Chinese characters, all of which the font has.
std::u32string DrawFieldText(SampleRandom& random, const FontFace& face);

// A random draw of the line's defects: text height 28 to 90 pixels,
// spacing from touching to loose, rotation up to 2 degrees, and the
// strokes, blur and threshold as the trainer draws its held-out samples
// (EvaluationMix: a tenth light, a tenth broken).
FieldDegradation DrawFieldDegradation(SampleRandom& random);

// Throws FontError when the font lacks a glyph of `text`.
FieldLineImage RenderFieldLine(const FontFace& face, const std::u32string& text, const FieldDegradation& degradation);

// Writes the line as a one-bit PNG (black ink on white); throws
// std::runtime_error naming the file when it cannot be written.
void WriteFieldLineImage(const FieldLineImage& line, const std::filesystem::path& file);

using text::Utf32;
using text::Utf8;

// The names of the scan's defects a line is drawn with, for the figures by
// defect: "blur", "thin", "thick", "light" (light toner), "broken" (thin
// strokes broken by a blur), "noise", "specks", "breaks", "rule",
// "border", "rotated" (by a degree or more); none for a clean line.
std::vector<std::string> FieldDefectNames(const FieldDegradation& degradation);

// The truth file's row of a rendered field (evaluation/field_truth.hpp).
std::string FieldTruthLine(const std::string& file, const FieldLineImage& line, const FieldDegradation& degradation);

}  // namespace zuraru::training
