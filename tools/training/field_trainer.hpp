// Fits the field reader's values on lines rendered from the training
// faces: each class's shape against the line's text height, measured on
// the characters' true boxes, and the segmenter's costs, searched one at a
// time for the fewest errors over the lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zuraru/field.hpp"

namespace zuraru::training {

struct FieldTrainingOptions {
  std::string model_file;
  std::vector<std::string> fonts;
  // Line N of a font is `zuraru render --fields --degrade --seed SEED`'s line N.
  int lines_per_font = 200;
  std::uint64_t seed = 1;
  int threads = 0;
  std::function<void(std::string_view stage, std::size_t done, std::size_t total)> progress;
};

struct FieldTrainingResult {
  FieldValues values;
  std::string report;
  std::string summary;  // one line: the errors on the lines before and after
};

// Throws FontError for a font that cannot be found, ModelError for a model
// that cannot be loaded.
FieldTrainingResult TrainField(const FieldTrainingOptions& options);

// The characters the reader should give for a rendered text: its class,
// or -1 for one that is none of them, as is a letter of the classes right
// beside a digit or another letter.
std::vector<int> ExpectedClasses(const std::u32string& text);

// The fewest characters put in, dropped or changed that turn `read` into
// `expected`.
int EditDistance(const std::vector<int>& expected, const std::vector<int>& read);

}  // namespace zuraru::training
