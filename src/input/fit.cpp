#include "input/fit.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "input/decode.hpp"

namespace zuraru::input {
namespace {

// Longer side to BitmapSide, the other in proportion, halves rounding up.
std::pair<int, int> FittedSize(int width, int height) {
  if (width <= BitmapSide && height <= BitmapSide) return {width, height};
  const int longer = std::max(width, height);
  auto scale = [&](int side) {
    return std::max(1, static_cast<int>((std::int64_t{side} * BitmapSide + longer / 2) / longer));
  };
  return {scale(width), scale(height)};
}

// Box-filter reduction of the one-bit crop to width x height, in integer
// arithmetic: along x, source pixel i spans [i * width, (i + 1) * width) and
// output column X spans [X * W, (X + 1) * W) (W the crop's width); likewise
// along y. An output pixel is ink when the ink inside its span covers at
// least half of it. Each source pixel meets at most two output columns,
// since width <= W.
std::vector<std::uint8_t> ReduceInk(PIX* crop, int width, int height) {
  const std::int64_t W = pixGetWidth(crop);
  const std::int64_t H = pixGetHeight(crop);
  const l_uint32* data = pixGetData(crop);
  const l_int32 wpl = pixGetWpl(crop);

  // Ink length of each source row within each output column, in x units:
  // at most W, so 32 bits hold it.
  std::vector<std::int32_t> row_ink(static_cast<std::size_t>(H) * width, 0);
  for (std::int64_t y = 0; y < H; ++y) {
    const l_uint32* line = data + y * wpl;
    std::int32_t* cover = row_ink.data() + y * width;
    for (std::int64_t i = 0; i < W; ++i) {
      if (!GET_DATA_BIT(line, i)) continue;
      const std::int64_t from = i * width, to = from + width;
      for (std::int64_t X = from / W; X < width && X * W < to; ++X)
        cover[X] += static_cast<std::int32_t>(std::min(to, (X + 1) * W) - std::max(from, X * W));
    }
  }

  std::vector<std::int64_t> area(static_cast<std::size_t>(width) * height, 0);
  for (std::int64_t y = 0; y < H; ++y) {
    const std::int64_t from = y * height, to = from + height;
    for (std::int64_t Y = from / H; Y < height && Y * H < to; ++Y) {
      const std::int64_t overlap = std::min(to, (Y + 1) * H) - std::max(from, Y * H);
      for (int X = 0; X < width; ++X) area[Y * width + X] += row_ink[y * width + X] * overlap;
    }
  }
  std::vector<std::uint8_t> ink(area.size());
  for (std::size_t k = 0; k < area.size(); ++k) ink[k] = 2 * area[k] >= W * H ? 1 : 0;
  return ink;
}

// The crop, no larger than the bitmap, placed with its top left corner at
// (left, top) of an empty bitmap: each row's words shifted into place at
// once, as the reader fits every join of a field line this way.
PackedBitmap Placed(PIX* crop, int left, int top) {
  const int W = pixGetWidth(crop);
  const int H = pixGetHeight(crop);
  const l_uint32* data = pixGetData(crop);
  const l_int32 wpl = pixGetWpl(crop);
  std::array<std::uint8_t, BitmapBytes> bytes{};
  for (int y = 0; y < H; ++y) {
    // The row's pixels, first at the top bit of `high`: Leptonica keeps
    // them from the top bit of each word down.
    const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    const auto word = [&](int k) { return k < wpl ? std::uint64_t{line[k]} : std::uint64_t{0}; };
    std::uint64_t high = word(0) << 32 | word(1), low = word(2) << 32 | word(3);
    if (W < 64) {
      high &= ~std::uint64_t{0} << (64 - W);
      low = 0;
    } else if (W < 128) {
      low &= W == 64 ? 0 : ~std::uint64_t{0} << (128 - W);
    }
    if (left >= 64) {
      low = high >> (left - 64);
      high = 0;
    } else if (left > 0) {
      low = low >> left | high << (64 - left);
      high >>= left;
    }
    std::uint8_t* row = bytes.data() + static_cast<std::ptrdiff_t>(top + y) * PackedBitmap::RowBytes;
    for (int k = 0; k < 8; ++k) {
      row[k] = static_cast<std::uint8_t>(high >> (56 - 8 * k));
      row[8 + k] = static_cast<std::uint8_t>(low >> (56 - 8 * k));
    }
  }
  return PackedBitmap(bytes);
}

}  // namespace

std::optional<ImageError> FitInk(PIX* ink, CharacterBitmap& bitmap) {
  l_int32 empty = 1;
  pixZero(ink, &empty);
  if (empty) {
    return Error(ImageErrorKind::NoInk, bitmap.threshold == 0 ? "no pixel is set"
                                                              : "every pixel is at least as light as the threshold " +
                                                                    std::to_string(bitmap.threshold));
  }
  PIX* crop_raw = nullptr;
  BOX* box_raw = nullptr;
  pixClipToForeground(ink, &crop_raw, &box_raw);
  Pix crop(crop_raw);
  Box box(box_raw);
  if (!crop || !box) return Error(ImageErrorKind::Unreadable, "cannot crop the image to its ink");
  boxGetGeometry(box.get(), &bitmap.ink.left, &bitmap.ink.top, &bitmap.ink.width, &bitmap.ink.height);

  const auto [width, height] = FittedSize(bitmap.ink.width, bitmap.ink.height);
  bitmap.fitted_width = width;
  bitmap.fitted_height = height;
  const int top = (BitmapSide - height) / 2;
  const int left = (BitmapSide - width) / 2;
  // The crop has ink at its edges, so ink that needs no scaling all stays.
  if (width == bitmap.ink.width && height == bitmap.ink.height) {
    bitmap.bits = Placed(crop.get(), left, top);
    return std::nullopt;
  }
  const auto fitted = ReduceInk(crop.get(), width, height);
  bool any = false;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (!fitted[static_cast<std::size_t>(y) * width + x]) continue;
      bitmap.bits.set(left + x, top + y, true);
      any = true;
    }
  if (!any) return Error(ImageErrorKind::NoInk, "the ink is too thin to survive scaling to 128 x 128");
  return std::nullopt;
}

}  // namespace zuraru::input
