/*
 * Turns a Python object into a data pointer, strides and an image count, then reads packed bitmaps
 * from them on request. The ImageStack factories share one path: AsArray makes the object an
 * array, the shape picks the layout, the dtype is checked for that layout, and the constructor
 * stores the strides. At relies on those checks and follows the pointer without calling into
 * Python. One image is 16384 bytes as pixels and 2048 when packed.
 */
#include "bitmap_input.hpp"

#include <cstring>
#include <string>

#include "zuraru/zuraru.hpp"

namespace zuraru::python {
namespace {

// Bytes-like objects are packed bitmaps; anything else that NumPy can turn
// into an array (lists, Pillow images) is taken as that array.
py::array AsArray(py::handle object, bool& bytes_like) {
  bytes_like = false;
  // Arrays are caught before the buffer test because they offer a buffer too: read through
  // frombuffer, a 128 x 128 bool array would become 16384 flat bytes and lose its shape and dtype.
  if (py::isinstance<py::array>(object)) return py::reinterpret_borrow<py::array>(object);
  const auto numpy = py::module_::import("numpy");
  if (PyObject_CheckBuffer(object.ptr())) {
    bytes_like = true;
    try {
      // The result is a flat view of the object's own memory, not a copy, and keeps the object
      // alive. Wider elements are seen as bytes, so 1024 16-bit items count as 2048.
      return numpy.attr("frombuffer")(object, py::arg("dtype") = numpy.attr("uint8"));
    } catch (py::error_already_set&) {
      throw py::value_error("a packed bitmap must be contiguous bytes");
    }
  }
  py::array array = numpy.attr("asarray")(object);
  // asarray wraps an object it cannot interpret, such as None, in a zero-dimensional object array
  // instead of failing, so that case is refused here.
  if (array.ndim() == 0 || array.dtype().kind() == 'O')
    throw py::type_error("expected a NumPy array or a bytes-like object, got " +
                         py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
  return array;
}

std::string ShapeText(const py::array& array) { return py::str(array.attr("shape")).cast<std::string>(); }
std::string DtypeText(const py::array& array) { return py::str(array.dtype()).cast<std::string>(); }

bool IsUint8(const py::array& array) { return array.dtype().kind() == 'u' && array.itemsize() == 1; }
bool IsBool(const py::array& array) { return array.dtype().kind() == 'b'; }

void RequirePixelDtype(const py::array& array, const char* what) {
  if (!IsBool(array) && !IsUint8(array))
    throw py::type_error(std::string(what) + " must be a bool or uint8 array (nonzero = ink), got dtype " +
                         DtypeText(array));
}

void RequirePackedDtype(const py::array& array) {
  if (!IsUint8(array))
    throw py::type_error("packed bitmaps must be uint8 bytes (2048 per image), got dtype " + DtypeText(array));
}

// first_axis is 0 for one image and 1 for a stack. Callers compare ndim first, since shape()
// throws for an axis the array lacks.
bool IsPixelPlane(const py::array& array, int first_axis) {
  return array.shape(first_axis) == BitmapSide && array.shape(first_axis + 1) == BitmapSide;
}

}  // namespace

// Pixel (x, y) lies at y * row_stride + x * column_stride: with strides 128 and 1, (3, 2) is byte
// 259. In a vertically flipped view the pointer starts at the last row in memory and row_stride is
// -128.
PackedBitmap PackPixels(const std::uint8_t* pixels, std::ptrdiff_t row_stride, std::ptrdiff_t column_stride) {
  PackedBitmap bitmap;
  for (int y = 0; y < BitmapSide; ++y) {
    const std::uint8_t* row = pixels + y * row_stride;
    for (int x = 0; x < BitmapSide; ++x) bitmap.set(x, y, row[x * column_stride] != 0);
  }
  return bitmap;
}

void UnpackBitmap(const PackedBitmap& bitmap, bool* pixels) {
  for (int y = 0; y < BitmapSide; ++y)
    for (int x = 0; x < BitmapSide; ++x) pixels[y * BitmapSide + x] = bitmap.ink(x, y);
}

// array_ is declared before data_ and so is initialized first; data_ must come from array_, as the
// parameter has been moved from by then. Holding array_ keeps the memory behind data_ alive.
ImageStack::ImageStack(py::array array, bool packed, std::size_t count, std::ptrdiff_t item_stride,
                       std::ptrdiff_t row_stride, std::ptrdiff_t column_stride)
    : array_(std::move(array)),
      data_(static_cast<const std::uint8_t*>(array_.data())),
      packed_(packed),
      count_(count),
      item_stride_(item_stride),
      row_stride_(row_stride),
      column_stride_(column_stride) {}

ImageStack ImageStack::FromImage(py::handle image) {
  bool bytes_like = false;
  py::array array = AsArray(image, bytes_like);
  if (array.ndim() == 1 && array.shape(0) == static_cast<py::ssize_t>(BitmapBytes)) {
    RequirePackedDtype(array);
    return ImageStack(array, true, 1, 0, 0, array.strides(0));
  }
  if (array.ndim() == 2 && IsPixelPlane(array, 0)) {
    RequirePixelDtype(array, "image");
    return ImageStack(array, false, 1, 0, array.strides(0), array.strides(1));
  }
  if (bytes_like)
    throw py::value_error("a packed bitmap has 2048 bytes, got " + std::to_string(array.size()) + " bytes");
  throw py::value_error("expected a 128 x 128 image or 2048 packed bytes, got an array of shape " + ShapeText(array));
}

ImageStack ImageStack::FromPixels(py::handle image) {
  bool bytes_like = false;
  py::array array = AsArray(image, bytes_like);
  if (bytes_like || array.ndim() != 2 || !IsPixelPlane(array, 0))
    throw py::value_error(
        "expected a 128 x 128 array of pixels, got " +
        (bytes_like ? std::to_string(array.size()) + " bytes" : "an array of shape " + ShapeText(array)));
  RequirePixelDtype(array, "image");
  return ImageStack(array, false, 1, 0, array.strides(0), array.strides(1));
}

ImageStack ImageStack::FromPacked(py::handle bitmap) {
  bool bytes_like = false;
  py::array array = AsArray(bitmap, bytes_like);
  if (array.ndim() != 1 || array.shape(0) != static_cast<py::ssize_t>(BitmapBytes))
    throw py::value_error("a packed bitmap has 2048 bytes, got " + (array.ndim() == 1
                                                                        ? std::to_string(array.size()) + " bytes"
                                                                        : "an array of shape " + ShapeText(array)));
  RequirePackedDtype(array);
  return ImageStack(array, true, 1, 0, 0, array.strides(0));
}

ImageStack ImageStack::FromImages(py::handle images) {
  bool bytes_like = false;
  py::array array = AsArray(images, bytes_like);
  if (array.ndim() == 3 && IsPixelPlane(array, 1)) {
    RequirePixelDtype(array, "images");
    return ImageStack(array, false, static_cast<std::size_t>(array.shape(0)), array.strides(0), array.strides(1),
                      array.strides(2));
  }
  if (array.ndim() == 2 && array.shape(1) == static_cast<py::ssize_t>(BitmapBytes)) {
    RequirePackedDtype(array);
    return ImageStack(array, true, static_cast<std::size_t>(array.shape(0)), array.strides(0), 0, array.strides(1));
  }
  // A flat run is cut into images of 2048 elements: 6144 contiguous bytes give count 3 and an item
  // stride of 2048; a step of 2 bytes makes that stride 4096. An empty uint8 array passes as zero
  // images.
  if (array.ndim() == 1 && array.shape(0) % static_cast<py::ssize_t>(BitmapBytes) == 0) {
    RequirePackedDtype(array);
    return ImageStack(array, true, static_cast<std::size_t>(array.shape(0)) / BitmapBytes,
                      array.strides(0) * static_cast<py::ssize_t>(BitmapBytes), 0, array.strides(0));
  }
  if (bytes_like)
    throw py::value_error("packed bitmaps come in multiples of 2048 bytes, got " + std::to_string(array.size()) +
                          " bytes");
  std::string message =
      "expected an (N, 128, 128) array of images or an (N, 2048) array of packed bitmaps, got shape " +
      ShapeText(array);
  if (array.ndim() == 2 && IsPixelPlane(array, 0)) message += "; use recognize() for a single image";
  throw py::value_error(message);
}

// The caller keeps index below size(). The signed cast lets a reversed stack, whose item stride is
// negative, step backwards from its first image.
PackedBitmap ImageStack::At(std::size_t index) const {
  const std::uint8_t* item = data_ + static_cast<std::ptrdiff_t>(index) * item_stride_;
  if (!packed_) return PackPixels(item, row_stride_, column_stride_);
  PackedBitmap bitmap;
  const std::span<std::uint8_t, BitmapBytes> bytes = bitmap.bytes();
  // Only adjacent bytes can be copied in one go; a view of every second byte has stride 2 and is
  // gathered from offsets 0, 2, up to 4094.
  if (column_stride_ == 1) {
    std::memcpy(bytes.data(), item, BitmapBytes);
  } else {
    for (std::size_t j = 0; j < BitmapBytes; ++j) bytes[j] = item[static_cast<std::ptrdiff_t>(j) * column_stride_];
  }
  return bitmap;
}

}  // namespace zuraru::python
