// The ink of a field image as a plain one-bit plane, its connected pieces,
// and the layout steps before segmentation: skew, rules and borders, lines.
#pragma once

#include <cstdint>
#include <vector>

#include "input/leptonica.hpp"
#include "zuraru/bitmap.hpp"

namespace zuraru::field {

struct Plane {
  int width = 0, height = 0;
  std::vector<std::uint8_t> ink;  // 1 = ink, row-major

  bool at(int x, int y) const { return ink[static_cast<std::size_t>(y) * width + x] != 0; }
  std::uint8_t& operator()(int x, int y) { return ink[static_cast<std::size_t>(y) * width + x]; }
};

Plane PlaneOf(PIX* bits);

struct Component {
  InkBox box;
  int pixels = 0;
};

struct Components {
  std::vector<int> labels;  // per pixel: the component, or -1
  std::vector<Component> parts;
};

// 8-connected pieces, numbered in the order of their first pixel.
Components ConnectedComponents(const Plane& plane);

// A first text height from the pieces that are neither rules nor borders:
// the height of the tallest ones. 0 when there are none.
double RoughTextHeight(const Components& components);

// Removes ink runs along a row longer than `row_run` and no thicker than
// `thickest` along most of their length, and down a column longer than
// `column_run`, and gives how many pixels went.
int RemoveRules(Plane& plane, int row_run, int column_run, int thickest);

// The rows that each line of text takes, top to bottom: bands of rows with
// ink, joined across gaps narrower than `join_gap`.
struct Band {
  int top = 0, bottom = 0;  // inclusive
};
std::vector<Band> LineBands(const Plane& plane, int join_gap);

}  // namespace zuraru::field
