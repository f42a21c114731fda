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

// One item of such a batch: its image, or the zuraru.ImageError of an image
// that cannot be used.
struct BatchItem {
  std::optional<PythonImage> image;
  py::object error;
};

// The items of such a batch, taken one by one. An image that cannot be used
// costs its own item only, unless `raise_errors` asks for its ImageError to
// be raised. Every error names the item.
std::vector<BatchItem> TakeImages(py::handle images, const ImageKeywords& keywords, bool raise_errors);

}  // namespace zuraru::python
