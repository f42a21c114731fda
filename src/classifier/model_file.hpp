// Reading and writing the model file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "zuraru/model_layout.hpp"

namespace zuraru {

// Decodes the first ModelFileBytes of `bytes` into `model`. Returns false,
// leaving `model` untouched, when fewer bytes are given.
bool DecodeNonDigitModel(std::span<const std::byte> bytes, NonDigitModel& model);

// Encodes `model` in the file layout; the inverse of DecodeNonDigitModel.
void EncodeNonDigitModel(const NonDigitModel& model, std::span<std::byte, ModelFileBytes> out);

// Why reading a model file gave no model. The reader only tells the kind;
// each interface words its own message from it.
enum class ModelFileFailure {
  None,        // every byte of the model arrived
  CannotOpen,  // the file cannot be opened: missing, not allowed, ...
  CannotRead,  // the file opened but a read failed, such as on a folder
  Incomplete,  // the file ended before ModelFileBytes
};

struct ModelFileRead {
  std::unique_ptr<NonDigitModel> values;  // the model; set only without a failure
  ModelFileFailure failure = ModelFileFailure::None;
  std::size_t bytes_read = 0;  // how many of the model's ModelFileBytes arrived
  int open_error = 0;          // errno of a failed open
  bool close_failed = false;   // closing the file failed, after whatever was read
};

// Reads the model file named `path` (opened as std::fopen names it, "rb")
// from its start. Bytes after the model are not read.
ModelFileRead ReadModelFile(const std::string& path);

// The same for a model file already in memory; only Incomplete can fail.
ModelFileRead ReadModelBytes(std::span<const std::byte> bytes);

// Why `model` cannot be meant as a model, or empty: every value zero, a
// value that is not finite, an axis variance or the residual variance that
// is not positive, or a confidence table entry outside 0 to 1. Only the
// AxisCount loaded variances of each class count.
std::string ModelValuesProblem(const NonDigitModel& model);

}  // namespace zuraru
