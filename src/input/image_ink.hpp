// A whole image as ink, for readers of more than one character: decoded and
// binarised exactly as ReadImage, DecodeImage and PrepareImage do, but not
// cleaned or fitted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "input/leptonica.hpp"
#include "zuraru/image.hpp"

namespace zuraru::input {

struct ImageInk {
  Pix bits;            // 1 bpp, 1 = ink
  std::string format;  // as CharacterBitmap::format
  int threshold = 0;
  bool inverted = false;
  // What the reader of the answer should know: InkWarning::Inverted and
  // InkWarning::UnevenPaper, in the words of the character reader.
  std::vector<ImageWarning> warnings;
};

using ImageInkResult = std::variant<ImageInk, ImageError>;

// What the reader of the answer should know of how the ink was found: the
// polarity guessed dark, the paper's shading taken out.
std::vector<ImageWarning> InkWarnings(bool polarity_guessed, bool paper_evened);

// The bytes of an image file, within MaxImageFileBytes.
std::variant<std::vector<std::uint8_t>, ImageError> ReadImageFile(const std::filesystem::path& file);

ImageInkResult InkOfBytes(std::span<const std::uint8_t> bytes, const ReadOptions& options);
// Throws std::invalid_argument for a view that cannot be read.
ImageInkResult InkOfView(const ImageView& view, const ReadOptions& options);

}  // namespace zuraru::input
