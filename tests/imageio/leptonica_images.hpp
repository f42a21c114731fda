// Test images drawn and written by Leptonica itself, so that the reader
// meets files as an image library writes them.
#pragma once

#include <leptonica/allheaders.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zuraru::test {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;

struct Rect {
  int left, top, width, height;
};

// A one-bit image, 1 = black, with the rectangles set.
inline Pix Bilevel(int width, int height, const std::vector<Rect>& ink) {
  Pix pix(pixCreate(width, height, 1));
  for (const auto& r : ink) pixRasterop(pix.get(), r.left, r.top, r.width, r.height, PIX_SET, nullptr, 0, 0);
  return pix;
}

// An 8-bit gray image of `paper` with the rectangles in `ink`.
inline Pix Gray(int width, int height, int paper, int ink, const std::vector<Rect>& rects) {
  Pix pix(pixCreate(width, height, 8));
  pixSetAllArbitrary(pix.get(), static_cast<l_uint32>(paper));
  for (const auto& r : rects)
    for (int y = r.top; y < r.top + r.height; ++y)
      for (int x = r.left; x < r.left + r.width; ++x) pixSetPixel(pix.get(), x, y, static_cast<l_uint32>(ink));
  return pix;
}

// A 32-bit colour image; `alpha` false writes plain RGB.
inline Pix Colour(int width, int height, l_uint32 paper_rgba, l_uint32 ink_rgba, const std::vector<Rect>& rects,
                  bool alpha = false) {
  Pix pix(pixCreate(width, height, 32));
  pixSetSpp(pix.get(), alpha ? 4 : 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixSetPixel(pix.get(), x, y, paper_rgba);
  for (const auto& r : rects)
    for (int y = r.top; y < r.top + r.height; ++y)
      for (int x = r.left; x < r.left + r.width; ++x) pixSetPixel(pix.get(), x, y, ink_rgba);
  return pix;
}

inline void Write(PIX* pix, const std::filesystem::path& file, l_int32 format) {
  if (pixWrite(file.string().c_str(), pix, format) != 0) throw std::runtime_error("cannot write " + file.string());
}

inline std::vector<std::uint8_t> Encode(PIX* pix, l_int32 format) {
  l_uint8* data = nullptr;
  size_t size = 0;
  if (pixWriteMem(&data, &size, pix, format) != 0) throw std::runtime_error("cannot encode");
  std::vector<std::uint8_t> bytes(data, data + size);
  lept_free(data);
  return bytes;
}

}  // namespace zuraru::test
