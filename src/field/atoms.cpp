#include "field/atoms.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace zuraru::field {
namespace {

// Beads of a broken thin stroke: each no higher than this, in text
// heights, at most this far apart along the line and this far above or
// below each other.
constexpr double BeadHeight = 0.08, BeadGap = 0.03, BeadRise = 0.04;
// The middles of a bar's columns keep within this many rows, in text
// heights.
constexpr double BarDrop = 0.2;
// No column of a stroke's tail holds more ink than this, in text heights,
// however the brush thickens its end: a character's upright stroke does.
constexpr double TailInk = 0.35;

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

// Flat fragments side by side at one height, a hairline apart: a thin
// stroke broken into beads (卡's long stroke, blurred and thin), one piece
// of ink rather than a row of specks.
bool Beaded(const InkBox& a, const InkBox& b, double height) {
  if (height <= 0) return false;
  const double flat = BeadHeight * height;
  if (a.height > flat || b.height > flat) return false;
  const int gap = std::max(b.left - a.right() - 1, a.left - b.right() - 1);
  const double rise = std::fabs((a.top + a.height / 2.0) - (b.top + b.height / 2.0));
  return gap <= std::max(2.0, BeadGap * height) && rise <= std::max(1.0, BeadRise * height);
}

// The column of a bar's run from `far` to `near` (either way round) next
// to the character it touches that still holds only the bar: where the
// bar meets a stroke, the column they share goes with the stroke, so that
// the bar keeps its own flat box.
int BarSide(const std::vector<int>& profile, int far, int near) {
  const int step = near > far ? 1 : -1;
  int bar = profile[static_cast<std::size_t>(far)];
  for (int k = far; k != near + step; k += step) bar = std::min(bar, profile[static_cast<std::size_t>(k)]);
  int side = near;
  while (side != far && profile[static_cast<std::size_t>(side)] > bar + 1) side -= step;
  return side;
}

// Whether the ink of columns from..to runs along as a bar (or two bars
// touching, -一) does: its columns' middles keep to a few rows, where a
// falling stroke's drop by nearly the text's height. Columns without ink
// (a bead's gap) say nothing.
bool BarInk(const std::vector<int>& tops, const std::vector<int>& bottoms, int from, int to, double height) {
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (int k = from; k <= to; ++k) {
    const int top = tops[static_cast<std::size_t>(k)], bottom = bottoms[static_cast<std::size_t>(k)];
    if (top > bottom) continue;
    low = std::min(low, (top + bottom) / 2.0), high = std::max(high, (top + bottom) / 2.0);
  }
  return high - low <= BarDrop * height;
}

// Columns inside a wide piece where two characters may touch: valleys of
// its column profile, away from its ends. A flat piece (a bar, two bars
// touching) has none: its profile is level. A piece too wide for one
// character is cut at deeper valleys too, where bold strokes overlap.
std::vector<int> CutColumns(const Plane& plane, const Components& components, const Piece& piece, double height) {
  std::vector<int> cuts;
  if (piece.box.width < 0.6 * height || piece.box.height < 0.35 * height) return cuts;
  std::vector<int> profile(static_cast<std::size_t>(piece.box.width), 0);
  std::vector<int> tops(profile.size(), piece.box.bottom()), bottoms(profile.size(), piece.box.top);
  for (const int part : piece.parts) {
    const InkBox& box = components.parts[static_cast<std::size_t>(part)].box;
    for (int y = box.top; y <= box.bottom(); ++y)
      for (int x = box.left; x <= box.right(); ++x)
        if (components.labels[static_cast<std::size_t>(y) * plane.width + x] == part) {
          const auto column = static_cast<std::size_t>(x - piece.box.left);
          ++profile[column];
          tops[column] = std::min(tops[column], y), bottoms[column] = std::max(bottoms[column], y);
        }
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
    const auto below = [&](int from, int to, int most) {
      for (int k = from; k <= to; ++k)
        if (at(k) > most) return false;
      return true;
    };
    const auto level = [&](int from, int to) { return from >= 0 && to < width && below(from, to, v + 1); };
    // What a cut at a bar's end leaves at the piece's left end is that
    // bar: a left-falling stroke's tail as thin there (本's and 存's),
    // level in the profile, is the character's. Between two characters, a
    // falling stroke meeting the next (R's leg at M, 序's at 顺) parts them
    // as a bar does. (At the right end, a cut tail of 少's stroke lets a
    // thin 钞 read whole: the cuts there stay.)
    const auto bar_at_left_end = [&](int cut) {
      return !below(0, cut - 1, static_cast<int>(TailInk * height)) || BarInk(tops, bottoms, 0, cut - 1, height);
    };
    // The cut goes right after the bar's last column, or at its first.
    const bool rises_after = x + 1 < width && at(x + 1) > v + 1, rises_before = x > 0 && at(x - 1) > v + 1;
    int cut = -1;
    if (level(x - run, x) && rises_after && right_peak >= v + depth) cut = BarSide(profile, x - run, x) + 1;
    if (cut >= 0 && !bar_at_left_end(cut)) cut = -1;
    if (cut < 0 && level(x, x + run) && rises_before && left_peak >= v + depth) cut = BarSide(profile, x + run, x);
    if (cut < 0 && lowest && left_peak >= v + depth && right_peak >= v + depth) cut = x;
    if (cut < 0) continue;
    if (cuts.empty() || cut + piece.box.left - cuts.back() > window) cuts.push_back(cut + piece.box.left);
  }
  return cuts;
}

bool Dots(const Components& components, const Piece& piece, double height) {
  if (piece.parts.size() < 2 || piece.box.width > 0.25 * height || piece.box.height < 0.25 * height) return false;
  for (const int part : piece.parts) {
    const InkBox& box = components.parts[static_cast<std::size_t>(part)].box;
    if (std::max(box.width, box.height) > 0.2 * height) return false;
  }
  return true;
}

}  // namespace

InkBox Union(const InkBox& a, const InkBox& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
  const int right = std::max(a.right(), b.right()), bottom = std::max(a.bottom(), b.bottom());
  return {left, top, right - left + 1, bottom - top + 1};
}

std::vector<Piece> PiecesOf(const Components& components, const std::vector<int>& parts, double height) {
  std::vector<int> group(parts.size());
  std::iota(group.begin(), group.end(), 0);
  const auto root = [&](int i) {
    while (group[static_cast<std::size_t>(i)] != i) i = group[static_cast<std::size_t>(i)];
    return i;
  };
  for (std::size_t i = 0; i < parts.size(); ++i)
    for (std::size_t j = i + 1; j < parts.size(); ++j) {
      const InkBox& a = components.parts[static_cast<std::size_t>(parts[i])].box;
      const InkBox& b = components.parts[static_cast<std::size_t>(parts[j])].box;
      if (Stacked(a, b, height) || Beaded(a, b, height))
        group[static_cast<std::size_t>(root(static_cast<int>(j)))] = root(static_cast<int>(i));
    }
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

bool Upright(const InkBox& box) { return box.height > 5 * box.width; }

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

std::vector<PieceCuts> ValleyCuts(const Plane& plane, const Components& components, const std::vector<Piece>& pieces,
                                  double height) {
  std::vector<PieceCuts> cuts(pieces.size());
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    cuts[p].columns = CutColumns(plane, components, pieces[p], height);
    cuts[p].between_digits.assign(cuts[p].columns.size(), false);
  }
  return cuts;
}

Atoms AtomsOf(const Plane& plane, const Components& components, const std::vector<Piece>& pieces,
              const std::vector<PieceCuts>& cuts, double height) {
  Atoms result;
  for (const Piece& piece : pieces) result.area = Union(result.area, piece.box);
  result.labels.assign(static_cast<std::size_t>(result.area.width) * result.area.height, -1);
  struct Pending {
    int piece, from, to;  // columns [from, to)
    bool cut, digit_cut;
  };
  std::vector<Pending> pending;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const Piece& piece = pieces[p];
    const PieceCuts& own = cuts[p];
    int from = piece.box.left;
    bool digit_cut = false;
    for (std::size_t k = 0; k < own.columns.size(); ++k) {
      pending.push_back({static_cast<int>(p), from, own.columns[k], from != piece.box.left, digit_cut});
      from = own.columns[k];
      digit_cut = own.between_digits[k];
    }
    pending.push_back({static_cast<int>(p), from, piece.box.right() + 1, from != piece.box.left, digit_cut});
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
                            Dots(components, pieces[static_cast<std::size_t>(atom.piece)], height), atom.digit_cut});
  }
  for (int& label : result.labels)
    if (label >= 0) label = renumber[static_cast<std::size_t>(label)];
  return result;
}

// The parts but specks: dots much smaller than the largest part, which
// stacked over a character would stretch it by their distance above or
// below it. A character's own dots (点's) are larger.
std::vector<int> WithoutSpecks(const Components& components, const std::vector<int>& parts) {
  const auto side = [&](int part) {
    const InkBox& box = components.parts[static_cast<std::size_t>(part)].box;
    return std::max(box.width, box.height);
  };
  // Of the parts shaped like characters or their halves: not a rule's or
  // a frame's piece.
  int largest = 0;
  for (const int part : parts) {
    const InkBox& box = components.parts[static_cast<std::size_t>(part)].box;
    if (box.width <= 4 * box.height && box.height <= 4 * box.width) largest = std::max(largest, side(part));
  }
  std::vector<int> kept;
  for (const int part : parts)
    if (100 * side(part) >= 8 * largest) kept.push_back(part);
  return kept;
}

double LineTextHeight(const Components& components, const std::vector<int>& parts) {
  const std::vector<Piece> pieces = PiecesOf(components, WithoutSpecks(components, parts), 0);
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

}  // namespace zuraru::field
