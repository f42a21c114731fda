// The second recognizer's kernels against the portable one: the same bits
// for every fast implementation this processor runs, with sizes that leave
// a remainder past every vector width.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "second/quadratic.hpp"
#include "second_values.hpp"
#include "synthetic.hpp"
#include "test_support.hpp"
#include "zuraru/second.hpp"

namespace zuraru {
namespace {

SecondValues RandomValues(int dim, int axes, unsigned seed) {
  return test::RandomSecondValues(dim, axes, seed, 1.0f, 300);
}

struct Restore {
  ~Restore() { SelectImplementation(Implementation::Automatic); }
};

TEST(SecondKernels, EveryImplementationGivesThePortableBits) {
  Restore restore;
  std::vector<test::TestBitmap> bitmaps;
  for (int c = 0; c < 40; ++c) bitmaps.push_back(test::GridShape(c, c % 7, c % 5));
  std::mt19937 random(3);
  for (int i = 0; i < 8; ++i) {
    test::TestBitmap noisy;
    for (auto& byte : noisy.bytes()) byte = static_cast<std::uint8_t>(random() & random());
    bitmaps.push_back(noisy);
  }
  const struct { int dim, axes; } sizes[] = {{96, 40}, {93, 37}, {SecondFeatureDim, 17}, {5, 0}, {1, 1}};
  for (const auto& size : sizes) {
    const SecondRecognizer recognizer(RandomValues(size.dim, size.axes, 7 + size.dim));
    ASSERT_TRUE(SelectImplementation(Implementation::Portable));
    std::vector<SecondRecognition> portable;
    for (const auto& b : bitmaps) portable.push_back(RecognizeSecond(recognizer, b));
    for (Implementation implementation : FastImplementations()) {
      if (!SelectImplementation(implementation)) continue;
      for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        const SecondRecognition r = RecognizeSecond(recognizer, bitmaps[i]);
        ASSERT_EQ(std::memcmp(&r, &portable[i], sizeof r), 0) << ImplementationName(implementation) << ", " << size.dim
                                                              << " dimensions, " << size.axes << " axes, bitmap " << i;
      }
    }
  }
}

// Each kernel's sums, not only the five best classes: all 33 distances.
TEST(SecondKernels, EveryKernelGivesThePortableDistances) {
  const SecondRecognizer recognizer(RandomValues(96, 40, 21));
  const PreparedSecond& prepared = PreparedSecondOf(recognizer);
  std::vector<second::Kernel> kernels;
  if (ImplementationAvailable(Implementation::Avx2)) kernels.push_back(second::Kernel::Avx2);
  if (ImplementationAvailable(Implementation::Avx512)) kernels.push_back(second::Kernel::Avx512);
  if (kernels.empty()) GTEST_SKIP() << "this processor runs the portable kernel alone";
  for (int c = 0; c < 40; ++c) {
    const SecondFeatures f = ExtractSecondFeatures(test::GridShape(c));
    const auto want = second::Distances(prepared, f);
    for (second::Kernel k : kernels) {
      const auto got = second::Distances(prepared, f, k);
      ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof want), 0) << "kernel " << static_cast<int>(k) << ", " << c;
    }
  }
}

}  // namespace
}  // namespace zuraru
