// C++ interface of the recognizer, for tools, bindings and hosts that hold
// their own models. The exported C functions run the same pipeline on one
// process-wide model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zuraru/model_layout.hpp"

namespace zuraru {

inline constexpr std::size_t BitmapBytes = 2048;  // 128 x 128, 1 bit per pixel
inline constexpr int BitmapSide = 128;
using Bitmap = std::span<const std::uint8_t, BitmapBytes>;
using Features = std::array<float, FeatureDim>;

// A model file that cannot be opened, read or is incomplete.
class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One classifier model, loaded from a file or from bytes in the file layout.
class Model {
 public:
  // A model whose values are all zero, to be filled by a trainer.
  Model();
  ~Model();
  Model(const Model& other);
  Model& operator=(const Model& other);
  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;

  // Throws ModelError naming the file and the reason.
  static Model Load(const std::filesystem::path& file);
  // Throws ModelError when fewer than ModelFileBytes are given; bytes after
  // them are ignored. `name` appears in the message.
  static Model FromBytes(std::span<const std::byte> bytes, std::string_view name = "model");

  std::vector<std::byte> ToBytes() const;
  // Writes the model file; throws ModelError when the file cannot be written.
  void Save(const std::filesystem::path& file) const;

  const NonDigitModel& values() const { return *values_; }
  NonDigitModel& values() { return *values_; }

 private:
  std::unique_ptr<NonDigitModel> values_;
};

// The five nearest classes, best first, with the record's bytes.
struct Recognition {
  std::array<std::uint16_t, 5> codes{};     // class codes (GB2312 or ASCII)
  std::array<int, 5> classes{};             // class indices 0..32
  std::uint8_t confidence = 0;              // of the best class, 0..255
  std::array<std::uint8_t, 4> distances{};  // scaled, classes 2..5
  std::array<std::uint8_t, 15> record{};    // the 15-byte result record
};

// Recognises one bitmap against `model`.
Recognition Recognize(const Model& model, Bitmap bitmap);

// The unit-length feature vector of a bitmap (all zero for an image that
// ends up without ink), as the classifier sees it.
Features ExtractFeatures(Bitmap bitmap);

// Version of the library, as in its soname and package.
std::string_view Version();

// The record that comes with a model file: the "Provenance:" line of the
// README.md beside it (how and with which version it was trained, its
// SHA-256), or empty when there is none.
std::string ModelProvenance(const std::filesystem::path& model_file);

// The shipped default model file: $ZURARU_MODEL when set, else the
// installed one, else the one in the source tree the library was built from.
std::filesystem::path DefaultModelPath();

// Class of a code, or -1 when the code is not in the table.
int ClassOfCode(std::uint16_t code);
// UTF-8 text of a class code; "?" when the code is not in the table.
std::string_view ClassText(std::uint16_t code);
// Class of UTF-8 text such as "帐" or "R", or -1.
int ClassOfText(std::string_view text);

}  // namespace zuraru
