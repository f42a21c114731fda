// The bit-parallel image stages against the WorkImage operations, on many
// generated images: same sizes, same pixels.
#include "image/bit_image.hpp"

#include <gtest/gtest.h>

#include "fast/equality.hpp"
#include "image/work_image.hpp"
#include "pipeline/kernels.hpp"
#include "synthetic.hpp"

namespace zuraru {
namespace {

using test::Random;

// Flattens the rows into one byte per pixel, row by row with a stride of width, the layout of a
// WorkImage plane, so the two can be compared as vectors. Only columns below width are read, so a
// comparison says nothing about bits beyond it.
std::vector<std::uint8_t> PixelsOf(const BitImage& image) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(image.width) * image.height);
  for (int r = 0; r < image.height; ++r)
    for (int c = 0; c < image.width; ++c) pixels[r * image.width + c] = Any(image.rows[r] & Position(c)) ? 1 : 0;
  return pixels;
}

// Reads the current plane only; a stage that leaves its result in the spare plane needs SwapPlanes
// first.
std::vector<std::uint8_t> PixelsOf(const WorkImage& image) {
  return {image.current(), image.current() + image.pixel_count()};
}

// A BitRow has 128 positions, so width may be at most 128. Any nonzero byte becomes a set bit.
BitImage BitImageOf(const std::vector<std::uint8_t>& pixels, int width, int height) {
  BitImage image;
  image.width = width;
  image.height = height;
  for (int r = 0; r < height; ++r) {
    // Cleared first because the loop below only ORs bits in.
    image.rows[r] = BitRow{};
    for (int c = 0; c < width; ++c)
      if (pixels[r * width + c] != 0) image.rows[r] = image.rows[r] | Position(c);
  }
  return image;
}

// Sizes pass through a byte, so each must be at most 255; 256 would wrap to 0. Pixel values are
// copied unchanged, which lets the smoothing test pass gray levels as well as 0/1 ink.
std::unique_ptr<WorkImage> WorkImageOf(const std::vector<std::uint8_t>& pixels, int width, int height) {
  auto image = std::make_unique<WorkImage>(static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height));
  std::copy(pixels.begin(), pixels.end(), image->current());
  return image;
}

// A 0/1 image of a random size with ink of one random density, now and
// then with a few lone specks, which the bound scans pass over.
struct ByteImage {
  int width, height;
  // Pixel (r, c) is at r * width + c.
  std::vector<std::uint8_t> pixels;
};

ByteImage RandomByteImage(Random& random) {
  ByteImage image;
  // One image in four has sides of at most 6, where edge cases are frequent.
  const bool small = test::UniformInt(random, 0, 3) == 0;
  image.width = test::UniformInt(random, 1, small ? 6 : 128);
  image.height = test::UniformInt(random, 1, small ? 6 : 128);
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
  // The exponent is uniform, so sparse images are as common as dense ones: densities run from
  // 0.001, about 16 ink pixels in 128 x 128, up to nearly solid ink.
  const double density = std::pow(10.0, test::Uniform(random, -3.0, 0.0));
  std::bernoulli_distribution ink(density);
  for (auto& p : image.pixels) p = ink(random) ? 1 : 0;
  // One image in three gets the block, over rows r to rr inclusive and the middle third of the
  // columns: width 10 fills columns 3 to 5, width 1 fills none.
  if (test::UniformInt(random, 0, 2) == 0)  // a solid block, as strokes make
    for (int r = test::UniformInt(random, 0, image.height - 1), rr = test::UniformInt(random, r, image.height - 1);
         r <= rr; ++r)
      for (int c = image.width / 3; c < 2 * image.width / 3; ++c) image.pixels[r * image.width + c] = 1;
  return image;
}

TEST(BitRow, PositionMasksAtTheWordEdges) {
  struct Case {
    int first, last;
    BitRow expected;
  };
  // Position 0 is the top bit of high, 63 its lowest bit, and 64 the top bit of low. The cases sit
  // on both sides of that seam, and a range whose last is below its first must give an empty row.
  const std::uint64_t all = ~std::uint64_t{0};
  const Case cases[] = {
      {0, 0, {std::uint64_t{1} << 63, 0}},
      {63, 63, {1, 0}},
      {64, 64, {0, std::uint64_t{1} << 63}},
      {127, 127, {0, 1}},
      {0, 127, {all, all}},
      {63, 64, {1, std::uint64_t{1} << 63}},
      {1, 62, {all >> 1 & ~std::uint64_t{1}, 0}},
      {5, 4, {0, 0}},
  };
  for (const Case& c : cases) {
    const BitRow got = PositionRange(c.first, c.last);
    EXPECT_EQ(got.high, c.expected.high) << c.first << ".." << c.last;
    EXPECT_EQ(got.low, c.expected.low) << c.first << ".." << c.last;
  }
  EXPECT_EQ(FirstPosition(Position(64)), 64);
  EXPECT_EQ(LastPosition(Position(63) | Position(2)), 63);
  EXPECT_EQ(Count(FirstPositions(128)), 128);
  // Shifting lowers positions: 100 - 100 = 0 crosses from low into high by more than a whole word,
  // while 70 - 5 = 65 stays within low.
  EXPECT_TRUE(ShiftTowardStart(Position(100), 100) == Position(0));
  EXPECT_TRUE(ShiftTowardStart(Position(70), 5) == Position(65));
  // Each position takes its neighbour's bit, so 64 shows up at 63 and 63 at 64, carried across the
  // word seam.
  EXPECT_TRUE(FromNext(Position(64)) == Position(63));
  EXPECT_TRUE(FromPrevious(Position(63)) == Position(64));
}

// Every implementation's image stages (the portable ones serve several).
class BitImageStages : public test::EachImplementation {};

TEST_P(BitImageStages, LoadCropsLikeLoadBitmap) {
  Random random(11);
  for (const test::TestBitmap& bitmap : test::MixedBitmaps(random, 3000)) {
    WorkImage reference;
    reference.LoadBitmap(bitmap.data());
    BitImage fast;
    kernels().load(bitmap.data(), fast);
    // Sizes are compared first, since a 2 x 3 and a 3 x 2 image can flatten to the same bytes.
    ASSERT_EQ(fast.width, reference.width());
    ASSERT_EQ(fast.height, reference.height());
    ASSERT_EQ(PixelsOf(fast), PixelsOf(reference));
  }
}

TEST_P(BitImageStages, CleanCleansLikeCleanStrokes) {
  Random random(12);
  // A failed ASSERT returns from the lambda only, so the loops go on to the remaining images.
  auto check = [&](const std::vector<std::uint8_t>& pixels, int width, int height) {
    auto reference = WorkImageOf(pixels, width, height);
    reference->CleanStrokes();
    // Brings the cleaned strokes into the current plane, the one PixelsOf reads.
    reference->SwapPlanes();
    BitImage fast;
    kernels().clean(BitImageOf(pixels, width, height), fast);
    ASSERT_EQ(PixelsOf(fast), PixelsOf(*reference)) << width << " x " << height;
  };
  for (int i = 0; i < 3000; ++i) {
    const ByteImage image = RandomByteImage(random);
    check(image.pixels, image.width, image.height);
  }
  for (const test::TestBitmap& bitmap : test::MixedBitmaps(random, 1000)) {
    BitImage loaded;
    // Loaded by the free function, not by kernels().load, so a failure here points to the clean
    // stage.
    LoadBitImage(bitmap.data(), loaded);
    check(PixelsOf(loaded), loaded.width, loaded.height);
  }
}

TEST_P(BitImageStages, NormalizeSamplesLikeNormalize) {
  Random random(13);
  auto check = [&](const std::vector<std::uint8_t>& pixels, int width, int height) {
    auto reference = WorkImageOf(pixels, width, height);
    reference->Normalize(NormalizedSide, NormalizedSide);
    std::uint8_t fast[NormalizedSide * NormalizedSide];
    kernels().normalize(BitImageOf(pixels, width, height), fast);
    // Normalize leaves its result in the spare plane, read here directly without a swap.
    ASSERT_EQ(std::vector<std::uint8_t>(fast, fast + NormalizedSide * NormalizedSide),
              std::vector<std::uint8_t>(reference->spare(), reference->spare() + NormalizedSide * NormalizedSide))
        << width << " x " << height;
  };
  for (int i = 0; i < 3000; ++i) {
    const ByteImage image = RandomByteImage(random);
    check(image.pixels, image.width, image.height);
  }
  for (const test::TestBitmap& bitmap : test::MixedBitmaps(random, 1000)) {
    BitImage loaded, cleaned;
    LoadBitImage(bitmap.data(), loaded);
    // Normalization is fed cleaned images here, as well as the raw random ones above.
    CleanBitImage(loaded, cleaned);
    check(PixelsOf(cleaned), cleaned.width, cleaned.height);
  }
}

TEST_P(BitImageStages, SmoothSmoothsLikeSmooth) {
  Random random(14);
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::uint8_t> gray(NormalizedSide * NormalizedSide);
    // Four kinds in turn: full-range noise, pure black and white, values 0 to 3 where rounding
    // weighs most, and a flat image. The flat ones have i % 4 == 3, so their levels are 3, 7 and
    // so on up to 255.
    const int kind = i % 4;
    for (auto& g : gray) {
      switch (kind) {
        case 0:
          g = static_cast<std::uint8_t>(test::UniformInt(random, 0, 255));
          break;
        case 1:
          g = test::UniformInt(random, 0, 1) ? 255 : 0;
          break;
        case 2:
          g = static_cast<std::uint8_t>(test::UniformInt(random, 0, 3));
          break;
        default:
          g = static_cast<std::uint8_t>(i % 256);
          break;
      }
    }
    auto reference = WorkImageOf(gray, NormalizedSide, NormalizedSide);
    reference->Smooth();
    std::uint8_t fast[NormalizedSide * NormalizedSide];
    kernels().smooth(gray.data(), fast);
    ASSERT_EQ(std::vector<std::uint8_t>(fast, fast + NormalizedSide * NormalizedSide),
              std::vector<std::uint8_t>(reference->spare(), reference->spare() + NormalizedSide * NormalizedSide))
        << "image " << i;
  }
}

// Runs each test of the suite once per entry of FastImplementations().
INSTANTIATE_TEST_SUITE_P(Fast, BitImageStages, testing::ValuesIn(FastImplementations()), test::NameOf);

}  // namespace
}  // namespace zuraru
