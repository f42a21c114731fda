/*
 * Checks that smoothing replaces each pixel by the mean of its 3 x 3 neighbourhood, divided by the
 * number of pixels inside the image and rounded with halves up. Smoothed loads the current plane,
 * runs Smooth and returns the spare plane.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace zuraru {
namespace {

std::vector<std::uint8_t> Smoothed(int width, int height, const std::vector<std::uint8_t>& pixels) {
  WorkImage image(static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height));
  std::copy(pixels.begin(), pixels.end(), image.current());
  image.Smooth();
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), image.current())) << "source changed";
  return {image.spare(), image.spare() + image.pixel_count()};
}

TEST(Smooth, UniformImagesAndSinglePixelsAreUnchanged) {
  // The mean of equal values is that value whether the divisor is 4, 6 or 9, so corners and edges
  // must keep it too.
  for (int value : {0, 1, 77, 255}) {
    const std::vector<std::uint8_t> uniform(32 * 32, static_cast<std::uint8_t>(value));
    EXPECT_EQ(Smoothed(32, 32, uniform), uniform);
  }
  EXPECT_EQ(Smoothed(1, 1, {200}), std::vector<std::uint8_t>{200});
}

TEST(Smooth, InnerPointSpreadsOverNine) {
  std::vector<std::uint8_t> image(32 * 32, 0);
  image[10 * 32 + 20] = 255;
  const auto out = Smoothed(32, 32, image);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool near = std::abs(y - 10) <= 1 && std::abs(x - 20) <= 1;
      // 255 / 9 = 28.33 rounds down to 28.
      EXPECT_EQ(out[y * 32 + x], near ? 28 : 0) << y << "," << x;
    }
}

TEST(Smooth, CornerAndEdgesDivideByWhatLiesInside) {
  std::vector<std::uint8_t> image(32 * 32, 0);
  image[0] = 255;
  const auto out = Smoothed(32, 32, image);
  EXPECT_EQ(out[0], 64);  // 255 / 4 = 63.75
  EXPECT_EQ(out[1], 43);  // 255 / 6 = 42.5, half up
  EXPECT_EQ(out[32], 43);
  EXPECT_EQ(out[33], 28);  // 255 / 9
  EXPECT_EQ(out[2], 0);
}

TEST(Smooth, HalvesGoUp) {
  // Corner of four values 1, 1, 0, 0: 2 / 4 = 0.5 becomes 1.
  EXPECT_EQ(Smoothed(2, 2, {1, 1, 0, 0})[0], 1);
}

TEST(Smooth, OnePixelWideColumn) {
  // The ends average two values, 255 / 2 = 127.5, giving 128; the inner pixels average three, 255
  // / 3 = 85.
  EXPECT_EQ(Smoothed(1, 5, {0, 255, 0, 0, 255}), (std::vector<std::uint8_t>{128, 85, 85, 85, 128}));
}

}  // namespace
}  // namespace zuraru
