/*
 * Turns what a Python caller passes as an image (a path, a Pillow image, an array or packed bytes)
 * into a source the library can read, and turns the library's read errors into the Python
 * exception ImageError. SourceOf picks the route and returns a HeldSource, which keeps the memory
 * behind its view alive. TakeImage reads one image with the interpreter lock released and raises
 * on failure, while TakeBatch gathers sources without decoding them. DefineImageError has to run
 * before any of the error paths, because the shared ImageErrorType is empty until then.
 */
#include "image_input.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <variant>

#include "bitmap_input.hpp"

namespace zuraru::python {
namespace {

// A bytes object is not a path here; it reaches SourceOf's buffer test and is taken as a packed
// bitmap.
bool IsPath(py::handle object) { return py::isinstance<py::str>(object) || py::hasattr(object, "__fspath__"); }

// Recognised by its attributes, so Pillow need not be imported. A NumPy array has `size` but no
// `mode` or `convert` and falls through.
bool IsPillowImage(py::handle object) {
  return py::hasattr(object, "mode") && py::hasattr(object, "convert") && py::hasattr(object, "size") &&
         py::hasattr(object, "getbands");
}

// Made at import and kept for the life of the process, as the module is.
py::handle ImageErrorType;

// Why an image cannot be used, with what its message starts with (the
// file's name) and the file.
struct Failure {
  ImageError error;
  std::string prefix;
  py::object filename;
};

using Taken = std::variant<PythonImage, Failure>;

Taken Unwrap(ReadResult read, std::string prefix = "", py::object filename = py::none()) {
  if (!read.ok()) return Failure{read.error(), std::move(prefix), std::move(filename)};
  return PythonImage{std::move(read.bitmap().bits), std::move(read.bitmap().warnings), read.bitmap().scale()};
}

// `item` goes before the file name, as in "images[3]: a.png: ...". The attributes set here on the
// instance hide the None defaults of the class.
py::object ErrorObject(const Failure& failure, const std::string& item = "") {
  py::object error = ImageErrorType(item + failure.prefix + failure.error.Message());
  error.attr("kind") = std::string(KindId(failure.error.kind));
  error.attr("filename") = failure.filename;
  return error;
}

// Sets the finished instance rather than a type and a text, so `kind` and `filename` reach Python.
// The error must be set before the throw, as error_already_set picks up the pending Python error.
[[noreturn]] void Raise(const py::object& error) {
  PyErr_SetObject(ImageErrorType.ptr(), error.ptr());
  throw py::error_already_set();
}

// The pixels of a contiguous array, viewed while the array is held.
HeldSource Viewed(py::array array, PixelFormat format) {
  // Shape is (height, width, ...), so the width is axis 1. Moving the array below hands over the
  // reference, not the pixels, so the pointer taken here stays valid.
  const ImageView view{array.data(), static_cast<int>(array.shape(1)), static_cast<int>(array.shape(0)),
                       static_cast<std::ptrdiff_t>(array.strides(0)), format};
  HeldSource held{view, std::move(array), nullptr, py::none()};
  return held;
}

// Gives row-major pixels without gaps in native byte order; an array that already fits is returned
// without a copy.
py::array Contiguous(const py::handle& array, const char* dtype) {
  const auto numpy = py::module_::import("numpy");
  return numpy.attr("ascontiguousarray")(array, py::arg("dtype") = numpy.attr(dtype));
}

// Pillow's modes become the library's pixel formats: 16-bit gray as it is,
// every other mode through RGBA (palettes, transparency, one-bit images
// whose set pixels are white), so that no mode needs rules of its own.
HeldSource PillowPixels(py::handle image) {
  const auto mode = image.attr("mode").cast<std::string>();
  // The rfind at position 0 is a prefix test, so "I;16B" counts as 16-bit as well as "I;16".
  const bool sixteen = mode.rfind("I;16", 0) == 0 || mode == "I";
  py::object converted = sixteen ? image.attr("convert")("I;16") : image.attr("convert")("RGBA");
  const auto numpy = py::module_::import("numpy");
  return Viewed(Contiguous(numpy.attr("asarray")(converted), sixteen ? "uint16" : "uint8"),
                sixteen ? PixelFormat::Gray16 : PixelFormat::Rgba8);
}

std::string ShapeText(const py::array& array) { return py::str(array.attr("shape")).cast<std::string>(); }
std::string DtypeText(const py::array& array) { return py::str(array.dtype()).cast<std::string>(); }
bool IsUnsigned(const py::array& array, py::ssize_t bytes) {
  return array.dtype().kind() == 'u' && array.itemsize() == bytes;
}

bool HoldsOnlyZeroAndOne(const py::array& array) {
  // The size test comes first because NumPy's max raises on an empty array. An all-zero array
  // passes too; a single value of 2 makes the array a gray image instead.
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
  // Reached with four or more dimensions, since SourceOf sends arrays of none or one to
  // TakeBitmap.
  throw py::value_error(
      "expected a 128 x 128 bitmap, a gray image (height, width) or a colour image (height, "
      "width, 3 or 4), got an array of shape " +
      ShapeText(array));
}

// `array` serves the checks, while `object` is what gets read. For bytes-like input the array is
// an empty one-dimensional placeholder, which skips the shape test.
HeldSource TakeBitmap(py::handle object, const py::array& array, const ImageKeywords& keywords) {
  if (array.ndim() == 2 && HoldsOnlyZeroAndOne(array) &&
      !(array.shape(0) == BitmapSide && array.shape(1) == BitmapSide))
    throw py::value_error("a uint8 array of only 0 and 1 is a bitmap and has 128 x 128 pixels, got shape " +
                          ShapeText(array) + "; a gray image has 0 for black and 255 for white");
  if (!keywords.Defaults())
    throw py::value_error(
        "threshold, binarize, polarity and keep_strays are for images; a bitmap (bool, 0 and 1, "
        "or packed bytes) is taken as it is");
  return HeldSource::Of(ImageStack::FromImage(object).At(0));
}

}  // namespace

bool ImageKeywords::Defaults() const { return !threshold && binarize == "auto" && polarity == "auto" && !keep_strays; }

ReadOptions ImageKeywords::Options() const {
  // An explicit 0 has to be refused, because 0 is what stands for "no threshold" in the call
  // below.
  if (threshold && (*threshold < 1 || *threshold > 255))
    throw py::value_error("threshold must be a gray level 1..255 or None, got " + std::to_string(*threshold));
  try {
    return NamedReadOptions(binarize, polarity, threshold.value_or(0), !keep_strays);
  } catch (const std::invalid_argument& e) {
    // TakeBatch catches pybind11's own exception types, so without this conversion a bad name
    // there would escape without its image index.
    throw py::value_error(e.what());
  }
}

// The order of the tests matters: arrays also offer a buffer and are excluded from that branch by
// name, and whatever is left, such as nested lists, goes through asarray.
HeldSource SourceOf(py::handle object, const ImageKeywords& keywords) {
  if (IsPath(object)) {
    return {object.cast<std::filesystem::path>(), py::object(), nullptr,
            py::module_::import("os").attr("fspath")(object)};
  }
  if (IsPillowImage(object)) return PillowPixels(object);
  // Bytes-like objects other than arrays are packed bitmaps, checked there.
  if (!py::isinstance<py::array>(object) && PyObject_CheckBuffer(object.ptr()))
    return TakeBitmap(object, py::array(), keywords);
  const auto numpy = py::module_::import("numpy");
  const py::array array = numpy.attr("asarray")(object);
  if (array.ndim() == 0 || array.dtype().kind() == 'O' || IsBitmapArray(array))
    return TakeBitmap(object, array, keywords);
  const PixelFormat format = ImageFormatOf(array);
  return Viewed(Contiguous(array, format == PixelFormat::Gray16 ? "uint16" : "uint8"), format);
}

namespace {

// The image, or why it cannot be used, read without the interpreter lock.
Taken TakeAny(py::handle object, const ImageKeywords& keywords) {
  const HeldSource held = SourceOf(object, keywords);
  if (const auto* bitmap = std::get_if<Bitmap>(&held.source)) return PythonImage{PackedBitmap(*bitmap), {}};
  const ReadOptions options = keywords.Options();
  // The lock is held again once the lambda returns, before Unwrap copies `filename` and so changes
  // a Python reference count.
  ReadResult read = [&] {
    py::gil_scoped_release release;
    if (const auto* file = std::get_if<std::filesystem::path>(&held.source)) return ReadImage(*file, options);
    return PrepareImage(std::get<ImageView>(held.source), options);
  }();
  return Unwrap(std::move(read), held.Prefix(), held.filename);
}

}  // namespace

void DefineImageError(py::module_& m) {
  py::object error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "zuraru.ImageError",
      "An image that cannot be used: unreadable, not an image, an unsupported format, too large to decode\n"
      "safely, or without ink. A subclass of ValueError; `kind` is one of 'unreadable', 'not-an-image',\n"
      "'unsupported-format', 'too-large' and 'no-ink', and `filename` names the file (None for a Pillow\n"
      "image or an array).",
      PyExc_ValueError, nullptr));
  if (!error) throw py::error_already_set();
  // Class-level defaults, so an ImageError created by Python code has both attributes as well.
  error.attr("kind") = py::none();
  error.attr("filename") = py::none();
  m.attr("ImageError") = error;
  ImageErrorType = error.release();
}

PythonImage TakeImage(py::handle object, const ImageKeywords& keywords) {
  Taken taken = TakeAny(object, keywords);
  if (const auto* failure = std::get_if<Failure>(&taken)) Raise(ErrorObject(*failure));
  return std::get<PythonImage>(std::move(taken));
}

// True means the items are taken one by one: a uint8 array of shape (10, 40, 30) with values up to
// 255 is ten gray images. Stacks of bool or of 0 and 1 give false, as do packed (N, 2048) arrays.
bool IsImageSequence(py::handle images) {
  if (py::isinstance<py::list>(images) || py::isinstance<py::tuple>(images)) return true;
  if (!py::isinstance<py::array>(images)) return false;
  const auto array = py::reinterpret_borrow<py::array>(images);
  return array.ndim() == 3 && array.shape(0) > 0 &&
         (IsUnsigned(array, 2) || (IsUnsigned(array, 1) && !HoldsOnlyZeroAndOne(array)));
}

HeldSource HeldSource::Of(const PackedBitmap& bitmap) {
  // The copy lives on the heap so that its address, and with it the view, survives moves of the
  // HeldSource, such as into TakeBatch's vector.
  auto held = std::make_unique<PackedBitmap>(bitmap);
  const Bitmap view = *held;
  return {view, py::object(), std::move(held), py::none()};
}

std::string HeldSource::Prefix() const {
  const auto* file = std::get_if<std::filesystem::path>(&source);
  return file ? file->string() + ": " : "";
}

py::object BatchError(const HeldSource& held, std::size_t index, const ImageError& error) {
  return ErrorObject(Failure{error, held.Prefix(), held.filename}, "images[" + std::to_string(index) + "]: ");
}

void RaiseBatchError(const HeldSource& held, std::size_t index, const ImageError& error) {
  Raise(BatchError(held, index, error));
}

void RaiseImageError(const HeldSource& held, const ImageError& error) {
  Raise(ErrorObject(Failure{error, held.Prefix(), held.filename}));
}

// Stops at the first item that fails and returns the exception in `failure` beside the sources
// gathered before it, so the failed item's index equals held.size().
TakenBatch TakeBatch(py::handle images, const ImageKeywords& keywords) {
  TakenBatch batch;
  for (const py::handle item : images) {
    const std::string name = "images[" + std::to_string(batch.held.size()) + "]: ";
    try {
      HeldSource held = SourceOf(item, keywords);
      // Checked for each image in its place, so that the message names it.
      if (!std::holds_alternative<Bitmap>(held.source)) keywords.Options();
      // sources[i] views memory kept by held[i], so the two vectors grow together and must live
      // together.
      batch.sources.push_back(held.source);
      batch.held.push_back(std::move(held));
    } catch (py::error_already_set&) {
      batch.failure = std::current_exception();
      return batch;
    } catch (const py::builtin_exception& e) {
      const std::string message = name + e.what();
      try {
        // Rethrown and caught at once to get an exception_ptr with the longer message; a TypeError
        // stays one and the rest become ValueError.
        if (dynamic_cast<const py::type_error*>(&e)) throw py::type_error(message);
        throw py::value_error(message);
      } catch (...) {
        batch.failure = std::current_exception();
      }
      return batch;
    }
  }
  return batch;
}

}  // namespace zuraru::python
