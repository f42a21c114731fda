#include "field/segmenter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>

#include "input/fit.hpp"
#include "input/leptonica.hpp"
#include "zuraru/image.hpp"

namespace zuraru::field {
namespace {

// A join spans at most this many atoms: a character falls into at most a
// few pieces (帐's 巾 and 长, a broken stroke), so longer joins only cost time.
constexpr int MaxJoin = 6;
// The widest join, in text heights: a Chinese character with room to spare.
constexpr double MaxJoinWidth = 1.4;
// Atoms further apart than this, in text heights, are never one character.
constexpr double MaxInnerGap = 0.35;
// The steepest skew measured along a line: tan(5 degrees).
constexpr double MaxSlope = 0.0875;

InkBox Union(const InkBox& a, const InkBox& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
  const int right = std::max(a.right(), b.right()), bottom = std::max(a.bottom(), b.bottom());
  return {left, top, right - left + 1, bottom - top + 1};
}

// Pieces: the line's components, those above one another joined (号's 口
// over its 丂, the dots of a colon, a broken stroke's ends).
struct Piece {
  InkBox box;
  std::vector<int> parts;
  int pixels = 0;
};

// Pieces above one another, near enough to be one character, or two small
// dots alike (a colon's) up to 0.6 text heights apart.
bool Stacked(const InkBox& a, const InkBox& b, double height) {
  const int overlap = std::min(a.right(), b.right()) - std::max(a.left, b.left) + 1;
  if (overlap <= 0 || 2 * overlap < std::min(a.width, b.width)) return false;
  const int gap = std::max({0, b.top - a.bottom() - 1, a.top - b.bottom() - 1});
  const int taller = std::max(a.height, b.height), lower = std::min(a.height, b.height);
  const bool dots = taller <= 2 * lower && std::max({a.width, a.height, b.width, b.height}) <= 0.2 * height &&
                    std::min({a.width, a.height, b.width, b.height}) >= 0.05 * height;
  if (dots) return gap <= 0.6 * height;
  // Parts of one character stand close (号's 口 over its 丂, 点's dots
  // under 占, a broken stroke's ends); a speck over a digit stands apart.
  return gap <= taller / 2.0 && (height <= 0 || gap <= std::max(2.0, 0.15 * height));
}

std::vector<Piece> PiecesOf(const Components& components, const std::vector<int>& parts, double height) {
  std::vector<int> group(parts.size());
  std::iota(group.begin(), group.end(), 0);
  const auto root = [&](int i) {
    while (group[static_cast<std::size_t>(i)] != i) i = group[static_cast<std::size_t>(i)];
    return i;
  };
  for (std::size_t i = 0; i < parts.size(); ++i)
    for (std::size_t j = i + 1; j < parts.size(); ++j)
      if (Stacked(components.parts[static_cast<std::size_t>(parts[i])].box,
                  components.parts[static_cast<std::size_t>(parts[j])].box, height))
        group[static_cast<std::size_t>(root(static_cast<int>(j)))] = root(static_cast<int>(i));
  std::vector<Piece> pieces;
  std::vector<int> index_of(parts.size(), -1);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const int r = root(static_cast<int>(i));
    if (index_of[static_cast<std::size_t>(r)] < 0) {
      index_of[static_cast<std::size_t>(r)] = static_cast<int>(pieces.size());
      pieces.emplace_back();
    }
    Piece& piece = pieces[static_cast<std::size_t>(index_of[static_cast<std::size_t>(r)])];
    const Component& part = components.parts[static_cast<std::size_t>(parts[i])];
    piece.box = Union(piece.box, part.box);
    piece.parts.push_back(parts[i]);
    piece.pixels += part.pixels;
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    return a.box.left != b.box.left ? a.box.left < b.box.left : a.box.top < b.box.top;
  });
  return pieces;
}

// A thin upright stroke, much taller than wide: a frame's side, or a mark.
bool Upright(const InkBox& box) { return box.height > 5 * box.width; }

// A speck: small, and far from every other piece.
bool IsSpeck(const Piece& piece, const std::vector<Piece>& pieces, double height) {
  const int side = std::max(piece.box.width, piece.box.height);
  if (side > 0.12 * height) return false;
  // A dot smaller than any stroke is dust unless it touches one.
  const double reach = side <= 0.05 * height ? std::max(1.0, 0.03 * height) : 0.25 * height;
  for (const Piece& other : pieces) {
    if (&other == &piece) continue;
    const double dx = std::max({0, other.box.left - piece.box.right(), piece.box.left - other.box.right()});
    const double dy = std::max({0, other.box.top - piece.box.bottom(), piece.box.top - other.box.bottom()});
    if (dx <= reach && dy <= reach) return false;
  }
  return true;
}

// Columns inside a wide piece where two characters may touch: valleys of
// its column profile, away from its ends. A flat piece (a bar, two bars
// touching) has none: its profile is level. A piece too wide for one
// character is cut at deeper valleys too, where bold strokes overlap.
std::vector<int> CutColumns(const Plane& plane, const Components& components, const Piece& piece, double height) {
  std::vector<int> cuts;
  if (piece.box.width < 0.6 * height || piece.box.height < 0.35 * height) return cuts;
  std::vector<int> profile(static_cast<std::size_t>(piece.box.width), 0);
  for (const int part : piece.parts) {
    const InkBox& box = components.parts[static_cast<std::size_t>(part)].box;
    for (int y = box.top; y <= box.bottom(); ++y)
      for (int x = box.left; x <= box.right(); ++x)
        if (components.labels[static_cast<std::size_t>(y) * plane.width + x] == part)
          ++profile[static_cast<std::size_t>(x - piece.box.left)];
  }
  const int width = piece.box.width;
  const int margin = std::max(2, static_cast<int>(0.15 * height));
  const int window = std::max(2, static_cast<int>(0.12 * height));
  const int depth = std::max(2, static_cast<int>(0.08 * height));
  const int reach = std::max(window, static_cast<int>(0.45 * height));
  const int low = std::max(1, static_cast<int>((width > 1.15 * height ? 0.5 : 0.25) * height));
  const auto at = [&](int x) { return profile[static_cast<std::size_t>(x)]; };
  for (int x = margin; x < width - margin; ++x) {
    const int v = at(x);
    if (v > low) continue;
    bool lowest = true;
    for (int k = std::max(0, x - window); k <= std::min(width - 1, x + window) && lowest; ++k)
      lowest = at(k) > v || (at(k) == v && k >= x);
    // The valley's sides, as far as a character's half: a bridge of
    // touching strokes may be long and level.
    int left_peak = v, right_peak = v;
    for (int k = std::max(0, x - reach); k < x; ++k) left_peak = std::max(left_peak, at(k));
    for (int k = x + 1; k <= std::min(width - 1, x + reach); ++k) right_peak = std::max(right_peak, at(k));
    // Or the end of a bar that touches a character: level on one side.
    // 一 is long; a hyphen shorter, but thin.
    const int run = std::max(2, static_cast<int>((v <= 0.15 * height ? 0.15 : 0.45) * height));
    const auto level = [&](int from, int to) {
      if (from < 0 || to >= width) return false;
      for (int k = from; k <= to; ++k)
        if (at(k) > v + 1) return false;
      return true;
    };
    const bool bar_end =
        (level(x - run, x) && right_peak >= v + depth) || (level(x, x + run) && left_peak >= v + depth);
    if (!lowest || ((left_peak < v + depth || right_peak < v + depth) && !bar_end)) continue;
    if (cuts.empty() || x + piece.box.left - cuts.back() > window) cuts.push_back(x + piece.box.left);
  }
  return cuts;
}

struct Atom {
  InkBox box;
  bool cut_through_ink = false;  // its left edge is a cut through a piece
  bool dots = false;             // a piece of small dots above one another: a colon, most likely
};

bool Dots(const Components& components, const Piece& piece, double height) {
  if (piece.parts.size() < 2 || piece.box.width > 0.25 * height || piece.box.height < 0.25 * height) return false;
  for (const int part : piece.parts) {
    const InkBox& box = components.parts[static_cast<std::size_t>(part)].box;
    if (std::max(box.width, box.height) > 0.2 * height) return false;
  }
  return true;
}

// The line's atoms in reading order, and each pixel's atom (-1 for none)
// within the line's box.
struct Atoms {
  InkBox area;
  std::vector<int> labels;
  std::vector<Atom> atoms;

  int at(int x, int y) const { return labels[static_cast<std::size_t>(y - area.top) * area.width + (x - area.left)]; }
};

Atoms AtomsOf(const Plane& plane, const Components& components, const std::vector<Piece>& pieces, double height) {
  Atoms result;
  for (const Piece& piece : pieces) result.area = Union(result.area, piece.box);
  result.labels.assign(static_cast<std::size_t>(result.area.width) * result.area.height, -1);
  struct Pending {
    int piece, from, to;  // columns [from, to)
    bool cut;
  };
  std::vector<Pending> pending;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const Piece& piece = pieces[p];
    int from = piece.box.left;
    for (const int cut : CutColumns(plane, components, piece, height)) {
      pending.push_back({static_cast<int>(p), from, cut, from != piece.box.left});
      from = cut;
    }
    pending.push_back({static_cast<int>(p), from, piece.box.right() + 1, from != piece.box.left});
  }
  // Each atom's box from its pixels.
  std::vector<InkBox> boxes(pending.size());
  std::vector<int> first_of_piece(pieces.size(), 0);
  for (std::size_t k = pending.size(); k-- > 0;)
    first_of_piece[static_cast<std::size_t>(pending[k].piece)] = static_cast<int>(k);
  for (std::size_t p = 0; p < pieces.size(); ++p)
    for (const int part : pieces[p].parts) {
      const InkBox& box = components.parts[static_cast<std::size_t>(part)].box;
      for (int y = box.top; y <= box.bottom(); ++y)
        for (int x = box.left; x <= box.right(); ++x) {
          if (components.labels[static_cast<std::size_t>(y) * plane.width + x] != part) continue;
          int k = first_of_piece[p];
          while (pending[static_cast<std::size_t>(k)].to <= x) ++k;
          result.labels[static_cast<std::size_t>(y - result.area.top) * result.area.width + (x - result.area.left)] = k;
          boxes[static_cast<std::size_t>(k)] = Union(boxes[static_cast<std::size_t>(k)], {x, y, 1, 1});
        }
    }
  // Reading order by the left edge; empty atoms go.
  std::vector<int> order;
  for (std::size_t k = 0; k < pending.size(); ++k)
    if (!boxes[k].empty()) order.push_back(static_cast<int>(k));
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return boxes[static_cast<std::size_t>(a)].left < boxes[static_cast<std::size_t>(b)].left;
  });
  std::vector<int> renumber(pending.size(), -1);
  for (std::size_t i = 0; i < order.size(); ++i) {
    renumber[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
    const Pending& atom = pending[static_cast<std::size_t>(order[i])];
    result.atoms.push_back({boxes[static_cast<std::size_t>(order[i])], atom.cut,
                            Dots(components, pieces[static_cast<std::size_t>(atom.piece)], height)});
  }
  for (int& label : result.labels)
    if (label >= 0) label = renumber[static_cast<std::size_t>(label)];
  return result;
}

// A join of atoms first..last, recognised.
struct Candidate {
  int first = 0, last = 0;
  InkBox box;
  double scale = 1;  // bitmap pixels per image pixel
  bool fitted = false;
  int widest_gap = 0;   // the widest empty run of columns between its atoms
  int pieces = 1;       // how many pieces of ink its atoms come from
  int pixels = 0;       // of ink
  bool one_bar = true;  // its ink runs along without a step or a gap: not two bars side by side (-一)
  Recognition recognition;
};

bool Joinable(const Atoms& atoms, Candidate& candidate, double height) {
  candidate.box = {};
  candidate.widest_gap = 0;
  int right = -1;
  for (int k = candidate.first; k <= candidate.last; ++k) {
    const InkBox& atom = atoms.atoms[static_cast<std::size_t>(k)].box;
    if (k > candidate.first) {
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

// The join's bitmap, as the image reader fits a character; fills in the
// candidate's scale, whether it fitted, its ink and whether it is one bar.
PackedBitmap BitmapOf(const Atoms& atoms, Candidate& candidate, double height) {
  const InkBox& box = candidate.box;
  input::Pix pix(pixCreate(box.width, box.height, 1));
  candidate.pixels = 0;
  std::vector<double> middles(static_cast<std::size_t>(box.width), -1);
  for (int x = box.left; x <= box.right(); ++x) {
    int count = 0, sum = 0;
    for (int y = box.top; y <= box.bottom(); ++y) {
      const int label = atoms.at(x, y);
      if (label >= candidate.first && label <= candidate.last) {
        pixSetPixel(pix.get(), x - box.left, y - box.top, 1);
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
bool IsHyphen(int class_index) { return class_index == ClassOfText("-"); }
bool IsOne(int class_index) { return class_index == ClassOfText("一"); }
bool IsBarClass(int class_index) { return IsHyphen(class_index) || IsOne(class_index); }

// How far a side lies outside [low, high], in text heights.
double Outside(double value, double low, double high) {
  return value < low ? low - value : value > high ? value - high : 0;
}

bool BarShaped(const InkBox& box, double height) { return box.height <= 0.3 * height && box.width >= 2 * box.height; }

// The shape cost of a join read as `class_index` (-1: none of the classes).
// The ranges hold the true boxes of the tuning faces' field lines (in text
// heights: Chinese characters 0.87 to 1.05 wide, digits 0.33 to 0.58, the
// hyphen 0.23 to 0.43, 一 0.95 to 1.02; R and B 0.71 to 0.94 as wide as
// high, M 0.78 to 1.26), widened for the strokes' growth and the error of
// the measured height.
// What a rejected bitmap is nearest to in the rejection data's background
// vocabulary: a digit or letter, a mark, another Chinese character, or
// noise (0: specks, blots, two characters touching).
enum class Background { Noise, Alphanumeric, Mark, Chinese };

Background BackgroundOf(const Recognition& recognition) {
  const char32_t c = recognition.nearest_background;
  if (c == 0) return Background::Noise;
  if ((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) return Background::Alphanumeric;
  if (c >= 0x4E00 && c <= 0x9FFF) return Background::Chinese;
  return Background::Mark;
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

// The line's text height, and the rows its Chinese characters take: a
// top and a bottom edge at column `origin`, both rising by `slope` pixels
// a column (a skew the image's own measure left).
struct LineGeometry {
  double height = 0;
  double body_top = 0, body_bottom = 0;
  double origin = 0, slope = 0;
  const struct Atoms* atoms = nullptr;
  // Per atom: read alone, it is a digit or a letter outside the classes.
  std::vector<bool> alphanumeric;

  double Shift(const InkBox& box) const { return slope * (box.left + box.width / 2.0 - origin); }
  double TopAt(const InkBox& box) const { return body_top + Shift(box); }
  double BottomAt(const InkBox& box) const { return body_bottom + Shift(box); }
  // Digits, letters and most marks stand on the baseline, below the top
  // of the Chinese characters or above their bottom (whichever the face
  // has: its Chinese characters reach further up or down).
  bool BelowBody(const InkBox& box) const { return box.top > TopAt(box) + 0.07 * height; }
  // A tall thin upright stroke reaching well past the Chinese characters
  // above or below is a frame's side: no stroke of the text does.
  bool Beyond(const InkBox& box) const {
    if (body_bottom <= body_top || box.height < 0.8 * height) return false;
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
  double BarPlaceCost(const InkBox& box) const {
    if (body_bottom <= body_top) return 0;
    const double middle = (box.top + box.height / 2.0 - TopAt(box)) / (body_bottom - body_top);
    return Outside(middle, 0.3, 0.78);
  }
};

double ShapeCost(int class_index, const Recognition& recognition, const InkBox& box, const LineGeometry& line) {
  const double height = line.height;
  const double w = box.width / height, h = box.height / height;
  if (class_index < 0) return UnknownShapeCost(recognition, w, h, BarShaped(box, height), line.BelowBody(box));
  if (IsHyphen(class_index)) return Outside(w, 0.15, 0.6) + Outside(h, 0, 0.3) + line.BarPlaceCost(box);
  if (IsOne(class_index)) return Outside(w, 0.7, 1.2) + Outside(h, 0, 0.3) + line.BarPlaceCost(box);
  if (IsLatin(class_index)) {
    const double aspect = w / std::max(h, 0.01);
    return (class_index == ClassOfText("M") ? Outside(aspect, 0.6, 1.4) : Outside(aspect, 0.55, 1.05)) +
           Outside(h, 0.55, 0.95);
  }
  return Outside(w, 0.6, 1.2) + Outside(h, 0.6, 1.2);
}

// The verdict's share of not being a class: near 0 for a sure character,
// near 1 for a sure reject, a half without rejection data.
double RejectShare(const Recognition& recognition, float level) {
  if (recognition.verdict == Verdict::Unknown) return 0.5;
  const double q = std::clamp(static_cast<double>(recognition.rejection_score - level), -8.0, 8.0);
  return 1 / (1 + std::exp(-q));
}

int ReadClass(const Recognition& recognition) {
  return recognition.verdict == Verdict::Rejected ? -1 : recognition.classes[0];
}

// The cost of reading pieces with a gap between them as one character. R,
// M, B, the bars and the digits are each one stroke, broken by at most a
// hairline gap; a Chinese character's parts stand close.
double GapCost(int class_index, const Candidate& candidate, const LineGeometry& line) {
  const double height = line.height;
  const double gap = candidate.widest_gap / height;
  const bool one_stroke = class_index >= 0 ? IsLatin(class_index)
                                           : BackgroundOf(candidate.recognition) == Background::Alphanumeric ||
                                                 line.BelowBody(candidate.box);
  if (one_stroke) return candidate.widest_gap > std::max(2.0, 0.05 * height) ? 1.0 : 0.0;
  return 4 * std::max(0.0, gap - 0.2);
}

// Pieces are joined into a character for what it then reads as; joined
// into none of the classes, they are more likely several characters
// (digits, a colon and a digit) unless together they fill the Chinese
// characters' body as one of them does.
double UnknownJoinCost(int class_index, const Candidate& candidate, const LineGeometry& line) {
  if (class_index >= 0 || candidate.pieces < 2) return 0;
  const InkBox& box = candidate.box;
  const bool fills_body = std::fabs(box.top - line.TopAt(box)) <= 0.1 * line.height &&
                          std::fabs(box.bottom() - line.BottomAt(box)) <= 0.12 * line.height &&
                          box.width >= 0.7 * line.height;
  // Two pieces that read alone as digits or letters are two of them, even
  // where the face's digits are as tall as its Chinese characters.
  const bool both_alphanumeric = line.alphanumeric[static_cast<std::size_t>(candidate.first)] &&
                                 line.alphanumeric[static_cast<std::size_t>(candidate.last)];
  return (fills_body ? 0 : 0.15 * (candidate.pieces - 1)) + (both_alphanumeric ? 0.5 : 0);
}

// What the line shows a flat bar to be, whatever one bitmap says: - or 一
// by its length against the text height (a hyphen is about a third of it,
// 一 nearly all of it), or a rule piece when it lies below the middle of
// the Chinese characters, where neither sits. -1 for a join that is no bar.
constexpr int NoBar = -1, RulePiece = -2;

int BarByContext(const Candidate& candidate, const LineGeometry& line) {
  const Recognition& r = candidate.recognition;
  const bool bar_ranked = IsBarClass(r.classes[0]) || IsBarClass(r.classes[1]);
  if (!BarShaped(candidate.box, line.height) || !candidate.one_bar || !(bar_ranked || r.verdict == Verdict::Rejected))
    return NoBar;
  const double centre = candidate.box.top + candidate.box.height / 2.0 - line.Shift(candidate.box);
  if (line.body_bottom > line.body_top && centre > line.body_bottom - 0.05 * (line.body_bottom - line.body_top))
    return RulePiece;
  // Thinner than any stroke of the text: what is left of a removed rule.
  if (candidate.box.height < 0.03 * line.height) return RulePiece;
  return candidate.box.width >= 0.55 * line.height ? ClassOfText("一") : ClassOfText("-");
}

// A character with a bar of its own at its end, where a hyphen would sit,
// has most likely swallowed the hyphen beside it (号 -, B-). A bar cut
// from a Chinese character through ink is left alone: that is as often
// its own stroke (卡's).
double SwallowedBarCost(int class_index, const Candidate& candidate, const LineGeometry& line) {
  if (candidate.first == candidate.last || IsBarClass(class_index) || line.body_bottom <= line.body_top) return 0;
  const auto& atoms = line.atoms->atoms;
  // R, M and B have no bar of their own there, cut from them or not.
  const auto apart = [&](int end) {
    const int next = end == candidate.first ? end + 1 : end;
    return IsLatin(class_index) || !atoms[static_cast<std::size_t>(next)].cut_through_ink;
  };
  for (const int end : {candidate.first, candidate.last}) {
    const InkBox& atom = atoms[static_cast<std::size_t>(end)].box;
    if (BarShaped(atom, line.height) && atom.width >= 0.15 * line.height && line.BarPlaceCost(atom) == 0 && apart(end))
      return 0.5;
  }
  return 0;
}

// A hyphen with another bar right beside it at its height is more likely
// half of a broken 一: hyphens do not come in pairs.
double BrokenBarCost(int class_index, const Candidate& candidate, const LineGeometry& line) {
  if (!IsHyphen(class_index)) return 0;
  const auto& atoms = line.atoms->atoms;
  const InkBox& box = candidate.box;
  for (const int k : {candidate.first - 1, candidate.last + 1}) {
    if (k < 0 || k >= static_cast<int>(atoms.size())) continue;
    const InkBox& other = atoms[static_cast<std::size_t>(k)].box;
    const int gap = std::max(other.left - box.right() - 1, box.left - other.right() - 1);
    const double rise = std::fabs((other.top + other.height / 2.0) - (box.top + box.height / 2.0));
    if (BarShaped(other, line.height) && gap <= 0.2 * line.height && rise <= 0.06 * line.height) return 0.3;
  }
  return 0;
}

// A colon joined to its neighbour passes for it too easily (号:, :0).
double SwallowedDotsCost(const Candidate& candidate, const LineGeometry& line) {
  if (candidate.first == candidate.last) return 0;
  const auto& atoms = line.atoms->atoms;
  const bool at_end =
      atoms[static_cast<std::size_t>(candidate.first)].dots || atoms[static_cast<std::size_t>(candidate.last)].dots;
  return at_end ? 0.5 : 0;
}

double JoinCost(const Candidate& candidate, const LineGeometry& line, float level) {
  const double height = line.height;
  if (!candidate.fitted) return 1e9;
  constexpr double PerCharacter = 0.06, ShapeWeight = 2.0;
  // A bar the line shows to be one counts as read.
  constexpr double BarShare = 0.1;
  const double width = std::max(0.3, candidate.box.width / height);
  const int bar = BarByContext(candidate, line);
  const int read = bar >= 0 ? bar : ReadClass(candidate.recognition);
  const double share = bar >= 0 ? std::min(BarShare, RejectShare(candidate.recognition, level))
                                : RejectShare(candidate.recognition, level);
  return width * share + PerCharacter + SwallowedBarCost(read, candidate, line) + SwallowedDotsCost(candidate, line) +
         BrokenBarCost(read, candidate, line) +
         ShapeWeight * ShapeCost(read, candidate.recognition, candidate.box, line) + GapCost(read, candidate, line) +
         UnknownJoinCost(read, candidate, line);
}

// The body from the tallest pieces, as the text height is measured: the
// slope through their centres, then the middle top and bottom along it.
LineGeometry GeometryOf(const std::vector<Piece>& pieces, double height) {
  int tallest = 0;
  for (const Piece& piece : pieces)
    if (!Upright(piece.box)) tallest = std::max(tallest, piece.box.height);
  std::vector<const InkBox*> tall;
  for (const Piece& piece : pieces)
    if (!Upright(piece.box) && 10 * piece.box.height >= 9 * tallest) tall.push_back(&piece.box);
  LineGeometry geometry{height, 0, 0, 0, 0, nullptr, {}};
  if (tall.empty()) return geometry;
  double sx = 0, sy = 0;
  for (const InkBox* box : tall) sx += box->left + box->width / 2.0, sy += box->top + box->height / 2.0;
  const double n = static_cast<double>(tall.size());
  geometry.origin = sx / n;
  double sxx = 0, sxy = 0;
  for (const InkBox* box : tall) {
    const double dx = box->left + box->width / 2.0 - geometry.origin;
    sxx += dx * dx, sxy += dx * (box->top + box->height / 2.0 - sy / n);
  }
  // Too short a run of characters says nothing of the skew.
  if (sxx > 0 && std::sqrt(sxx / n) >= 0.5 * height) geometry.slope = std::clamp(sxy / sxx, -MaxSlope, MaxSlope);
  std::vector<double> tops, bottoms;
  for (const InkBox* box : tall) {
    tops.push_back(box->top - geometry.Shift(*box));
    bottoms.push_back(box->bottom() - geometry.Shift(*box));
  }
  std::sort(tops.begin(), tops.end());
  std::sort(bottoms.begin(), bottoms.end());
  geometry.body_top = tops[tops.size() / 2];
  geometry.body_bottom = bottoms[bottoms.size() / 2];
  return geometry;
}

}  // namespace

double LineTextHeight(const Components& components, const std::vector<int>& parts) {
  const std::vector<Piece> pieces = PiecesOf(components, parts, 0);
  int tallest = 0;
  for (const Piece& piece : pieces)
    if (!Upright(piece.box)) tallest = std::max(tallest, piece.box.height);
  std::vector<int> tall;
  for (const Piece& piece : pieces)
    if (!Upright(piece.box) && 10 * piece.box.height >= 9 * tallest) tall.push_back(piece.box.height);
  if (tall.empty()) return 0;
  std::sort(tall.begin(), tall.end());
  return tall[tall.size() / 2];
}

namespace {

FieldLine SegmentAtHeight(const Model& model, const LineInput& input, double height) {
  const Plane& plane = *input.plane;
  const Components& components = *input.components;
  FieldLine line;
  std::vector<Piece> pieces = PiecesOf(components, input.parts, height);
  LineGeometry geometry = GeometryOf(pieces, height);
  line.text_height = height;
  // Specks apart from the strokes go.
  int specks = 0, frames = 0;
  std::vector<Piece> kept;
  for (const Piece& piece : pieces)
    if (IsSpeck(piece, pieces, height))
      ++specks;
    else if ((Upright(piece.box) && (piece.box.height > 1.15 * height || geometry.Beyond(piece.box))) ||
             geometry.Apart(piece.box))
      ++frames;
    else
      kept.push_back(piece);
  if (frames > 0)
    line.warnings.push_back(
        {FieldWarningKind::RuleRemoved, std::to_string(frames) + " piece" + (frames == 1 ? "" : "s") +
                                            " of a rule or a box's frame above or below the text removed"});
  if (specks > 0)
    line.warnings.push_back(
        {FieldWarningKind::SpecksRemoved,
         std::to_string(specks) + (specks == 1 ? " speck" : " specks") + " far from the strokes removed"});
  pieces = std::move(kept);
  if (pieces.empty()) return line;
  const Atoms atoms = AtomsOf(plane, components, pieces, height);
  geometry.atoms = &atoms;
  if (std::getenv("FIELD_DEBUG"))
    for (const auto& a : atoms.atoms)
      std::fprintf(stderr, "atom %d %d %d %d cut %d\n", a.box.left, a.box.top, a.box.width, a.box.height,
                   a.cut_through_ink);
  const int count = static_cast<int>(atoms.atoms.size());

  // Every join that may be a character, recognised in one batch.
  std::vector<Candidate> candidates;
  std::vector<std::vector<int>> ending(static_cast<std::size_t>(count));
  for (int last = 0; last < count; ++last)
    for (int first = last; first >= 0 && last - first < MaxJoin; --first) {
      Candidate candidate{first, last, {}, 1, false, 0, 1, 0, true, {}};
      if (!Joinable(atoms, candidate, height)) break;
      ending[static_cast<std::size_t>(last)].push_back(static_cast<int>(candidates.size()));
      candidates.push_back(candidate);
    }
  std::vector<std::uint8_t> packed(candidates.size() * BitmapBytes);
  std::vector<RecognizeOptions> options(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& candidate = candidates[i];
    const PackedBitmap bits = BitmapOf(atoms, candidate, height);
    std::copy(bits.bytes().begin(), bits.bytes().end(), packed.begin() + static_cast<std::ptrdiff_t>(i * BitmapBytes));
    options[i].text_height = static_cast<float>(height * candidate.scale);
    options[i].rejection_level = input.rejection_level;
  }
  std::vector<Recognition> results(candidates.size());
  RecognizeBatch(model, packed, results, options, 1);
  geometry.alphanumeric.assign(static_cast<std::size_t>(count), false);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& candidate = candidates[i];
    candidate.recognition = results[i];
    if (candidate.first == candidate.last && candidate.fitted)
      geometry.alphanumeric[static_cast<std::size_t>(candidate.first)] =
          candidate.recognition.verdict == Verdict::Rejected &&
          BackgroundOf(candidate.recognition) == Background::Alphanumeric && !BarShaped(candidate.box, height);
  }

  // The cheapest path through the atoms.
  std::vector<double> best(static_cast<std::size_t>(count) + 1, std::numeric_limits<double>::infinity());
  std::vector<int> via(static_cast<std::size_t>(count) + 1, -1);
  best[0] = 0;
  for (int last = 0; last < count; ++last)
    for (const int c : ending[static_cast<std::size_t>(last)]) {
      const Candidate& candidate = candidates[static_cast<std::size_t>(c)];
      const double cost =
          best[static_cast<std::size_t>(candidate.first)] + JoinCost(candidate, geometry, input.rejection_level);
      if (std::getenv("FIELD_DEBUG"))
        std::fprintf(stderr, "cand %d-%d x%d w%d h%d cost %.3f cls %d v%d q%.1f bg %u below %d\n", candidate.first,
                     candidate.last, candidate.box.left, candidate.box.width, candidate.box.height,
                     JoinCost(candidate, geometry, input.rejection_level), candidate.recognition.classes[0],
                     (int)candidate.recognition.verdict, candidate.recognition.rejection_score,
                     (unsigned)candidate.recognition.nearest_background, geometry.BelowBody(candidate.box));
      if (cost < best[static_cast<std::size_t>(last) + 1]) {
        best[static_cast<std::size_t>(last) + 1] = cost;
        via[static_cast<std::size_t>(last) + 1] = c;
      }
    }
  std::vector<const Candidate*> chosen;
  for (int end = count; end > 0;) {
    const Candidate& candidate = candidates[static_cast<std::size_t>(via[static_cast<std::size_t>(end)])];
    chosen.push_back(&candidate);
    end = candidate.first;
  }
  std::reverse(chosen.begin(), chosen.end());

  bool unclean = false;
  int rule_pieces = 0;
  for (const Candidate* candidate : chosen) {
    FieldCharacter character;
    character.box = candidate->box;
    character.recognition = candidate->recognition;
    character.class_index = ReadClass(candidate->recognition);
    const Recognition& r = candidate->recognition;
    const int bar = BarByContext(*candidate, geometry);
    if (bar == RulePiece) {
      ++rule_pieces;
      continue;
    }
    if (bar >= 0) {
      character.by_context = bar != r.classes[0] || r.verdict == Verdict::Rejected;
      character.class_index = bar;
    }
    unclean = unclean || atoms.atoms[static_cast<std::size_t>(candidate->first)].cut_through_ink;
    line.characters.push_back(character);
  }
  // A letter of the classes beside a digit or another letter is one of
  // them: 8 and 3 pass for B, and RMB is never followed by a digit.
  std::vector<bool> latin_unknown(line.characters.size(), false);
  for (std::size_t i = 0; i < line.characters.size(); ++i) {
    const FieldCharacter& c = line.characters[i];
    latin_unknown[i] = c.unknown() && BackgroundOf(c.recognition) == Background::Alphanumeric;
  }
  for (std::size_t i = 0; i < line.characters.size(); ++i) {
    FieldCharacter& c = line.characters[i];
    if (!IsLatin(c.class_index) || IsBarClass(c.class_index)) continue;
    const auto near = [&](std::size_t j) {
      const InkBox& a = line.characters[std::min(i, j)].box;
      const InkBox& b = line.characters[std::max(i, j)].box;
      return latin_unknown[j] && b.left - a.right() - 1 <= 0.35 * height;
    };
    if ((i > 0 && near(i - 1)) || (i + 1 < line.characters.size() && near(i + 1))) {
      c.class_index = -1;
      c.by_context = true;
    }
  }
  if (rule_pieces > 0)
    line.warnings.push_back(
        {FieldWarningKind::RuleRemoved,
         std::to_string(rule_pieces) + " rule piece" + (rule_pieces == 1 ? "" : "s") + " under the text removed"});
  if (unclean)
    line.warnings.push_back({FieldWarningKind::UncleanCut, "a character was cut from its neighbour through ink"});
  for (const FieldCharacter& c : line.characters) line.box = Union(line.box, c.box);
  if (line.characters.size() > 1) {
    const InkBox& first = line.characters.front().box;
    const InkBox& last = line.characters.back().box;
    line.pitch = ((last.left + last.width / 2.0) - (first.left + first.width / 2.0)) /
                 static_cast<double>(line.characters.size() - 1);
  }
  return line;
}

// Whether the line holds only letters, digits and marks: then its tallest
// characters are capitals and digits, lower than Chinese ones.
bool LatinOnly(const FieldLine& line) {
  bool latin = false;
  for (const FieldCharacter& c : line.characters) {
    if (c.class_index >= 0 && !IsLatin(c.class_index)) return false;
    if (c.unknown() && BackgroundOf(c.recognition) == Background::Chinese) return false;
    latin = latin || IsLatin(c.class_index) || BackgroundOf(c.recognition) == Background::Alphanumeric;
  }
  return latin;
}

}  // namespace

FieldLine SegmentLine(const Model& model, const LineInput& input) {
  if (input.text_height) return SegmentAtHeight(model, input, std::max(4.0, *input.text_height));
  const double measured = std::max(4.0, LineTextHeight(*input.components, input.parts));
  FieldLine line = SegmentAtHeight(model, input, measured);
  // The faces' capitals and digits are 0.67 to 0.83 of their Chinese
  // characters' height.
  if (LatinOnly(line)) line = SegmentAtHeight(model, input, measured / 0.75);
  return line;
}

}  // namespace zuraru::field
