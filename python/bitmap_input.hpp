// Character images handed in from Python: NumPy arrays of pixels (bool or
// uint8, nonzero = ink) or packed bitmaps (bytes-like or uint8 arrays),
// checked once here and then read without the interpreter lock.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

#include "zuraru/bitmap.hpp"

namespace zuraru::python {

namespace py = pybind11;

// Packs 128 x 128 pixels, nonzero = ink. Strides are in bytes and may be
// negative.
PackedBitmap PackPixels(const std::uint8_t* pixels, std::ptrdiff_t row_stride, std::ptrdiff_t column_stride);

// Writes the 128 x 128 pixels of a packed bitmap, row-major, true = ink.
void UnpackBitmap(const PackedBitmap& bitmap, bool* pixels);

// One or more images in one of the two layouts. Holds a reference to the
// Python object it reads, so it must be created and destroyed with the
// interpreter lock held; PackInto needs no lock.
class ImageStack {
 public:
  // A 128 x 128 array of pixels, or 2048 packed bytes.
  static ImageStack FromImage(py::handle image);
  // Only a 128 x 128 array of pixels.
  static ImageStack FromPixels(py::handle image);
  // Only 2048 packed bytes.
  static ImageStack FromPacked(py::handle bitmap);
  // An (N, 128, 128) array of pixels, an (N, 2048) array of packed
  // bitmaps, or N * 2048 packed bytes.
  static ImageStack FromImages(py::handle images);

  std::size_t size() const { return count_; }
  // Image `index` as a packed bitmap.
  PackedBitmap At(std::size_t index) const;

 private:
  ImageStack(py::array array, bool packed, std::size_t count, std::ptrdiff_t item_stride, std::ptrdiff_t row_stride,
             std::ptrdiff_t column_stride);

  py::array array_;
  const std::uint8_t* data_;
  bool packed_;
  std::size_t count_;
  std::ptrdiff_t item_stride_;
  std::ptrdiff_t row_stride_;
  std::ptrdiff_t column_stride_;
};

}  // namespace zuraru::python
