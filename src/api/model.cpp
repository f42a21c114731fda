// The C++ model: made from values, a file or bytes, and prepared for
// recognition once, when it is made.
#include <cstring>
#include <fstream>

#include "api/model_file_error.hpp"
#include "classifier/model_file.hpp"
#include "classifier/prepared_model.hpp"
#include "support/sha256.hpp"
#include "verdict/rejection.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {
namespace {

// The model that `read` holds, or the ModelError that says why there is none.
Model ModelOf(const ModelFileRead& read, std::string_view name) {
  if (read.failure != ModelFileFailure::None) throw ModelError(ModelFileErrorText(name, read));
  return Model(*read.values);
}

constexpr const char* kRemakeOrRemove =
    "make it again with zuraru train-rejection, or remove it to use the model without rejection";

// Empty when `rejection` may serve `model`: made for it, or not saying.
// Otherwise enough of both SHA-256 values to tell which model a user has.
std::string OtherModelText(const RejectionValues& rejection, const ModelFingerprint& model) {
  if (!rejection.made_for || *rejection.made_for == model) return {};
  return "it is for the model whose SHA-256 begins " + HexStart(*rejection.made_for) + ", this one's begins " +
         HexStart(model);
}

}  // namespace

std::string ModelFileErrorText(std::string_view name, const ModelFileRead& read) {
  const std::string file = std::string(name);
  switch (read.failure) {
    case ModelFileFailure::CannotOpen:
      return "cannot open model file '" + file + "': " + std::strerror(read.open_error);
    case ModelFileFailure::CannotRead:
      return "cannot read model file '" + file + "'";
    case ModelFileFailure::Incomplete:
      return "model file '" + file + "' is incomplete: " + std::to_string(read.bytes_read) + " of " +
             std::to_string(ModelFileBytes) + " bytes";
    case ModelFileFailure::None:
      break;
  }
  return {};
}

ModelValues::ModelValues() : values_(std::make_unique<NonDigitModel>()) {}
ModelValues::ModelValues(const NonDigitModel& values) : values_(std::make_unique<NonDigitModel>(values)) {}
ModelValues::~ModelValues() = default;
ModelValues::ModelValues(const ModelValues& other) : ModelValues(*other) {}
ModelValues& ModelValues::operator=(const ModelValues& other) {
  *values_ = *other;
  return *this;
}
ModelValues::ModelValues(ModelValues&& other) noexcept : ModelValues() { values_.swap(other.values_); }
ModelValues& ModelValues::operator=(ModelValues&& other) noexcept {
  values_.swap(other.values_);
  return *this;
}

Model::Model() : Model(*ModelValues()) {}
Model::Model(const NonDigitModel& values) : prepared_(PrepareModel(values)) {}

const NonDigitModel& Model::values() const { return prepared_->values; }

const PreparedModel& PreparedOf(const Model& model) { return *model.prepared_; }
const PreparedRejection* PreparedRejectionOf(const Model& model) { return model.rejection_.get(); }

ModelFingerprint Model::Fingerprint() const { return Sha256(ToBytes()); }

Model Model::WithRejection(const RejectionValues& rejection) const {
  if (const std::string other = OtherModelText(rejection, Fingerprint()); !other.empty())
    throw RejectionError("the rejection data was made for another model (" + other + ")");
  return WithCheckedRejection(rejection);
}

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

void Model::Check(std::string_view name) const {
  const std::string problem = ModelValuesProblem(values());
  if (!problem.empty()) throw ModelError("'" + std::string(name) + "' is not a usable model: " + problem);
}

Model Model::LoadWithoutRejection(const std::filesystem::path& file) {
  return ModelOf(ReadModelFile(file.string()), file.string());
}

Model Model::Load(const std::filesystem::path& file) {
  const Model model = LoadWithoutRejection(file);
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
  if (const std::string other = OtherModelText(rejection, model.Fingerprint()); !other.empty())
    throw ModelError("rejection file '" + rejection_file.string() + "' was made for another model than model file '" +
                     file.string() + "' (" + other + "): " + kRemakeOrRemove);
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
  EncodeNonDigitModel(values(), std::span<std::byte, ModelFileBytes>(bytes.data(), ModelFileBytes));
  return bytes;
}

void Model::Save(const std::filesystem::path& file) const {
  const auto bytes = ToBytes();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw ModelError("cannot write model file '" + file.string() + "'");
}

}  // namespace zuraru
