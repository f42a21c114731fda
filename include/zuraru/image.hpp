// Character images into the recognizer's 128 x 128 bitmap: reading an image
// file (or its bytes) or taking the caller's pixels, and preparing the
// bitmap the same way for every program, so that the tool, a C++ host and
// the Python module give one answer for one image.
//
// Notes on the rules:
//  1. Formats: PNG, TIFF (uncompressed, PackBits, LZW, Deflate, JPEG, CCITT
//     G3 and G4 fax), PNM (PBM, PGM, PPM, PAM), BMP, JPEG, GIF and WebP.
//     Other image formats that the signature gives away (JPEG 2000, PDF,
//     ...) are refused as unsupported; anything else is not an image. A
//     TIFF's first page and a GIF's first frame are read.
//  2. Limits: a file may hold at most MaxImageFileBytes; the image's width
//     and height, read from its header before anything is decoded, may each
//     be at most MaxImageSide and together at most MaxImagePixels pixels.
//     Pixels handed in as an ImageView have the same limits.
//  3. Gray: an image that is not one-bit becomes 8-bit gray, transparent
//     parts laid over white, colour by its luminance. 16-bit samples give
//     the top eight of the bits they use: a PNG's sBIT chunk, or a binary
//     PGM's largest value below 65535 (4095: 12 bits), names that count
//     when every sample fits in it (12-bit scanners write 0..4095); when a
//     sample is larger, or nothing names a count (other files, ImageView),
//     the largest sample says how many bits are used, at least 8. So a
//     full-range image, whose largest sample has the top bit set, gives its
//     high byte, and a 12-bit one its top eight bits, not a blank page.
//  4. Ink: in a one-bit image the set (black) pixels are the dark ones. A
//     gray pixel is dark when it is below the threshold: Otsu's level of the
//     whole image (Binarization::Otsu), a level per neighbourhood after the
//     paper's unevenness is taken out (Binarization::Adaptive), or a given
//     level. The default, Binarization::Automatic, takes Otsu's level unless
//     the ink it gives reaches the image's edge in pieces larger than a
//     twentieth of the image of which a quarter or more is no longer ink
//     once the paper's shading is taken out (a shadow, a dark corner, a
//     gradient taken for ink): then it takes the adaptive ink, and the
//     result says so (InkWarning::UnevenPaper). A clean image, and a character cropped
//     so tightly that it touches the edge, keep Otsu's bitmap.
//     Otsu's method needs two populations: when the mean gray of the two
//     sides differs by less than MinOtsuContrast levels the image is blank.
//     With Polarity::Automatic the dark pixels are ink unless they make up
//     more than two thirds of the image's outer band (a tenth of the shorter
//     side deep) and some pixels inside the band are light: then the paper
//     is dark, the light pixels are ink, and the result says so
//     (InkWarning::Inverted).
//  5. Clean-up (ReadOptions::remove_strays): the ink is split into
//     connected pieces (8-connected). The character is the largest piece
//     that is not a border line, together with every piece near it, grown
//     until nothing more is near. Far from it, small pieces are specks and
//     long thin pieces along the image's edge are pieces of a form's cell
//     border; both are removed before the ink's box is taken. Large pieces
//     far away stay (and the box says "very wide").
//  6. Fitting: the image is cropped to the box around its ink. A crop of at
//     most 128 x 128 is placed whole; a larger one is scaled down so that its
//     longer side becomes 128 and the other keeps the aspect ratio, rounded
//     to the nearest pixel (halves up) and at least 1. A scaled pixel is ink
//     when at least half of the area it covers in the crop is ink, computed
//     exactly in integers. The result sits in the middle of the bitmap; when
//     the free space is odd, the extra row or column goes below or right.
//  7. The same bytes (or pixels) and options always give the same bitmap.
//     A clean image (dark ink on light paper, nothing stray) gives the same
//     bitmap with the default options as with every clean-up turned off.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zuraru/bitmap.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {

inline constexpr std::uintmax_t MaxImageFileBytes = std::uintmax_t{256} << 20;
inline constexpr std::int64_t MaxImageSide = 32768;
inline constexpr std::int64_t MaxImagePixels = std::int64_t{4096} * 4096;
inline constexpr int MinOtsuContrast = 32;

// The layout of one pixel of an ImageView.
enum class PixelFormat {
  Gray8,       // one byte, 0 black .. 255 white
  Gray16,      // one 16-bit sample in the host's byte order, 0 black (note 3: by the bits used)
  GrayAlpha8,  // gray, then alpha (0 transparent)
  Rgb8,        // red, green, blue
  Rgba8,       // red, green, blue, alpha
  Bgr8,        // blue, green, red (OpenCV's order)
  Bgra8,       // blue, green, red, alpha
};

// Bytes per pixel of `format`.
int BytesPerPixel(PixelFormat format);

// The caller's pixels, row 0 at the top; `stride` is the distance in bytes
// from one row to the next (at least width * BytesPerPixel). Only read, and
// only during the call that takes it.
struct ImageView {
  const void* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
  PixelFormat format = PixelFormat::Gray8;
};

enum class Binarization {
  Automatic,  // Otsu's level, or Adaptive where that level takes the paper's shading for ink
  Otsu,       // one level for the whole image, Otsu's method
  Adaptive,   // the paper's shading taken out, then Otsu: for uneven paper, shadows
  Level,      // ReadOptions::level
};

enum class Polarity {
  Automatic,  // the paper is what dominates the image's outer band
  DarkInk,    // dark ink on light paper, always
  LightInk,   // light ink on dark paper, always
};

struct ReadOptions {
  Binarization binarization = Binarization::Automatic;
  // With Binarization::Level: the gray level 1..255 below which a pixel is dark.
  int level = 0;
  Polarity polarity = Polarity::Automatic;
  // Remove specks and border lines that stand apart from the character.
  bool remove_strays = true;
};

// The names by which the tool and the Python module choose the options, in
// the order of the enums: --binarize auto|otsu|adaptive, --polarity
// auto|dark|light.
inline constexpr std::array<std::string_view, 3> BinarizationNames = {"auto", "otsu", "adaptive"};
inline constexpr std::array<std::string_view, 3> PolarityNames = {"auto", "dark", "light"};

// The options of those names; a level of 0 leaves the binarisation's
// choice, 1..255 fixes the level. A name that is not one of the above, or a
// level outside 0..255, throws std::invalid_argument saying what is taken.
ReadOptions NamedReadOptions(std::string_view binarization, std::string_view polarity, int level, bool remove_strays);

// Options for a fixed threshold, as the tool's --threshold gives.
inline ReadOptions WithLevel(int level, ReadOptions options = {}) {
  options.binarization = Binarization::Level;
  options.level = level;
  return options;
}

enum class ImageErrorKind {
  Unreadable,         // cannot be opened or read, or its data is damaged
  NotAnImage,         // no image signature
  UnsupportedFormat,  // an image format that is not read
  TooLarge,           // beyond the limits, refused before decoding
  NoInk,              // decoded, but no pixel counts as ink
};

// Short name of the kind for messages ("no ink"), and a stable identifier
// for machine-readable output ("no-ink").
std::string_view KindText(ImageErrorKind kind);
std::string_view KindId(ImageErrorKind kind);

struct ImageError {
  ImageErrorKind kind;
  std::string detail;  // what exactly, without the file name

  // "no ink: every pixel is at least as light as the threshold 100"
  std::string Message() const;
};

// What a reader of the answer should know about how the image was taken.
enum class InkWarning {
  Inverted,       // the paper was found dark: light ink was taken (automatic polarity)
  SpecksRemoved,  // small pieces far from the character were removed
  BorderRemoved,  // border lines along the image's edge were removed
  Wide,           // the ink's box is very wide: maybe two characters
  Small,          // the ink's box is very small: maybe a speck, not a character
  Dense,          // most of a squarish or image-wide box is ink: maybe a bad threshold or polarity
  UnevenPaper,    // one level took shaded paper for ink: the shading was taken out (automatic binarization)
};

// Stable identifier ("inverted", "specks-removed", ...).
std::string_view WarningId(InkWarning warning);

struct ImageWarning {
  InkWarning kind;
  std::string detail;  // "polarity guessed: light ink on dark paper"

  std::string_view id() const { return WarningId(kind); }
  friend bool operator==(const ImageWarning&, const ImageWarning&) = default;
};

// The ratio of width to height from which ink that falls apart across
// counts as wide (two characters side by side), the longer side below which
// it counts as small, and the share of ink in the box beyond which it
// counts as dense.
inline constexpr double WideInkRatio = 1.6;
inline constexpr int SmallInkSide = 6;
inline constexpr double DenseInkShare = 0.75;

struct CharacterBitmap {
  PackedBitmap bits;
  std::string format;  // "PNG", "TIFF (G4 fax)", "PBM", "gray pixels", ...
  int image_width = 0;
  int image_height = 0;
  // The gray threshold used (the last one for adaptive ink, also when Automatic
  // took it); 0 for a one-bit image.
  int threshold = 0;
  bool inverted = false;  // light ink on dark paper was taken
  InkBox ink;             // in the decoded image
  // Size of the ink in the bitmap; differs from ink's when scaled down.
  int fitted_width = 0;
  int fitted_height = 0;
  std::vector<ImageWarning> warnings;

  bool scaled() const { return fitted_width != ink.width || fitted_height != ink.height; }
  // The bitmap's pixels per pixel of the image: 1, or less when the ink
  // was scaled down to fit (its longer side became BitmapSide).
  double scale() const {
    return scaled() ? static_cast<double>(std::max(fitted_width, fitted_height)) / std::max(ink.width, ink.height)
                    : 1.0;
  }
};

// `options` whose text height is in pixels of an image, with the height in
// pixels of the bitmap the image became instead: times `scale`, the
// bitmap's pixels per image pixel (CharacterBitmap::scale()). A user
// measures the height of a line in the scan; the bar rule compares it with
// the ink in the bitmap. Throws std::invalid_argument for options that
// CheckRecognizeOptions refuses.
RecognizeOptions OptionsInBitmapPixels(const RecognizeOptions& options, double scale);

class ReadResult {
 public:
  ReadResult(CharacterBitmap bitmap) : value_(std::move(bitmap)) {}
  ReadResult(ImageError error) : value_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<CharacterBitmap>(value_); }
  const CharacterBitmap& bitmap() const { return std::get<CharacterBitmap>(value_); }
  CharacterBitmap& bitmap() { return std::get<CharacterBitmap>(value_); }
  const ImageError& error() const { return std::get<ImageError>(value_); }

 private:
  std::variant<CharacterBitmap, ImageError> value_;
};

// Reads an image file. Bad files give an ImageError, never an exception;
// only options that cannot be met (a level outside 1..255) throw
// std::invalid_argument. Safe to call from several threads at once.
ReadResult ReadImage(const std::filesystem::path& file, const ReadOptions& options = {});

// The same for the bytes of an image file held in memory.
ReadResult DecodeImage(std::span<const std::uint8_t> bytes, const ReadOptions& options = {});

// The same for the caller's pixels. A view with a null pointer, a size of
// zero or a stride too small for a row throws std::invalid_argument.
ReadResult PrepareImage(const ImageView& image, const ReadOptions& options = {});

// A recognition of an image, or why there is none, with the warnings.
struct ImageRecognition {
  std::optional<Recognition> recognition;  // set when the image was read
  std::optional<ImageError> error;         // set when it was not
  std::vector<ImageWarning> warnings;
};

// Reading (or preparing) and recognising in one call. The text height of
// `recognize` is in the image's pixels (see OptionsInBitmapPixels). Options
// that CheckRecognizeOptions refuses throw std::invalid_argument before
// anything is read.
ImageRecognition RecognizeImage(const Model& model, const std::filesystem::path& file, const ReadOptions& options = {},
                                const RecognizeOptions& recognize = {});
ImageRecognition RecognizeImage(const Model& model, const ImageView& image, const ReadOptions& options = {},
                                const RecognizeOptions& recognize = {});
// The recognition of a bitmap read by ReadImage, DecodeImage or PrepareImage,
// the text height in the pixels of the image it was read from.
ImageRecognition RecognizeImage(const Model& model, const ReadResult& read, const RecognizeOptions& recognize = {});

// The bytes of an image file held in memory, as one input of RecognizeImages.
struct ImageBytes {
  std::span<const std::uint8_t> bytes;
};

// One input of RecognizeImages: a bitmap taken as it is, an image file, the
// bytes of one, or the caller's pixels. Bitmaps, bytes and pixels are only
// viewed: the caller keeps them until the call returns.
using ImageSource = std::variant<std::filesystem::path, ImageBytes, ImageView, Bitmap>;

struct ImageBatchOptions {
  ReadOptions read;
  // The text height in each image's own pixels; in the bitmap's for a bitmap.
  RecognizeOptions recognize;
  int threads = 0;  // 0: one per processor
  // Called on the calling thread with each input's result, in input order,
  // as soon as that input and all before it are done; results are kept
  // only until they are handed over, so a run of millions of inputs holds
  // a few chunks of them at a time.
  std::function<void(std::size_t index, ImageRecognition&& result)> deliver;
  // Asked on the calling thread after each delivery and at least every
  // poll_interval; false stops the run (Ctrl-C in a host, say).
  std::function<bool()> keep_going;
  std::chrono::milliseconds poll_interval{50};
};

// Reads and recognises many inputs on options.threads threads: each input's
// result is exactly RecognizeImage's (a bitmap's Recognize's) for it, on
// every thread count. An input that cannot be read gets its ImageError, and
// the others are still recognised. Returns true when every result was
// delivered, false when keep_going stopped the run: the results from the
// first one not delivered on are then dropped. Options that
// CheckRecognizeOptions refuses, a fixed level outside 1..255 and an
// ImageView that PrepareImage refuses throw std::invalid_argument before
// anything is read; an exception from deliver or keep_going stops the run
// and is rethrown here.
bool RecognizeImages(const Model& model, std::span<const ImageSource> inputs, const ImageBatchOptions& options);

// The results of every input, in input order.
std::vector<ImageRecognition> RecognizeImages(const Model& model, std::span<const ImageSource> inputs,
                                              const ReadOptions& options = {}, const RecognizeOptions& recognize = {},
                                              int threads = 0);

}  // namespace zuraru
