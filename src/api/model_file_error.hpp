// The words of the C++ interface for a model file that gave no model:
// ModelError's text, which the handle library's message repeats. The C
// module words its own report.
#pragma once

#include <string>
#include <string_view>

#include "classifier/model_file.hpp"

namespace zuraru {

// Names the file as `name`; empty when `read` holds a model.
std::string ModelFileErrorText(std::string_view name, const ModelFileRead& read);

}  // namespace zuraru
