// The second recognizer's public surface over its stage.
#include "zuraru/second.hpp"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "second/direction_features.hpp"
#include "second/integer_convolution.hpp"
#include "second/quadratic.hpp"
#include "support/sha256.hpp"

namespace zuraru {
namespace {

// The kernel of the implementation that recognitions use now: the
// reference pipeline has no second recognizer of its own.
second::Kernel ActiveKernel() {
  // The switch runs on each call, so a later change of the active implementation takes effect at
  // the next recognition. The default branch takes in the reference implementation along with any
  // other that has no case here.
  switch (ActiveImplementation()) {
    case Implementation::Avx2:
      return second::Kernel::Avx2;
    case Implementation::Avx512:
      return second::Kernel::Avx512;
    default:
      return second::Kernel::Portable;
  }
}

// Derived from ActiveKernel rather than from the implementation itself, so the network and the
// quadratic distances follow one choice.
second::NetworkKernel ActiveNetworkKernel() {
  switch (ActiveKernel()) {
    case second::Kernel::Avx2:
      return second::NetworkKernel::Avx2;
    case second::Kernel::Avx512:
      return second::NetworkKernel::Avx512;
    default:
      return second::NetworkKernel::Portable;
  }
}

}  // namespace

// The reference borrows from the recognizer's shared pointer: it stays valid only while that
// recognizer or a copy of it still holds the data.
const PreparedSecond& PreparedSecondOf(const SecondRecognizer& recognizer) { return *recognizer.prepared_; }

// Preparation happens once, here; copies of the recognizer then share the one immutable result.
// `values.made_for` is not compared with any model on this path, only in Load.
SecondRecognizer::SecondRecognizer(const SecondValues& values, std::string_view name)
    : prepared_(std::make_shared<const PreparedSecond>(second::Prepare(values, name))) {}

SecondRecognizer SecondRecognizer::Load(const std::filesystem::path& file, const Model& model) {
  const std::string name = "second recognizer file '" + file.string() + "'";
  SecondValues values = LoadSecond(file);
  // Data that names no model passes unchecked. Otherwise the fingerprints must be equal, since the
  // data was made to go with one particular model file.
  if (const ModelFingerprint fingerprint = model.Fingerprint(); values.made_for && *values.made_for != fingerprint)
    throw SecondError(name + " was made for another model: it is for the model whose SHA-256 begins " +
                      HexStart(*values.made_for) + ", this one's begins " + HexStart(fingerprint) +
                      "; make it again with zuraru train-second");
  return SecondRecognizer(values, name);
}

const SecondValues& SecondRecognizer::values() const { return prepared_->values; }
int SecondRecognizer::dim() const { return prepared_->dim; }

SecondFeatures ExtractSecondFeatures(Bitmap bitmap) { return second::DirectionFeatures(bitmap); }
SecondImage ExtractSecondImage(Bitmap bitmap) { return second::GrayImage(bitmap); }

std::array<float, ClassCount> SecondDistances(const SecondRecognizer& recognizer, const SecondFeatures& features) {
  const PreparedSecond& prepared = PreparedSecondOf(recognizer);
  if (prepared.values.network)
    throw SecondError("second recognizer data of a network ranks by the image, not by the features");
  return second::Distances(prepared, features, ActiveKernel());
}

namespace {

// The classes' distances and, from a network with an output for it, that
// of none of them.
struct NetworkDistances {
  std::array<float, ClassCount> classes;
  // Empty when the network has outputs for the classes alone.
  std::optional<float> none;
};

NetworkDistances DistancesOfNetwork(const PreparedSecond& prepared, const SecondImage& image) {
  if (!prepared.values.network) throw SecondError("second recognizer data without a network has no logits");
  const auto logits = second::Logits(*prepared.network, image, ActiveNetworkKernel());
  NetworkDistances d;
  // A larger logit means a likelier class, but a smaller distance does, so the sign is turned:
  // logits 2.0 and -1.5 become distances -2.0 and 1.5. These distances can therefore be negative.
  for (int c = 0; c < ClassCount; ++c) d.classes[c] = -logits[c];
  // With 34 outputs, the last logit, at index 33, is that of none of the classes; with 33 outputs
  // that index is not read.
  if (prepared.network->output.outputs > ClassCount) d.none = -logits[ClassCount];
  return d;
}

}  // namespace

// The distance of none of the classes, if the network has one, is dropped here;
// RecognizeSecondImage passes it on.
std::array<float, ClassCount> SecondNetworkDistances(const SecondRecognizer& recognizer, const SecondImage& image) {
  return DistancesOfNetwork(PreparedSecondOf(recognizer), image).classes;
}

SecondRecognition SecondRecognitionOf(const std::array<float, ClassCount>& distances, float temperature) {
  // Written as a negated comparison so that not-a-number is refused too; infinity passes the first
  // test and needs the second.
  if (!(temperature > 0) || !std::isfinite(temperature))
    throw std::invalid_argument("the temperature is not a finite number above 0");
  return second::RecognitionOf(distances, temperature);
}

SecondNetwork QuantizeSecondNetwork(const SecondNetwork& network, std::span<const SecondImage> images,
                                    double quantile) {
  return second::QuantizeNetwork(network, images, quantile);
}

SecondRecognition RecognizeSecondImage(const SecondRecognizer& recognizer, const SecondImage& image) {
  const PreparedSecond& prepared = PreparedSecondOf(recognizer);
  const NetworkDistances d = DistancesOfNetwork(prepared, image);
  return second::RecognitionOf(d.classes, prepared.values.temperature, d.none);
}

SecondRecognition RecognizeSecond(const SecondRecognizer& recognizer, Bitmap bitmap) {
  const PreparedSecond& prepared = PreparedSecondOf(recognizer);
  const float temperature = prepared.values.temperature;
  // Data with a network ranks by the grey image, other data by direction features; only the input
  // that is needed gets computed.
  if (prepared.values.network) return RecognizeSecondImage(recognizer, second::GrayImage(bitmap));
  return second::RecognitionOf(second::Distances(prepared, second::DirectionFeatures(bitmap), ActiveKernel()),
                               temperature);
}

}  // namespace zuraru
