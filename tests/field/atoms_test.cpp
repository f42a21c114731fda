// Where the over-segmentation cuts a piece of ink: at the end of a bar
// that touches a character, never along a stroke of the character's own.
#include "field/atoms.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "field/line_layout.hpp"

namespace zuraru::field {
namespace {

constexpr double Height = 40;

// A character's body 36 columns wide from column 20 on, its full height,
// with a stroke 3 pixels thick reaching left from column 4 to it that
// falls by `fall` rows over its length; and with `before`, the end of
// another character's stroke as high as the text left of column 4, which
// the stroke meets.
Plane BodyWithStroke(int fall, bool before) {
  Plane plane{60, 50, std::vector<std::uint8_t>(60 * 50, 0)};
  for (int y = 5; y < 45; ++y)
    for (int x = before ? 0 : 20; x < 56; ++x)
      if (x < 4 || x >= 20) plane(x, y) = 1;
  for (int x = 4; x < 20; ++x) {
    const int top = 22 + fall * (20 - x) / 16;
    for (int y = top; y < top + 3; ++y) plane(x, y) = 1;
  }
  return plane;
}

std::vector<int> CutsOf(const Plane& plane) {
  const Components components = ConnectedComponents(plane);
  std::vector<int> parts;
  for (std::size_t i = 0; i < components.parts.size(); ++i) parts.push_back(static_cast<int>(i));
  const std::vector<Piece> pieces = PiecesOf(components, parts, Height);
  EXPECT_EQ(pieces.size(), 1U);
  return ValleyCuts(plane, components, pieces, Height).front().columns;
}

// A hyphen touching the character is cut off where it meets it; the tail
// of the character's own left-falling stroke (本's, 存's), as thin, is
// kept at the piece's end: cut off, it reads as a character of its own.
// Between two characters, a falling stroke that meets the next (R's leg
// at M) is cut where the next begins.
TEST(ValleyCuts, CutABarFromACharacterButNotAFallingStrokeAtTheEnd) {
  const struct {
    int fall;
    bool before;
    std::vector<int> cuts;
  } cases[] = {{0, false, {20}}, {1, false, {20}}, {20, false, {}}, {20, true, {20}}};
  for (const auto& c : cases)
    EXPECT_EQ(CutsOf(BodyWithStroke(c.fall, c.before)), c.cuts) << "falling by " << c.fall << ", before " << c.before;
}

}  // namespace
}  // namespace zuraru::field
