// Images handed in from Python that are not bitmaps: a path, or a Pillow
// image, read and prepared by the library's image reader exactly as the
// tool reads the same file.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "zuraru/image.hpp"

namespace zuraru::python {

namespace py = pybind11;

// The prepared bitmap of `object` when it is a str, an os.PathLike or a
// Pillow image; nothing for anything else (arrays and bytes are bitmaps).
// Raises ValueError with the reader's message when it cannot be read.
std::optional<CharacterBitmap> ReadPythonImage(py::handle object, const ReadOptions& options);

}  // namespace zuraru::python
