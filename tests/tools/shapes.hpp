// Four drawn shapes with their classes, as packed bitmaps for building a
// ShapeModel and as Leptonica images for the tool to read.
#pragma once

#include <string>
#include <vector>

#include "imageio/leptonica_images.hpp"
#include "test_support.hpp"
#include "tools/shape_model.hpp"

namespace zuraru::test {

struct Shape {
  const char* name;
  const char* character;  // its class
  int width, height;
  std::vector<Rect> rects;  // relative to the shape's top left corner
};

// Distinct after size normalisation, which stretches every filled
// rectangle to the same full square.
// The square is notched, since a solid block is what paper taken for ink
// looks like and draws a warning.
inline const Shape kSquare{"square", "帐", 40, 40, {{0, 0, 12, 40}, {28, 0, 12, 40}, {12, 0, 16, 12}}};
inline const Shape kRing{"ring", "一", 50, 50, {{0, 0, 50, 8}, {0, 42, 50, 8}, {0, 0, 8, 50}, {42, 0, 8, 50}}};
inline const Shape kCross{"cross", "R", 48, 48, {{0, 18, 48, 12}, {18, 0, 12, 48}}};
inline const Shape kCorner{"corner", "卡", 40, 50, {{0, 0, 40, 10}, {0, 0, 10, 50}}};
inline const std::vector<const Shape*> kShapes = {&kSquare, &kRing, &kCross, &kCorner};

inline TestBitmap ShapeBitmap(const Shape& shape) {
  TestBitmap bitmap;
  for (const auto& r : shape.rects)
    bitmap.Fill(30 + r.top, 30 + r.left, 30 + r.top + r.height - 1, 30 + r.left + r.width - 1);
  return bitmap;
}

inline std::vector<Rect> Shifted(const Shape& shape, int left, int top) {
  std::vector<Rect> rects;
  for (const auto& r : shape.rects) rects.push_back({left + r.left, top + r.top, r.width, r.height});
  return rects;
}

// The shape at (left, top) in a one-bit image with that much margin all round.
inline Pix ShapeImage(const Shape& shape, int left = 5, int top = 7) {
  return Bilevel(shape.width + 2 * left, shape.height + 2 * top, Shifted(shape, left, top));
}

inline Model ModelOfShapes() {
  std::vector<std::pair<int, TestBitmap>> shapes;
  for (const Shape* s : kShapes) shapes.emplace_back(ClassOfText(s->character), ShapeBitmap(*s));
  return ShapeModel(shapes);
}

// The line the tool prints for an image of `shape`, from the library's
// answer for the drawn bitmap.
inline std::string ExpectedLine(const std::string& path, const Model& model, const Shape& shape) {
  const auto bitmap = ShapeBitmap(shape);
  const auto r = Recognize(model, Bitmap(bitmap.bytes()));
  std::string line = path;
  for (int s = 0; s < 5; ++s) {
    line += s ? ' ' : '\t';
    line += ClassText(r.codes[s]);
  }
  line += '\t';
  line += std::to_string(r.confidence);
  for (int s = 0; s < 4; ++s) {
    line += s ? ' ' : '\t';
    line += std::to_string(r.distances[s]);
  }
  return line;
}

}  // namespace zuraru::test
