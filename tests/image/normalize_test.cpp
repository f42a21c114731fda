#include "image/normalize.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace zuraru {
namespace {

struct Source {
  int width, height;
  std::vector<std::uint8_t> pixels;
  Source(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}
  Source& Ink(int x, int y) {
    pixels[static_cast<std::size_t>(y) * width + x] = 1;
    return *this;
  }
  Source& Block(int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) Ink(x, y);
    return *this;
  }
  NormalizationGeometry Geometry(int out = 32) const {
    return MeasureNormalization(pixels.data(), width, height, out, out);
  }
  std::vector<std::uint8_t> Normalized(int out = 32) const {
    WorkImage image(static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height));
    std::copy(pixels.begin(), pixels.end(), image.current());
    image.Normalize(static_cast<std::uint8_t>(out), static_cast<std::uint8_t>(out));
    EXPECT_EQ(image.width(), out);
    EXPECT_EQ(image.height(), out);
    return {image.spare(), image.spare() + image.pixel_count()};
  }
};

// 20 x 30 with bounds 0, 19, 0, 29 and centre (10, 14): rows 0..28 full and
// two pixels in the last row.
Source WorkedExample() { return Source(20, 30).Block(0, 0, 19, 28).Ink(9, 29).Ink(10, 29); }

TEST(NormalizeGeometry, WorkedExampleMapsAsDocumented) {
  const NormalizationGeometry g = WorkedExample().Geometry();
  EXPECT_EQ(std::tie(g.left, g.right, g.top, g.bottom), std::make_tuple(0, 19, 0, 29));
  EXPECT_EQ(g.centre_x, 10);
  EXPECT_EQ(g.centre_y, 14);
  EXPECT_EQ(g.k_left, 0.625f);
  EXPECT_EQ(g.k_right, 0.5625f);
  EXPECT_EQ(g.k_top, 0.875f);
  EXPECT_EQ(g.k_bottom, 0.9375f);
  const std::vector<std::pair<int, int>> columns = {{0, 0}, {1, 1}, {8, 5}, {15, 9}, {16, 10}, {17, 11}, {31, 18}};
  for (auto [out, src] : columns) EXPECT_EQ(g.source_column[out], src) << "output column " << out;
  const std::vector<std::pair<int, int>> rows = {{0, 0}, {8, 7}, {16, 14}, {31, 28}};
  for (auto [out, src] : rows) EXPECT_EQ(g.source_row[out], src) << "output row " << out;
}

TEST(NormalizeGeometry, LoneColumnPixelDoesNotFixTheLeftBound) {
  // Column 2 holds one pixel between empty columns; columns 5 and 6 one each.
  const auto g = Source(12, 10).Ink(2, 4).Ink(5, 1).Ink(6, 8).Block(9, 0, 10, 9).Geometry();
  EXPECT_EQ(g.left, 5);
  const auto alone = Source(12, 10).Ink(2, 4).Block(6, 0, 10, 9).Geometry();
  EXPECT_EQ(alone.left, 6);
}

TEST(NormalizeGeometry, FarBoundsNeverLookAtIndicesOneAndZero) {
  // Column 2 holds one pixel and column 1 five: the right scan stops after
  // column 2 with a run total of 1, so the right bound stays at the edge.
  const auto g = Source(8, 8).Ink(2, 0).Block(1, 2, 1, 6).Geometry();
  EXPECT_EQ(g.right, 7);
  EXPECT_EQ(g.left, 1);
  // Width 1 or 2 and height 1 or 2: the far bounds are the last index.
  for (int size : {1, 2}) {
    const auto narrow = Source(size, size).Ink(0, 0).Geometry();
    EXPECT_EQ(narrow.right, size - 1);
    EXPECT_EQ(narrow.bottom, size - 1);
  }
}

TEST(NormalizeGeometry, SpeckMovesTheCentreButIsNeverSampled) {
  const Source character = Source(20, 20).Block(5, 8, 14, 19);
  Source speckled = character;
  speckled.Ink(10, 2);  // alone in its row, rows 3..7 empty
  const auto plain = character.Geometry();
  const auto g = speckled.Geometry();
  EXPECT_EQ(g.top, plain.top);
  EXPECT_EQ(g.top, 8);
  EXPECT_LT(g.centre_y, plain.centre_y);
  for (int y = 0; y < 32; ++y) EXPECT_GE(g.source_row[y], g.top);
}

TEST(NormalizeGeometry, CentreBeyondABoundGivesANegativeFactor) {
  // Fifteen lone specks on the left pull the centre left of the character.
  Source s(40, 16);
  s.Block(38, 6, 39, 6);
  for (int x = 0; x <= 28; x += 2) s.Ink(x, (x / 2) % 16);
  const auto g = s.Geometry();
  EXPECT_EQ(g.left, 38);
  ASSERT_LT(g.centre_x, g.left);
  EXPECT_LT(g.k_left, 0.0f);
  for (int x = 0; x < 16; ++x) {
    EXPECT_GE(g.source_column[x], g.centre_x);
    EXPECT_LE(g.source_column[x], g.left);
  }
  // Output columns whose whole neighbourhood lies left of the bound are 0.
  const auto out = s.Normalized();
  for (int x = 0; x < 16; ++x)
    if (g.source_column[x] + 1 < g.left) {
      for (int y = 0; y < 32; ++y) EXPECT_EQ(out[y * 32 + x], 0);
    }
}

TEST(Normalize, EmptyImageGivesZerosAroundTheMiddle) {
  const Source empty(7, 5);
  const auto g = empty.Geometry();
  EXPECT_EQ(std::tie(g.left, g.right, g.top, g.bottom), std::make_tuple(0, 6, 0, 4));
  EXPECT_EQ(g.centre_x, 3);
  EXPECT_EQ(g.centre_y, 2);
  EXPECT_EQ(empty.Normalized(), std::vector<std::uint8_t>(32 * 32, 0));
}

TEST(Normalize, SinglePixelAndThinStrokesFillTheWholeOutput) {
  const std::vector<std::uint8_t> full(32 * 32, 255);
  EXPECT_EQ(Source(1, 1).Ink(0, 0).Normalized(), full);
  EXPECT_EQ(Source(1, 9).Block(0, 0, 0, 8).Normalized(), full);
  EXPECT_EQ(Source(9, 1).Block(0, 0, 8, 0).Normalized(), full);
}

TEST(Normalize, GrayLevelIsTheInkShareOfTheBoundedNeighbourhood) {
  // A 3 x 3 source with ink only in its centre row: every bounded
  // neighbourhood of 3 columns holds one ink row out of its rows.
  const auto out = Source(3, 3).Block(0, 1, 2, 1).Block(1, 0, 1, 2).Normalized();
  // Output (0, 0) samples the source corner (0, 0): positions (0..1, 0..1),
  // of which (1, 0), (0, 1) and (1, 1) are ink: 3 of 4 gives 191.
  EXPECT_EQ(out[0], 191);
  for (auto v : out) EXPECT_GT(v, 0);
}

TEST(Normalize, ZeroOutputSizeAndEmptySourceStayInsideTheirPlanes) {
  EXPECT_TRUE(Source(4, 4).Block(0, 0, 3, 3).Normalized(0).empty());
  WorkImage image(0, 0);
  image.Normalize(32, 32);
  EXPECT_EQ(std::vector<std::uint8_t>(image.spare(), image.spare() + 32 * 32), std::vector<std::uint8_t>(1024, 0));
}

TEST(Normalize, AnyNonzeroByteCountsAsFullInk) {
  Source ones(3, 3), others(3, 3);
  ones.Block(0, 0, 2, 2);
  std::fill(others.pixels.begin(), others.pixels.end(), 7);
  EXPECT_EQ(others.Normalized(), ones.Normalized());
}

}  // namespace
}  // namespace zuraru
