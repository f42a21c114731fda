// The public reading and preparation: decode, find the ink, remove what
// stands apart, fit, and say what the reader of the answer should know.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/binarize.hpp"
#include "input/decode.hpp"
#include "input/fit.hpp"
#include "input/image_ink.hpp"
#include "input/strays.hpp"
#include "zuraru/image.hpp"

namespace zuraru {
namespace {

using input::Error;

std::string Size(int width, int height) { return std::to_string(width) + " x " + std::to_string(height) + " pixels"; }

// Only exactly 1 takes the singular, so 1 gives "1 speck" and 3 gives "3 specks".
std::string Count(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// An empty column inside the box: the ink falls apart from left to right.
bool SplitsAcross(PIX* ink, const InkBox& box) {
  // Leptonica packs 1 bpp rows into 32-bit words, wpl words to a row, so rows are stepped in words
  // and GET_DATA_BIT picks the pixel. It checks no bounds: the box must lie inside the image.
  const l_uint32* data = pixGetData(ink);
  const l_int32 wpl = pixGetWpl(ink);
  std::vector<bool> inked(static_cast<std::size_t>(box.width), false);
  for (int y = box.top; y <= box.bottom(); ++y) {
    const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = box.left; x <= box.right(); ++x)
      if (GET_DATA_BIT(line, x)) inked[static_cast<std::size_t>(x - box.left)] = true;
  }
  // One column without ink in any row is enough. Parts that overlap from left to right, however
  // far apart they are vertically, do not count as split.
  return std::find(inked.begin(), inked.end(), false) != inked.end();
}

// Judges the box in bitmap.ink, so it must run after the box is set, and appends to the warnings
// already there. Wide can join either of the others, but Small and Dense exclude each other
// through SmallInkSide.
void AddBoxWarnings(PIX* ink, CharacterBitmap& bitmap) {
  const InkBox& box = bitmap.ink;
  const auto add = [&](InkWarning kind, std::string detail) { bitmap.warnings.push_back({kind, std::move(detail)}); };
  const int longer = std::max(box.width, box.height);
  const int shorter = std::min(box.width, box.height);
  // The ratio is tested first, so the column scan runs only for wide boxes.
  if (box.width >= WideInkRatio * box.height && SplitsAcross(ink, box))
    add(InkWarning::Wide, "the ink is " + Size(box.width, box.height) + " and falls apart: maybe two characters");
  if (longer < SmallInkSide)
    add(InkWarning::Small, "the ink is " + Size(box.width, box.height) + ": maybe a speck, not a character");
  input::Box clip(boxCreate(box.left, box.top, box.width, box.height));
  l_int32 pixels = 0;
  pixCountPixelsInRect(ink, clip.get(), &pixels, nullptr);
  // Both factors are taken as double before multiplying, so the area of a large box cannot
  // overflow an int.
  const double share = static_cast<double>(pixels) / (static_cast<double>(box.width) * box.height);
  // Bars (a hyphen, 一) are dense by nature; a dense box that is squarish
  // or spans the image is paper taken for ink, or a blot.
  const bool spans = 10 * box.width >= 9 * bitmap.image_width || 10 * box.height >= 9 * bitmap.image_height;
  // Squarish means the shorter side is at least two thirds of the longer: 40 x 60 passes (120 >=
  // 120), 39 x 60 does not (117 < 120). Spanning means nine tenths of the image's width or height,
  // such as 90 of 100 columns.
  if (share > DenseInkShare && (3 * shorter >= 2 * longer || spans) && longer >= SmallInkSide)
    add(InkWarning::Dense, std::to_string(static_cast<int>(share * 100)) +
                               "% of the ink's box is ink: maybe uneven paper (adaptive binarization) or the "
                               "wrong polarity");
}

// The stages shared by encoded bytes and raw views. The ink is changed in place from one stage to
// the next, so their order matters, and the first error ends the run and is returned unchanged.
ReadResult Prepare(input::DecodeResult decoded, const ReadOptions& options) {
  if (auto* error = std::get_if<ImageError>(&decoded)) return *error;
  input::Decoded& image = std::get<input::Decoded>(decoded);
  CharacterBitmap bitmap;
  bitmap.format = std::move(image.format);
  bitmap.image_width = pixGetWidth(image.pix.get());
  bitmap.image_height = pixGetHeight(image.pix.get());
  auto found = input::FindInk(image.pix.get(), options);
  if (auto* error = std::get_if<ImageError>(&found)) return *error;
  input::Ink& ink = std::get<input::Ink>(found);
  bitmap.threshold = ink.threshold;
  bitmap.inverted = ink.inverted;
  // This assignment replaces the whole list, so it has to come before the steps that append their
  // own warnings.
  bitmap.warnings = input::InkWarnings(ink.guessed, ink.evened);
  // Strays go before the fit, or a far speck would stretch the character's box. With fewer than
  // two connected pieces, or more than MaxStrayPieces, nothing is removed and both counts stay 0,
  // so no warning follows.
  if (options.remove_strays) {
    const input::Strays strays = input::RemoveStrays(ink.bits.get());
    if (strays.specks > 0)
      bitmap.warnings.push_back(
          {InkWarning::SpecksRemoved, Count(strays.specks, "speck", "specks") + " far from the character removed"});
    if (strays.border_lines > 0)
      bitmap.warnings.push_back({InkWarning::BorderRemoved, Count(strays.border_lines, "border line", "border lines") +
                                                                " along the image's edge removed"});
  }
  if (auto error = input::FitInk(ink.bits.get(), bitmap)) return *error;
  // Runs on the cleaned ink, so removed specks and border lines count neither as ink nor as a
  // split.
  AddBoxWarnings(ink.bits.get(), bitmap);
  return bitmap;
}

// The position of `name` in `names`, which is the enum's value.
template <typename Enum, std::size_t N>
Enum Named(const std::array<std::string_view, N>& names, std::string_view name, const char* what) {
  // The index is cast straight to the enum, so the names must stand in the order of enumerators
  // numbered from 0. The match is exact, including case.
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<Enum>(i);
  std::string known;
  for (const auto candidate : names) known += (known.empty() ? "" : ", ") + std::string(candidate);
  throw std::invalid_argument(std::string(what) + " '" + std::string(name) + "' is not one of " + known);
}

}  // namespace

// Level 0 means that no fixed level is asked for. Both names are checked even when a level is
// given, so an unknown one throws either way.
ReadOptions NamedReadOptions(std::string_view binarization, std::string_view polarity, int level, bool remove_strays) {
  if (level < 0 || level > 255)
    throw std::invalid_argument("the threshold " + std::to_string(level) + " is not a gray level 1..255");
  ReadOptions options;
  options.binarization = Named<Binarization>(BinarizationNames, binarization, "binarization");
  options.polarity = Named<Polarity>(PolarityNames, polarity, "polarity");
  options.remove_strays = remove_strays;
  return level > 0 ? WithLevel(level, options) : options;
}

std::string_view KindText(ImageErrorKind kind) {
  switch (kind) {
    case ImageErrorKind::Unreadable:
      return "unreadable";
    case ImageErrorKind::NotAnImage:
      return "not an image";
    case ImageErrorKind::UnsupportedFormat:
      return "unsupported format";
    case ImageErrorKind::TooLarge:
      return "too large to decode safely";
    case ImageErrorKind::NoInk:
      return "no ink";
  }
  // Reached only by a value outside the cases above. With no default label, a compiler can warn
  // when a new kind is not handled.
  return "error";
}

// Hyphenated ids without spaces, for programs to compare; KindText holds the wording for people.
std::string_view KindId(ImageErrorKind kind) {
  switch (kind) {
    case ImageErrorKind::Unreadable:
      return "unreadable";
    case ImageErrorKind::NotAnImage:
      return "not-an-image";
    case ImageErrorKind::UnsupportedFormat:
      return "unsupported-format";
    case ImageErrorKind::TooLarge:
      return "too-large";
    case ImageErrorKind::NoInk:
      return "no-ink";
  }
  return "error";
}

// Without a detail the colon is droptoo: "no ink" alone, otherwise "no ink: " and the detail.
std::string ImageError::Message() const {
  std::string message(KindText(kind));
  if (!detail.empty()) message += ": " + detail;
  return message;
}

std::string_view WarningId(InkWarning warning) {
  switch (warning) {
    case InkWarning::Inverted:
      return "inverted";
    case InkWarning::SpecksRemoved:
      return "specks-removed";
    case InkWarning::BorderRemoved:
      return "border-removed";
    case InkWarning::Wide:
      return "wide";
    case InkWarning::Small:
      return "small";
    case InkWarning::Dense:
      return "dense";
    case InkWarning::UnevenPaper:
      return "uneven-paper";
  }
  return "warning";
}

ReadResult DecodeImage(std::span<const std::uint8_t> bytes, const ReadOptions& options) {
  return Prepare(input::DecodeBytes(bytes), options);
}

ReadResult PrepareImage(const ImageView& image, const ReadOptions& options) {
  return Prepare(input::DecodeView(image), options);
}

ReadResult ReadImage(const std::filesystem::path& file, const ReadOptions& options) {
  auto bytes = input::ReadImageFile(file);
  if (auto* error = std::get_if<ImageError>(&bytes)) return *error;
  // The span passed on only views the vector held by `bytes`, which stays alive until DecodeImage
  // has returned.
  return DecodeImage(std::get<std::vector<std::uint8_t>>(bytes), options);
}

}  // namespace zuraru
