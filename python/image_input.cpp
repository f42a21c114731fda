#include "image_input.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <string>

namespace zuraru::python {
namespace {

bool IsPath(py::handle object) { return py::isinstance<py::str>(object) || py::hasattr(object, "__fspath__"); }

bool IsPillowImage(py::handle object) {
  return py::hasattr(object, "mode") && py::hasattr(object, "convert") && py::hasattr(object, "size") &&
         py::hasattr(object, "getbands");
}

CharacterBitmap Unwrap(ReadResult read) {
  if (!read.ok()) throw py::value_error(read.error().Message());
  return std::move(read.bitmap());
}

// Pillow's modes become the library's pixel formats: 16-bit gray as it is,
// every other mode through RGBA (palettes, transparency, one-bit images
// whose set pixels are white), so that no mode needs rules of its own.
CharacterBitmap ReadPillow(py::handle image, const ReadOptions& options) {
  const auto mode = image.attr("mode").cast<std::string>();
  const bool sixteen = mode.rfind("I;16", 0) == 0 || mode == "I";
  py::object converted = sixteen ? image.attr("convert")("I;16") : image.attr("convert")("RGBA");
  const auto numpy = py::module_::import("numpy");
  py::array array = numpy.attr("ascontiguousarray")(
      numpy.attr("asarray")(converted), py::arg("dtype") = sixteen ? numpy.attr("uint16") : numpy.attr("uint8"));
  const ImageView view{array.data(), static_cast<int>(array.shape(1)), static_cast<int>(array.shape(0)),
                       static_cast<std::ptrdiff_t>(array.strides(0)),
                       sixteen ? PixelFormat::Gray16 : PixelFormat::Rgba8};
  ReadResult read = [&] {
    py::gil_scoped_release release;
    return PrepareImage(view, options);
  }();
  return Unwrap(std::move(read));
}

}  // namespace

std::optional<CharacterBitmap> ReadPythonImage(py::handle object, const ReadOptions& options) {
  if (IsPath(object)) {
    const auto path = object.cast<std::filesystem::path>();
    ReadResult read = [&] {
      py::gil_scoped_release release;
      return ReadImage(path, options);
    }();
    if (!read.ok()) throw py::value_error(path.string() + ": " + read.error().Message());
    return std::move(read.bitmap());
  }
  if (IsPillowImage(object)) return ReadPillow(object, options);
  return std::nullopt;
}

}  // namespace zuraru::python
