// Reading one character image from a file or from memory into the packed
// 128 x 128 bitmap that the recognizer takes.
//
// Notes on the rules:
//  1. Formats: PNG, TIFF (uncompressed, PackBits, LZW, Deflate, CCITT G3 and
//     G4 fax), PNM (PBM, PGM, PPM, PAM) and BMP. Other image formats that the
//     signature gives away (JPEG, GIF, WebP, JPEG 2000, ...) are refused as
//     unsupported; anything else is not an image. A TIFF's first page is read.
//  2. Limits: the file may hold at most MaxFileBytes; the image's width and
//     height, read from its header before anything is decoded, may each be at
//     most MaxImageSide and together at most MaxImagePixels pixels.
//  3. Ink: in a one-bit image (PBM, bilevel TIFF) a set pixel, that is black,
//     is ink. Any other image is first turned into 8-bit gray (transparent
//     parts laid over white); a pixel is ink when its gray value is below the
//     threshold: the one given, or else the one Otsu's method picks from the
//     image's histogram. Otsu's method needs two populations: when the mean
//     gray of the ink side and of the paper side differ by less than
//     MinOtsuContrast levels the image counts as blank.
//  4. Fitting: the image is cropped to the box around its ink. A crop of at
//     most 128 x 128 is placed whole; a larger one is scaled down so that its
//     longer side becomes 128 and the other keeps the aspect ratio, rounded
//     to the nearest pixel (halves up) and at least 1. A scaled pixel is ink
//     when at least half of the area it covers in the crop is ink, computed
//     exactly in integers. The result sits in the middle of the bitmap; when
//     the free space is odd, the extra row or column goes below or right.
//  5. The same bytes always give the same bitmap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "zuraru/bitmap.hpp"

namespace zuraru::imageio {

inline constexpr std::uintmax_t MaxFileBytes = std::uintmax_t{256} << 20;
inline constexpr std::int64_t MaxImageSide = 32768;
inline constexpr std::int64_t MaxImagePixels = std::int64_t{4096} * 4096;
inline constexpr int MinOtsuContrast = 32;

enum class ReadErrorKind {
  Unreadable,         // cannot be opened or read, or its data is damaged
  NotAnImage,         // no image signature
  UnsupportedFormat,  // an image format that is not read
  TooLarge,           // beyond the limits, refused before decoding
  NoInk,              // decoded, but no pixel counts as ink
};

// Short name of the kind for messages ("no ink"), and a stable identifier
// for machine-readable output ("no-ink").
std::string_view KindText(ReadErrorKind kind);
std::string_view KindId(ReadErrorKind kind);

struct ReadError {
  ReadErrorKind kind;
  std::string detail;  // what exactly, without the file name

  // "no ink: every pixel is lighter than the threshold 100"
  std::string Message() const;
};

struct ReadOptions {
  // Gray level 1..255 below which a pixel is ink; none: Otsu's method.
  std::optional<int> threshold;
};

struct CharacterBitmap {
  PackedBitmap bits;
  std::string format;  // "PNG", "TIFF (G4 fax)", "PBM", ...
  int image_width = 0;
  int image_height = 0;
  // The gray threshold used; 0 for a one-bit image.
  int threshold = 0;
  InkBox ink;  // in the decoded image
  // Size of the ink in the bitmap; differs from ink's when scaled down.
  int fitted_width = 0;
  int fitted_height = 0;

  bool scaled() const { return fitted_width != ink.width || fitted_height != ink.height; }
};

class ReadResult {
 public:
  ReadResult(CharacterBitmap bitmap) : value_(std::move(bitmap)) {}
  ReadResult(ReadError error) : value_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<CharacterBitmap>(value_); }
  const CharacterBitmap& bitmap() const { return std::get<CharacterBitmap>(value_); }
  const ReadError& error() const { return std::get<ReadError>(value_); }

 private:
  std::variant<CharacterBitmap, ReadError> value_;
};

// Reads an image file. Bad files give a ReadError, never an exception;
// only a threshold outside 1..255 throws std::invalid_argument. Safe to call
// from several threads at once.
ReadResult ReadCharacterBitmap(const std::filesystem::path& file, const ReadOptions& options = {});

// The same for the bytes of an image file held in memory, such as any input
// a fuzzer makes up.
ReadResult DecodeCharacterBitmap(std::span<const std::uint8_t> bytes, const ReadOptions& options = {});

}  // namespace zuraru::imageio
