// The C++ model value and recognition against it.
#include "classifier/model.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "api/recognition.hpp"
#include "api/recognizer.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string IncompleteMessage(std::string_view name, std::size_t got) {
  return "model file '" + std::string(name) + "' is incomplete: " + std::to_string(got) + " of " +
         std::to_string(ModelFileBytes) + " bytes";
}

}  // namespace

// The prepared copy of the values, made by the first recognition that needs
// it. Recognitions on one model may run in many threads at once; the first
// of them builds the copy under the lock, the others wait and share it.
struct Model::PreparedCache {
  std::mutex building;
  std::atomic<const PreparedModel*> ready{nullptr};
  std::unique_ptr<PreparedModel> copy;

  // Writes nothing when there is no copy, so that threads that only read
  // through the non-const values() (as the trainer's do) do not race.
  void Drop() {
    if (ready.load(std::memory_order_acquire) == nullptr) return;
    ready.store(nullptr, std::memory_order_relaxed);
    copy.reset();
  }
};

Model::Model() : values_(std::make_unique<NonDigitModel>()), prepared_(std::make_unique<PreparedCache>()) {}
Model::~Model() = default;
Model::Model(const Model& other)
    : values_(std::make_unique<NonDigitModel>(*other.values_)), prepared_(std::make_unique<PreparedCache>()) {}
Model& Model::operator=(const Model& other) {
  if (this != &other) {
    *values_ = *other.values_;
    prepared_->Drop();
  }
  return *this;
}
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;

NonDigitModel& Model::values() {
  prepared_->Drop();
  return *values_;
}

const PreparedModel& PreparedValues(const Model& model) {
  Model::PreparedCache& cache = *model.prepared_;
  if (const PreparedModel* ready = cache.ready.load(std::memory_order_acquire)) return *ready;
  std::lock_guard lock(cache.building);
  if (!cache.copy) cache.copy = PrepareModel(*model.values_);
  cache.ready.store(cache.copy.get(), std::memory_order_release);
  return *cache.copy;
}

Model Model::Load(const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(file.string().c_str(), "rb"));
  if (!stream) throw ModelError("cannot open model file '" + file.string() + "': " + std::strerror(errno));
  Model model;
  std::size_t got = 0;
  if (ReadNonDigitModel(stream.get(), *model.values_, &got) != ModelReadStatus::Complete)
    throw ModelError(std::ferror(stream.get()) ? "cannot read model file '" + file.string() + "'"
                                               : IncompleteMessage(file.string(), got));
  return model;
}

Model Model::FromBytes(std::span<const std::byte> bytes, std::string_view name) {
  Model model;
  if (!DecodeNonDigitModel(bytes, *model.values_)) throw ModelError(IncompleteMessage(name, bytes.size()));
  return model;
}

std::vector<std::byte> Model::ToBytes() const {
  std::vector<std::byte> bytes(ModelFileBytes);
  EncodeNonDigitModel(*values_, std::span<std::byte, ModelFileBytes>(bytes.data(), ModelFileBytes));
  return bytes;
}

void Model::Save(const std::filesystem::path& file) const {
  const auto bytes = ToBytes();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw ModelError("cannot write model file '" + file.string() + "'");
}

Recognition RecognitionOfRecord(const std::array<std::uint8_t, 15>& record) {
  Recognition result;
  result.record = record;
  for (int s = 0; s < 5; ++s) {
    result.codes[s] = static_cast<std::uint16_t>(result.record[2 * s] | (result.record[2 * s + 1] << 8));
    result.classes[s] = ClassOfCode(result.codes[s]);
  }
  result.confidence = result.record[10];
  for (int s = 0; s < 4; ++s) result.distances[s] = result.record[11 + s];
  return result;
}

Recognition Recognize(const Model& model, Bitmap bitmap) {
  std::array<std::uint8_t, 15> record;
  RecognizeBitmap(model.values(), PreparedValues(model), bitmap.data(), record.data());
  return RecognitionOfRecord(record);
}

Features ExtractFeatures(Bitmap bitmap) {
  Features features;
  ExtractFeatureVector(bitmap.data(), features.data());
  return features;
}

int ClassOfCode(std::uint16_t code) {
  for (int c = 0; c < ClassCount; ++c)
    if (ClassCodeTable[c] == code) return c;
  return -1;
}

std::string_view ClassText(std::uint16_t code) {
  const int c = ClassOfCode(code);
  return c < 0 ? std::string_view("?") : std::string_view(ClassTextTable[c]);
}

int ClassOfText(std::string_view text) {
  for (int c = 0; c < ClassCount; ++c)
    if (text == ClassTextTable[c]) return c;
  return -1;
}

}  // namespace zuraru
