// The 120-coefficient transforms and the scaling against WorkImage's full
// DCT, zigzag and ScaleFeatureVector, bit for bit.
#include "features/dct_features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "fast/equality.hpp"
#include "features/feature_vector.hpp"
#include "image/work_image.hpp"
#include "pipeline/cpu_features.hpp"
#include "synthetic.hpp"

namespace zuraru {
namespace {

using test::Random;

std::array<float, FeatureDim> ReferenceFeatures(const std::vector<std::uint8_t>& gray) {
  WorkImage image(32, 32);
  std::copy(gray.begin(), gray.end(), image.current());
  image.ComputeDct();
  std::array<float, FeatureDim> features;
  image.ZigzagFeatures(ZigzagDiagonals, features.data());
  return features;
}

// Gray planes as the pipeline makes them (smooth ink on background) and
// plain noise, flat planes and single pixels.
std::vector<std::uint8_t> RandomGray(Random& random, int i) {
  std::vector<std::uint8_t> gray(32 * 32, 0);
  switch (i % 5) {
    case 0:
      for (auto& g : gray) g = static_cast<std::uint8_t>(test::UniformInt(random, 0, 255));
      break;
    case 1:
      gray.assign(gray.size(), static_cast<std::uint8_t>(test::UniformInt(random, 0, 255)));
      break;
    case 2:
      gray[test::UniformInt(random, 0, 1023)] = static_cast<std::uint8_t>(test::UniformInt(random, 1, 255));
      break;
    default: {
      test::TestBitmap bitmap = test::RandomCharacter(random, test::RandomGlyph(random, 5));
      WorkImage image;
      image.LoadBitmap(bitmap.data());
      image.CleanStrokes();
      image.SwapPlanes();
      image.Normalize(32, 32);
      image.SwapPlanes();
      image.Smooth();
      std::copy(image.spare(), image.spare() + 1024, gray.begin());
      break;
    }
  }
  return gray;
}

struct DctKernel {
  const char* name;
  DctFeaturesKernel kernel;
  bool available;
};

std::vector<DctKernel> DctKernels() {
  std::vector<DctKernel> kernels = {{"portable", DctFeaturesPortable, true}};
#if ZURARU_X86_64_KERNELS
  kernels.push_back({"avx2", DctFeaturesAvx2, DetectedCpuFeatures().avx2});
  kernels.push_back({"avx512", DctFeaturesAvx512, DetectedCpuFeatures().avx512_vnni});
#endif
  return kernels;
}

TEST(DctFeatures, EveryKernelGivesTheReferenceCoefficients) {
  for (const DctKernel& k : DctKernels()) {
    if (!k.available) {
      std::printf("skipping the %s kernel: not supported by this processor\n", k.name);
      continue;
    }
    Random random(21);
    DctScratch scratch;
    for (int i = 0; i < 3000; ++i) {
      const std::vector<std::uint8_t> gray = RandomGray(random, i);
      const auto expected = ReferenceFeatures(gray);
      float got[FeatureDim];
      k.kernel(gray.data(), scratch, got);
      const int at = test::FirstDifference(got, expected.data(), FeatureDim);
      ASSERT_EQ(at, -1) << k.name << " kernel, plane " << i << ", feature " << at << ": " << got[at] << " instead of "
                        << expected[at];
    }
  }
}

// Planes shaped around the zeros that a kernel may leave out of its sums:
// sparse and dense ink, zero rows alone and in pairs, one row of a pair
// empty where the other has ink, and mirrored pixels whose odd
// frequencies cancel to an exact zero before the zero pixels that follow.
struct ShapedPlane {
  std::string name;
  std::vector<std::uint8_t> gray;
};

std::uint8_t RandomLevel(Random& random) { return static_cast<std::uint8_t>(test::UniformInt(random, 1, 255)); }

std::vector<ShapedPlane> ShapedPlanes() {
  Random random(23);
  std::vector<ShapedPlane> planes;
  // `number` tells apart the planes of one kind.
  const auto add = [&](std::string name, int number, auto pixel) {
    name.append(" ").append(std::to_string(number));
    std::vector<std::uint8_t> gray(32 * 32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) gray[y * 32 + x] = pixel(y, x);
    planes.push_back({std::move(name), std::move(gray)});
  };
  add("all zero", 0, [](int, int) { return std::uint8_t{0}; });
  add("all 255", 0, [](int, int) { return std::uint8_t{255}; });
  for (int copy = 0; copy < 20; ++copy) {
    add("no zero pixel", copy, [&](int, int) { return RandomLevel(random); });
    for (int percent : {2, 10, 50, 90}) {
      add("ink at " + std::to_string(percent) + " % of pixels", copy,
          [&](int, int) { return test::UniformInt(random, 1, 100) <= percent ? RandomLevel(random) : 0; });
    }
    const int row = test::UniformInt(random, 0, 31);
    add("one row of ink", copy, [&](int y, int) { return y == row ? RandomLevel(random) : 0; });
    add("one column of ink", copy, [&](int, int x) { return x == row ? RandomLevel(random) : 0; });
    add("even rows of a pair only", copy, [&](int y, int) { return y % 2 == 0 ? RandomLevel(random) : 0; });
    add("odd rows of a pair only", copy, [&](int y, int) { return y % 2 == 1 ? RandomLevel(random) : 0; });
    add("each row of a pair on other columns", copy,
        [&](int y, int x) { return (x + y) % 2 == 0 ? RandomLevel(random) : 0; });
    add("random zero rows", copy, [&, zero_rows = std::uint32_t(random())](int y, int) {
      return (zero_rows >> y & 1u) != 0 ? 0 : RandomLevel(random);
    });
    // Pixel (y, x) equal to (y, 31 - x) and (31 - y, x): the factors of
    // odd frequencies at mirrored samples are opposite, so those sums
    // return to exactly 0, and the zero pixels after them add -0 or +0.
    std::vector<std::uint8_t> quarter(16 * 16);
    for (auto& g : quarter) g = test::UniformInt(random, 1, 100) <= 10 ? RandomLevel(random) : 0;
    add("mirrored sparse ink", copy,
        [&](int y, int x) { return quarter[(y < 16 ? y : 31 - y) * 16 + (x < 16 ? x : 31 - x)]; });
  }
  for (int at = 0; at < 32 * 32; ++at) {
    const std::uint8_t level = at % 2 == 0 ? 255 : RandomLevel(random);
    add("single pixel at", at, [&](int y, int x) { return y * 32 + x == at ? level : 0; });
  }
  return planes;
}

TEST(DctFeatures, EveryKernelLeavesOutZeroPixelsWithoutChangingABit) {
  const std::vector<ShapedPlane> planes = ShapedPlanes();
  // The mirrored planes are only a test of exact cancellation if the
  // reference gives exact zeros for them.
  for (const ShapedPlane& plane : planes) {
    if (plane.name.rfind("mirrored", 0) != 0) continue;
    const auto expected = ReferenceFeatures(plane.gray);
    ASSERT_NE(std::count(expected.begin(), expected.end(), 0.0f), 0) << plane.name;
  }
  for (const DctKernel& k : DctKernels()) {
    if (!k.available) {
      std::printf("skipping the %s kernel: not supported by this processor\n", k.name);
      continue;
    }
    DctScratch scratch;
    for (const ShapedPlane& plane : planes) {
      const auto expected = ReferenceFeatures(plane.gray);
      float got[FeatureDim];
      k.kernel(plane.gray.data(), scratch, got);
      const int at = test::FirstDifference(got, expected.data(), FeatureDim);
      ASSERT_EQ(at, -1) << k.name << " kernel, " << plane.name << ", feature " << at << ": " << got[at]
                        << " instead of " << expected[at];
    }
  }
}

#if ZURARU_X86_64_KERNELS
TEST(ScaleFeatures, Avx2ScalesLikeScaleFeatureVector) {
  if (!DetectedCpuFeatures().avx2) GTEST_SKIP() << "AVX2 not supported by this processor";
  Random random(22);
  for (int i = 0; i < 3000; ++i) {
    std::array<float, FeatureDim> features;
    // Norms from far below the 0.001 threshold to far above, and zero.
    const double scale = i == 0 ? 0.0 : std::pow(10.0, test::Uniform(random, -6.0, 4.0));
    for (float& f : features) f = static_cast<float>(scale * test::Uniform(random, -1.0, 1.0));
    auto expected = features;
    ScaleFeatureVector(expected.data());
    ScaleFeaturesAvx2(features.data());
    const int at = test::FirstDifference(features.data(), expected.data(), FeatureDim);
    ASSERT_EQ(at, -1) << "vector " << i << " (scale " << scale << "), feature " << at;
  }
}

// The norm as the reference defines it: the float square root of the sum
// of squares added in index order.
float NormInOrder(const std::array<float, FeatureDim>& features) {
  double sum = 0.0;
  for (float f : features) sum += static_cast<double>(f) * f;
  return static_cast<float>(std::sqrt(sum));
}

// A pair of vectors that differ in one feature by one float step and whose
// norms differ: their sums of squares lie on either side of a step of the
// float norm, closer to it than any sum of another order can be trusted to
// tell. The feature rises from 0 until the norm first steps up.
std::array<std::array<float, FeatureDim>, 2> AcrossANormStep(Random& random) {
  std::array<float, FeatureDim> features;
  const double scale = std::pow(10.0, test::Uniform(random, -2.0, 3.0));
  for (float& f : features) f = static_cast<float>(scale * test::Uniform(random, -1.0, 1.0));
  const int moved = test::UniformInt(random, 0, FeatureDim - 1);
  features[moved] = 0.0f;
  const float base = NormInOrder(features);
  const auto norm_with = [&](std::uint32_t bits) {
    auto f = features;
    f[moved] = std::bit_cast<float>(bits);
    return NormInOrder(f);
  };
  // Positive floats order as their bit patterns; norm_with(high) > base.
  std::uint32_t low = 0, high = std::bit_cast<std::uint32_t>(static_cast<float>(0.01 * base));
  while (high - low > 1) {
    const std::uint32_t middle = low + (high - low) / 2;
    (norm_with(middle) > base ? high : low) = middle;
  }
  std::array<std::array<float, FeatureDim>, 2> pair = {features, features};
  pair[0][moved] = std::bit_cast<float>(low);
  pair[1][moved] = std::bit_cast<float>(high);
  return pair;
}

TEST(ScaleFeatures, Avx2ScalesLikeScaleFeatureVectorAtStepsOfTheNorm) {
  if (!DetectedCpuFeatures().avx2) GTEST_SKIP() << "AVX2 not supported by this processor";
  Random random(24);
  for (int i = 0; i < 300; ++i) {
    const auto pair = AcrossANormStep(random);
    ASSERT_LT(NormInOrder(pair[0]), NormInOrder(pair[1])) << "pair " << i;
    for (int side = 0; side < 2; ++side) {
      auto features = pair[side];
      auto expected = features;
      ScaleFeatureVector(expected.data());
      ScaleFeaturesAvx2(features.data());
      const int at = test::FirstDifference(features.data(), expected.data(), FeatureDim);
      ASSERT_EQ(at, -1) << "pair " << i << ", side " << side << ", feature " << at;
    }
  }
}

// Features far below the norm, down to the subnormal floats, whose
// quotients fall among the subnormal floats too.
TEST(ScaleFeatures, Avx2ScalesTinyFeaturesLikeScaleFeatureVector) {
  if (!DetectedCpuFeatures().avx2) GTEST_SKIP() << "AVX2 not supported by this processor";
  Random random(25);
  for (int i = 0; i < 3000; ++i) {
    std::array<float, FeatureDim> features;
    features[0] = static_cast<float>(test::Uniform(random, 0.002, 1000.0));
    for (int k = 1; k < FeatureDim; ++k) {
      const auto magnitude = static_cast<std::uint32_t>(test::UniformInt(random, 1, 0x00FFFFFF));  // below 2^-125
      const std::uint32_t sign = test::UniformInt(random, 0, 1) == 0 ? 0 : 0x80000000u;
      features[k] = std::bit_cast<float>(sign | magnitude);
    }
    auto expected = features;
    ScaleFeatureVector(expected.data());
    ScaleFeaturesAvx2(features.data());
    const int at = test::FirstDifference(features.data(), expected.data(), FeatureDim);
    ASSERT_EQ(at, -1) << "vector " << i << ", feature " << at;
  }
}
#endif

}  // namespace
}  // namespace zuraru
