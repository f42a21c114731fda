/*
 * Holds the byte planes of one recognition and turns a packed bitmap into a 0/1 image cropped to
 * its ink. LoadBitmap unpacks into the current plane, counts ink per column and row, copies the
 * box into a fresh block and hands that to ReplacePlanes, which also renews the spare plane and
 * the size. Pointers taken from current() or spare() before a load dangle afterwards.
 */
#include "image/work_image.hpp"

#include <array>
#include <utility>

#include "zuraru/model_layout.hpp"

namespace zuraru {
namespace {

// The first index from `first` in steps of `step` (+1 or -1) up to and
// including `last` whose ink count is positive, or `fallback` when none is.
int FirstWithInk(const std::array<int, 256>& ink, int first, int step, int last, int fallback) {
  for (int i = first; step > 0 ? i <= last : i >= last; i += step)
    if (ink[i] > 0) return i;
  return fallback;
}

}  // namespace

WorkImage::WorkImage() : WorkImage(BitmapSide, BitmapSide) {}

// pixel_count() reads width_ and height_ here, which works only because the class declares them
// before the planes.
WorkImage::WorkImage(std::uint8_t width, std::uint8_t height)
    : width_(width), height_(height), current_(AllocatePlane(pixel_count())), spare_(AllocatePlane(pixel_count())) {}

// Planes are released in the order current, spare, DCT.
WorkImage::~WorkImage() {
  current_.reset();
  spare_.reset();
  dct_.reset();
}

void WorkImage::SwapPlanes() { std::swap(current_, spare_); }

void WorkImage::ReplacePlanes(std::uint8_t width, std::uint8_t height, std::unique_ptr<std::uint8_t[]> current) {
  current_.reset();
  spare_.reset();
  current_ = std::move(current);
  spare_ = AllocatePlane(std::size_t{width} * height);
  width_ = width;
  height_ = height;
}

void WorkImage::LoadBitmap(const std::uint8_t* bits) {
  const int width = width_;
  const int height = height_;
  // The width has to be a multiple of 8 (128 gives 16 bytes): the unpacking fills 8 *
  // bytes_per_row columns, and the ink counts read all `width` of them.
  const int bytes_per_row = width >> 3;
  std::uint8_t* plane = current_.get();
  for (int r = 0; r < height; ++r) {
    for (int b = 0; b < bytes_per_row; ++b) {
      const unsigned v = bits[r * bytes_per_row + b];
      for (int k = 0; k < 8; ++k) plane[r * width + 8 * b + k] = static_cast<std::uint8_t>((v >> (7 - k)) & 1u);
    }
  }

  std::array<int, 256> column_ink{};
  std::array<int, 256> row_ink{};
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      column_ink[c] += plane[r * width + c];
      row_ink[r] += plane[r * width + c];
    }
  }
  const int left = FirstWithInk(column_ink, 0, +1, width - 1, 0);
  const int right = FirstWithInk(column_ink, width - 1, -1, 2, width - 1);
  const int top = FirstWithInk(row_ink, 0, +1, height - 1, 0);
  const int bottom = FirstWithInk(row_ink, height - 1, -1, 2, height - 1);

  // Both bounds are inclusive, hence the + 1: ink in columns 30 to 90 gives a width of 61.
  const auto new_width = static_cast<std::uint8_t>(right - left + 1);
  const auto new_height = static_cast<std::uint8_t>(bottom - top + 1);
  auto box = AllocatePlane(std::size_t{new_width} * new_height);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) box[(r - top) * new_width + (c - left)] = plane[r * width + c];
  ReplacePlanes(new_width, new_height, std::move(box));
}

}  // namespace zuraru
