// The working image of one recognition: two byte planes of equal size (the
// current plane, read by the next operation, and the spare plane, which
// receives its result) and a plane of transform coefficients.
//
// Plane protocol: an operation reads the current plane and writes every pixel
// of the spare plane; the caller then calls SwapPlanes. An operation that
// changes the size replaces both planes. Fresh planes are not cleared, and
// nothing reads a plane before writing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zuraru {

class WorkImage {
 public:
  // A 128 x 128 image with both byte planes allocated and no DCT plane.
  WorkImage();
  // An image of the given size, for callers that start from a byte image.
  WorkImage(std::uint8_t width, std::uint8_t height);
  ~WorkImage();

  WorkImage(const WorkImage&) = delete;
  WorkImage& operator=(const WorkImage&) = delete;

  std::uint8_t width() const { return width_; }
  std::uint8_t height() const { return height_; }
  std::size_t pixel_count() const { return std::size_t{width_} * height_; }
  std::uint8_t* current() { return current_.get(); }
  const std::uint8_t* current() const { return current_.get(); }
  std::uint8_t* spare() { return spare_.get(); }
  const std::uint8_t* spare() const { return spare_.get(); }
  const float* dct() const { return dct_.get(); }

  // Exchanges the current and the spare plane; no pixel is copied.
  void SwapPlanes();

  // Unpacks a 1-bit bitmap of width x height pixels (width / 8 bytes per
  // row, most significant bit leftmost) into 0/1 bytes and crops the image
  // to its ink. Called once, right after the 128 x 128 construction.
  //
  // Crop rules: left and top are the first column and row with ink from the
  // start (0 when there is none). Right and bottom are searched from the far
  // edge down to index 2 only, never 1 or 0; with no ink there they stay at
  // the far edge. So an empty image keeps its full size, and ink confined to
  // columns (rows) 0 and 1 yields a box that reaches the far edge.
  void LoadBitmap(const std::uint8_t* bits);

  // Removes isolated specks, free stroke ends and one-pixel spurs, then
  // fills pinholes and notches; writes the spare plane.
  void CleanStrokes();

  // Maps the image onto out_height x out_width gray levels (255 = ink)
  // around the ink's centre of gravity; writes a new spare plane and
  // replaces the current plane with a fresh block of the new size.
  void Normalize(std::uint8_t out_height, std::uint8_t out_width);

  // 3 x 3 mean of the gray image into the spare plane.
  void Smooth();

  // Orthonormal 2-D DCT-II of the current plane into a new DCT plane.
  void ComputeDct();

  // Copies the first `count` (at most 15) anti-diagonals of the DCT plane
  // in zigzag order: count * (count + 1) / 2 values.
  void ZigzagFeatures(int count, float* out) const;

 private:
  void ReplacePlanes(std::uint8_t width, std::uint8_t height, std::unique_ptr<std::uint8_t[]> current);

  std::uint8_t width_;
  std::uint8_t height_;
  std::unique_ptr<std::uint8_t[]> current_;
  std::unique_ptr<std::uint8_t[]> spare_;
  std::unique_ptr<float[]> dct_;
};

// A plane of `count` bytes with unspecified contents.
inline std::unique_ptr<std::uint8_t[]> AllocatePlane(std::size_t count) {
  return std::make_unique_for_overwrite<std::uint8_t[]>(count);
}

}  // namespace zuraru
