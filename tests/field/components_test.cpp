// The line's connected pieces: 8-connected, numbered in the order of their
// first pixel, checked against a plain flood fill on random ink.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "field/line_layout.hpp"

namespace zuraru::field {
namespace {

std::array<int, 4> Sides(const InkBox& box) { return {box.left, box.top, box.width, box.height}; }

Components FloodFill(const Plane& plane) {
  Components result;
  result.labels.assign(plane.ink.size(), -1);
  for (int y = 0; y < plane.height; ++y)
    for (int x = 0; x < plane.width; ++x) {
      if (!plane.at(x, y) || result.labels[static_cast<std::size_t>(y) * plane.width + x] >= 0) continue;
      const int label = static_cast<int>(result.parts.size());
      Component part{{x, y, 1, 1}, 0};
      int right = x, bottom = y;
      std::vector<std::pair<int, int>> stack{{x, y}};
      result.labels[static_cast<std::size_t>(y) * plane.width + x] = label;
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        ++part.pixels;
        part.box.left = std::min(part.box.left, px), right = std::max(right, px), bottom = std::max(bottom, py);
        for (int ny = py - 1; ny <= py + 1; ++ny)
          for (int nx = px - 1; nx <= px + 1; ++nx) {
            if (nx < 0 || ny < 0 || nx >= plane.width || ny >= plane.height || !plane.at(nx, ny)) continue;
            int& other = result.labels[static_cast<std::size_t>(ny) * plane.width + nx];
            if (other < 0) other = label, stack.push_back({nx, ny});
          }
      }
      part.box.width = right - part.box.left + 1;
      part.box.height = bottom - y + 1;
      result.parts.push_back(part);
    }
  return result;
}

Plane RandomPlane(int width, int height, int per_256, std::uint32_t seed) {
  Plane plane{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
  for (auto& pixel : plane.ink) {
    seed = seed * 1664525u + 1013904223u;
    pixel = static_cast<int>(seed >> 24) < per_256;
  }
  return plane;
}

TEST(ConnectedComponents, MatchAFloodFillOnRandomInk) {
  // Sparse ink gives many small pieces and diagonal touches; dense ink
  // pieces that wind around (a U, whose arms join only at its bottom).
  struct Case {
    int width, height, per_256;
  };
  for (const Case c : {Case{1, 1, 255}, Case{1, 40, 128}, Case{40, 1, 128}, Case{37, 23, 40}, Case{64, 48, 110},
                       Case{64, 48, 140}, Case{200, 60, 200}})
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
      const Plane plane = RandomPlane(c.width, c.height, c.per_256, seed);
      const Components fast = ConnectedComponents(plane), reference = FloodFill(plane);
      ASSERT_EQ(fast.labels, reference.labels) << c.width << "x" << c.height << " seed " << seed;
      ASSERT_EQ(fast.parts.size(), reference.parts.size());
      for (std::size_t i = 0; i < fast.parts.size(); ++i) {
        EXPECT_EQ(Sides(fast.parts[i].box), Sides(reference.parts[i].box)) << i;
        EXPECT_EQ(fast.parts[i].pixels, reference.parts[i].pixels) << i;
      }
    }
}

TEST(ConnectedComponents, AUIsOnePieceNumberedByItsFirstPixel) {
  // Two arms from the top row, joined at the bottom only; a dot to the
  // left of the arms' first rows but below them comes second.
  Plane plane{6, 5, std::vector<std::uint8_t>(30, 0)};
  for (int y = 0; y < 5; ++y) plane(2, y) = 1, plane(5, y) = 1;
  plane(3, 4) = 1, plane(4, 4) = 1;
  plane(0, 2) = 1;
  const Components components = ConnectedComponents(plane);
  ASSERT_EQ(components.parts.size(), 2u);
  EXPECT_EQ(Sides(components.parts[0].box), (std::array<int, 4>{2, 0, 4, 5}));
  EXPECT_EQ(components.parts[0].pixels, 12);
  EXPECT_EQ(components.labels[2 * 6 + 0], 1);
}

}  // namespace
}  // namespace zuraru::field
