// The second recognizer: a look at the whole character, beside the exact
// pipeline's. The exact pipeline stretches the ink to a square and keeps a
// blur of it, so it cannot see how wide or tall a character is nor which
// way its strokes run. This one keeps the ink's aspect, measures the
// direction of its edges in eight directions, pooled over blocks, with the
// ink's size, projects them to a few discriminant dimensions and ranks the
// classes by a quadratic distance each, whose softmax gives probabilities
// calibrated on faces it was not trained on. Its data may instead hold a
// small convolutional network on the ink's box scaled with its aspect kept
// (SecondNetwork), which ranks the classes by its logits; the shipped data
// does. Its data lives in its own file beside the model ("nondigit.lib" and
// "nondigit.second") and names the model it was made for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "zuraru/zuraru.hpp"

namespace zuraru {

struct PreparedSecond;  // the data made ready for recognition, inside the library

// The features: the ink's box scaled, keeping its aspect, so that its longer
// side spans SecondGrid pixels of gray; the gradient of that image split
// into SecondDirections directions (east, south-east, south, ... by 45
// degrees), each pooled over SecondBlocks x SecondBlocks overlapping blocks
// and square-rooted; then the size inputs.
inline constexpr int SecondGrid = 32;
inline constexpr int SecondDirections = 8;
inline constexpr int SecondBlocks = 7;
inline constexpr int SecondDirectionFeatures = SecondDirections * SecondBlocks * SecondBlocks;
// Ink box width and height over BitmapSide, width over width + height, and
// ink pixels over the box's area.
inline constexpr int SecondSizeInputs = 4;
inline constexpr int SecondFeatureDim = SecondDirectionFeatures + SecondSizeInputs;
using SecondFeatures = std::array<float, SecondFeatureDim>;

// What the data keeps of a class, in the projected space of `dim`
// dimensions. Its distance to a projected vector y is
//   constant + sum over axes j of (axis_j . (y - mean))^2 / variance_j
//            + (|y - mean|^2 - sum over j of (axis_j . (y - mean))^2) / residual,
// a quadratic discriminant with the class's leading axes and one variance
// for the rest (constant is the log-determinant of that covariance).
struct SecondClass {
  std::vector<float> mean;               // dim
  std::vector<std::vector<float>> axes;  // each dim long, unit length, orthogonal
  std::vector<float> variances;          // one per axis, above 0
  float residual = 1;                    // above 0
  float constant = 0;
};

// A small convolutional network on ExtractSecondImage's image, each gray
// level over SecondGrayLevels, as the other kind of data: each
// convolution takes 3 x 3 neighbourhoods (outside the image is 0), adds
// its bias, keeps what is above 0 and halves the image by the largest of
// each 2 x 2 square; the last image, row by row within each channel, and
// the size inputs feed the hidden layer (kept above 0 too), which gives
// the 33 classes' logits, and may give one more, last: that of none of
// the classes (other characters, marks, noise). Weights are laid out output by output:
// convolution weights[((o * inputs + i) * 3 + dy) * 3 + dx], dense
// weights[o * inputs + i].
struct SecondLayer {
  int inputs = 0, outputs = 0;
  std::vector<float> weights;
  std::vector<float> biases;  // outputs
};
// A convolution in integers, which recognitions use in place of the float
// one when the data holds them (QuantizeSecondNetwork makes them from the
// float ones). It reads levels of 0..127 (the first one the gray levels,
// any past 127 taken as 127), sums their products with its weights in 32
// bits from its bias (outside the image is 0), takes the largest sum of
// each 2 x 2 square and gives the next layer's levels, output o's as
//   min(127, trunc(max(0, float(sum) * scales[o]) + 0.5)),
// each step one float operation; the sums are whole numbers, so every
// order of adding them gives the same bits.
struct SecondIntegerLayer {
  std::vector<std::int8_t> weights;  // SecondLayer's order
  std::vector<std::int32_t> biases;  // outputs
  std::vector<float> scales;         // outputs, each finite and not below 0
};
struct SecondNetwork {
  std::vector<SecondLayer> convolutions;  // the first takes 1 input, each the last one's outputs
  SecondLayer hidden;                     // the last image's values and SecondSizeInputs
  SecondLayer output;                     // ClassCount outputs, or ClassCount + 1 with none last
  // Empty, or one for each convolution: then the hidden layer takes the
  // last integer convolution's levels, each times level_scale (above 0),
  // in place of the last float image.
  std::vector<SecondIntegerLayer> integer_convolutions;
  float level_scale = 0;
};

// How the second stage tells that a bitmap is none of the 33, with the
// exact pipeline's rejection score beside the network's none output: a
// logistic of three inputs, each limited to +-SecondLogOddsLimit,
//   u0 = the exact pipeline's rejection score,
//   u1 = ln(p_none / (1 - p_none)),
//   u2 = ln(p_best / (1 - p_best)),
// p_best the best class's probability before the bars are told apart, and
// of their products:
//   score = sum of linear[i] u_i + sum over i <= j of products[k] u_i u_j / 10
//         + bias,
// the products in the order (0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2).
// The verdict is Rejected when the score is above
// RecognizeOptions::rejection_level, so that the level moves both stages in
// the same units, log-odds.
struct SecondRejection {
  std::array<float, 3> linear{};
  std::array<float, 6> products{};
  float bias = 0;
};
inline constexpr double SecondLogOddsLimit = 30;

// How the second stage treats a bar when the host gives the text height and
// the exact pipeline's bar rule calls it (the best two classes are - and
// 一). The chance that it is 一 is a logistic of three inputs:
//   v0 = ln(w), w the ink box's width over the text height, at least
//        SecondShortestBar,
//   v1 = ln(p_一 / p_-), the network's log-odds of 一 against -, from its
//        distances, limited to +-SecondLogOddsLimit,
//   v2 = the ink box's height over the text height,
//   p(一) = 1 / (1 + e^-(sum of weights[i] v_i + bias)),
// longer always more likely 一 (weights[0] above 0). A bar alone looks to
// the rejection rule like a piece of a border or a stroke of some other
// character, so a bar of a bar's shape and length is accepted whatever the
// rule's score, but only when the network's none probability is below
// none_limit: pieces of borders and marks that look like a bar are as
// often of a bar's shape, and the network, which sees their ends and
// edges, calls most of them none.
inline constexpr double SecondShortestBar = 1.0 / 256;
struct SecondBars {
  std::array<float, 3> weights{};
  float bias = 0;
  float none_limit = 1;  // 0 .. 1
};

// Which model the data was made for: see ModelFingerprint in rejection.hpp.
struct SecondValues {
  // Model::Fingerprint() of the model it goes with; only data that says is
  // written, and SecondRecognizer::Load refuses it beside any other model.
  std::optional<ModelFingerprint> made_for;
  // Subtracted from the features before they are projected.
  std::vector<float> centre = std::vector<float>(SecondFeatureDim, 0.0f);
  // The projection's rows, each SecondFeatureDim long: dim = its row count.
  std::vector<std::vector<float>> projection;
  // All with the same number of axes, at most dim.
  std::array<SecondClass, ClassCount> classes;
  // Class c's probability is exp(-distance_c / temperature), over the sum
  // of those of all classes. Above 0.
  float temperature = 1;
  // When set, the network ranks the classes, a class's distance being its
  // logit negated, and centre, projection and classes are not used.
  std::optional<SecondNetwork> network;
  // When set (network data alone), the second stage's own verdict; without
  // it the verdict is the exact pipeline's.
  std::optional<SecondRejection> rejection;
  // When set (with the rejection rule), the second stage's own bar rule;
  // without it the exact pipeline's bar rule splits the bars' share, and
  // every bar of a bar's shape and length is accepted.
  std::optional<SecondBars> bars;
};

// A data file that cannot be read or is not one, or values that cannot be
// used; the message names the file and the reason.
class SecondError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The data file that goes with a model file: the same name with the
// extension ".second".
std::filesystem::path SecondPathOf(const std::filesystem::path& model_file);

// Throws SecondError naming the file and the reason: a file that cannot be
// opened or read (a folder), one that is not such data, one that is damaged
// or cut short (the file carries a SHA-256 of itself), one whose rejection
// weights are not finite, and, when writing, values without made_for,
// whose sizes do not agree, with rejection weights that are not finite or
// with a rejection but no network, and a bar rule that SecondRecognizer
// would refuse or without a rejection rule. Values are kept as
// 32-bit floats: writing what was read gives the same bytes.
SecondValues LoadSecond(const std::filesystem::path& file);
void SaveSecond(const SecondValues& values, const std::filesystem::path& file);
SecondValues DecodeSecond(std::span<const std::byte> bytes, std::string_view name = "second recognizer data");
std::vector<std::byte> EncodeSecond(const SecondValues& values);

// The data made ready for recognition; never changes once made, and copies
// share it, so one serves any number of threads at once.
class SecondRecognizer {
 public:
  // Throws SecondError, naming `name`, for values that cannot be used:
  // sizes that do not agree, a value that is not finite, a variance,
  // residual or temperature that is not above 0, a rejection without a
  // network, a bar rule without a rejection, with a weight that is not
  // finite, a length weight not above 0 or a none limit outside 0 .. 1.
  explicit SecondRecognizer(const SecondValues& values, std::string_view name = "second recognizer data");
  // Reads `file` (LoadSecond) and refuses, with a SecondError naming both,
  // data made for a model other than `model`.
  static SecondRecognizer Load(const std::filesystem::path& file, const Model& model);

  const SecondValues& values() const;
  int dim() const;  // the projected space's dimensions (0 for a network)

 private:
  friend const PreparedSecond& PreparedSecondOf(const SecondRecognizer& recognizer);
  std::shared_ptr<const PreparedSecond> prepared_;
};

// The five most probable classes, best first.
struct SecondRecognition {
  std::array<std::uint16_t, RankedClasses> codes{};  // class codes (GB2312 or ASCII)
  std::array<int, RankedClasses> classes{};          // class indices 0..32
  // The chance that each is the character, calibrated on faces the data
  // was not trained on.
  std::array<float, RankedClasses> probabilities{};
  std::array<float, RankedClasses> distances{};  // the classes' quadratic distances
  // The chance that the image is none of the 33 classes, from a network
  // with an output for none (0 from other data). It and the classes'
  // probabilities are shares of one softmax over the 33 classes and none,
  // not renormalised over the classes: a class's probability stays the
  // chance that it is the character, whatever was put in.
  float none_probability = 0;
};

// The features of a bitmap (all zero for one without ink).
SecondFeatures ExtractSecondFeatures(Bitmap bitmap);

// The image the features are measured on, for recognizers that learn their
// own: the ink's box scaled, keeping its aspect, so that its longer side
// spans SecondGrid pixels, row by row from the top, each pixel the number
// of its SecondGrayLevels sample points that fall on ink; and the size
// inputs, as in the features. All zero for a bitmap without ink.
inline constexpr int SecondGrayLevels = 16;
struct SecondImage {
  std::array<std::uint8_t, SecondGrid * SecondGrid> gray{};
  std::array<float, SecondSizeInputs> size{};
};
SecondImage ExtractSecondImage(Bitmap bitmap);

// The distance of `features` to each class, smaller is nearer. Computed
// with the instruction set of the implementation that recognitions use
// (ActiveImplementation: AVX2 and AVX-512 take more sums at once, the
// others none), every one giving the same bits; ImplementationError as
// there.
std::array<float, ClassCount> SecondDistances(const SecondRecognizer& recognizer, const SecondFeatures& features);

// The recognition from the 33 distances at `temperature`: classes by
// distance (ties to the smaller index) and their softmax probabilities.
// The same bits on every processor and build: the exponential is the
// library's own, not the C library's.
SecondRecognition SecondRecognitionOf(const std::array<float, ClassCount>& distances, float temperature);

// The distances of a network's data: its logits for `image`, negated (the
// classes' alone; RecognizeSecond also weighs that of none). Each sum is
// taken in one fixed order, so every build gives the same bits. Throws
// SecondError for data without a network; SecondDistances throws it for
// data with one.
std::array<float, ClassCount> SecondNetworkDistances(const SecondRecognizer& recognizer, const SecondImage& image);

// The network with its convolutions also in integers: each output's
// weights in steps of the largest magnitude among them over 127, and each
// convolution's levels in steps of its peak over 127, its peak being the
// `quantile` of the largest values that the float convolution gives each
// of `images` (the library's own images of samples that took no part in
// training). Throws SecondError for a network CheckNetwork would refuse,
// no images or a quantile outside (0, 1].
SecondNetwork QuantizeSecondNetwork(const SecondNetwork& network, std::span<const SecondImage> images,
                                    double quantile = 0.999);

// The features or image that the data ranks by, its distances and
// SecondRecognitionOf in one.
SecondRecognition RecognizeSecond(const SecondRecognizer& recognizer, Bitmap bitmap);
// The same from an image made beforehand (ExtractSecondImage), for the
// data of a network; throws SecondError for data without one.
SecondRecognition RecognizeSecondImage(const SecondRecognizer& recognizer, const SecondImage& image);

}  // namespace zuraru
