// Rejection data: what a model needs to say that a bitmap is none of its
// 33 classes. A background vocabulary (the other characters of the
// training fonts, digits, letters, marks, and kinds of noise), each with a
// mean and a few principal axes of its features, and a rule over the
// distances and the ink, and their products, that decides. Kept in its own
// file beside the model file ("nondigit.lib" and "nondigit.rejection"),
// which stays as it is; the rejection file names the model it was made for,
// so that data beside another model, or beside a model trained again, is
// refused instead of judging with a rule meant for other distances.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "zuraru/model_layout.hpp"

namespace zuraru {

// The axes a background class has in the data the trainer makes; data
// with other counts, from 0 to MaxBackgroundAxes (the same in every class),
// loads and works as well.
inline constexpr int BackgroundAxes = 3;
inline constexpr int MaxBackgroundAxes = 8;

// The inputs of the rule, in the order of RejectionValues::weights. All
// come from the recognition itself and the bitmap:
enum RejectionInput {
  BestDistanceRoot,        // sqrt of the best class's distance
  BackgroundDistanceRoot,  // sqrt of the nearest background class's distance
  DistanceRatio,           // best class's distance over the second's
  InkBoxSquareness,        // shorter side of the ink box over its longer side
  InkBoxCoverage,          // ink pixels over the ink box's area
  InkBoxSize,              // longer side of the ink box over BitmapSide
  LogBestOverBackground,   // log of the best distance over the background distance
  InkAmount,               // sqrt of the ink pixels, over BitmapSide
  UnwideBar,               // 1 when the best class is - or 一 but the ink box is not clearly wider than high
  SparseBar,               // 1 when the best class is - or 一 but ink covers little of its box
  RejectionInputs
};

// The rule also weighs the products of the inputs before the two bar flags,
// each pair once and each input with itself: the distances say more
// together than apart (a long best distance is no alarm when the nearest
// background class is as far), which no sum of them alone can say. The
// bar flags decide alone and take part in no product.
inline constexpr int ProductInputs = UnwideBar;
inline constexpr int RejectionProducts = ProductInputs * (ProductInputs + 1) / 2;

struct BackgroundClass {
  char32_t code_point = 0;  // the character, or 0 for a kind of noise
  std::array<float, FeatureDim> mean{};
  std::vector<std::array<float, FeatureDim>> axes;  // unit length, orthogonal
  std::vector<float> variances;                     // one per axis
};

// Which model rejection data was made for: the SHA-256 of the model's
// ModelFileBytes bytes, those of its file (`sha256sum nondigit.lib`).
using ModelFingerprint = std::array<std::uint8_t, 32>;

struct RejectionValues {
  // The model the data was made for (Model::Fingerprint()); Model::Load and
  // Model::WithRejection refuse the data for any other. Empty in data read
  // from a file of the older format ("ZRJ3"), which does not say, and in
  // data a host builds for itself: such data is taken unchecked. Only data
  // that says is written.
  std::optional<ModelFingerprint> made_for;
  // All with the same number of axes, at most MaxBackgroundAxes.
  std::vector<BackgroundClass> classes;
  // The variance outside the axes, shared by the background classes.
  float residual = 1;
  // score = bias + sum of weights[i] * input i + sum of product_weights[k]
  // * input i * input j, over the pairs i <= j < ProductInputs in the order
  // (0, 0), (0, 1) ... (0, 7), (1, 1) ...; above 0 means rejected.
  std::array<float, RejectionInputs> weights{};
  std::array<float, RejectionProducts> product_weights{};
  float bias = 0;
  // The two bars by the text height: with z = (width / text height -
  // bar_threshold) / bar_spread, a bar is 一 when z > 0, - otherwise, and
  // right with the probability 1/2 + z / (2 (1 + |z|)). Spread 0: no rule.
  float bar_threshold = 0;
  float bar_spread = 0;
};

// A rejection file that cannot be read or is not one.
class RejectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The number of axes that every background class of `values` has (0 without
// classes). Throws RejectionError when the classes differ in it, when it
// passes MaxBackgroundAxes, or when a class has another number of
// variances than axes.
int BackgroundAxesOf(const RejectionValues& values);

// The products the rule weighs, in the order of RejectionValues::product_weights.
std::array<double, RejectionProducts> RejectionProductsOf(const std::array<double, RejectionInputs>& inputs);

// The score of the rule of `values` for these inputs (see RejectionValues),
// summed in the order given there, so that it has the same bits everywhere.
double RejectionScore(const RejectionValues& values, const std::array<double, RejectionInputs>& inputs);

// The rejection file that goes with a model file: the same name with the
// extension ".rejection".
std::filesystem::path RejectionPathOf(const std::filesystem::path& model_file);

// Throws RejectionError naming the file and the reason: a file that cannot
// be opened or read (a folder), one that is not rejection data, one that is
// damaged (the file carries a checksum of itself), and, when writing, values
// without made_for. Means and axes are kept as bytes with a scale per class,
// so reading gives back what writing was given to within that rounding;
// writing what was read gives the same bytes. Files of the older format
// ("ZRJ3") are read too, with made_for empty; only the current one is
// written.
RejectionValues LoadRejection(const std::filesystem::path& file);
void SaveRejection(const RejectionValues& values, const std::filesystem::path& file);
RejectionValues DecodeRejection(std::span<const std::byte> bytes, std::string_view name = "rejection data");
std::vector<std::byte> EncodeRejection(const RejectionValues& values);

}  // namespace zuraru
