#include "field/segmenter.hpp"

#include <algorithm>
#include <cmath>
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
constexpr int MaxJoin = 4;
// The widest join, in text heights: a Chinese character with room to spare.
constexpr double MaxJoinWidth = 1.4;
// Atoms further apart than this, in text heights, are never one character.
constexpr double MaxInnerGap = 0.35;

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

// Pieces above one another, near enough to be one character: a gap of up
// to half the taller one, or five times their height for two alike (a
// colon's dots), but not a speck far above a character.
bool Stacked(const InkBox& a, const InkBox& b) {
  const int overlap = std::min(a.right(), b.right()) - std::max(a.left, b.left) + 1;
  if (overlap <= 0 || 2 * overlap < std::min(a.width, b.width)) return false;
  const int gap = std::max({0, b.top - a.bottom() - 1, a.top - b.bottom() - 1});
  const int taller = std::max(a.height, b.height), lower = std::min(a.height, b.height);
  return gap <= (taller <= 2 * lower ? 5 * taller : taller / 2);
}

std::vector<Piece> PiecesOf(const Components& components, const std::vector<int>& parts) {
  std::vector<int> group(parts.size());
  std::iota(group.begin(), group.end(), 0);
  const auto root = [&](int i) {
    while (group[static_cast<std::size_t>(i)] != i) i = group[static_cast<std::size_t>(i)];
    return i;
  };
  for (std::size_t i = 0; i < parts.size(); ++i)
    for (std::size_t j = i + 1; j < parts.size(); ++j)
      if (Stacked(components.parts[static_cast<std::size_t>(parts[i])].box,
                  components.parts[static_cast<std::size_t>(parts[j])].box))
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
  if (std::max(piece.box.width, piece.box.height) > 0.12 * height) return false;
  const double reach = 0.25 * height;
  for (const Piece& other : pieces) {
    if (&other == &piece) continue;
    const double dx = std::max({0, other.box.left - piece.box.right(), piece.box.left - other.box.right()});
    const double dy = std::max({0, other.box.top - piece.box.bottom(), piece.box.top - other.box.bottom()});
    if (dx <= reach && dy <= reach) return false;
  }
  return true;
}

// Columns inside a wide piece where two characters may touch: the lowest
// points of its column profile, away from its ends.
std::vector<int> CutColumns(const Plane& plane, const Components& components, const Piece& piece, double height) {
  std::vector<int> cuts;
  if (piece.box.width < 0.6 * height) return cuts;
  std::vector<int> profile(static_cast<std::size_t>(piece.box.width), 0);
  for (const int part : piece.parts) {
    const InkBox& box = components.parts[static_cast<std::size_t>(part)].box;
    for (int y = box.top; y <= box.bottom(); ++y)
      for (int x = box.left; x <= box.right(); ++x)
        if (components.labels[static_cast<std::size_t>(y) * plane.width + x] == part)
          ++profile[static_cast<std::size_t>(x - piece.box.left)];
  }
  const int margin = std::max(2, static_cast<int>(0.15 * height));
  const int window = std::max(2, static_cast<int>(0.12 * height));
  const int low = std::max(1, static_cast<int>(0.25 * height));
  for (int x = margin; x < piece.box.width - margin; ++x) {
    const int v = profile[static_cast<std::size_t>(x)];
    if (v > low) continue;
    bool lowest = true;
    for (int k = std::max(0, x - window); k <= std::min(piece.box.width - 1, x + window) && lowest; ++k)
      lowest = profile[static_cast<std::size_t>(k)] > v || (profile[static_cast<std::size_t>(k)] == v && k >= x);
    if (lowest && (cuts.empty() || x + piece.box.left - cuts.back() > window)) cuts.push_back(x + piece.box.left);
  }
  return cuts;
}

struct Atom {
  InkBox box;
  bool cut_through_ink = false;  // its left edge is a cut through a piece
};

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
    result.atoms.push_back(
        {boxes[static_cast<std::size_t>(order[i])], pending[static_cast<std::size_t>(order[i])].cut});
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
  Recognition recognition;
};

bool Joinable(const Atoms& atoms, int first, int last, double height, InkBox& box) {
  box = {};
  int right = -1;
  for (int k = first; k <= last; ++k) {
    const InkBox& atom = atoms.atoms[static_cast<std::size_t>(k)].box;
    if (k > first && atom.left - right - 1 > MaxInnerGap * height) return false;
    right = std::max(right, atom.right());
    box = Union(box, atom);
  }
  return box.width <= MaxJoinWidth * height || first == last;
}

PackedBitmap BitmapOf(const Atoms& atoms, const Candidate& candidate, double& scale, bool& fitted) {
  const InkBox& box = candidate.box;
  input::Pix pix(pixCreate(box.width, box.height, 1));
  for (int y = box.top; y <= box.bottom(); ++y)
    for (int x = box.left; x <= box.right(); ++x) {
      const int label = atoms.at(x, y);
      if (label >= candidate.first && label <= candidate.last) pixSetPixel(pix.get(), x - box.left, y - box.top, 1);
    }
  CharacterBitmap bitmap;
  bitmap.image_width = box.width;
  bitmap.image_height = box.height;
  fitted = !input::FitInk(pix.get(), bitmap).has_value();
  scale = bitmap.scale();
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
double ShapeCost(int class_index, const InkBox& box, double height) {
  const double w = box.width / height, h = box.height / height;
  if (class_index < 0) {
    // A dot near the strokes is more likely a speck or a broken stroke's
    // end than a character of its own.
    if (std::max(w, h) < 0.15) return 0.25;
    if (BarShaped(box, height)) return Outside(w, 0.1, 1.2);
    // Chinese-sized unknowns may be as wide as a character; digits and
    // letters are narrower, so two of them side by side are two.
    return h >= 0.8 ? Outside(w, 0.15, 1.2) : Outside(w, 0.04, 0.62);
  }
  if (IsHyphen(class_index)) return Outside(w, 0.12, 0.6) + Outside(h, 0, 0.3);
  if (IsOne(class_index)) return Outside(w, 0.5, 1.2) + Outside(h, 0, 0.3);
  if (IsLatin(class_index)) return Outside(w, 0.28, 1.0) + Outside(h, 0.45, 0.98);
  return Outside(w, 0.5, 1.2) + Outside(h, 0.5, 1.2);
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

double JoinCost(const Candidate& candidate, double height, float level) {
  if (!candidate.fitted) return 1e9;
  constexpr double PerCharacter = 0.06, ShapeWeight = 2.0;
  const double width = std::max(0.3, candidate.box.width / height);
  const int read = ReadClass(candidate.recognition);
  return width * RejectShare(candidate.recognition, level) + PerCharacter +
         ShapeWeight * ShapeCost(read, candidate.box, height);
}

}  // namespace

double LineTextHeight(const Components& components, const std::vector<int>& parts) {
  const std::vector<Piece> pieces = PiecesOf(components, parts);
  int tallest = 0;
  for (const Piece& piece : pieces)
    if (!Upright(piece.box)) tallest = std::max(tallest, piece.box.height);
  std::vector<int> tall;
  for (const Piece& piece : pieces)
    if (!Upright(piece.box) && 5 * piece.box.height >= 4 * tallest) tall.push_back(piece.box.height);
  if (tall.empty()) return 0;
  std::sort(tall.begin(), tall.end());
  return tall[tall.size() / 2];
}

FieldLine SegmentLine(const Model& model, const LineInput& input) {
  const Plane& plane = *input.plane;
  const Components& components = *input.components;
  FieldLine line;
  std::vector<Piece> pieces = PiecesOf(components, input.parts);
  const double measured = LineTextHeight(components, input.parts);
  const double height = std::max(4.0, input.text_height.value_or(measured));
  line.text_height = height;
  // Specks apart from the strokes go.
  int specks = 0, frames = 0;
  std::vector<Piece> kept;
  for (const Piece& piece : pieces)
    if (IsSpeck(piece, pieces, height))
      ++specks;
    else if (Upright(piece.box) && piece.box.height > 1.15 * height)
      ++frames;
    else
      kept.push_back(piece);
  if (frames > 0)
    line.warnings.push_back(
        {FieldWarningKind::RuleRemoved,
         std::to_string(frames) + " piece" + (frames == 1 ? "" : "s") + " of a box's frame removed"});
  if (specks > 0)
    line.warnings.push_back(
        {FieldWarningKind::SpecksRemoved,
         std::to_string(specks) + (specks == 1 ? " speck" : " specks") + " far from the strokes removed"});
  pieces = std::move(kept);
  if (pieces.empty()) return line;
  const Atoms atoms = AtomsOf(plane, components, pieces, height);
  const int count = static_cast<int>(atoms.atoms.size());

  // Every join that may be a character, recognised in one batch.
  std::vector<Candidate> candidates;
  std::vector<std::vector<int>> ending(static_cast<std::size_t>(count));
  for (int last = 0; last < count; ++last)
    for (int first = last; first >= 0 && last - first < MaxJoin; --first) {
      Candidate candidate{first, last, {}, 1, false, {}};
      if (!Joinable(atoms, first, last, height, candidate.box)) break;
      ending[static_cast<std::size_t>(last)].push_back(static_cast<int>(candidates.size()));
      candidates.push_back(candidate);
    }
  std::vector<std::uint8_t> packed(candidates.size() * BitmapBytes);
  std::vector<RecognizeOptions> options(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& candidate = candidates[i];
    const PackedBitmap bits = BitmapOf(atoms, candidate, candidate.scale, candidate.fitted);
    std::copy(bits.bytes().begin(), bits.bytes().end(), packed.begin() + static_cast<std::ptrdiff_t>(i * BitmapBytes));
    options[i].text_height = static_cast<float>(height * candidate.scale);
    options[i].rejection_level = input.rejection_level;
  }
  std::vector<Recognition> results(candidates.size());
  RecognizeBatch(model, packed, results, options, 1);
  for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i].recognition = results[i];

  // The cheapest path through the atoms.
  std::vector<double> best(static_cast<std::size_t>(count) + 1, std::numeric_limits<double>::infinity());
  std::vector<int> via(static_cast<std::size_t>(count) + 1, -1);
  best[0] = 0;
  for (int last = 0; last < count; ++last)
    for (const int c : ending[static_cast<std::size_t>(last)]) {
      const Candidate& candidate = candidates[static_cast<std::size_t>(c)];
      const double cost =
          best[static_cast<std::size_t>(candidate.first)] + JoinCost(candidate, height, input.rejection_level);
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

  // The body of the line's Chinese characters, for telling a bar on the
  // text from a rule piece under it.
  std::vector<int> tops, bottoms;
  for (const Candidate* candidate : chosen)
    if (candidate->box.height >= 0.8 * height)
      tops.push_back(candidate->box.top), bottoms.push_back(candidate->box.bottom());
  std::sort(tops.begin(), tops.end());
  std::sort(bottoms.begin(), bottoms.end());
  const bool has_body = !tops.empty();
  const double body_top = has_body ? tops[tops.size() / 2] : 0,
               body_bottom = has_body ? bottoms[bottoms.size() / 2] : 0;

  bool unclean = false;
  int rule_pieces = 0;
  for (const Candidate* candidate : chosen) {
    FieldCharacter character;
    character.box = candidate->box;
    character.recognition = candidate->recognition;
    character.class_index = ReadClass(candidate->recognition);
    const Recognition& r = candidate->recognition;
    const bool bar_ranked = IsBarClass(r.classes[0]) || IsBarClass(r.classes[1]);
    if (BarShaped(candidate->box, height) && (bar_ranked || character.unknown())) {
      const double centre = candidate->box.top + candidate->box.height / 2.0;
      if (has_body && centre > body_bottom - 0.05 * (body_bottom - body_top)) {
        ++rule_pieces;
        continue;
      }
      // The length against the text height: a hyphen is about a third of
      // it, 一 nearly all of it.
      const int bar = candidate->box.width >= 0.55 * height ? ClassOfText("一") : ClassOfText("-");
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
    latin_unknown[i] =
        c.unknown() && c.box.height >= 0.6 * height && c.box.height < 0.85 * height && !BarShaped(c.box, height);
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

}  // namespace zuraru::field
