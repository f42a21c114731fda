#include "second/network.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "second/integer_convolution.hpp"
#include "simd/target.hpp"

namespace zuraru::second {
namespace {

constexpr int kKernel = 3, kTaps = kKernel * kKernel;

[[noreturn]] void Refuse(std::string_view name, const std::string& why) {
  throw SecondError(std::string(name) + " cannot be used: " + why);
}

void CheckLayer(const SecondLayer& layer, std::size_t taps, std::string_view name, const std::string& which) {
  if (layer.inputs < 1 || layer.outputs < 1 || layer.biases.size() != static_cast<std::size_t>(layer.outputs) ||
      layer.weights.size() != static_cast<std::size_t>(layer.inputs) * layer.outputs * taps)
    Refuse(name, which + "'s sizes do not agree");
  const auto finite = [](float x) { return std::isfinite(x); };
  if (!std::all_of(layer.weights.begin(), layer.weights.end(), finite) ||
      !std::all_of(layer.biases.begin(), layer.biases.end(), finite))
    Refuse(name, which + " holds a value that is not finite");
}

PreparedLayer PrepareLayer(const SecondLayer& layer, int taps) {
  PreparedLayer p;
  p.inputs = layer.inputs, p.outputs = layer.outputs, p.taps = taps;
  p.padded = (layer.outputs + kOutputBlock - 1) / kOutputBlock * kOutputBlock;
  p.weights.assign(static_cast<std::size_t>(layer.inputs) * taps * p.padded, 0.0f);
  for (int o = 0; o < layer.outputs; ++o)
    for (int i = 0; i < layer.inputs; ++i)
      for (int t = 0; t < taps; ++t)
        p.weights[((static_cast<std::size_t>(o / kOutputBlock) * layer.inputs + i) * taps + t) * kOutputBlock +
                  o % kOutputBlock] = layer.weights[(static_cast<std::size_t>(o) * layer.inputs + i) * taps + t];
  p.biases.assign(p.padded, 0.0f);
  std::copy(layer.biases.begin(), layer.biases.end(), p.biases.begin());
  return p;
}

// What follows runs inside the kernels: raw pointers, plain loops and
// vectors of the compiler's own only, so that each kernel compiles all of
// it for its instruction set. A kernel holds Width floats in a vector;
// each lane is one output's sum, its products and sums taken one by one
// as a float would take them, so the vector width never changes a bit.
#if defined(__GNUC__) || defined(__clang__)
// Spelled out: GCC drops a vector size that depends on a template's argument.
using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Floats16 = float __attribute__((vector_size(64)));

template <class Vector>
ZURARU_ALWAYS_INLINE void Load(Vector& v, const float* from) {
  __builtin_memcpy(&v, from, sizeof v);
}
template <class Vector>
ZURARU_ALWAYS_INLINE void Store(const Vector& v, float* to) {
  __builtin_memcpy(to, &v, sizeof v);
}
template <class Vector>
ZURARU_ALWAYS_INLINE void AddProduct(Vector& sum, const Vector& weights, float value) {
  sum += weights * value;
}
// As std::max writes it, (a < b) ? b : a, lane by lane, so that a zero
// keeps its sign as it always has.
template <class Vector>
ZURARU_ALWAYS_INLINE void Larger(const Vector& a, const Vector& b, Vector& out) {
  out = a < b ? b : a;
}
#else
template <int Width>
struct Lanes {
  float lane[Width];
};
using Floats4 = Lanes<4>;
using Floats8 = Lanes<8>;
using Floats16 = Lanes<16>;

template <class Vector>
ZURARU_ALWAYS_INLINE void Load(Vector& v, const float* from) {
  std::memcpy(&v, from, sizeof v);
}
template <class Vector>
ZURARU_ALWAYS_INLINE void Store(const Vector& v, float* to) {
  std::memcpy(to, &v, sizeof v);
}
template <class Vector>
ZURARU_ALWAYS_INLINE void AddProduct(Vector& sum, const Vector& weights, float value) {
  for (int j = 0; j < static_cast<int>(sizeof sum.lane / sizeof(float)); ++j) sum.lane[j] += weights.lane[j] * value;
}
template <class Vector>
ZURARU_ALWAYS_INLINE void Larger(const Vector& a, const Vector& b, Vector& out) {
  for (int j = 0; j < static_cast<int>(sizeof a.lane / sizeof(float)); ++j)
    out.lane[j] = a.lane[j] < b.lane[j] ? b.lane[j] : a.lane[j];
}
#endif

// How a kernel blocks its work: the floats of a vector, the vectors of
// outputs a convolution tile and a dense pass take at once. A tile is two
// rows of TileColumns pixels, one 2 x 2 square of the pooling per two
// columns, so the sums of 2 * TileColumns * ConvolutionVectors vectors
// stay in registers while each weight vector is loaded once per tap and
// each input value once per output vector of the tile.
template <class Floats, int Columns, int MostConvolutionVectors, int MostDenseVectors>
struct Blocking {
  using Vector = Floats;
  static constexpr int Width = static_cast<int>(sizeof(Floats) / sizeof(float)), TileColumns = Columns,
                       ConvolutionVectors = MostConvolutionVectors, DenseVectors = MostDenseVectors;
  static_assert(Columns % 2 == 0);
  static_assert(kOutputBlock % Width == 0);
};

// An image of side x side pixels inside a border of one zero pixel, each
// pixel's channels side by side, `stride` floats a pixel.
struct Image {
  float* pixels;
  int side, stride;
  int Wide() const { return side + 2; }
  float* At(int y, int x) const {
    return pixels + (static_cast<std::size_t>(y + 1) * Wide() + x + 1) * static_cast<std::size_t>(stride);
  }
};

ZURARU_ALWAYS_INLINE void ClearBorder(const Image& image) {
  const int wide = image.Wide();
  const std::size_t row = static_cast<std::size_t>(wide) * image.stride;
  float* last = image.pixels + (wide - 1) * row;
  for (std::size_t k = 0; k < row; ++k) image.pixels[k] = last[k] = 0;
  for (int y = 0; y < image.side; ++y) {
    float* left = image.At(y, -1);
    float* right = image.At(y, image.side);
    for (int k = 0; k < image.stride; ++k) left[k] = right[k] = 0;
  }
}

// Two rows from (y, x) of Columns pixels each, the outputs of Vectors
// vectors from `first`: each sum starts from its bias and adds its inputs'
// products channel by channel, row by row of the 3 x 3 square; then each
// sum is kept above 0 and each 2 x 2 square's largest goes into `out`.
template <class B, int Vectors, int Columns>
ZURARU_ALWAYS_INLINE void ConvolveTile(const PreparedLayer& layer, int first, const Image& in, int y, int x,
                                       const Image& out) {
  using Vector = typename B::Vector;
  const std::size_t block_size = static_cast<std::size_t>(layer.inputs) * kTaps * kOutputBlock;
  const float* weights[Vectors];
  Vector sums[2][Columns][Vectors];
  for (int v = 0; v < Vectors; ++v) {
    const int o = first + v * B::Width;
    weights[v] = layer.weights.data() + static_cast<std::size_t>(o / kOutputBlock) * block_size + o % kOutputBlock;
    Vector bias;
    Load(bias, layer.biases.data() + o);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < Columns; ++c) sums[r][c][v] = bias;
  }
  const std::size_t row = static_cast<std::size_t>(in.Wide()) * in.stride;
  for (int i = 0; i < layer.inputs; ++i) {
    const float* corner = in.At(y - 1, x - 1) + i;
    for (int dy = 0; dy < kKernel; ++dy)
      for (int dx = 0; dx < kKernel; ++dx) {
        const std::size_t tap = (static_cast<std::size_t>(i) * kTaps + dy * kKernel + dx) * kOutputBlock;
        Vector w[Vectors];
        for (int v = 0; v < Vectors; ++v) Load(w[v], weights[v] + tap);
        for (int r = 0; r < 2; ++r)
          for (int c = 0; c < Columns; ++c) {
            const float value = corner[(r + dy) * row + static_cast<std::size_t>(c + dx) * in.stride];
            for (int v = 0; v < Vectors; ++v) AddProduct(sums[r][c][v], w[v], value);
          }
      }
  }
  const Vector zero{};
  for (int c = 0; c < Columns; c += 2)
    for (int v = 0; v < Vectors; ++v) {
      Vector top_left, top_right, bottom_left, bottom_right, top, bottom, largest;
      Larger(sums[0][c][v], zero, top_left);
      Larger(sums[0][c + 1][v], zero, top_right);
      Larger(sums[1][c][v], zero, bottom_left);
      Larger(sums[1][c + 1][v], zero, bottom_right);
      Larger(top_left, top_right, top);
      Larger(bottom_left, bottom_right, bottom);
      Larger(top, bottom, largest);
      Store(largest, out.At(y / 2, (x + c) / 2) + first + v * B::Width);
    }
}

// Every tile of the outputs of Vectors vectors from `first`.
template <class B, int Vectors>
ZURARU_ALWAYS_INLINE void ConvolveVectors(const PreparedLayer& layer, int first, const Image& in, const Image& out) {
  for (int y = 0; y < in.side; y += 2) {
    int x = 0;
    for (; x + B::TileColumns <= in.side; x += B::TileColumns)
      ConvolveTile<B, Vectors, B::TileColumns>(layer, first, in, y, x, out);
    for (; x < in.side; x += 2) ConvolveTile<B, Vectors, 2>(layer, first, in, y, x, out);
  }
}

// The last `rest` vectors (fewer than N + 1) from `first`.
template <class B, int N>
ZURARU_ALWAYS_INLINE void ConvolveRest(const PreparedLayer& layer, int rest, int first, const Image& in,
                                       const Image& out) {
  if constexpr (N > 0) {
    if (rest == N)
      ConvolveVectors<B, N>(layer, first, in, out);
    else
      ConvolveRest<B, N - 1>(layer, rest, first, in, out);
  }
}

// One convolution and its pooling, `in` into `out` of half the side, every
// padded output written.
template <class B>
ZURARU_ALWAYS_INLINE void ConvolveAndHalve(const PreparedLayer& layer, const Image& in, const Image& out) {
  const int vectors = layer.padded / B::Width;
  int v = 0;
  for (; v + B::ConvolutionVectors <= vectors; v += B::ConvolutionVectors)
    ConvolveVectors<B, B::ConvolutionVectors>(layer, v * B::Width, in, out);
  ConvolveRest<B, B::ConvolutionVectors - 1>(layer, vectors - v, v * B::Width, in, out);
  ClearBorder(out);
}

template <class B, int Vectors>
ZURARU_ALWAYS_INLINE void DenseVectors(const PreparedLayer& layer, int first, const float* in, bool keep_positive,
                                       float* out) {
  using Vector = typename B::Vector;
  const float* weights[Vectors];
  Vector sums[Vectors];
  for (int v = 0; v < Vectors; ++v) {
    const int o = first + v * B::Width;
    weights[v] = layer.weights.data() + static_cast<std::size_t>(o / kOutputBlock) * layer.inputs * kOutputBlock +
                 o % kOutputBlock;
    Load(sums[v], layer.biases.data() + o);
  }
  for (int i = 0; i < layer.inputs; ++i) {
    const float value = in[i];
    for (int v = 0; v < Vectors; ++v) {
      Vector w;
      Load(w, weights[v] + static_cast<std::size_t>(i) * kOutputBlock);
      AddProduct(sums[v], w, value);
    }
  }
  const Vector zero{};
  for (int v = 0; v < Vectors; ++v) {
    if (keep_positive) Larger(sums[v], zero, sums[v]);
    Store(sums[v], out + first + v * B::Width);
  }
}

template <class B, int N>
ZURARU_ALWAYS_INLINE void DenseRest(const PreparedLayer& layer, int rest, int first, const float* in,
                                    bool keep_positive, float* out) {
  if constexpr (N > 0) {
    if (rest == N)
      DenseVectors<B, N>(layer, first, in, keep_positive, out);
    else
      DenseRest<B, N - 1>(layer, rest, first, in, keep_positive, out);
  }
}

// Each output from its bias, adding its inputs' products in order; every
// padded output written.
template <class B>
ZURARU_ALWAYS_INLINE void Dense(const PreparedLayer& layer, const float* in, bool keep_positive, float* out) {
  const int vectors = layer.padded / B::Width;
  int v = 0;
  for (; v + B::DenseVectors <= vectors; v += B::DenseVectors)
    DenseVectors<B, B::DenseVectors>(layer, v * B::Width, in, keep_positive, out);
  DenseRest<B, B::DenseVectors - 1>(layer, vectors - v, v * B::Width, in, keep_positive, out);
}

// The largest value of each channel below `channels` of an image.
float PeakOf(const Image& image, int channels) {
  float peak = 0;
  for (int y = 0; y < image.side; ++y)
    for (int x = 0; x < image.side; ++x)
      for (int c = 0; c < channels; ++c) peak = std::max(peak, image.At(y, x)[c]);
  return peak;
}

// The float convolutions and the dense layer's input: the last image
// channel by channel, row by row, then the size inputs. `scratch` holds
// network.scratch.Total() floats; `peaks`, when given, one for each
// convolution.
template <class B>
ZURARU_ALWAYS_INLINE void ConvolutionsBody(const PreparedNetwork& network, const float* gray, const float* size,
                                           float* scratch, float* peaks) {
  const NetworkScratch& room = network.scratch;
  Image in{scratch, SecondGrid, 1}, out{scratch + room.image, SecondGrid / 2, 0};
  for (int y = 0; y < SecondGrid; ++y)
    for (int x = 0; x < SecondGrid; ++x) *in.At(y, x) = gray[y * SecondGrid + x];
  ClearBorder(in);
  for (const PreparedLayer& layer : network.convolutions) {
    out.side = in.side / 2, out.stride = layer.padded;
    ConvolveAndHalve<B>(layer, in, out);
    if (peaks != nullptr) *peaks++ = PeakOf(out, layer.outputs);
    const Image done = out;
    out = in, in = done;
  }
  float* dense_input = scratch + 2 * room.image;
  const int channels = network.convolutions.back().outputs, side = in.side;
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) dense_input[(c * side + y) * side + x] = in.At(y, x)[c];
  for (int s = 0; s < SecondSizeInputs; ++s) dense_input[channels * side * side + s] = size[s];
}

// The hidden and output layers on the dense input in `scratch`.
template <class B>
ZURARU_ALWAYS_INLINE void DenseBody(const PreparedNetwork& network, float* scratch, float* logits) {
  const NetworkScratch& room = network.scratch;
  float* dense_input = scratch + 2 * room.image;
  float* hidden = dense_input + room.dense_input;
  Dense<B>(network.hidden, dense_input, true, hidden);
  Dense<B>(network.output, hidden, false, logits);
}

template <class B>
ZURARU_ALWAYS_INLINE void LogitsBody(const PreparedNetwork& network, const float* gray, const float* size,
                                     float* scratch, float* logits) {
  ConvolutionsBody<B>(network, gray, size, scratch, nullptr);
  DenseBody<B>(network, scratch, logits);
}

// Blockings measured on the shipped network. Four floats a vector as SSE2
// and NEON hold them: tiles of 2 x 2 pixels by three vectors.
using PortableBlocking = Blocking<Floats4, 2, 3, 8>;

void LogitsPortable(const PreparedNetwork& n, const float* gray, const float* size, float* scratch, float* logits) {
  LogitsBody<PortableBlocking>(n, gray, size, scratch, logits);
}

void DensePortable(const PreparedNetwork& n, float* scratch, float* logits) {
  DenseBody<PortableBlocking>(n, scratch, logits);
}

#if ZURARU_X86_64_KERNELS
// Tiles of 2 x 4 pixels by two vectors.
using Avx2Blocking = Blocking<Floats8, 4, 2, 8>;
using Avx512Blocking = Blocking<Floats16, 4, 2, 8>;

ZURARU_TARGET_AVX2 void LogitsAvx2(const PreparedNetwork& n, const float* gray, const float* size, float* scratch,
                                   float* logits) {
  LogitsBody<Avx2Blocking>(n, gray, size, scratch, logits);
}

ZURARU_TARGET_AVX512 void LogitsAvx512(const PreparedNetwork& n, const float* gray, const float* size, float* scratch,
                                       float* logits) {
  LogitsBody<Avx512Blocking>(n, gray, size, scratch, logits);
}

ZURARU_TARGET_AVX2 void DenseAvx2(const PreparedNetwork& n, float* scratch, float* logits) {
  DenseBody<Avx2Blocking>(n, scratch, logits);
}

ZURARU_TARGET_AVX512 void DenseAvx512(const PreparedNetwork& n, float* scratch, float* logits) {
  DenseBody<Avx512Blocking>(n, scratch, logits);
}
#endif

std::array<float, SecondGrid * SecondGrid> GrayOf(const SecondImage& image) {
  std::array<float, SecondGrid * SecondGrid> gray{};
  for (std::size_t k = 0; k < gray.size(); ++k)
    gray[k] = static_cast<float>(image.gray[k]) / static_cast<float>(SecondGrayLevels);
  return gray;
}

// Each thread keeps its working space from one recognition to the next;
// the kernels write every value before they read it.
float* FloatRoom(const PreparedNetwork& network) {
  thread_local std::vector<float> room;
  if (room.size() < network.scratch.Total()) room.resize(network.scratch.Total());
  return room.data();
}

std::uint8_t* LevelRoom(const PreparedNetwork& network) {
  thread_local std::vector<std::uint8_t> room;
  if (room.size() < 2 * network.level_image) room.resize(2 * network.level_image);
  return room.data();
}

void FloatLogits(const PreparedNetwork& network, const SecondImage& image, NetworkKernel kernel, float* scratch,
                 float* logits) {
  const auto gray = GrayOf(image);
#if ZURARU_X86_64_KERNELS
  if (kernel == NetworkKernel::Avx512) return LogitsAvx512(network, gray.data(), image.size.data(), scratch, logits);
  if (kernel == NetworkKernel::Avx2) return LogitsAvx2(network, gray.data(), image.size.data(), scratch, logits);
#else
  (void)kernel;
#endif
  LogitsPortable(network, gray.data(), image.size.data(), scratch, logits);
}

void IntegerLogits(const PreparedNetwork& network, const SecondImage& image, NetworkKernel kernel, float* scratch,
                   float* logits) {
  IntegerDenseInput(network, image, LevelRoom(network), scratch + 2 * network.scratch.image, kernel);
#if ZURARU_X86_64_KERNELS
  if (kernel == NetworkKernel::Avx512) return DenseAvx512(network, scratch, logits);
  if (kernel == NetworkKernel::Avx2) return DenseAvx2(network, scratch, logits);
#endif
  DensePortable(network, scratch, logits);
}

}  // namespace

void CheckNetwork(const SecondNetwork& network, std::string_view name) {
  if (network.convolutions.empty()) Refuse(name, "its network has no convolution");
  int channels = 1, side = SecondGrid;
  for (std::size_t k = 0; k < network.convolutions.size(); ++k) {
    const SecondLayer& layer = network.convolutions[k];
    const std::string which = "convolution " + std::to_string(k + 1);
    if (side % 2 != 0) Refuse(name, which + " halves an image of odd side");
    if (layer.inputs != channels) Refuse(name, which + " does not take the channels before it");
    CheckLayer(layer, kTaps, name, which);
    channels = layer.outputs, side /= 2;
  }
  if (network.hidden.inputs != channels * side * side + SecondSizeInputs)
    Refuse(name, "its hidden layer does not take the last image and the size inputs");
  CheckLayer(network.hidden, 1, name, "the hidden layer");
  if (network.output.inputs != network.hidden.outputs)
    Refuse(name, "its output layer does not take the hidden layer's outputs");
  if (network.output.outputs != ClassCount && network.output.outputs != kMostOutputs)
    Refuse(name, "its output layer has " + std::to_string(network.output.outputs) + " outputs, not " +
                     std::to_string(ClassCount) + " classes or those and none of them");
  CheckLayer(network.output, 1, name, "the output layer");
  CheckIntegerConvolutions(network, name);
}

PreparedNetwork PrepareNetwork(const SecondNetwork& network) {
  PreparedNetwork p;
  std::size_t image = static_cast<std::size_t>(SecondGrid + 2) * (SecondGrid + 2);
  int side = SecondGrid;
  for (const SecondLayer& layer : network.convolutions) {
    p.convolutions.push_back(PrepareLayer(layer, kTaps));
    side /= 2;
    image = std::max(image, static_cast<std::size_t>(p.convolutions.back().padded) * (side + 2) * (side + 2));
  }
  p.hidden = PrepareLayer(network.hidden, 1);
  p.output = PrepareLayer(network.output, 1);
  p.scratch.image = image;
  p.scratch.dense_input = static_cast<std::size_t>(p.hidden.inputs);
  p.scratch.hidden = static_cast<std::size_t>(p.hidden.padded);
  p.scratch.logits = static_cast<std::size_t>(p.output.padded);
  PrepareIntegerConvolutions(network, p);
  return p;
}

std::array<float, kMostOutputs> Logits(const PreparedNetwork& network, const SecondImage& image, NetworkKernel kernel) {
  float* scratch = FloatRoom(network);
  float* logits = scratch + network.scratch.Total() - network.scratch.logits;
  if (network.integer.empty())
    FloatLogits(network, image, kernel, scratch, logits);
  else
    IntegerLogits(network, image, kernel, scratch, logits);
  std::array<float, kMostOutputs> out{};
  std::copy_n(logits, network.output.outputs, out.begin());
  return out;
}

std::vector<float> ConvolutionPeaks(const PreparedNetwork& network, const SecondImage& image) {
  std::vector<float> peaks(network.convolutions.size());
  const auto gray = GrayOf(image);
  ConvolutionsBody<PortableBlocking>(network, gray.data(), image.size.data(), FloatRoom(network), peaks.data());
  return peaks;
}

}  // namespace zuraru::second
