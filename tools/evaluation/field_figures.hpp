// The figures of the field reader on lines whose truth is known, counted in
// this one place for zuraru eval and its reports.
//
// Each line's read characters are aligned to its true ones:
//  1. What the reader should say of a true character: its class when it is
//     one of the classes, unknown (U+FFFD) otherwise, and unknown for a
//     letter of the classes (R, M, B) right beside a digit or another
//     letter, which the reader rightly reads so.
//  2. The alignment has the fewest edits (a character read as another, one
//     dropped, one inserted: one each). Among alignments with as many edits
//     the boxes decide: the one whose paired characters' boxes overlap most
//     along the line (the sum over pairs of 1 - the overlap of their column
//     spans over their union) is taken, so that a character read as another
//     and its neighbour dropped are told from the other way round. Equal on
//     both, the alignment that pairs earlier is taken.
//  3. A true character of the classes is right, wrong (read as another
//     class), rejected (read as unknown) or dropped (no character there);
//     a character read where there is none is inserted. A character to be
//     read as unknown is flagged when it is, and missed when it is read as
//     a class or dropped.
// The character error rate is wrong + rejected + dropped + inserted over
// the true characters of the classes; a field is exactly right when the
// read text is the expected one, character for character.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/field_truth.hpp"
#include "zuraru/bitmap.hpp"
#include "zuraru/field.hpp"

namespace zuraru::evaluation {

inline constexpr char32_t UnknownCharacter = U'\uFFFD';

// A character as the reader gave it: the class's character or U+FFFD.
struct ReadCharacter {
  char32_t code_point = UnknownCharacter;
  InkBox box;
};

// A true character and what the reader should say of it.
struct ExpectedCharacter {
  char32_t code_point = 0;
  char32_t expected = UnknownCharacter;  // the class's character or U+FFFD
  InkBox box;

  bool in_set() const { return expected != UnknownCharacter; }
};

std::vector<ExpectedCharacter> ExpectedCharacters(const FieldTruth& truth);

// The characters of a reading of one true line. A reading of more than one
// line (a line split where some characters stand lower than others) has
// its characters taken from left to right across its lines, as they stand
// on the one true line.
std::vector<ReadCharacter> ReadCharacters(const FieldReading& reading);

enum class Outcome { Right, Wrong, Rejected, Dropped, Inserted, Flagged, Missed };
std::string_view OutcomeName(Outcome outcome);

struct AlignedPair {
  std::optional<std::size_t> truth;  // index into the expected characters; none for an inserted one
  std::optional<std::size_t> read;   // index into the read characters; none for a dropped one
  Outcome outcome = Outcome::Right;

  bool error() const { return outcome != Outcome::Right && outcome != Outcome::Flagged; }
};

// In reading order.
std::vector<AlignedPair> AlignField(std::span<const ExpectedCharacter> truth, std::span<const ReadCharacter> read);

struct FieldTally {
  long lines = 0, lines_right = 0;
  long in_set = 0, wrong = 0, rejected = 0, dropped = 0, inserted = 0;
  long bars = 0, bars_right = 0;  // true - and 一
  long out_of_set = 0, flagged = 0;

  long errors() const { return wrong + rejected + dropped + inserted; }
  void Add(const FieldTally& other);
};

// One line's alignment and counts.
struct FieldOutcome {
  std::vector<ExpectedCharacter> truth;
  std::vector<ReadCharacter> read;
  std::vector<AlignedPair> pairs;
  FieldTally tally;  // of this line alone

  bool right() const { return tally.lines_right == 1; }
  // Every pair that is not right or flagged: what the worst lines are
  // ordered by.
  long mistakes() const;
};

FieldOutcome EvaluateField(const FieldTruth& truth, std::vector<ReadCharacter> read);

// Spacing in bands of the text height: "touching" below -0.09, "tight"
// below -0.04, "normal" below 0.05, "loose" from there.
std::string_view SpacingBand(double spacing);
// The bands from tight to loose.
std::span<const std::string_view> SpacingBands();

// The lines' tallies: all of them, by each defect a line was drawn with
// (a line with several counts under each, a line with none under "clean"),
// and by spacing band.
class FieldFigures {
 public:
  void Add(const FieldTruth& truth, const FieldOutcome& outcome);

  const FieldTally& total() const { return total_; }
  const std::map<std::string, FieldTally>& by_defect() const { return by_defect_; }
  const std::map<std::string, FieldTally>& by_spacing() const { return by_spacing_; }

 private:
  FieldTally total_;
  std::map<std::string, FieldTally> by_defect_;
  std::map<std::string, FieldTally> by_spacing_;
};

}  // namespace zuraru::evaluation
