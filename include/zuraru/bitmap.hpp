// The recognizer's 128 x 128 one-bit bitmap as a value: the bytes that
// zuraru::Bitmap views (16 a row, rows top to bottom, the most significant
// bit the leftmost pixel, a set bit ink), with pixel access, so that the
// bit layout is written down once for every program that builds bitmaps.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zuraru/zuraru.hpp"

namespace zuraru {

inline constexpr std::size_t BitmapPixels = static_cast<std::size_t>(BitmapSide) * BitmapSide;

// The box around the ink of an image; zero wide and high when it has none.
struct InkBox {
  int left = 0, top = 0, width = 0, height = 0;

  bool empty() const { return width == 0 || height == 0; }
  int right() const { return left + width - 1; }   // the last column with ink
  int bottom() const { return top + height - 1; }  // the last row with ink
};

class PackedBitmap {
 public:
  static constexpr int RowBytes = BitmapSide / 8;

  // All background.
  PackedBitmap() = default;
  explicit PackedBitmap(std::span<const std::uint8_t, BitmapBytes> bytes) { std::ranges::copy(bytes, bytes_.begin()); }

  // From one byte per pixel, row-major; any nonzero byte is ink.
  static PackedBitmap FromPixels(std::span<const std::uint8_t, BitmapPixels> pixels) {
    PackedBitmap bitmap;
    for (int y = 0; y < BitmapSide; ++y)
      for (int x = 0; x < BitmapSide; ++x) bitmap.set(x, y, pixels[PixelIndex(x, y)] != 0);
    return bitmap;
  }
  // One byte per pixel, row-major: 1 for ink, 0 for background.
  std::array<std::uint8_t, BitmapPixels> pixels() const {
    std::array<std::uint8_t, BitmapPixels> pixels;
    for (int y = 0; y < BitmapSide; ++y)
      for (int x = 0; x < BitmapSide; ++x) pixels[PixelIndex(x, y)] = ink(x, y) ? 1 : 0;
    return pixels;
  }

  // x is the column from the left, y the row from the top, both 0..127.
  bool ink(int x, int y) const { return (bytes_[ByteIndex(x, y)] & BitOf(x)) != 0; }
  void set(int x, int y, bool ink) {
    std::uint8_t& byte = bytes_[ByteIndex(x, y)];
    byte = ink ? static_cast<std::uint8_t>(byte | BitOf(x)) : static_cast<std::uint8_t>(byte & ~BitOf(x));
  }
  int ink_pixels() const {
    int count = 0;
    for (const std::uint8_t byte : bytes_) count += std::popcount(byte);
    return count;
  }

  InkBox ink_box() const {
    int left = BitmapSide, top = BitmapSide, right = -1, bottom = -1;
    for (int y = 0; y < BitmapSide; ++y)
      for (int x = 0; x < BitmapSide; ++x)
        if (ink(x, y)) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (bottom < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
  }

  std::span<const std::uint8_t, BitmapBytes> bytes() const { return bytes_; }
  // For filling whole bytes at once, as decoders and random tests do.
  std::span<std::uint8_t, BitmapBytes> bytes() { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  operator Bitmap() const { return bytes_; }

  friend bool operator==(const PackedBitmap&, const PackedBitmap&) = default;

 private:
  static constexpr std::size_t PixelIndex(int x, int y) { return static_cast<std::size_t>(y) * BitmapSide + x; }
  static constexpr std::size_t ByteIndex(int x, int y) { return static_cast<std::size_t>(y) * RowBytes + x / 8; }
  static constexpr std::uint8_t BitOf(int x) { return static_cast<std::uint8_t>(0x80u >> (x % 8)); }

  std::array<std::uint8_t, BitmapBytes> bytes_{};
};

}  // namespace zuraru
