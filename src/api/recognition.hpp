// Pieces of the C++ interface shared by its source files.
#pragma once

#include <array>
#include <cstdint>

#include "classifier/prepared_model.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {

// The fields of a Recognition from its 15-byte record.
Recognition RecognitionOfRecord(const std::array<std::uint8_t, 15>& record);

// The prepared copy of a model's values, made on first use (thread-safe).
const PreparedModel& PreparedValues(const Model& model);

}  // namespace zuraru
