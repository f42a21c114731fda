#include "image_input.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "bitmap_input.hpp"

namespace zuraru::python {
namespace {

bool IsPath(py::handle object) { return py::isinstance<py::str>(object) || py::hasattr(object, "__fspath__"); }

bool IsPillowImage(py::handle object) {
  return py::hasattr(object, "mode") && py::hasattr(object, "convert") && py::hasattr(object, "size") &&
         py::hasattr(object, "getbands");
}

PythonImage Unwrap(ReadResult read, const std::string& prefix = "") {
  if (!read.ok()) throw py::value_error(prefix + read.error().Message());
  return {std::move(read.bitmap().bits), std::move(read.bitmap().warnings)};
}

// The pixels of a contiguous array, prepared without the interpreter lock.
PythonImage Prepare(const py::array& array, PixelFormat format, const ReadOptions& options) {
  const ImageView view{array.data(), static_cast<int>(array.shape(1)), static_cast<int>(array.shape(0)),
                       static_cast<std::ptrdiff_t>(array.strides(0)), format};
  ReadResult read = [&] {
    py::gil_scoped_release release;
    return PrepareImage(view, options);
  }();
  return Unwrap(std::move(read));
}

py::array Contiguous(const py::handle& array, const char* dtype) {
  const auto numpy = py::module_::import("numpy");
  return numpy.attr("ascontiguousarray")(array, py::arg("dtype") = numpy.attr(dtype));
}

// Pillow's modes become the library's pixel formats: 16-bit gray as it is,
// every other mode through RGBA (palettes, transparency, one-bit images
// whose set pixels are white), so that no mode needs rules of its own.
PythonImage ReadPillow(py::handle image, const ReadOptions& options) {
  const auto mode = image.attr("mode").cast<std::string>();
  const bool sixteen = mode.rfind("I;16", 0) == 0 || mode == "I";
  py::object converted = sixteen ? image.attr("convert")("I;16") : image.attr("convert")("RGBA");
  const auto numpy = py::module_::import("numpy");
  return Prepare(Contiguous(numpy.attr("asarray")(converted), sixteen ? "uint16" : "uint8"),
                 sixteen ? PixelFormat::Gray16 : PixelFormat::Rgba8, options);
}

std::string ShapeText(const py::array& array) { return py::str(array.attr("shape")).cast<std::string>(); }
std::string DtypeText(const py::array& array) { return py::str(array.dtype()).cast<std::string>(); }
bool IsUnsigned(const py::array& array, py::ssize_t bytes) {
  return array.dtype().kind() == 'u' && array.itemsize() == bytes;
}

bool HoldsOnlyZeroAndOne(const py::array& array) {
  return IsUnsigned(array, 1) && array.size() > 0 && array.attr("max")().cast<int>() <= 1;
}

// A bitmap in the array's sense: what the bitmap reader takes as it is.
bool IsBitmapArray(const py::array& array) {
  return array.ndim() == 1 || array.dtype().kind() == 'b' || (array.ndim() == 2 && HoldsOnlyZeroAndOne(array));
}

// The format of an array that is an image, or why it is neither a bitmap
// nor an image.
PixelFormat ImageFormatOf(const py::array& array) {
  const char kind = array.dtype().kind();
  if (kind == 'f')
    throw py::type_error(
        "a float array is ambiguous (0..1 or 0..255?): give uint8 (0 black .. 255 white) for a "
        "gray image, or bool (True = ink) for a 128 x 128 bitmap; got dtype " +
        DtypeText(array));
  if (array.ndim() == 2 && IsUnsigned(array, 1)) return PixelFormat::Gray8;
  if (array.ndim() == 2 && IsUnsigned(array, 2)) return PixelFormat::Gray16;
  if (array.ndim() == 3 && IsUnsigned(array, 1)) {
    if (array.shape(2) == 3) return PixelFormat::Rgb8;
    if (array.shape(2) == 4) return PixelFormat::Rgba8;
    throw py::value_error(
        "a colour image array has the shape (height, width, 3) for RGB or (height, width, 4) for "
        "RGBA, got " +
        ShapeText(array));
  }
  if (array.ndim() == 2 || array.ndim() == 3)
    throw py::type_error("an image array must be bool or uint8 (uint16 for 16-bit gray, uint8 for colour), got dtype " +
                         DtypeText(array));
  throw py::value_error(
      "expected a 128 x 128 bitmap, a gray image (height, width) or a colour image (height, "
      "width, 3 or 4), got an array of shape " +
      ShapeText(array));
}

PythonImage TakeBitmap(py::handle object, const py::array& array, const ImageKeywords& keywords) {
  if (array.ndim() == 2 && HoldsOnlyZeroAndOne(array) &&
      !(array.shape(0) == BitmapSide && array.shape(1) == BitmapSide))
    throw py::value_error("a uint8 array of only 0 and 1 is a bitmap and has 128 x 128 pixels, got shape " +
                          ShapeText(array) + "; a gray image has 0 for black and 255 for white");
  if (!keywords.Defaults())
    throw py::value_error(
        "threshold, binarize, polarity and keep_strays are for images; a bitmap (bool, 0 and 1, "
        "or packed bytes) is taken as it is");
  return {ImageStack::FromImage(object).At(0), {}};
}

}  // namespace

bool ImageKeywords::Defaults() const { return !threshold && binarize == "auto" && polarity == "auto" && !keep_strays; }

ReadOptions ImageKeywords::Options() const {
  if (threshold && (*threshold < 1 || *threshold > 255))
    throw py::value_error("threshold must be a gray level 1..255 or None, got " + std::to_string(*threshold));
  try {
    return NamedReadOptions(binarize, polarity, threshold.value_or(0), !keep_strays);
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
}

PythonImage TakeImage(py::handle object, const ImageKeywords& keywords) {
  if (IsPath(object)) {
    const auto path = object.cast<std::filesystem::path>();
    const ReadOptions options = keywords.Options();
    ReadResult read = [&] {
      py::gil_scoped_release release;
      return ReadImage(path, options);
    }();
    return Unwrap(std::move(read), path.string() + ": ");
  }
  if (IsPillowImage(object)) return ReadPillow(object, keywords.Options());
  // Bytes-like objects other than arrays are packed bitmaps, checked there.
  if (!py::isinstance<py::array>(object) && PyObject_CheckBuffer(object.ptr()))
    return TakeBitmap(object, py::array(), keywords);
  const auto numpy = py::module_::import("numpy");
  const py::array array = numpy.attr("asarray")(object);
  if (array.ndim() == 0 || array.dtype().kind() == 'O' || IsBitmapArray(array))
    return TakeBitmap(object, array, keywords);
  const PixelFormat format = ImageFormatOf(array);
  return Prepare(Contiguous(array, format == PixelFormat::Gray16 ? "uint16" : "uint8"), format, keywords.Options());
}

bool IsImageSequence(py::handle images) {
  if (py::isinstance<py::list>(images) || py::isinstance<py::tuple>(images)) return true;
  if (!py::isinstance<py::array>(images)) return false;
  const auto array = py::reinterpret_borrow<py::array>(images);
  return array.ndim() == 3 && array.shape(0) > 0 &&
         (IsUnsigned(array, 2) || (IsUnsigned(array, 1) && !HoldsOnlyZeroAndOne(array)));
}

std::vector<PythonImage> TakeImages(py::handle images, const ImageKeywords& keywords) {
  std::vector<PythonImage> taken;
  std::size_t index = 0;
  for (const py::handle item : images) {
    try {
      taken.push_back(TakeImage(item, keywords));
    } catch (py::error_already_set&) {
      throw;
    } catch (const py::builtin_exception& e) {
      const std::string message = "images[" + std::to_string(index) + "]: " + e.what();
      if (dynamic_cast<const py::type_error*>(&e)) throw py::type_error(message);
      throw py::value_error(message);
    }
    ++index;
  }
  return taken;
}

}  // namespace zuraru::python
