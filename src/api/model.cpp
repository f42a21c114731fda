// The C++ model: made from values, a file or bytes, and prepared for
// recognition once, when it is made.
#include <cstring>
#include <fstream>

#include "api/model_file_error.hpp"
#include "classifier/model_file.hpp"
#include "classifier/prepared_model.hpp"
#include "support/sha256.hpp"
#include "verdict/rejection.hpp"
#include "zuraru/second.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {
namespace {

// The model that `read` holds, or the ModelError that says why there is none.
Model ModelOf(const ModelFileRead& read, std::string_view name) {
  // The values may be read only when the failure is None. Whether the numbers are usable is not
  // asked here; Check does that on request.
  if (read.failure != ModelFileFailure::None) throw ModelError(ModelFileErrorText(name, read));
  return Model(*read.values);
}

// Endings shared by several messages, so that each load error over a companion file tells the user
// both ways out.
constexpr const char* kRemakeOrRemove =
    "make it again with zuraru train-rejection, or remove it to use the model without rejection";
constexpr const char* kRemakeOrRemoveSecond =
    "make it again with zuraru train-second, or remove it to answer by the exact pipeline alone";

// Empty when data `made_for` a model may serve `model`: made for it, or
// not saying. Otherwise enough of both SHA-256 values to tell which model a
// user has.
std::string OtherModelText(const std::optional<ModelFingerprint>& made_for, const ModelFingerprint& model) {
  if (!made_for || *made_for == model) return {};
  return "it is for the model whose SHA-256 begins " + HexStart(*made_for) + ", this one's begins " + HexStart(model);
}

}  // namespace

std::string ModelFileErrorText(std::string_view name, const ModelFileRead& read) {
  const std::string file = std::string(name);
  switch (read.failure) {
    case ModelFileFailure::CannotOpen:
      // Uses the error number stored with the read, since errno itself may have changed by the
      // time the text is made.
      return "cannot open model file '" + file + "': " + std::strerror(read.open_error);
    case ModelFileFailure::CannotRead:
      return "cannot read model file '" + file + "'";
    case ModelFileFailure::Incomplete:
      return "model file '" + file + "' is incomplete: " + std::to_string(read.bytes_read) + " of " +
             std::to_string(ModelFileBytes) + " bytes";
    // A read that succeeded leaves the switch and gets the empty text promised in the header.
    case ModelFileFailure::None:
      break;
  }
  return {};
}

ModelValues::ModelValues() : values_(std::make_unique<NonDigitModel>()) {}
ModelValues::ModelValues(const NonDigitModel& values) : values_(std::make_unique<NonDigitModel>(values)) {}
ModelValues::~ModelValues() = default;
// Goes through the constructor above, so the copy gets its own heap block and the two objects
// share nothing.
ModelValues::ModelValues(const ModelValues& other) : ModelValues(*other) {}
// Copies into the block already owned, so the assignment itself allocates no new one.
ModelValues& ModelValues::operator=(const ModelValues& other) {
  *values_ = *other;
  return *this;
}
// Starts from a default object and swaps, so the source is left with default values and not with a
// null pointer that a later dereference would hit.
ModelValues::ModelValues(ModelValues&& other) noexcept : ModelValues() { values_.swap(other.values_); }
ModelValues& ModelValues::operator=(ModelValues&& other) noexcept {
  values_.swap(other.values_);
  return *this;
}

// The temporary ModelValues lives until the delegated constructor has finished, so PrepareModel
// may read from it.
Model::Model() : Model(*ModelValues()) {}
Model::Model(const NonDigitModel& values) : prepared_(PrepareModel(values)) {}

const NonDigitModel& Model::values() const { return prepared_->values; }

const PreparedModel& PreparedOf(const Model& model) { return *model.prepared_; }
// Null when the model carries no rejection data.
const PreparedRejection* PreparedRejectionOf(const Model& model) { return model.rejection_.get(); }

// Hashes the encoded values and not a file on disk, so a model made from values or bytes has a
// fingerprint too. Rejection data and the second recognizer do not enter it. Each call encodes and
// hashes afresh.
ModelFingerprint Model::Fingerprint() const { return Sha256(ToBytes()); }

// Refuses data made for another model, then hands on to the unchecked step. Data that names no
// model passes.
Model Model::WithRejection(const RejectionValues& rejection) const {
  if (const std::string other = OtherModelText(rejection.made_for, Fingerprint()); !other.empty())
    throw RejectionError("the rejection data was made for another model (" + other + ")");
  return WithCheckedRejection(rejection);
}

// Skips the fingerprint comparison, so the caller must have made it: Load does so itself to word
// the error with file names. The change is made on a copy, and this model stays as it was.
Model Model::WithCheckedRejection(const RejectionValues& rejection) const {
  Model model = *this;
  model.rejection_ = PrepareRejection(rejection);
  return model;
}

Model Model::WithoutRejection() const {
  Model model = *this;
  model.rejection_.reset();
  return model;
}

const RejectionValues* Model::rejection() const { return rejection_ ? &rejection_->values : nullptr; }

Model Model::WithSecond(const SecondRecognizer& second) const {
  if (const std::string other = OtherModelText(second.values().made_for, Fingerprint()); !other.empty())
    throw SecondError("the second recognizer's data was made for another model (" + other + ")");
  return WithCheckedSecond(second);
}

Model Model::WithCheckedSecond(const SecondRecognizer& second) const {
  Model model = *this;
  // Takes its own copy of the recognizer, which copies of this model then share, so the caller's
  // object need not outlive the call.
  model.second_ = std::make_shared<const SecondRecognizer>(second);
  return model;
}

Model Model::WithoutSecond() const {
  Model model = *this;
  model.second_.reset();
  return model;
}

const SecondRecognizer* Model::second() const { return second_.get(); }

// Separate from loading: neither Load nor FromBytes calls it, so a caller who wants unusable
// values refused must ask.
void Model::Check(std::string_view name) const {
  const std::string problem = ModelValuesProblem(values());
  if (!problem.empty()) throw ModelError("'" + std::string(name) + "' is not a usable model: " + problem);
}

Model Model::LoadWithoutRejection(const std::filesystem::path& file) {
  return ModelOf(ReadModelFile(file.string()), file.string());
}

Model Model::WithSecondBeside(const std::filesystem::path& file) const {
  const std::filesystem::path second_file = SecondPathOf(file);
  std::error_code error;
  // The error_code overload does not throw; a path that cannot be queried counts as absent, and
  // the model is returned without a second recognizer.
  if (!std::filesystem::exists(second_file, error)) return *this;
  const std::string name = "second recognizer file '" + second_file.string() + "'";
  const std::string remedy =
      "; it is the second recognizer's data of model file '" + file.string() + "': " + kRemakeOrRemoveSecond;
  try {
    const SecondValues values = LoadSecond(second_file);
    // Compared here and not through WithSecond, so that the message can name both files. It
    // carries its own remedy, while the handler below adds one to a SecondError.
    if (const std::string other = OtherModelText(values.made_for, Fingerprint()); !other.empty())
      throw ModelError(name + " was made for another model than model file '" + file.string() + "' (" + other +
                       "): " + kRemakeOrRemoveSecond);
    return WithCheckedSecond(SecondRecognizer(values, name));
  } catch (const SecondError& e) {
    throw ModelError(e.what() + remedy);
  }
}

Model Model::Load(const std::filesystem::path& file) {
  // The second recognizer is attached first, which leaves the later rejection check unaffected
  // because the fingerprint covers the model's values alone.
  const Model model = LoadWithoutRejection(file).WithSecondBeside(file);
  const std::filesystem::path rejection_file = RejectionPathOf(file);
  std::error_code error;
  if (!std::filesystem::exists(rejection_file, error)) return model;
  const std::string remedy = "; it is the rejection data of model file '" + file.string() + "': " + kRemakeOrRemove;
  RejectionValues rejection;
  try {
    rejection = LoadRejection(rejection_file);
  } catch (const RejectionError& e) {
    throw ModelError(e.what() + remedy);
  }
  if (const std::string other = OtherModelText(rejection.made_for, model.Fingerprint()); !other.empty())
    throw ModelError("rejection file '" + rejection_file.string() + "' was made for another model than model file '" +
                     file.string() + "' (" + other + "): " + kRemakeOrRemove);
  // Preparing the data can fail even after the file was read, so this step needs the same
  // translation to ModelError with the remedy.
  try {
    return model.WithCheckedRejection(rejection);
  } catch (const RejectionError& e) {
    throw ModelError(e.what() + remedy);
  }
}

Model Model::FromBytes(std::span<const std::byte> bytes, std::string_view name) {
  return ModelOf(ReadModelBytes(bytes), name);
}

std::vector<std::byte> Model::ToBytes() const {
  std::vector<std::byte> bytes(ModelFileBytes);
  // The encoder takes a span of fixed length, so the vector must have exactly ModelFileBytes
  // elements.
  EncodeNonDigitModel(values(), std::span<std::byte, ModelFileBytes>(bytes.data(), ModelFileBytes));
  return bytes;
}

void Model::Save(const std::filesystem::path& file) const {
  const auto bytes = ToBytes();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test because buffered bytes may reach the disk only now. A failure to open,
  // write or close stays in the stream's state, so the one test covers all three.
  out.close();
  if (!out) throw ModelError("cannot write model file '" + file.string() + "'");
}

}  // namespace zuraru
