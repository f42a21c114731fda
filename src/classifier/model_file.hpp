// Reading and writing the model file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "zuraru/model_layout.hpp"

namespace zuraru {

enum class ModelReadStatus {
  Complete,    // all ModelFileBytes were read and decoded
  Incomplete,  // the stream ended early or failed; the model is untouched
};

// Decodes the first ModelFileBytes of `bytes` into `model`. Returns false,
// leaving `model` untouched, when fewer bytes are given.
bool DecodeNonDigitModel(std::span<const std::byte> bytes, NonDigitModel& model);

// Encodes `model` in the file layout; the inverse of DecodeNonDigitModel.
void EncodeNonDigitModel(const NonDigitModel& model, std::span<std::byte, ModelFileBytes> out);

// Reads a whole model from an open stream (positioned at its start) and
// replaces `model` only when every byte arrived. Bytes after the model are
// not read. `bytes_read` receives how many bytes of the model the stream gave.
ModelReadStatus ReadNonDigitModel(std::FILE* stream, NonDigitModel& model, std::size_t* bytes_read = nullptr);

// Why `model` cannot be meant as a model, or empty: every value zero, a
// value that is not finite, an axis variance or the residual variance that
// is not positive, or a confidence table entry outside 0 to 1. Only the
// AxisCount loaded variances of each class count.
std::string ModelValuesProblem(const NonDigitModel& model);

}  // namespace zuraru
