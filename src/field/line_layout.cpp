#include "field/line_layout.hpp"

#include <algorithm>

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

Components ConnectedComponents(const Plane& plane) {
  Components result;
  result.labels.assign(plane.ink.size(), -1);
  std::vector<int> stack;
  for (int y = 0; y < plane.height; ++y)
    for (int x = 0; x < plane.width; ++x) {
      const std::size_t start = static_cast<std::size_t>(y) * plane.width + x;
      if (!plane.ink[start] || result.labels[start] >= 0) continue;
      const int label = static_cast<int>(result.parts.size());
      int left = x, right = x, top = y, bottom = y, pixels = 0;
      result.labels[start] = label;
      stack.assign(1, static_cast<int>(start));
      while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const int px = at % plane.width, py = at / plane.width;
        ++pixels;
        left = std::min(left, px), right = std::max(right, px), top = std::min(top, py), bottom = std::max(bottom, py);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx, ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= plane.width || ny >= plane.height) continue;
            const std::size_t next = static_cast<std::size_t>(ny) * plane.width + nx;
            if (!plane.ink[next] || result.labels[next] >= 0) continue;
            result.labels[next] = label;
            stack.push_back(static_cast<int>(next));
          }
      }
      result.parts.push_back({{left, top, right - left + 1, bottom - top + 1}, pixels});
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

int RemoveRules(Plane& plane, int row_run, int column_run) {
  std::vector<std::uint8_t> rule(plane.ink.size(), 0);
  for (int y = 0; y < plane.height; ++y)
    for (int x = 0; x < plane.width;) {
      if (!plane.at(x, y)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < plane.width && plane.at(end, y)) ++end;
      if (end - x > row_run)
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
