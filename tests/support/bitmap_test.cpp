/*
 * Checks the packed bitmap, which holds one bit a pixel in rows of 16 bytes, with the leftmost
 * pixel of a byte in its high bit. The tests set pixels one by one or pack a whole array, then
 * read them back by other routes: raw bytes, single pixels, ink count, ink box and equality.
 */
#include "zuraru/bitmap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zuraru {
namespace {

// Where a pixel lands in the bytes that the recognizer reads.
struct PlacedPixel {
  int x, y;
  std::size_t byte;
  std::uint8_t bit;
};

TEST(PackedBitmap, PixelsLandWhereTheRecognizerReadsThem) {
  // The byte is y * 16 + x / 8 and the bit 0x80 >> x % 8: for pixel 13,2 that gives byte 32 + 1 =
  // 33 and 0x80 >> 5 = 0x04.
  for (const PlacedPixel p : std::vector<PlacedPixel>{{0, 0, 0, 0x80},
                                                      {7, 0, 0, 0x01},
                                                      {8, 0, 1, 0x80},
                                                      {0, 1, 16, 0x80},
                                                      {13, 2, 33, 0x04},
                                                      {127, 127, 2047, 0x01}}) {
    PackedBitmap bitmap;
    bitmap.set(p.x, p.y, true);
    for (std::size_t i = 0; i < BitmapBytes; ++i)
      ASSERT_EQ(bitmap.bytes()[i], i == p.byte ? p.bit : 0) << "pixel " << p.x << "," << p.y << ", byte " << i;
    EXPECT_TRUE(bitmap.ink(p.x, p.y));
    EXPECT_EQ(bitmap.ink_pixels(), 1);
    const Bitmap view = bitmap;
    EXPECT_EQ(view[p.byte], p.bit);
  }
}

TEST(PackedBitmap, ClearingAPixelKeepsItsNeighbours) {
  PackedBitmap bitmap;
  // Row 5 starts at byte 80, so pixel 9 shares byte 81 with pixels 8 to 15.
  for (int x = 0; x < 16; ++x) bitmap.set(x, 5, true);
  bitmap.set(9, 5, false);
  bitmap.set(9, 5, false);  // clearing twice leaves it clear
  for (int x = 0; x < 16; ++x) EXPECT_EQ(bitmap.ink(x, 5), x != 9) << x;
  EXPECT_EQ(bitmap.ink_pixels(), 15);
}

TEST(PackedBitmap, PixelsRoundTripAndAnyNonzeroByteIsInk) {
  std::array<std::uint8_t, BitmapPixels> pixels{};
  pixels[0] = 1;
  pixels[BitmapSide + 3] = 255;          // x 3, y 1
  pixels[BitmapPixels - 1] = 7;          // x 127, y 127
  pixels[64 * BitmapSide + 100] = 0x80;  // x 100, y 64
  const PackedBitmap bitmap = PackedBitmap::FromPixels(pixels);
  EXPECT_TRUE(bitmap.ink(0, 0));
  EXPECT_TRUE(bitmap.ink(3, 1));
  // The transpose of the pixel at x 3, y 1 must stay clear, which catches swapped coordinates.
  EXPECT_FALSE(bitmap.ink(1, 3));
  EXPECT_TRUE(bitmap.ink(127, 127));
  EXPECT_TRUE(bitmap.ink(100, 64));
  EXPECT_EQ(bitmap.ink_pixels(), 4);

  std::array<std::uint8_t, BitmapPixels> ones{};
  // Packing keeps only whether a byte was nonzero, so unpacking yields 1 where the input had 255,
  // 7 or 0x80.
  for (std::size_t i = 0; i < BitmapPixels; ++i) ones[i] = pixels[i] != 0;
  EXPECT_EQ(bitmap.pixels(), ones);
  EXPECT_EQ(PackedBitmap::FromPixels(bitmap.pixels()), bitmap);
}

TEST(PackedBitmap, EqualOnlyWithTheSameInk) {
  PackedBitmap a, b;
  EXPECT_EQ(a, b);
  a.set(40, 60, true);
  EXPECT_NE(a, b);
  b.set(60, 40, true);  // the transposed pixel is a different one
  EXPECT_NE(a, b);
  b.set(60, 40, false);
  b.set(40, 60, true);
  EXPECT_EQ(a, b);
  EXPECT_EQ(PackedBitmap(a.bytes()), a);
}

std::vector<int> Sides(const InkBox& box) {
  return {box.left, box.top, box.width, box.height, box.right(), box.bottom()};
}

TEST(PackedBitmap, InkBoxSpansTheOutermostInk) {
  PackedBitmap bitmap;
  EXPECT_TRUE(bitmap.ink_box().empty());
  bitmap.set(30, 90, true);
  EXPECT_EQ(Sides(bitmap.ink_box()), (std::vector<int>{30, 90, 1, 1, 30, 90}));
  bitmap.set(127, 4, true);
  bitmap.set(0, 100, true);
  // Both ends count as inside: columns 0 to 127 give width 128, and rows 4 to 100 give height 97.
  EXPECT_EQ(Sides(bitmap.ink_box()), (std::vector<int>{0, 4, 128, 97, 127, 100}));
  EXPECT_FALSE(bitmap.ink_box().empty());
}

}  // namespace
}  // namespace zuraru
