// The second recognizer's kernels against the portable one: the same bits
// for every fast implementation this processor runs, with sizes that leave
// a remainder past every vector width; and the network's kernels against
// the network computed plainly, layer by layer in the order of its sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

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

// A random network of convolutions `widths` wide and a hidden layer of
// `hidden` outputs, with weights of either sign so that many sums fall
// below 0, and an output for none of the classes as the shipped one has.
SecondValues RandomNetwork(unsigned seed, const std::vector<int>& widths = {5, 17, 20, 33}, int hidden = 19) {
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
  int channels = 1, side = SecondGrid;
  for (const int width : widths) {
    n.convolutions.push_back(layer(channels, width, 9));
    channels = width, side /= 2;
  }
  n.hidden = layer(channels * side * side + SecondSizeInputs, hidden, 1);
  n.output = layer(hidden, ClassCount + 1, 1);
  return v;
}

// The network as its layers are written down, one float operation at a
// time: each convolution output from its bias adding its inputs' products
// channel by channel, row by row of the 3 x 3 square (the zeros outside
// the image among them), kept above 0 and the largest of each 2 x 2
// square taken; each dense output from its bias adding its inputs in
// order. Every kernel must give these bits.
std::array<float, second::kMostOutputs> PlainLogits(const SecondNetwork& n, const SecondImage& image) {
  const auto larger = [](float a, float b) { return a < b ? b : a; };
  int side = SecondGrid;
  std::vector<float> in(image.gray.size());
  for (std::size_t k = 0; k < in.size(); ++k)
    in[k] = static_cast<float>(image.gray[k]) / static_cast<float>(SecondGrayLevels);
  for (const SecondLayer& l : n.convolutions) {
    const auto value = [&](int i, int y, int x) {
      return y < 0 || x < 0 || y >= side || x >= side ? 0.0f : in[(static_cast<std::size_t>(i) * side + y) * side + x];
    };
    std::vector<float> convolved(static_cast<std::size_t>(l.outputs) * side * side);
    for (int o = 0; o < l.outputs; ++o)
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          float sum = l.biases[o];
          for (int i = 0; i < l.inputs; ++i)
            for (int t = 0; t < 9; ++t)
              sum += l.weights[(static_cast<std::size_t>(o) * l.inputs + i) * 9 + t] *
                     value(i, y + t / 3 - 1, x + t % 3 - 1);
          convolved[(static_cast<std::size_t>(o) * side + y) * side + x] = larger(sum, 0.0f);
        }
    const int half = side / 2;
    in.assign(static_cast<std::size_t>(l.outputs) * half * half, 0.0f);
    for (int o = 0; o < l.outputs; ++o)
      for (int y = 0; y < half; ++y)
        for (int x = 0; x < half; ++x) {
          const float* top = &convolved[(static_cast<std::size_t>(o) * side + 2 * y) * side + 2 * x];
          const float* bottom = top + side;
          in[(static_cast<std::size_t>(o) * half + y) * half + x] =
              larger(larger(top[0], top[1]), larger(bottom[0], bottom[1]));
        }
    side = half;
  }
  in.insert(in.end(), image.size.begin(), image.size.end());
  const auto dense = [&](const SecondLayer& l, const std::vector<float>& x, bool keep_positive) {
    std::vector<float> out(l.outputs);
    for (int o = 0; o < l.outputs; ++o) {
      float sum = l.biases[o];
      for (int i = 0; i < l.inputs; ++i) sum += l.weights[static_cast<std::size_t>(o) * l.inputs + i] * x[i];
      out[o] = keep_positive ? larger(sum, 0.0f) : sum;
    }
    return out;
  };
  const std::vector<float> logits = dense(n.output, dense(n.hidden, in, true), false);
  std::array<float, second::kMostOutputs> out{};
  std::copy(logits.begin(), logits.end(), out.begin());
  return out;
}

std::vector<second::NetworkKernel> RunnableNetworkKernels() {
  std::vector<second::NetworkKernel> kernels{second::NetworkKernel::Portable};
  if (ImplementationAvailable(Implementation::Avx2)) kernels.push_back(second::NetworkKernel::Avx2);
  if (ImplementationAvailable(Implementation::Avx512)) kernels.push_back(second::NetworkKernel::Avx512);
  return kernels;
}

// Characters, ink at the edges, an empty image and noise, with sizes.
std::vector<SecondImage> NetworkImages() {
  std::vector<SecondImage> images;
  for (int c = 0; c < 12; ++c) images.push_back(ExtractSecondImage(test::GridShape(c, c % 7, c % 5)));
  images.push_back(SecondImage{});
  std::mt19937 random(17);
  for (int k = 0; k < 3; ++k) {
    SecondImage noisy;
    for (auto& g : noisy.gray) g = static_cast<std::uint8_t>(random() % (SecondGrayLevels + 1));
    for (float& s : noisy.size) s = static_cast<float>(random() % 1000) / 1000.0f;
    images.push_back(noisy);
  }
  SecondImage edges;
  for (int k = 0; k < SecondGrid; ++k)
    edges.gray[k] = edges.gray[(SecondGrid - 1) * SecondGrid + k] = edges.gray[k * SecondGrid] =
        edges.gray[k * SecondGrid + SecondGrid - 1] = SecondGrayLevels;
  images.push_back(edges);
  return images;
}

void ExpectThePlainBits(const SecondNetwork& network, const std::string& what) {
  const second::PreparedNetwork prepared = second::PrepareNetwork(network);
  const std::vector<SecondImage> images = NetworkImages();
  for (std::size_t k = 0; k < images.size(); ++k) {
    const auto want = PlainLogits(network, images[k]);
    for (second::NetworkKernel kernel : RunnableNetworkKernels()) {
      const auto got = second::Logits(prepared, images[k], kernel);
      ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof want), 0)
          << what << ", kernel " << static_cast<int>(kernel) << ", image " << k;
    }
  }
}

// Widths that fill whole vectors, leave one, part of one or one channel,
// and depths down to an image of one pixel: every kernel blocks its
// outputs and pixels its own way, yet gives the plain bits.
TEST(SecondKernels, EveryNetworkKernelGivesThePlainBits) {
  const struct {
    std::vector<int> widths;
    int hidden;
  } shapes[] = {{{24, 48, 96, 128}, 128}, {{5, 17, 20, 33}, 19}, {{16, 48}, 40},
                {{1, 1, 1, 1, 1}, 1},     {{3, 8, 64}, 129},     {{40}, 7}};
  unsigned seed = 30;
  for (const auto& shape : shapes) {
    std::string what = "widths";
    for (int w : shape.widths) what.append(1, ' ').append(std::to_string(w));
    ExpectThePlainBits(*RandomNetwork(++seed, shape.widths, shape.hidden).network, what);
  }
}

TEST(SecondKernels, TheShippedNetworkGivesThePlainBits) {
  const char* source = std::getenv("ZURARU_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "ZURARU_SOURCE_DIR names the source tree";
  SecondValues values = LoadSecond(std::filesystem::path(source) / "models" / "nondigit.second");
  if (!values.network) GTEST_SKIP() << "the shipped data is not a network";
  values.network->integer_convolutions.clear();
  ExpectThePlainBits(*values.network, "the shipped network in floats");
}

// Integer convolutions for a network of RandomNetwork's shape: weights of
// every 8-bit value, the extremes among them, biases of either sign, and
// scales from 0 to ones that put most levels at 127, so that the AVX2
// path's pairs of products come near their 16-bit limit.
void AddRandomIntegerConvolutions(SecondNetwork& n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> weight(-128, 127);
  std::uniform_real_distribution<float> unit(0, 1);
  n.integer_convolutions.clear();
  for (const SecondLayer& l : n.convolutions) {
    SecondIntegerLayer q;
    for (std::size_t k = 0; k < l.weights.size(); ++k)
      q.weights.push_back(static_cast<std::int8_t>(k % 11 == 0 ? (k % 2 ? 127 : -128) : weight(random)));
    const float typical = 64.0f * 64.0f * std::sqrt(static_cast<float>(l.inputs * 9));
    for (int o = 0; o < l.outputs; ++o) {
      q.biases.push_back(static_cast<std::int32_t>((unit(random) - 0.5f) * typical));
      const float kind = unit(random);
      q.scales.push_back(kind < 0.1f ? 0.0f : kind < 0.3f ? 1.0f : 127.0f * unit(random) / typical);
    }
    n.integer_convolutions.push_back(std::move(q));
  }
  n.level_scale = 1.0f / 64;
}

// The integer convolutions as their layers are written down: each sum of
// products from the bias, the largest of each 2 x 2 square, its level as
// one float operation at a time; then the dense layers as PlainLogits.
std::array<float, second::kMostOutputs> PlainIntegerLogits(const SecondNetwork& n, const SecondImage& image) {
  int side = SecondGrid;
  std::vector<int> in(image.gray.begin(), image.gray.end());
  for (int& level : in) level = std::min(level, 127);
  for (std::size_t k = 0; k < n.convolutions.size(); ++k) {
    const SecondLayer& l = n.convolutions[k];
    const SecondIntegerLayer& q = n.integer_convolutions[k];
    const auto value = [&](int i, int y, int x) {
      return y < 0 || x < 0 || y >= side || x >= side ? 0 : in[(static_cast<std::size_t>(i) * side + y) * side + x];
    };
    const auto sum = [&](int o, int y, int x) {
      std::int32_t s = q.biases[o];
      for (int i = 0; i < l.inputs; ++i)
        for (int t = 0; t < 9; ++t)
          s += q.weights[(static_cast<std::size_t>(o) * l.inputs + i) * 9 + t] * value(i, y + t / 3 - 1, x + t % 3 - 1);
      return s;
    };
    const int half = side / 2;
    std::vector<int> out(static_cast<std::size_t>(l.outputs) * half * half);
    for (int o = 0; o < l.outputs; ++o)
      for (int y = 0; y < half; ++y)
        for (int x = 0; x < half; ++x) {
          const std::int32_t largest = std::max(std::max(sum(o, 2 * y, 2 * x), sum(o, 2 * y, 2 * x + 1)),
                                                std::max(sum(o, 2 * y + 1, 2 * x), sum(o, 2 * y + 1, 2 * x + 1)));
          float t = static_cast<float>(largest) * q.scales[o];
          t = t > 0 ? t : 0;
          t = t + 0.5f;
          t = t < 127 ? t : 127;
          out[(static_cast<std::size_t>(o) * half + y) * half + x] = static_cast<int>(t);
        }
    in = std::move(out);
    side = half;
  }
  SecondNetwork dense_only = n;
  std::vector<float> dense_input;
  for (int level : in) dense_input.push_back(static_cast<float>(level) * n.level_scale);
  dense_input.insert(dense_input.end(), image.size.begin(), image.size.end());
  const auto dense = [&](const SecondLayer& l, const std::vector<float>& x, bool keep_positive) {
    std::vector<float> out(l.outputs);
    for (int o = 0; o < l.outputs; ++o) {
      float s = l.biases[o];
      for (int i = 0; i < l.inputs; ++i) s += l.weights[static_cast<std::size_t>(o) * l.inputs + i] * x[i];
      out[o] = keep_positive ? (s < 0 ? 0.0f : s) : s;
    }
    return out;
  };
  const std::vector<float> logits = dense(n.output, dense(n.hidden, dense_input, true), false);
  std::array<float, second::kMostOutputs> out{};
  std::copy(logits.begin(), logits.end(), out.begin());
  return out;
}

// NetworkImages and images of gray levels past 127, which count as 127.
std::vector<SecondImage> IntegerNetworkImages() {
  std::vector<SecondImage> images = NetworkImages();
  SecondImage bright;
  for (std::size_t k = 0; k < bright.gray.size(); ++k) bright.gray[k] = static_cast<std::uint8_t>(k % 7 ? 255 : 100);
  images.push_back(bright);
  return images;
}

void ExpectThePlainIntegerBits(const SecondNetwork& network, const std::string& what) {
  const second::PreparedNetwork prepared = second::PrepareNetwork(network);
  const std::vector<SecondImage> images = IntegerNetworkImages();
  for (std::size_t k = 0; k < images.size(); ++k) {
    const auto want = PlainIntegerLogits(network, images[k]);
    for (second::NetworkKernel kernel : RunnableNetworkKernels()) {
      const auto got = second::Logits(prepared, images[k], kernel);
      ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof want), 0)
          << what << ", kernel " << static_cast<int>(kernel) << ", image " << k;
    }
  }
}

// The shapes of EveryNetworkKernelGivesThePlainBits: one input, widths
// that are not whole groups of four or whole vectors, and depths down to
// an image of one pixel.
TEST(SecondKernels, EveryIntegerKernelGivesThePlainBits) {
  const struct {
    std::vector<int> widths;
    int hidden;
  } shapes[] = {{{24, 48, 96, 128}, 128},
                {{5, 17, 20, 33}, 19},
                {{16, 48}, 40},
                {{1, 1, 1, 1, 1}, 1},
                {{3, 8, 64}, 129},
                {{40}, 7},
                {{2, 6, 7}, 9}};
  unsigned seed = 70;
  for (const auto& shape : shapes) {
    std::string what = "integer widths";
    for (int w : shape.widths) what.append(1, ' ').append(std::to_string(w));
    SecondValues values = RandomNetwork(++seed, shape.widths, shape.hidden);
    AddRandomIntegerConvolutions(*values.network, seed);
    ExpectThePlainIntegerBits(*values.network, what);
  }
}

TEST(SecondKernels, TheShippedIntegerNetworkGivesThePlainBits) {
  const char* source = std::getenv("ZURARU_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "ZURARU_SOURCE_DIR names the source tree";
  SecondValues values = LoadSecond(std::filesystem::path(source) / "models" / "nondigit.second");
  if (!values.network) GTEST_SKIP() << "the shipped data is not a network";
  if (values.network->integer_convolutions.empty()) {
    const std::vector<SecondImage> images = NetworkImages();
    values.network = QuantizeSecondNetwork(*values.network, images);
  }
  ExpectThePlainIntegerBits(*values.network, "the shipped network in integers");
}

// Each thread keeps its own working space: networks of other sizes one
// after another on one thread, and at once on several, each as alone.
TEST(SecondKernels, NetworksOfOtherSizesShareNoWorkingSpace) {
  const SecondValues small = RandomNetwork(51, {4}, 3), large = RandomNetwork(52, {24, 48, 96, 128}, 128);
  const second::PreparedNetwork prepared[] = {second::PrepareNetwork(*small.network),
                                              second::PrepareNetwork(*large.network)};
  const std::vector<SecondImage> images = NetworkImages();
  std::vector<std::array<float, second::kMostOutputs>> want[2];
  for (const SecondImage& image : images) {
    want[0].push_back(PlainLogits(*small.network, image));
    want[1].push_back(PlainLogits(*large.network, image));
  }
  const auto run = [&](int first, std::vector<int>& wrong) {
    for (int round = 0; round < 3; ++round)
      for (std::size_t k = 0; k < images.size(); ++k)
        for (int which : {first, 1 - first}) {
          const auto got = second::Logits(prepared[which], images[k], RunnableNetworkKernels().back());
          if (std::memcmp(got.data(), want[which][k].data(), sizeof got) != 0) wrong.push_back(static_cast<int>(k));
        }
  };
  std::vector<int> wrong[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(run, t % 2, std::ref(wrong[t]));
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(wrong[t].empty()) << "thread " << t << ", first image " << wrong[t][0];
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
