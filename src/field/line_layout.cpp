#include "field/line_layout.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "zuraru/field.hpp"

namespace zuraru::field {

Plane PlaneOf(PIX* bits) {
  Plane plane{static_cast<int>(pixGetWidth(bits)), static_cast<int>(pixGetHeight(bits)), {}};
  plane.ink.assign(static_cast<std::size_t>(plane.width) * plane.height, 0);
  const l_uint32* data = pixGetData(bits);
  const l_int32 wpl = pixGetWpl(bits);
  for (int y = 0; y < plane.height; ++y) {
    const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < plane.width; ++x)
      if (GET_DATA_BIT(line, x)) plane(x, y) = 1;
  }
  return plane;
}

namespace {

// A run of ink along a row: columns [from, to).
struct Run {
  int row, from, to;
};

std::vector<Run> RunsOf(const Plane& plane) {
  std::vector<Run> runs;
  for (int y = 0; y < plane.height; ++y) {
    const std::uint8_t* row = plane.ink.data() + static_cast<std::size_t>(y) * plane.width;
    for (int x = 0; x < plane.width;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      const int from = x;
      while (x < plane.width && row[x]) ++x;
      runs.push_back({y, from, x});
    }
  }
  return runs;
}

int Root(std::vector<int>& parent, int i) {
  while (parent[static_cast<std::size_t>(i)] != i) {
    parent[static_cast<std::size_t>(i)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
    i = parent[static_cast<std::size_t>(i)];
  }
  return i;
}

// The lower run index becomes the root, so that a component's root is its
// first run in reading order, which holds its first pixel.
void Join(std::vector<int>& parent, int a, int b) {
  a = Root(parent, a), b = Root(parent, b);
  if (a < b)
    parent[static_cast<std::size_t>(b)] = a;
  else if (b < a)
    parent[static_cast<std::size_t>(a)] = b;
}

}  // namespace

// The runs of each row joined to the runs of the row above that they
// touch, diagonally too: a few operations a run instead of nine a pixel.
Components ConnectedComponents(const Plane& plane) {
  const std::vector<Run> runs = RunsOf(plane);
  std::vector<int> parent(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) parent[i] = static_cast<int>(i);
  std::size_t above = 0;  // the first run of the row above that may touch
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    while (above < i &&
           (runs[above].row < run.row - 1 || (runs[above].row == run.row - 1 && runs[above].to < run.from)))
      ++above;
    for (std::size_t j = above; j < i && runs[j].row == run.row - 1 && runs[j].from <= run.to; ++j)
      Join(parent, static_cast<int>(i), static_cast<int>(j));
  }
  Components result;
  result.labels.assign(plane.ink.size(), -1);
  std::vector<int> label_of(runs.size(), -1);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const int root = Root(parent, static_cast<int>(i));
    int& label = label_of[static_cast<std::size_t>(root)];
    const Run& run = runs[i];
    if (label < 0) {
      label = static_cast<int>(result.parts.size());
      result.parts.push_back({{run.from, run.row, run.to - run.from, 1}, 0});
    }
    Component& part = result.parts[static_cast<std::size_t>(label)];
    const int left = std::min(part.box.left, run.from), right = std::max(part.box.right(), run.to - 1);
    part.box = {left, part.box.top, right - left + 1, run.row - part.box.top + 1};
    part.pixels += run.to - run.from;
    std::fill_n(
        result.labels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(run.row) * plane.width + run.from),
        run.to - run.from, label);
  }
  return result;
}

double RoughTextHeight(const Components& components) {
  std::vector<int> heights, sparse;
  for (const auto& part : components.parts) {
    const InkBox& box = part.box;
    if (box.width > 4 * box.height || box.height > 4 * box.width || std::max(box.width, box.height) < 4) continue;
    // A rule touching a frame's side (an L, a box's corner) fills little
    // of its box: thin lines along two of its edges. Every character's
    // strokes fill more of theirs.
    const bool frame = part.pixels < 0.06 * box.width * box.height;
    (frame ? sparse : heights).push_back(box.height);
  }
  if (heights.empty()) heights = sparse;
  if (heights.empty()) return 0;
  // The tallest pieces are whole characters or their halves; most of the
  // smaller ones are parts of characters stacked above one another, or
  // of broken ones.
  return *std::max_element(heights.begin(), heights.end());
}

namespace {

// How far the ink of column x runs up and down from row y.
int ColumnExtent(const Plane& plane, int x, int y) {
  int top = y, bottom = y;
  while (top > 0 && plane.at(x, top - 1)) --top;
  while (bottom + 1 < plane.height && plane.at(x, bottom + 1)) ++bottom;
  return bottom - top + 1;
}

// Whether the run [from, to) along row y is a rule's: thin along most of
// its length. Horizontal strokes of bold characters that touch line up in
// as long runs, but thick ones, crossed by their upright strokes.
bool ThinRun(const Plane& plane, int y, int from, int to, int thickest) {
  std::vector<int> extents;
  for (int x = from; x < to; ++x) extents.push_back(ColumnExtent(plane, x, y));
  std::nth_element(extents.begin(), extents.begin() + static_cast<std::ptrdiff_t>(extents.size() / 2), extents.end());
  return extents[extents.size() / 2] <= thickest;
}

}  // namespace

int RemoveRules(Plane& plane, int row_run, int column_run, int thickest) {
  std::vector<std::uint8_t> rule(plane.ink.size(), 0);
  for (int y = 0; y < plane.height; ++y)
    for (int x = 0; x < plane.width;) {
      if (!plane.at(x, y)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < plane.width && plane.at(end, y)) ++end;
      if (end - x > row_run && ThinRun(plane, y, x, end, thickest))
        for (int k = x; k < end; ++k) rule[static_cast<std::size_t>(y) * plane.width + k] = 1;
      x = end;
    }
  for (int x = 0; x < plane.width; ++x)
    for (int y = 0; y < plane.height;) {
      if (!plane.at(x, y)) {
        ++y;
        continue;
      }
      int end = y;
      while (end < plane.height && plane.at(x, end)) ++end;
      if (end - y > column_run)
        for (int k = y; k < end; ++k) rule[static_cast<std::size_t>(k) * plane.width + x] = 1;
      y = end;
    }
  int removed = 0;
  for (std::size_t i = 0; i < rule.size(); ++i)
    if (rule[i]) plane.ink[i] = 0, ++removed;
  return removed;
}

std::vector<Band> LineBands(const Plane& plane, int join_gap) {
  std::vector<Band> bands;
  for (int y = 0; y < plane.height; ++y) {
    bool any = false;
    for (int x = 0; x < plane.width && !any; ++x) any = plane.at(x, y);
    if (!any) continue;
    if (!bands.empty() && y - bands.back().bottom - 1 <= join_gap)
      bands.back().bottom = y;
    else
      bands.push_back({y, y});
  }
  return bands;
}

}  // namespace zuraru::field

namespace zuraru {

LineBody FitLineBody(std::span<const InkBox* const> boxes, double least_spread, double most_slope) {
  LineBody body;
  double sx = 0, sy = 0;
  for (const InkBox* box : boxes) sx += box->left + box->width / 2.0, sy += box->top + box->height / 2.0;
  const double n = static_cast<double>(boxes.size());
  body.origin = sx / n;
  double sxx = 0, sxy = 0;
  for (const InkBox* box : boxes) {
    const double dx = box->left + box->width / 2.0 - body.origin;
    sxx += dx * dx, sxy += dx * (box->top + box->height / 2.0 - sy / n);
  }
  if (sxx > 0 && std::sqrt(sxx / n) >= least_spread) body.slope = std::clamp(sxy / sxx, -most_slope, most_slope);
  std::vector<double> tops, bottoms;
  for (const InkBox* box : boxes) {
    tops.push_back(box->top - body.Shift(*box));
    bottoms.push_back(box->bottom() - body.Shift(*box));
  }
  std::sort(tops.begin(), tops.end());
  std::sort(bottoms.begin(), bottoms.end());
  body.top = tops[tops.size() / 2];
  body.bottom = bottoms[bottoms.size() / 2];
  return body;
}

}  // namespace zuraru
