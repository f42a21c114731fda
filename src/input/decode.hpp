// Image files (or their bytes) and the caller's pixels into a Leptonica
// image: one-bit as stored, anything else 8-bit gray.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "input/leptonica.hpp"
#include "zuraru/image.hpp"

namespace zuraru::input {

struct Decoded {
  Pix pix;             // 1 bpp (1 = dark) or 8 bpp gray
  std::string format;  // "PNG", "TIFF (G4 fax)", "RGB pixels", ...
};

using DecodeResult = std::variant<Decoded, ImageError>;

ImageError Error(ImageErrorKind kind, std::string detail);

DecodeResult DecodeBytes(std::span<const std::uint8_t> bytes);
// Throws std::invalid_argument for a view without pixels, of no size, or
// with a stride shorter than a row.
void CheckView(const ImageView& view);
// Throws std::invalid_argument for a view that cannot be read (CheckView).
DecodeResult DecodeView(const ImageView& view);

}  // namespace zuraru::input
