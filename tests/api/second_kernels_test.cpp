// The second recognizer's kernels against the portable one: the same bits
// for every fast implementation this processor runs, with sizes that leave
// a remainder past every vector width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "second/network.hpp"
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

// Every fast implementation that this processor runs answers each bitmap
// with the portable one's bytes; `what` names the data in a failure.
void ExpectThePortableBits(const SecondRecognizer& recognizer, const std::vector<test::TestBitmap>& bitmaps,
                           const std::string& what) {
  ASSERT_TRUE(SelectImplementation(Implementation::Portable));
  std::vector<SecondRecognition> portable;
  for (const auto& b : bitmaps) portable.push_back(RecognizeSecond(recognizer, b));
  for (Implementation implementation : FastImplementations()) {
    if (!SelectImplementation(implementation)) continue;
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
      const SecondRecognition r = RecognizeSecond(recognizer, bitmaps[i]);
      ASSERT_EQ(std::memcmp(&r, &portable[i], sizeof r), 0)
          << ImplementationName(implementation) << ", " << what << "bitmap " << i;
    }
  }
}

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
    ExpectThePortableBits(recognizer, bitmaps,
                          std::to_string(size.dim) + " dimensions, " + std::to_string(size.axes) + " axes, ");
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

// A network whose layers leave a remainder past every block of outputs,
// with an output for none of the classes as the shipped one has.
SecondValues RandomNetwork(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(-1, 1);
  SecondValues v;
  v.made_for = ModelFingerprint{};
  v.temperature = 1.5f;
  SecondNetwork& n = v.network.emplace();
  const auto layer = [&](int inputs, int outputs, int taps) {
    SecondLayer l{inputs, outputs, std::vector<float>(static_cast<std::size_t>(inputs) * outputs * taps), {}};
    for (float& w : l.weights) w = unit(random) / std::sqrt(static_cast<float>(inputs * taps));
    l.biases.resize(outputs);
    for (float& b : l.biases) b = unit(random) / 4;
    return l;
  };
  int channels = 1;
  for (const int width : {5, 17, 20, 33}) {
    n.convolutions.push_back(layer(channels, width, 9));
    channels = width;
  }
  n.hidden = layer(channels * 2 * 2 + SecondSizeInputs, 19, 1);
  n.output = layer(19, ClassCount + 1, 1);
  return v;
}

TEST(SecondKernels, EveryImplementationGivesTheNetworksPortableBits) {
  Restore restore;
  const SecondRecognizer recognizer(RandomNetwork(11));
  std::vector<test::TestBitmap> bitmaps;
  for (int c = 0; c < 24; ++c) bitmaps.push_back(test::GridShape(c, c % 7, c % 5));
  ExpectThePortableBits(recognizer, bitmaps, "the network, ");

  const second::PreparedNetwork& network = *PreparedSecondOf(recognizer).network;
  std::vector<second::NetworkKernel> kernels;
  if (ImplementationAvailable(Implementation::Avx2)) kernels.push_back(second::NetworkKernel::Avx2);
  if (ImplementationAvailable(Implementation::Avx512)) kernels.push_back(second::NetworkKernel::Avx512);
  if (kernels.empty()) GTEST_SKIP() << "this processor runs the portable kernel alone";
  for (const auto& b : bitmaps) {
    const SecondImage image = ExtractSecondImage(b);
    const auto want = second::Logits(network, image);
    for (second::NetworkKernel k : kernels) {
      const auto got = second::Logits(network, image, k);
      ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof want), 0) << "kernel " << static_cast<int>(k);
    }
  }
}

}  // namespace
}  // namespace zuraru
