/*
 * Checks how a packed 128 x 128 bitmap becomes a WorkImage: which box the crop keeps, in what
 * order bits turn into pixels, and how the two planes change places. LoadBitmap leaves one byte
 * per pixel, 0 or 1, in the current plane, and its width and height are those of the cropped box.
 */
#include "image/work_image.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace zuraru {
namespace {

using test::TestBitmap;

struct CropCase {
  const char* name;
  std::vector<std::pair<int, int>> ink;           // (row, column)
  int width, height;                              // expected size after cropping
  std::vector<std::pair<int, int>> expected_ink;  // in the cropped image
};

class CropTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropTest, BoxFollowsTheCropScans) {
  const CropCase& tc = GetParam();
  TestBitmap bitmap;
  for (auto [r, c] : tc.ink) bitmap.Set(r, c);
  WorkImage image;
  image.LoadBitmap(bitmap.data());
  // The expected pixels are indexed with the case's width into a buffer of the image's size, so a
  // wrong size must end the test here.
  ASSERT_EQ(image.width(), tc.width);
  ASSERT_EQ(image.height(), tc.height);
  std::vector<std::uint8_t> expected(image.pixel_count(), 0);
  for (auto [r, c] : tc.expected_ink) expected[r * tc.width + c] = 1;
  EXPECT_EQ(std::vector<std::uint8_t>(image.current(), image.current() + image.pixel_count()), expected);
}

// Rows 10 to 99 are 90 rows; after cropping they are rows 0 to 89, as FirstColumnOfBox(90) gives
// them.
std::vector<std::pair<int, int>> ColumnZeroStroke() {
  std::vector<std::pair<int, int>> ink;
  for (int r = 10; r <= 99; ++r) ink.emplace_back(r, 0);
  return ink;
}
std::vector<std::pair<int, int>> FirstColumnOfBox(int rows) {
  std::vector<std::pair<int, int>> ink;
  for (int r = 0; r < rows; ++r) ink.emplace_back(r, 0);
  return ink;
}

// The scans from the far edges stop after index 2. A pixel at (2, 2) is therefore found from both
// ends and gives 1 x 1, while one at (1, 1) leaves the far bounds at 127 and gives 127 x 127. Two
// pixels at columns 30 and 35 and rows 20 and 40 give 6 x 21, with the second at (20, 5).
INSTANTIATE_TEST_SUITE_P(
    LoadBitmap, CropTest,
    ::testing::Values(CropCase{"NoInk", {}, 128, 128, {}}, CropCase{"PixelInTheMiddle", {{50, 60}}, 1, 1, {{0, 0}}},
                      CropCase{"PixelAtRowTwoColumnTwo", {{2, 2}}, 1, 1, {{0, 0}}},
                      CropCase{"PixelAtTheLastCorner", {{127, 127}}, 1, 1, {{0, 0}}},
                      CropCase{"PixelAtTheOrigin", {{0, 0}}, 128, 128, {{0, 0}}},
                      CropCase{"PixelAtRowOneColumnOne", {{1, 1}}, 127, 127, {{0, 0}}},
                      CropCase{"StrokeInColumnZero", ColumnZeroStroke(), 128, 90, FirstColumnOfBox(90)},
                      CropCase{"InkOnAllFourEdges",
                               {{0, 64}, {127, 64}, {64, 0}, {64, 127}},
                               128,
                               128,
                               {{0, 64}, {127, 64}, {64, 0}, {64, 127}}},
                      CropCase{"TwoPixelsSpanTheBox", {{20, 30}, {40, 35}}, 6, 21, {{0, 0}, {20, 5}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadBitmap, UnpacksMostSignificantBitFirst) {
  // Ink at the far corner keeps the box at the full 128 x 128 when combined
  // with ink at the origin, so every unpacked pixel stays visible.
  TestBitmap bitmap;
  // A row takes 16 bytes. The top bit of a byte is the leftmost of its eight pixels, so 0x01 in
  // byte 0 is column 7 and in byte 15 is column 127.
  bitmap.bytes()[0] = 0x80;              // row 0, column 0
  bitmap.bytes()[16 + 0] = 0x01;         // row 1, column 7
  bitmap.bytes()[32 + 15] = 0x01;        // row 2, column 127
  bitmap.bytes()[127 * 16 + 15] = 0x01;  // row 127, column 127
  WorkImage image;
  image.LoadBitmap(bitmap.data());
  ASSERT_EQ(image.width(), 128);
  ASSERT_EQ(image.height(), 128);
  int ink = 0;
  for (std::size_t i = 0; i < image.pixel_count(); ++i) ink += image.current()[i];
  // Pixels are 0 or 1, so the sum counts them and shows that no others were set.
  EXPECT_EQ(ink, 4);
  EXPECT_EQ(image.current()[0], 1);
  EXPECT_EQ(image.current()[128 + 7], 1);
  EXPECT_EQ(image.current()[2 * 128 + 127], 1);
  EXPECT_EQ(image.current()[127 * 128 + 127], 1);
}

TEST(LoadBitmap, InkOnlyInTheFirstTwoColumnsReachesTheLastColumn) {
  TestBitmap bitmap;
  // Rows 40 to 60 make the height of 21.
  bitmap.Set(40, 0).Set(60, 1);
  WorkImage image;
  image.LoadBitmap(bitmap.data());
  EXPECT_EQ(image.width(), 128);  // left 0, right never found: 127
  EXPECT_EQ(image.height(), 21);
}

TEST(WorkImage, SwapPlanesExchangesWithoutCopying) {
  TestBitmap bitmap;
  // Rows 10 to 19 and columns 20 to 24, both ends included.
  bitmap.Fill(10, 20, 19, 24);
  WorkImage image;
  image.LoadBitmap(bitmap.data());
  ASSERT_EQ(image.width(), 5);
  ASSERT_EQ(image.height(), 10);
  std::uint8_t* current = image.current();
  std::uint8_t* spare = image.spare();
  ASSERT_NE(current, spare);
  image.SwapPlanes();
  // Comparing the pointers shows that the planes themselves changed roles; equal contents alone
  // would not tell this from a copy.
  EXPECT_EQ(image.current(), spare);
  EXPECT_EQ(image.spare(), current);
  image.SwapPlanes();
  EXPECT_EQ(image.current(), current);
  EXPECT_EQ(image.current()[0], 1);
}

}  // namespace
}  // namespace zuraru
