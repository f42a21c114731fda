// The truth of rendered field lines: the file that `zuraru render --fields`
// writes beside its images and `zuraru eval` reads, one tab-separated row
// per line image:
//
//   FILE  TEXT  TEXT_HEIGHT  PITCH  SPACING  DEFECTS  LEFT,TOP,WIDTH,HEIGHT...
//
// FILE is relative to the truth file's folder; SPACING the extra room
// between characters as a share of the text height (negative tightens);
// DEFECTS the names of the scan's defects the line was drawn with, joined
// by commas, or "clean"; then one box per character of TEXT but spaces.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zuraru/bitmap.hpp"

namespace zuraru::evaluation {

inline constexpr std::string_view FieldTruthFileName = "fields.tsv";
inline constexpr std::string_view CleanLine = "clean";

struct FieldTruthCharacter {
  char32_t code_point = 0;
  InkBox box;
};

struct FieldTruth {
  std::string file;
  std::u32string text;
  double text_height = 0;
  double pitch = 0;
  double spacing = 0;
  std::vector<std::string> defects;             // none for a clean line
  std::vector<FieldTruthCharacter> characters;  // the text's, but spaces
};

class FieldTruthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One row of the truth file, without its line end.
std::string FieldTruthRow(const FieldTruth& truth);

// The rows of a truth file, blank lines skipped. Throws FieldTruthError
// naming the file and line of a row that is not one (too few columns, a
// number or box that does not parse, a box missing or too many for the
// text), of a file named twice, and when the file cannot be read.
std::vector<FieldTruth> ReadFieldTruth(const std::filesystem::path& file);

}  // namespace zuraru::evaluation
