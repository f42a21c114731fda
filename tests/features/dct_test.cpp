/*
 * Checks the DCT of a WorkImage and the feature steps that follow it: the cosine helper,
 * ComputeDct against a direct double sum, the zigzag readout and the scaling to unit length. The
 * image tests build a WorkImage from row-major gray values, call ComputeDct and then read the
 * plane through dct(). The transform has to run before ZigzagFeatures, which reads its
 * coefficients. Random pixels come from generators with fixed seeds, so a failure can be repeated.
 */
#include "features/dct.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "features/feature_vector.hpp"
#include "test_support.hpp"

namespace zuraru {
namespace {

// The transform's definition as a direct double sum, in long double.
std::vector<long double> DirectDct(const std::vector<std::uint8_t>& p, int w, int h) {
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<long double> d(static_cast<std::size_t>(w) * h);
  for (int u = 0; u < h; ++u)
    for (int v = 0; v < w; ++v) {
      long double s = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          s += p[y * w + x] * std::cos((2 * y + 1) * u * pi / (2 * h)) * std::cos((2 * x + 1) * v * pi / (2 * w));
      // These factors make the transform orthonormal: sqrt(1/n) for frequency zero, sqrt(2/n) for
      // the others. For 32 by 32 pixels D[0][0] is therefore the pixel sum divided by 32.
      const long double au = u == 0 ? std::sqrt(1.0L / h) : std::sqrt(2.0L / h);
      const long double av = v == 0 ? std::sqrt(1.0L / w) : std::sqrt(2.0L / w);
      d[u * w + v] = au * av * s;
    }
  return d;
}

std::unique_ptr<WorkImage> ImageOf(int w, int h, const std::vector<std::uint8_t>& pixels) {
  // The constructor is given byte sizes, so w and h must not exceed 255.
  auto image = std::make_unique<WorkImage>(static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(h));
  std::copy(pixels.begin(), pixels.end(), image->current());
  return image;
}

std::vector<std::uint8_t> RandomPixels(std::mt19937& rng, int count) {
  // The distribution draws int because the standard does not allow a byte type there; 0 to 255
  // fits the cast below.
  std::uniform_int_distribution<int> level(0, 255);
  std::vector<std::uint8_t> p(count);
  for (auto& v : p) v = static_cast<std::uint8_t>(level(rng));
  return p;
}

TEST(CosPiRatio, AgreesWithTheLibraryCosine) {
  // For each n the angle runs from -3 pi to 3 pi, so negative angles and those beyond one full
  // turn are covered too.
  for (std::int64_t n : {1, 2, 3, 7, 16, 64, 100, 510})
    for (std::int64_t m = -3 * n; m <= 3 * n; ++m)
      EXPECT_NEAR(CosPiRatio(m, n), std::cos(static_cast<long double>(m) * 3.14159265358979323846L / n), 4e-16)
          << m << "/" << n;
  EXPECT_EQ(CosPiRatio(0, 64), 1.0);
  // Compared exactly: the library cosine of a rounded pi/2 gives a tiny nonzero value, which would
  // fail here.
  EXPECT_EQ(CosPiRatio(32, 64), 0.0);
  EXPECT_EQ(CosPiRatio(64, 64), -1.0);
}

TEST(ComputeDct, MatchesTheDefinitionWithinSinglePrecision) {
  std::mt19937 rng(12345);
  double worst = 0;
  struct Size {
    int w, h;
  };
  // The generator runs on between sizes, so the two 32 by 32 entries get different pixels. The
  // rest cover unequal, odd and single-pixel sides.
  for (Size size : {Size{32, 32}, Size{32, 32}, Size{8, 5}, Size{1, 1}, Size{3, 17}}) {
    const auto pixels = RandomPixels(rng, size.w * size.h);
    auto image = ImageOf(size.w, size.h, pixels);
    image->ComputeDct();
    const auto direct = DirectDct(pixels, size.w, size.h);
    // Pixels are never negative, so no coefficient is larger in size than twice D[0][0]. That
    // makes it a fitting scale for the error of the double sum.
    const long double dc = std::fabs(direct[0]);
    for (std::size_t i = 0; i < direct.size(); ++i) {
      const long double diff = std::fabs(image->dct()[i] - direct[i]);
      // The float result must be the definition rounded to single precision
      // (half an ulp of the value, plus the double sum's own error).
      EXPECT_LE(diff, std::fabs(direct[i]) * 0x1p-24L + dc * 1e-13L) << i;
      worst = std::max(worst, static_cast<double>(diff / dc));
    }
  }
  RecordProperty("largest_difference_relative_to_dc", std::to_string(worst));
  std::printf("largest difference relative to D[0][0]: %.3g\n", worst);
}

TEST(ComputeDct, RowIndexIsTheVerticalFrequency) {
  // Gray varies only from left to right: only row 0 of the plane is nonzero.
  std::vector<std::uint8_t> horizontal(32 * 32), vertical(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // The largest gray is 31 * 8 = 248, which still fits a byte.
      horizontal[y * 32 + x] = static_cast<std::uint8_t>(x * 8);
      vertical[y * 32 + x] = static_cast<std::uint8_t>(y * 8);
    }
  auto h = ImageOf(32, 32, horizontal);
  auto v = ImageOf(32, 32, vertical);
  h->ComputeDct();
  v->ComputeDct();
  // One scale serves both images: they are transposes with equal pixel sums, so D[0][0] is 8 * (0
  // + ... + 31) = 3968 for each.
  const float dc = h->dct()[0];
  for (int u = 1; u < 32; ++u)
    for (int k = 0; k < 32; ++k) {
      EXPECT_LE(std::fabs(h->dct()[u * 32 + k]), dc * 1e-6f) << u << "," << k;
      EXPECT_LE(std::fabs(v->dct()[k * 32 + u]), dc * 1e-6f) << k << "," << u;
    }
  EXPECT_GT(std::fabs(h->dct()[1]), dc * 0.1f);   // D[0][1], first horizontal frequency
  EXPECT_GT(std::fabs(v->dct()[32]), dc * 0.1f);  // D[1][0], first vertical frequency
}

TEST(ComputeDct, ConstantImageHasOnlyItsDcTerm) {
  for (int c : {1, 100, 255}) {
    auto image = ImageOf(32, 32, std::vector<std::uint8_t>(1024, static_cast<std::uint8_t>(c)));
    image->ComputeDct();
    // The sum of 1024 equal pixels divided by 32 is 32 * c, for example 3200 for c = 100.
    EXPECT_FLOAT_EQ(image->dct()[0], 32.0f * c);
    for (int i = 1; i < 1024; ++i) EXPECT_LE(std::fabs(image->dct()[i]), 32.0f * c * 1e-6f);
  }
}

TEST(ComputeDct, SecondCallReplacesThePlaneWithTheSameValues) {
  std::mt19937 rng(7);
  auto image = ImageOf(32, 32, RandomPixels(rng, 1024));
  image->ComputeDct();
  // Copied out because the second call writes the plane again. Exact equality also requires that
  // the first call left the pixels usable as input.
  const std::vector<float> first(image->dct(), image->dct() + 1024);
  image->ComputeDct();
  EXPECT_EQ(std::vector<float>(image->dct(), image->dct() + 1024), first);
}

TEST(ZigzagFeatures, WalksTheAntiDiagonalsAlternately) {
  std::mt19937 rng(99);
  auto image = ImageOf(32, 32, RandomPixels(rng, 1024));
  image->ComputeDct();
  const float* d = image->dct();
  // Fifteen anti-diagonals hold 1 + 2 + ... + 15 = 120 values.
  std::array<float, 120> out;
  image->ZigzagFeatures(15, out.data());
  const std::vector<std::pair<int, int>> first = {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {1, 1}, {0, 2}, {0, 3}, {1, 2},
                                                  {2, 1}, {3, 0}, {4, 0}, {3, 1}, {2, 2}, {1, 3}, {0, 4}, {0, 5}};
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(out[i], d[first[i].first * 32 + first[i].second]) << i;
  // Anti-diagonals 0 to 13 fill 105 entries, so index 104 ends number 13 at its bottom left.
  // Number 14 runs the other way, from (14, 0) up to (0, 14) at index 119.
  EXPECT_EQ(out[104], d[13 * 32 + 0]);
  EXPECT_EQ(out[105], d[14 * 32 + 0]);
  EXPECT_EQ(out[119], d[0 * 32 + 14]);
}

TEST(ZigzagFeatures, CountLimitsWhatIsWritten) {
  std::mt19937 rng(3);
  auto image = ImageOf(32, 32, RandomPixels(rng, 1024));
  image->ComputeDct();
  std::array<float, 4> out;
  // The marker value shows which entries were written. The count is in anti-diagonals, not values:
  // 0 writes nothing, 1 writes one entry and 2 writes three.
  out.fill(-1.0f);
  image->ZigzagFeatures(0, out.data());
  EXPECT_EQ(out[0], -1.0f);
  image->ZigzagFeatures(1, out.data());
  EXPECT_EQ(out[0], image->dct()[0]);
  EXPECT_EQ(out[1], -1.0f);
  image->ZigzagFeatures(2, out.data());
  EXPECT_EQ(out[1], image->dct()[1]);
  EXPECT_EQ(out[2], image->dct()[32]);
  EXPECT_EQ(out[3], -1.0f);
}

double SquaredLength(const FeatureVector& f) {
  double s = 0;
  // Summed in double so that the check adds little rounding of its own to the 1e-6 tolerance.
  for (float v : f) s += static_cast<double>(v) * v;
  return s;
}

TEST(ScaleFeatureVector, GivesUnitLengthOrLeavesZerosAlone) {
  // A zero vector has no direction, and dividing by its length would give NaN.
  FeatureVector zeros{};
  ScaleFeatureVector(zeros.data());
  EXPECT_EQ(zeros, FeatureVector{});

  // One pixel of value 1: D[0][0] = 1/32 exceeds the 0.001 threshold.
  std::vector<std::uint8_t> pixels(1024, 0);
  pixels[5 * 32 + 9] = 1;
  auto image = ImageOf(32, 32, pixels);
  image->ComputeDct();
  EXPECT_FLOAT_EQ(image->dct()[0], 0.03125f);
  FeatureVector f;
  image->ZigzagFeatures(15, f.data());
  ScaleFeatureVector(f.data());
  EXPECT_NEAR(SquaredLength(f), 1.0, 1e-6);

  FeatureVector tiny{};
  tiny[3] = 0.0009f;  // norm below the threshold: unchanged
  FeatureVector copy = tiny;
  ScaleFeatureVector(tiny.data());
  EXPECT_EQ(tiny, copy);
}

}  // namespace
}  // namespace zuraru
