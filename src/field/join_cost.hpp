// What a join of atoms costs as a character of the line: the
// recognizer's verdict on its bitmap, its shape against the line's text
// height and body, and what the line's context says of bars, colons and
// digits. The segmenter chooses the cheapest run of joins.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "field/atoms.hpp"
#include "zuraru/bitmap.hpp"
#include "zuraru/field.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::field {

// How far a side lies outside [low, high], in text heights.
inline double Outside(double value, double low, double high) {
  return value < low ? low - value : value > high ? value - high : 0;
}

// What BarByContext says of a join that is no bar, and of a rule piece.
constexpr int NoBar = -1, RulePiece = -2;

// A join of atoms first..last, recognised.
struct Candidate {
  int first = 0, last = 0;
  int index = -1;  // among the line's joins, which were recognised in that order
  InkBox box;
  double scale = 1;  // bitmap pixels per image pixel
  bool fitted = false;
  int widest_gap = 0;   // the widest empty run of columns between its atoms
  int pieces = 1;       // how many pieces of ink its atoms come from
  int pixels = 0;       // of ink
  bool one_bar = true;  // its ink runs along without a step or a gap: not two bars side by side (-一)
  Recognition recognition;
  // The second recognizer's answer where the exact pipeline rejects a join
  // that was chosen: its class when it is sure of it, or -1.
  int second_class = -1;
  Recognition second;
  // The answer of the stage asked for, where that is not the exact
  // pipeline's that the lattice weighs.
  std::optional<Recognition> answer;
};

// What a rejected bitmap is nearest to in the rejection data's background
// vocabulary: a digit or letter, a mark, another Chinese character, or
// noise (0: specks, blots, two characters touching).
enum class Background { Noise, Alphanumeric, Mark, Chinese };

// What the line says of its characters: its text height, the rows its
// Chinese characters take (a top and a bottom edge at column `origin`,
// both rising by `slope` pixels a column: a skew the image's own measure
// left), and its atoms, with what each is nearest to read alone when the
// recognizer rejects it (nothing for one it accepts, or a bar).
struct LineContext {
  double height = 0;
  double body_top = 0, body_bottom = 0;
  double origin = 0, slope = 0;
  const Atoms* atoms = nullptr;
  std::vector<std::optional<Background>> alone;
  const FieldValues* values = nullptr;  // the shapes and costs to weigh joins by
  std::vector<bool> digit_alone;        // each atom: read alone, it is near a digit
  // The joins that read as a whole Chinese character none of the classes
  // (NearAChinese), as their first and last atoms.
  std::vector<std::pair<int, int>> chinese_joins;

  double Shift(const InkBox& box) const { return slope * (box.left + box.width / 2.0 - origin); }
  double TopAt(const InkBox& box) const { return body_top + Shift(box); }
  double BottomAt(const InkBox& box) const { return body_bottom + Shift(box); }
  // Digits, letters and most marks stand on the baseline, below the top
  // of the Chinese characters.
  bool BelowBody(const InkBox& box) const { return box.top > TopAt(box) + 0.07 * height; }
  // A thin upright stroke reaching well past the Chinese characters
  // above or below is a frame's side: no stroke of the text does.
  bool Beyond(const InkBox& box) const {
    if (body_bottom <= body_top || box.height < 0.4 * height) return false;
    return box.top < TopAt(box) - 0.12 * height || box.bottom() > BottomAt(box) + 0.12 * height;
  }
  // Ink wholly above or below the Chinese characters (what is left of a
  // rule or a frame) is no character: every one reaches into them.
  bool Apart(const InkBox& box) const {
    if (body_bottom <= body_top) return false;
    const double margin = 0.1 * height;
    return box.top > BottomAt(box) - margin || box.bottom() < TopAt(box) + margin;
  }
  // - and 一 cross the middle of the text; a bar at its top or bottom is
  // a piece of a broken stroke or of a rule.
  bool AloneIs(int atom, Background kind) const { return alone[static_cast<std::size_t>(atom)] == kind; }
  bool AloneRejected(int atom) const { return alone[static_cast<std::size_t>(atom)].has_value(); }
  // How far the box's middle lies outside `shape`'s rows on the line.
  double PlaceCost(const InkBox& box, const FieldShape& shape) const {
    if (body_bottom <= body_top) return 0;
    const double middle = (box.top + box.height / 2.0 - TopAt(box)) / (body_bottom - body_top);
    return Outside(middle, shape.middle_low, shape.middle_high);
  }
};

// Whether atoms first..last of `candidate` may be one character: no gap
// between them wider than a character's own, and not too wide. Fills in
// its box, widest gap and pieces.
bool Joinable(const Atoms& atoms, Candidate& candidate, double height);

// The join's bitmap, as the image reader fits a character; fills in the
// candidate's scale, whether it fitted, its ink and whether it is one bar.
PackedBitmap BitmapOf(const Atoms& atoms, Candidate& candidate, double height);

// R, M, B or -; - or 一.
bool IsLatin(int class_index);
bool IsBarClass(int class_index);

// Flat: no higher than a stroke of the text is wide, twice as wide as high.
bool BarShaped(const InkBox& box, double height);

Background BackgroundOf(const Recognition& recognition);

// The class the recognizer read, or -1 when it rejected the bitmap.
int ReadClass(const Recognition& recognition);

// What the line shows a flat bar to be, whatever one bitmap says: - or 一
// by its length against the text height (a hyphen is about a third of it,
// 一 nearly all of it: the costs' long_bar between them), RulePiece when it
// lies below the middle of the Chinese characters, where neither sits, or
// is thinner than any stroke away from the bars' rows; NoBar for a join
// that is no bar, or of atoms that together are longer than any 一.
int BarByContext(const Candidate& candidate, const LineContext& line);

// Whether a join the recognizer rejects reads as a whole Chinese character
// of the rejection data's background vocabulary: as wide and high as the
// line's Chinese characters and near one of them. Its halves alone read
// as nothing whole, so two narrow unknowns are no likelier than it.
bool NearAChinese(const Candidate& candidate, const LineContext& line);

// What leaving a one-atom join out of the line costs: a fragment far
// smaller than a stroke (a dot beside 一, a remnant of a border) is noise
// rather than a character; infinite for anything larger.
double SkipCost(const Candidate& candidate, const LineContext& line);

// What reading `candidate` as one character costs: the lower, the likelier.
double JoinCost(const Candidate& candidate, const LineContext& line, float level);

// The body from the tallest pieces, as the text height is measured: the
// slope through their centres, then the middle top and bottom along it.
LineContext GeometryOf(const std::vector<Piece>& pieces, double height, const FieldValues& values);

}  // namespace zuraru::field
