// The 120-coefficient transforms and the scaling against WorkImage's full
// DCT, zigzag and ScaleFeatureVector, bit for bit.
#include "features/dct_features.hpp"

#include <gtest/gtest.h>

#include "dispatch/cpu_features.hpp"
#include "fast/equality.hpp"
#include "features/feature_vector.hpp"
#include "image/work_image.hpp"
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
      test::PackedBitmap bitmap = test::RandomCharacter(random, test::RandomGlyph(random, 5));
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
#endif

}  // namespace
}  // namespace zuraru
