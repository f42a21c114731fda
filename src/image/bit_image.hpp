// The fast preprocessing path: the character as one bit per pixel, 128 bits
// per row, so that unpacking, cropping, stroke cleaning and the ink
// measurements of the size normalisation work on whole rows at once. Every
// function gives exactly what the matching WorkImage operation gives.
#pragma once

#include <bit>
#include <cstdint>

#include "simd/target.hpp"
#include "zuraru/model_layout.hpp"

namespace zuraru {

// Up to 128 pixels of one row (or one bit per row or column of an image):
// position c (0..127) is bit 63 - c of `high` for c < 64 and bit 127 - c of
// `low` otherwise, so that position 0 is the most significant bit, as in
// the input bitmap.
// Trivial, so that scratch storage holding rows needs no construction;
// BitRow{} is all 0.
struct BitRow {
  std::uint64_t high;
  std::uint64_t low;
};

constexpr BitRow operator|(BitRow a, BitRow b) { return {a.high | b.high, a.low | b.low}; }
constexpr BitRow operator&(BitRow a, BitRow b) { return {a.high & b.high, a.low & b.low}; }
constexpr BitRow operator^(BitRow a, BitRow b) { return {a.high ^ b.high, a.low ^ b.low}; }
constexpr BitRow operator~(BitRow a) { return {~a.high, ~a.low}; }
constexpr bool Any(BitRow a) { return (a.high | a.low) != 0; }
constexpr bool operator==(BitRow a, BitRow b) { return a.high == b.high && a.low == b.low; }

// At every position c, the bit of position c + 1 (0 past position 127).
constexpr BitRow FromNext(BitRow a) { return {(a.high << 1) | (a.low >> 63), a.low << 1}; }
// At every position c, the bit of position c - 1 (0 before position 0).
constexpr BitRow FromPrevious(BitRow a) { return {a.high >> 1, (a.low >> 1) | (a.high << 63)}; }

// Positions moved `n` (0..127) towards position 0; the first n are dropped.
constexpr BitRow ShiftTowardStart(BitRow a, int n) {
  if (n == 0) return a;
  if (n < 64) return {(a.high << n) | (a.low >> (64 - n)), a.low << n};
  return {a.low << (n - 64), 0};
}

// Positions 0..count-1 set (count 0..128).
constexpr BitRow FirstPositions(int count) {
  BitRow m{};
  if (count >= 64) {
    m.high = ~std::uint64_t{0};
    m.low = count == 64 ? 0 : ~std::uint64_t{0} << (128 - count);
  } else if (count > 0) {
    m.high = ~std::uint64_t{0} << (64 - count);
  }
  return m;
}
// Positions first..last set (0 <= first, last <= 127); none when last < first.
constexpr BitRow PositionRange(int first, int last) {
  return last < first ? BitRow{} : FirstPositions(last + 1) & ~FirstPositions(first);
}
constexpr BitRow Position(int c) {
  return c < 64 ? BitRow{std::uint64_t{1} << (63 - c), 0} : BitRow{0, std::uint64_t{1} << (127 - c)};
}

// Lowest and highest set position of a row with at least one bit set.
constexpr int FirstPosition(BitRow a) { return a.high != 0 ? std::countl_zero(a.high) : 64 + std::countl_zero(a.low); }
constexpr int LastPosition(BitRow a) {
  return a.low != 0 ? 127 - std::countr_zero(a.low) : 63 - std::countr_zero(a.high);
}
// Compiled into a kernel for a wider instruction set, the builtin becomes
// the processor's own population count.
ZURARU_ALWAYS_INLINE constexpr int Count(std::uint64_t a) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_popcountll(a);
#else
  return std::popcount(a);
#endif
}
ZURARU_ALWAYS_INLINE constexpr int Count(BitRow a) { return Count(a.high) + Count(a.low); }

// A one-bit image of up to 128 x 128 pixels; rows[r] for r < height holds
// row r, with no bit set at columns >= width.
struct BitImage {
  int width;
  int height;
  BitRow rows[BitmapSide];
};

// The four stages, each in a portable form and, on x86-64, in a form for
// AVX2 processors (hardware population count, vector sampling) and one
// for AVX-512 processors (four rows or a whole output row per vector).
//
// WorkImage::LoadBitmap: the 128 x 128 bitmap (16 bytes per row, most
// significant bit leftmost) cropped to its ink with the same scan rules.
using LoadBitImageKernel = void (*)(const std::uint8_t* bitmap, BitImage& image);
// WorkImage::CleanStrokes of `image` into `cleaned` (same size).
using CleanBitImageKernel = void (*)(const BitImage& image, BitImage& cleaned);
// WorkImage::Normalize(32, 32) of a 0/1 image: 32 x 32 gray levels.
using NormalizeBitImageKernel = void (*)(const BitImage& image, std::uint8_t* gray);
// WorkImage::Smooth of a 32 x 32 gray image.
using SmoothGrayKernel = void (*)(const std::uint8_t* gray, std::uint8_t* smoothed);

void LoadBitImage(const std::uint8_t* bitmap, BitImage& image);
void CleanBitImage(const BitImage& image, BitImage& cleaned);
void NormalizeBitImage(const BitImage& image, std::uint8_t* gray);
void SmoothGray32(const std::uint8_t* gray, std::uint8_t* smoothed);
#if ZURARU_X86_64_KERNELS
void LoadBitImageAvx2(const std::uint8_t* bitmap, BitImage& image);
void CleanBitImageAvx2(const BitImage& image, BitImage& cleaned);
void NormalizeBitImageAvx2(const BitImage& image, std::uint8_t* gray);
void SmoothGray32Avx2(const std::uint8_t* gray, std::uint8_t* smoothed);
void LoadBitImageAvx512(const std::uint8_t* bitmap, BitImage& image);
void CleanBitImageAvx512(const BitImage& image, BitImage& cleaned);
void NormalizeBitImageAvx512(const BitImage& image, std::uint8_t* gray);
void SmoothGray32Avx512(const std::uint8_t* gray, std::uint8_t* smoothed);
#endif

}  // namespace zuraru
