#include "field/join_cost.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "field/digit_runs.hpp"
#include "input/fit.hpp"
#include "input/leptonica.hpp"
#include "zuraru/image.hpp"

namespace zuraru::field {
namespace {

// The widest join, in text heights: a Chinese character with room to spare.
constexpr double MaxJoinWidth = 1.4;
// Atoms further apart than this, in text heights, are never one character.
constexpr double MaxInnerGap = 0.35;
// The steepest skew measured along a line: tan(5 degrees).
constexpr double MaxSlope = 0.0875;
// What joining two pieces that each read as a digit costs: more than a
// sure character gains over two rejected ones.
constexpr double DigitPair = 1.0;
// The rejection share at most of a join that reads as a whole digit.
constexpr double DigitShare = 0.7;
// A join nearer than this to a Chinese character of the background
// vocabulary reads as that character: on the training faces' lines, three
// in four whole characters outside the classes come that near, and one in
// sixteen other rejected joins as wide.
constexpr double NearChinese = 150;
// The rejection share at most of such a join.
constexpr double ChineseShare = 0.3;
// A one-piece join nearer than this to a letter outside the classes, and
// no wider than this in text heights, reads as that letter.
constexpr double NearLetter = 120;
constexpr double NarrowLetter = 0.85;
// What reading a letter of the classes costs when it lies inside such a
// join: the right leg of 元 or 见 passes for B beside a left part that
// passes for 开.
constexpr double LetterInChinese = 0.4;
// A fragment no longer than this on either side, in text heights, may be
// left out as noise, at this cost: no character is that small, and one
// read alone costs more than its width's share of a character.
constexpr double FragmentSide = 0.12;
constexpr double FragmentSkip = 0.1;
// How far below the rejection level a letter of the classes read from
// pieces with a gap between them reads when it is one, broken: two digits
// or a digit and a letter passing for B, R or M read less surely.
constexpr double SureBrokenLetter = 7;
// A bar at a character's end is a hyphen it swallowed when at least this
// long, in text heights; where the bar is cut from the character through
// ink, longer than the end of its own stroke that the cut leaves (开's
// beyond its upright): the faces' hyphens are 0.23 of the text high at
// the least.
constexpr double ShortestBar = 0.15;
constexpr double LongestStub = 0.2;
// A bar whose columns overlap the rest of its join by this share of its
// length or more lies within the character.
constexpr double InsideShare = 0.25;
// What reading a join of pieces at different rows as a bar costs: more
// than a sure bar gains over its pieces read apart.
constexpr double SteppedBar = 0.3;
// A bar that shares this share of its columns with a neighbouring atom
// lies within that character, and reading it as - or 一 costs this.
constexpr double WithinShare = 0.5;
constexpr double BarWithin = 0.3;
// A hyphen whose middle lies this far above the hyphens' rows, in body
// heights, costs this: the faces' hyphens sit at most 0.05 above them.
constexpr double HighHyphenMargin = 0.08;
constexpr double HighHyphen = 0.3;
// No Chinese character is wider than this, in text heights: the tuning
// faces' are 0.87 to 1.05 wide. A stroke of its own ends within it.
constexpr double WidestChinese = 1.1;

// Whether the columns' ink follows one line: no column without ink for
// longer than a stroke's break, and no step between neighbouring columns'
// middles.
bool OneBar(const std::vector<double>& middles, double height) {
  const double step = std::max(2.0, 0.06 * height), longest_gap = std::max(2.0, 0.1 * height);
  double last = -1;
  int gap = 0;
  for (const double middle : middles) {
    if (middle < 0) {
      if (++gap > longest_gap) return false;
      continue;
    }
    if (last >= 0 && std::fabs(middle - last) > step) return false;
    last = middle;
    gap = 0;
  }
  return true;
}

bool IsHyphen(int class_index) { return class_index == ClassOfText("-"); }

bool IsOne(int class_index) { return class_index == ClassOfText("一"); }

const FieldShape& ShapeOf(const LineContext& line, int class_index) {
  return line.values->shapes[static_cast<std::size_t>(class_index)];
}

const FieldShape& HyphenShape(const LineContext& line) { return ShapeOf(line, ClassOfText("-")); }

const FieldShape& OneShape(const LineContext& line) { return ShapeOf(line, ClassOfText("一")); }

// Where - or 一 sits on the line: a hyphen at the middle of the capitals
// and digits, 一 at the middle of the Chinese characters.
bool AtBarHeight(const InkBox& box, const LineContext& line) {
  return line.body_bottom > line.body_top &&
         (line.PlaceCost(box, HyphenShape(line)) == 0 || line.PlaceCost(box, OneShape(line)) == 0);
}

// Only a hyphen sits there, no 一: lower than a Chinese character's middle
// stroke. Where the field data places the bars alike, nowhere is.
bool AtHyphenHeightOnly(const InkBox& box, const LineContext& line) {
  return line.body_bottom > line.body_top && line.PlaceCost(box, HyphenShape(line)) == 0 &&
         line.PlaceCost(box, OneShape(line)) > 0;
}

// The shape cost of a join that is none of the classes, by what it is
// nearest to: a digit or a letter is narrower than the text is high, so
// two of them side by side are two; noise is most often a cut gone wrong.
double UnknownShapeCost(const Recognition& recognition, double w, double h, bool bar, bool below_body) {
  // A dot near the strokes is more likely a speck or a broken stroke's
  // end than a character of its own.
  if (std::max(w, h) < 0.15) return 0.25;
  if (bar) return Outside(w, 0.1, 1.2);
  if (below_body) return Outside(w, 0.04, 0.68);
  switch (BackgroundOf(recognition)) {
    case Background::Noise:
      return 0.4 + Outside(w, 0.04, 1.2);
    case Background::Alphanumeric:
      return Outside(w, 0.04, 0.7);
    case Background::Mark:
      return Outside(w, 0.02, 1.0);
    case Background::Chinese:
      // As wide and tall as the text (the tuning faces' Chinese characters
      // are 0.87 to 1.05 of it wide, 0.93 to 1.05 high): a half of one is
      // narrower, two digits side by side are as wide but lower.
      return Outside(w, 0.7, 1.2) + 2 * Outside(h, 0.88, 1.25);
  }
  return 0;
}

// The shape cost of a join read as `class_index` (-1: none of the classes):
// how far its box lies outside the class's shape on the line.
double ShapeCost(int class_index, const Recognition& recognition, const InkBox& box, const LineContext& line) {
  const double height = line.height;
  const double w = box.width / height, h = box.height / height;
  if (class_index < 0) return UnknownShapeCost(recognition, w, h, BarShaped(box, height), line.BelowBody(box));
  const FieldShape& shape = ShapeOf(line, class_index);
  const double aspect = w / std::max(h, 0.01);
  return Outside(w, shape.width_low, shape.width_high) + Outside(h, shape.height_low, shape.height_high) +
         Outside(aspect, shape.aspect_low, shape.aspect_high) + line.PlaceCost(box, shape);
}

// The verdict's share of not being a class: near 0 for a sure character,
// near 1 for a sure reject, a half without rejection data.
double RejectShare(const Recognition& recognition, float level) {
  if (recognition.verdict == Verdict::Unknown) return 0.5;
  const double q = std::clamp(static_cast<double>(recognition.rejection_score - level), -8.0, 8.0);
  return 1 / (1 + std::exp(-q));
}

// The cost of reading pieces with a gap between them as one character. R,
// M, B, the bars and the digits are each one stroke, broken by at most a
// hairline gap; a Chinese character's parts stand close.
double GapCost(int class_index, const Candidate& candidate, const LineContext& line, float level) {
  const double height = line.height;
  const double gap = candidate.widest_gap / height;
  // A letter read surely whole may have lost a thin stroke (a light M's
  // diagonal, blurred away).
  const bool sure_letter = IsLatin(class_index) && !IsBarClass(class_index) &&
                           candidate.recognition.verdict == Verdict::Accepted &&
                           candidate.recognition.rejection_score < level - SureBrokenLetter;
  const bool one_stroke =
      !sure_letter && (class_index >= 0 ? IsLatin(class_index)
                                        : BackgroundOf(candidate.recognition) == Background::Alphanumeric ||
                                              line.BelowBody(candidate.box));
  // A thin digit's loop (0, 8) broken at its top and bottom falls into
  // halves that alone read as no digit: the gap is its inside.
  const bool broken_digit = class_index < 0 && candidate.box.width <= 0.7 * height &&
                            candidate.widest_gap <= 0.6 * candidate.box.width &&
                            !line.AloneIs(candidate.first, Background::Alphanumeric) &&
                            !line.AloneIs(candidate.last, Background::Alphanumeric);
  if (one_stroke && !broken_digit) return candidate.widest_gap > std::max(2.0, 0.05 * height) ? 1.0 : 0.0;
  return 4 * std::max(0.0, gap - 0.2);
}

// Pieces are joined into a character for what it then reads as; joined
// into none of the classes, they are more likely several characters
// (digits, a colon and a digit) unless together they fill the Chinese
// characters' body as one of them does.
double UnknownJoinCost(int class_index, const Candidate& candidate, const LineContext& line) {
  if (class_index >= 0 || candidate.pieces < 2) return 0;
  const InkBox& box = candidate.box;
  const bool fills_body = std::fabs(box.top - line.TopAt(box)) <= 0.1 * line.height &&
                          std::fabs(box.bottom() - line.BottomAt(box)) <= 0.12 * line.height &&
                          box.width >= 0.7 * line.height;
  // Two pieces that read alone as digits or letters are two of them, even
  // where the face's digits are as tall as its Chinese characters.
  const bool both_alphanumeric =
      line.AloneIs(candidate.first, Background::Alphanumeric) && line.AloneIs(candidate.last, Background::Alphanumeric);
  const FieldCosts& costs = line.values->costs;
  return (fills_body ? 0 : costs.unknown_piece * (candidate.pieces - 1)) +
         (both_alphanumeric ? costs.alphanumeric_pair : 0);
}

// Whether the atom at `end` of the join lies largely within the columns
// of its other atoms: a piece of a stroke broken off inside the character
// (存's, 本's), where a hyphen beside it stands outside.
bool WithinTheRest(const Candidate& candidate, int end, const LineContext& line) {
  const auto& atoms = line.atoms->atoms;
  InkBox rest;
  for (int k = candidate.first; k <= candidate.last; ++k)
    if (k != end) rest = Union(rest, atoms[static_cast<std::size_t>(k)].box);
  const InkBox& bar = atoms[static_cast<std::size_t>(end)].box;
  const int overlap = std::min(bar.right(), rest.right()) - std::max(bar.left, rest.left) + 1;
  return overlap >= InsideShare * bar.width;
}

// A character with a bar of its own at its end, where a hyphen would sit,
// has most likely swallowed the hyphen beside it (号 -, B-). A bar cut
// from a Chinese character through ink is left alone at the height of its
// middle strokes: that is as often its own stroke (卡's); lower down, where
// only a hyphen sits, it is the hyphen touching it.
double SwallowedBarCost(int class_index, const Candidate& candidate, const LineContext& line) {
  if (candidate.first == candidate.last || IsBarClass(class_index) || line.body_bottom <= line.body_top) return 0;
  const auto& atoms = line.atoms->atoms;
  // R, M and B have no bar of their own there, cut from them or not; nor
  // has a character that the bar makes wider than any of the line's.
  const bool too_wide = candidate.box.width > WidestChinese * line.height;
  const auto touching = [&](int end) {
    return atoms[static_cast<std::size_t>(end == candidate.first ? end + 1 : end)].cut_through_ink;
  };
  const auto apart = [&](int end) {
    return IsLatin(class_index) || too_wide || !touching(end) ||
           AtHyphenHeightOnly(atoms[static_cast<std::size_t>(end)].box, line);
  };
  for (const int end : {candidate.first, candidate.last}) {
    const InkBox& atom = atoms[static_cast<std::size_t>(end)].box;
    const double shortest = touching(end) ? LongestStub : ShortestBar;
    // A bar standing apart beside a character it would make too wide is a
    // hyphen anywhere along the middle of the text, however high the face
    // sets it.
    const bool placed =
        line.PlaceCost(atom, HyphenShape(line)) == 0 || (too_wide && !touching(end) && AtBarHeight(atom, line));
    if (BarShaped(atom, line.height) && atom.width >= shortest * line.height && placed && apart(end) &&
        !WithinTheRest(candidate, end, line))
      return line.values->costs.swallowed_bar;
  }
  return 0;
}

// Whether `bar` and `other` beside it at its height may be the halves of
// one broken 一: together no longer than a 一 of the line. A hyphen and
// the 一 after it (-一) are longer.
bool HalvesOfOne(const InkBox& bar, const InkBox& other, const LineContext& line) {
  const int gap = std::max(other.left - bar.right() - 1, bar.left - other.right() - 1);
  const double rise = std::fabs((other.top + other.height / 2.0) - (bar.top + bar.height / 2.0));
  return BarShaped(other, line.height) && gap <= 0.2 * line.height && rise <= 0.06 * line.height &&
         Union(bar, other).width <= OneShape(line).width_high * line.height;
}

// A hyphen with another bar right beside it at its height is more likely
// half of a broken 一: hyphens do not come in pairs.
double BrokenBarCost(int class_index, const Candidate& candidate, const LineContext& line) {
  if (!IsHyphen(class_index)) return 0;
  const auto& atoms = line.atoms->atoms;
  for (const int k : {candidate.first - 1, candidate.last + 1})
    if (k >= 0 && k < static_cast<int>(atoms.size()) &&
        HalvesOfOne(candidate.box, atoms[static_cast<std::size_t>(k)].box, line))
      return line.values->costs.broken_bar;
  return 0;
}

// A join read as - or 一 whose end pieces lie at different rows is a bar
// with a piece of its neighbour beside it: the tip of 号's hook before a
// hyphen passes for the start of a 一. A 一 broken across keeps its row.
double SteppedBarCost(int class_index, int bar, const Candidate& candidate, const LineContext& line) {
  if (!IsBarClass(class_index) || bar != NoBar || candidate.first == candidate.last) return 0;
  const auto& atoms = line.atoms->atoms;
  const InkBox& first = atoms[static_cast<std::size_t>(candidate.first)].box;
  const InkBox& last = atoms[static_cast<std::size_t>(candidate.last)].box;
  const double rise = std::fabs((first.top + first.height / 2.0) - (last.top + last.height / 2.0));
  return rise > std::max(2.0, 0.06 * line.height) ? SteppedBar : 0;
}

// The columns that two boxes share.
int SharedColumns(const InkBox& a, const InkBox& b) {
  return std::max(0, std::min(a.right(), b.right()) - std::max(a.left, b.left) + 1);
}

// A bar read as - or 一 that lies largely within the columns of the atom
// before or after it is a piece of that character's stroke broken off
// (本's): - and 一 stand beside their neighbours.
double BarWithinCost(int class_index, const Candidate& candidate, const LineContext& line) {
  if (!IsBarClass(class_index)) return 0;
  const auto& atoms = line.atoms->atoms;
  for (const int k : {candidate.first - 1, candidate.last + 1})
    if (k >= 0 && k < static_cast<int>(atoms.size()) &&
        SharedColumns(candidate.box, atoms[static_cast<std::size_t>(k)].box) >= WithinShare * candidate.box.width)
      return BarWithin;
  return 0;
}

// A hyphen well above the rows where hyphens sit is a piece of a
// character's upper stroke (行's, 元's): every face sets its hyphen about
// the middle of the text or lower.
double HighHyphenCost(int class_index, const Candidate& candidate, const LineContext& line) {
  if (!IsHyphen(class_index) || line.body_bottom <= line.body_top) return 0;
  const InkBox& box = candidate.box;
  const double middle = (box.top + box.height / 2.0 - line.TopAt(box)) / (line.body_bottom - line.body_top);
  return middle < HyphenShape(line).middle_low - HighHyphenMargin ? HighHyphen : 0;
}

// A colon joined to its neighbour passes for it too easily (号:, :0).
double SwallowedDotsCost(const Candidate& candidate, const LineContext& line) {
  if (candidate.first == candidate.last) return 0;
  const auto& atoms = line.atoms->atoms;
  const bool at_end =
      atoms[static_cast<std::size_t>(candidate.first)].dots || atoms[static_cast<std::size_t>(candidate.last)].dots;
  return at_end ? line.values->costs.swallowed_dots : 0;
}

// Two pieces that each read alone as a digit are two digits, whatever
// their join passes for (13 for B): digits beside each other come out one
// by one.
double DigitPairCost(const Candidate& candidate, const LineContext& line) {
  if (candidate.pieces < 2 || line.digit_alone.empty()) return 0;
  const bool both = line.digit_alone[static_cast<std::size_t>(candidate.first)] &&
                    line.digit_alone[static_cast<std::size_t>(candidate.last)];
  return both ? DigitPair : 0;
}

// A join that none of the classes takes, of a piece that reads alone as a
// digit and more ink beside it, is that digit and another character (a
// narrow 1, which alone reads as nothing near a digit), unless together
// they read as a whole Chinese character outside the classes. The same
// cost as for two pieces that each read as a digit or letter.
double DigitAndMoreCost(int class_index, const Candidate& candidate, const LineContext& line) {
  if (class_index >= 0 || candidate.pieces < 2 || line.digit_alone.empty() || NearAChinese(candidate, line)) return 0;
  const bool digit_end = line.digit_alone[static_cast<std::size_t>(candidate.first)] ||
                         line.digit_alone[static_cast<std::size_t>(candidate.last)];
  return digit_end ? line.values->costs.alphanumeric_pair : 0;
}

// A letter read from part of a join that reads as a Chinese character
// outside the classes is more likely a piece of it.
double LetterInChineseCost(int class_index, const Candidate& candidate, const LineContext& line) {
  if (!IsLatin(class_index) || IsBarClass(class_index)) return 0;
  for (const auto& [first, last] : line.chinese_joins)
    if (first <= candidate.first && candidate.last <= last && last - first > candidate.last - candidate.first)
      return LetterInChinese;
  return 0;
}

// Whether a join the recognizer rejects reads as a whole letter outside
// the classes: one piece of ink, as narrow as a letter and below the top
// of the Chinese characters, near one. Its stem cut off (K's, D's) reads
// alone as nothing whole. Two of the classes' letters touching (MB) are
// wider.
bool NearALetter(const Candidate& candidate, const LineContext& line) {
  const char32_t c = candidate.recognition.nearest_background;
  const bool letter = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
  return letter && candidate.pieces == 1 && candidate.box.width <= NarrowLetter * line.height &&
         line.BelowBody(candidate.box) && candidate.recognition.background_distance < NearLetter;
}

}  // namespace

bool NearAChinese(const Candidate& candidate, const LineContext& line) {
  const Recognition& r = candidate.recognition;
  if (!candidate.fitted || r.verdict != Verdict::Rejected || BackgroundOf(r) != Background::Chinese) return false;
  const double w = candidate.box.width / line.height, h = candidate.box.height / line.height;
  return w >= 0.7 && w <= 1.2 && h >= 0.85 && r.background_distance < NearChinese;
}

double SkipCost(const Candidate& candidate, const LineContext& line) {
  const InkBox& box = candidate.box;
  if (candidate.first != candidate.last || std::max(box.width, box.height) > FragmentSide * line.height)
    return std::numeric_limits<double>::infinity();
  return FragmentSkip;
}

bool Joinable(const Atoms& atoms, Candidate& candidate, double height) {
  candidate.box = {};
  candidate.widest_gap = 0;
  int right = -1;
  for (int k = candidate.first; k <= candidate.last; ++k) {
    const InkBox& atom = atoms.atoms[static_cast<std::size_t>(k)].box;
    if (k > candidate.first) {
      // Touching digits are each a character of their own, never merged.
      if (atoms.atoms[static_cast<std::size_t>(k)].digit_cut) return false;
      const int gap = atom.left - right - 1;
      if (gap > MaxInnerGap * height) return false;
      candidate.widest_gap = std::max(candidate.widest_gap, gap);
      if (!atoms.atoms[static_cast<std::size_t>(k)].cut_through_ink) ++candidate.pieces;
    }
    right = std::max(right, atom.right());
    candidate.box = Union(candidate.box, atom);
  }
  return candidate.box.width <= MaxJoinWidth * height || candidate.first == candidate.last;
}

PackedBitmap BitmapOf(const Atoms& atoms, Candidate& candidate, double height) {
  const InkBox& box = candidate.box;
  input::Pix pix(pixCreate(box.width, box.height, 1));
  candidate.pixels = 0;
  std::vector<double> middles(static_cast<std::size_t>(box.width), -1);
  // The bits are set in the image's words directly: a call a pixel took a
  // twentieth of the reading's time.
  l_uint32* data = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  for (int x = box.left; x <= box.right(); ++x) {
    int count = 0, sum = 0;
    for (int y = box.top; y <= box.bottom(); ++y) {
      const int label = atoms.at(x, y);
      if (label >= candidate.first && label <= candidate.last) {
        SET_DATA_BIT(data + static_cast<std::ptrdiff_t>(y - box.top) * wpl, x - box.left);
        ++count, sum += y;
      }
    }
    candidate.pixels += count;
    if (count > 0) middles[static_cast<std::size_t>(x - box.left)] = static_cast<double>(sum) / count;
  }
  candidate.one_bar = OneBar(middles, height);
  CharacterBitmap bitmap;
  bitmap.image_width = box.width;
  bitmap.image_height = box.height;
  candidate.fitted = !input::FitInk(pix.get(), bitmap).has_value();
  candidate.scale = bitmap.scale();
  return bitmap.bits;
}

bool IsLatin(int class_index) {
  return class_index >= 0 &&
         static_cast<unsigned char>(ClassTextTable[static_cast<std::size_t>(class_index)][0]) < 0x80;
}

bool IsBarClass(int class_index) { return IsHyphen(class_index) || IsOne(class_index); }

bool BarShaped(const InkBox& box, double height) { return box.height <= 0.3 * height && box.width >= 2 * box.height; }

Background BackgroundOf(const Recognition& recognition) {
  const char32_t c = recognition.nearest_background;
  if (c == 0) return Background::Noise;
  if ((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return Background::Alphanumeric;
  if (c >= 0x4E00 && c <= 0x9FFF) return Background::Chinese;
  return Background::Mark;
}

int ReadClass(const Recognition& recognition) {
  return recognition.verdict == Verdict::Rejected ? -1 : recognition.classes[0];
}

int BarByContext(const Candidate& candidate, const LineContext& line) {
  const Recognition& r = candidate.recognition;
  const bool bar_ranked = IsBarClass(r.classes[0]) || IsBarClass(r.classes[1]);
  if (!BarShaped(candidate.box, line.height) || !candidate.one_bar || !(bar_ranked || r.verdict == Verdict::Rejected))
    return NoBar;
  const double centre = candidate.box.top + candidate.box.height / 2.0 - line.Shift(candidate.box);
  if (line.body_bottom > line.body_top && centre > line.body_bottom - 0.05 * (line.body_bottom - line.body_top))
    return RulePiece;
  // Thinner than any stroke of the text, away from where the bars sit:
  // what is left of a removed rule. A light hyphen may be as thin.
  if (candidate.box.height < 0.03 * line.height && !AtBarHeight(candidate.box, line)) return RulePiece;
  // Atoms that together are longer than any 一 are two bars touching: a
  // hyphen and the 一 after it (-一).
  if (candidate.first < candidate.last && candidate.box.width > OneShape(line).width_high * line.height) return NoBar;
  return candidate.box.width >= line.values->costs.long_bar * line.height ? ClassOfText("一") : ClassOfText("-");
}

double JoinCost(const Candidate& candidate, const LineContext& line, float level) {
  const double height = line.height;
  if (!candidate.fitted) return 1e9;
  const FieldCosts& costs = line.values->costs;
  const double width = std::max(0.3, candidate.box.width / height);
  const int bar = BarByContext(candidate, line);
  const int read = bar >= 0 ? bar : ReadClass(candidate.recognition);
  // A bar the line shows to be one counts as read, and a join that reads
  // as a whole digit partly so, since its pieces alone read as no digit
  // (a 3 broken in two).
  double share = RejectShare(candidate.recognition, level);
  if (bar >= 0) share = std::min<double>(costs.bar_share, share);
  if (bar < 0 && read < 0 && (NearADigit(candidate.recognition) || NearALetter(candidate, line)))
    share = std::min(DigitShare, share);
  if (bar < 0 && read < 0 && NearAChinese(candidate, line)) share = std::min(ChineseShare, share);
  return width * share + costs.per_character + SwallowedBarCost(read, candidate, line) +
         SwallowedDotsCost(candidate, line) + BrokenBarCost(read, candidate, line) +
         costs.shape_weight * ShapeCost(read, candidate.recognition, candidate.box, line) +
         GapCost(read, candidate, line, level) + UnknownJoinCost(read, candidate, line) +
         DigitPairCost(candidate, line) + DigitAndMoreCost(read, candidate, line) +
         LetterInChineseCost(read, candidate, line) + SteppedBarCost(read, bar, candidate, line) +
         BarWithinCost(read, candidate, line) + HighHyphenCost(read, candidate, line);
}

LineContext GeometryOf(const std::vector<Piece>& pieces, double height, const FieldValues& values) {
  int tallest = 0;
  for (const Piece& piece : pieces)
    if (!Upright(piece.box)) tallest = std::max(tallest, piece.box.height);
  std::vector<const InkBox*> tall;
  for (const Piece& piece : pieces)
    if (!Upright(piece.box) && 10 * piece.box.height >= 9 * tallest) tall.push_back(&piece.box);
  LineContext geometry{height, 0, 0, 0, 0, nullptr, {}, &values, {}, {}};
  if (tall.empty()) return geometry;
  // Too short a run of characters says nothing of the skew.
  const LineBody body = FitLineBody(tall, 0.5 * height, MaxSlope);
  geometry.origin = body.origin, geometry.slope = body.slope;
  geometry.body_top = body.top, geometry.body_bottom = body.bottom;
  return geometry;
}

}  // namespace zuraru::field
