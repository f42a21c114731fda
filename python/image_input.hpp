// What recognition takes from one Python argument: a path, a Pillow image,
// an array of pixels or a packed bitmap. Paths, Pillow images and arrays
// that are images are read and prepared by the library's image reader
// exactly as the tool reads the same file; bitmaps are taken as they are.
//
// Arrays: bool, or uint8 holding only 0 and 1, is a 128 x 128 bitmap (true
// or 1 = ink). Any other uint8 array is a gray image of any size (0 black,
// 255 white: OpenCV's 0/255 binary image has white paper), uint16 a 16-bit
// gray image, and uint8 of shape (height, width, 3 or 4) an RGB or RGBA
// image. Floats, other integers and other shapes are refused, since their
// meaning would be a guess.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zuraru/image.hpp"

namespace zuraru::python {

namespace py = pybind11;

// The keywords that choose how an image is read (as the tool's options).
struct ImageKeywords {
  std::optional<int> threshold;
  std::string binarize = "auto";
  std::string polarity = "auto";
  bool keep_strays = false;

  bool Defaults() const;
  // Raises ValueError for a name or level that is not taken.
  ReadOptions Options() const;
};

struct PythonImage {
  PackedBitmap bits;
  std::vector<ImageWarning> warnings;  // of an image read or prepared
  double scale = 1;                    // CharacterBitmap::scale() of an image read or prepared
};

// Makes zuraru.ImageError, the ValueError of an image that cannot be used
// (its `kind` says why, as the tool's output names it; `filename` names a
// file, else None). Called once, at import.
void DefineImageError(py::module_& m);

// Raises zuraru.ImageError with the reader's message when the image cannot
// be used; ValueError when keywords other than the defaults come with a
// bitmap (they would be ignored); TypeError or ValueError for an array that
// is neither a bitmap nor an image.
PythonImage TakeImage(py::handle object, const ImageKeywords& keywords);

// True when `images` for a batch is a list or tuple of single images, or a
// stack of images that are not bitmaps, each for TakeImage; false when it
// is a stack of bitmaps.
bool IsImageSequence(py::handle images);

// What the library's reader takes for one Python argument: a file, pixels
// viewed over the array held here (a Pillow image converted to one first),
// or a bitmap. Holds Python objects: made and destroyed with the
// interpreter lock held; its source may be read without it.
struct HeldSource {
  ImageSource source;
  py::object array;                      // viewed by an ImageView source
  std::unique_ptr<PackedBitmap> bitmap;  // viewed by a Bitmap source
  py::object filename = py::none();      // os.fspath() of a path

  static HeldSource Of(const PackedBitmap& bitmap);
  // "path: " for a file, what an error's message starts with.
  std::string Prefix() const;
};

// What the reader takes for `object`. The exceptions thrown here are the
// caller's fault (TypeError, ValueError), while an image that cannot be
// read is the image's, found when it is read.
HeldSource SourceOf(py::handle object, const ImageKeywords& keywords);

// Raises the zuraru.ImageError of one image that cannot be used.
[[noreturn]] void RaiseImageError(const HeldSource& held, const ImageError& error);

// The inputs of a batch, in order, up to the first argument that is
// neither an image nor a bitmap: `failure` then holds its TypeError or
// ValueError, naming the item, for the caller to raise.
struct TakenBatch {
  std::vector<HeldSource> held;
  std::vector<ImageSource> sources;
  std::exception_ptr failure;
};

// The items of such a batch, converted but not read.
TakenBatch TakeBatch(py::handle images, const ImageKeywords& keywords);

// The zuraru.ImageError of item `index` of a batch, as a value and raised.
py::object BatchError(const HeldSource& held, std::size_t index, const ImageError& error);
[[noreturn]] void RaiseBatchError(const HeldSource& held, std::size_t index, const ImageError& error);

}  // namespace zuraru::python
