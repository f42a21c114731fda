// Size normalisation around the ink's centre of gravity.
//
// Notes on the exact rules, which the class models depend on:
//  1. The ink bounds come from runs of adjacent non-empty columns (rows): a
//     bound is the first column of the first run, met in scan order, whose
//     ink count reaches 2, so lone specks are passed over. The right and
//     bottom scans stop at index 2; columns and rows 1 and 0 never join them.
//     Bounds, centre and sample indices are unsigned bytes.
//  2. The four half-axis factors are computed in double precision and kept
//     as 32-bit floats; sample positions are computed in double from the
//     integer centre and the stored factor, then 0.5 is added and the value
//     truncated (halves go up; every value is >= 0). image/sampling.hpp
//     holds this arithmetic for both pipelines.
//  3. An output pixel is the ink share of the 3 x 3 neighbourhood of its
//     sample, counting only positions inside the ink bounds (not the image
//     edges), scaled to 0..255 with halves going up; 0 when none counts.
//  4. Any nonzero source byte is ink and counts as full ink.
//  5. An empty source (width or height 0) yields an all-zero output; an
//     output size of 0 yields an empty image.
#include "image/normalize.hpp"

#include <cstdint>

#include "image/sampling.hpp"
#include "image/work_image.hpp"

namespace zuraru {
namespace {

// Scans line indices from `first` in steps of `step` (+1 or -1) up to and
// including `last`, and returns the start of the first run of adjacent non-empty
// lines whose ink total reaches 2, or `fallback`.
template <typename InkOfLine>
std::uint8_t RunBound(int first, int step, int last, std::uint8_t fallback, InkOfLine ink_of_line) {
  std::int32_t run_total = 0;
  int run_start = 0;
  bool in_run = false;
  for (int i = first; step > 0 ? i <= last : i >= last; i += step) {
    const std::int32_t ink = ink_of_line(i);
    if (ink > 0) {
      if (!in_run) {
        run_start = i;
        run_total = 0;
        in_run = true;
      }
      run_total += ink;
    } else {
      in_run = false;
      run_total = 0;
    }
    if (run_total > 1) return static_cast<std::uint8_t>(run_start);
  }
  return fallback;
}

}  // namespace

NormalizationGeometry MeasureNormalization(const std::uint8_t* src, int w, int h, int wo, int ho) {
  auto column_ink = [&](int x) {
    std::int32_t n = 0;
    for (int y = 0; y < h; ++y) n += src[y * w + x] != 0;
    return n;
  };
  auto row_ink = [&](int y) {
    std::int32_t n = 0;
    for (int x = 0; x < w; ++x) n += src[y * w + x] != 0;
    return n;
  };
  NormalizationGeometry g;
  g.left = RunBound(0, +1, w - 1, 0, column_ink);
  g.right = RunBound(w - 1, -1, 2, static_cast<std::uint8_t>(w - 1), column_ink);
  g.top = RunBound(0, +1, h - 1, 0, row_ink);
  g.bottom = RunBound(h - 1, -1, 2, static_cast<std::uint8_t>(h - 1), row_ink);

  std::int32_t count = 0, sum_x = 0, sum_y = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (src[y * w + x] != 0) {
        ++count;
        sum_x += x;
        sum_y += y;
      }
    }
  }
  g.centre_x = CentreOfGravity(sum_x, count, w);
  g.centre_y = CentreOfGravity(sum_y, count, h);
  const AxisFactors kx = PlaceSamples(g.centre_x, g.left, g.right, wo, g.source_column.data());
  const AxisFactors ky = PlaceSamples(g.centre_y, g.top, g.bottom, ho, g.source_row.data());
  g.k_left = kx.low;
  g.k_right = kx.high;
  g.k_top = ky.low;
  g.k_bottom = ky.high;
  return g;
}

void WorkImage::Normalize(std::uint8_t out_height, std::uint8_t out_width) {
  const int w = width_;
  const int h = height_;
  const int wo = out_width;
  const int ho = out_height;
  const std::uint8_t* src = current_.get();
  auto out = AllocatePlane(std::size_t{out_width} * out_height);

  if (w == 0 || h == 0) {
    for (int i = 0; i < wo * ho; ++i) out[i] = 0;
  } else {
    const NormalizationGeometry g = MeasureNormalization(src, w, h, wo, ho);
    for (int y = 0; y < ho; ++y) {
      const int sy = g.source_row[y];
      for (int x = 0; x < wo; ++x) {
        const int sx = g.source_column[x];
        int n = 0;
        std::int32_t sum = 0;
        for (int yy = sy - 1; yy <= sy + 1; ++yy) {
          if (yy < g.top || yy > g.bottom) continue;
          for (int xx = sx - 1; xx <= sx + 1; ++xx) {
            if (xx < g.left || xx > g.right) continue;
            ++n;
            sum += src[yy * w + xx] != 0 ? 255 : 0;
          }
        }
        out[y * wo + x] = n > 0 ? RoundHalfUpToByte(static_cast<double>(sum) / n) : 0;
      }
    }
  }

  spare_.reset();
  spare_ = std::move(out);
  current_.reset();
  current_ = AllocatePlane(std::size_t{out_width} * out_height);
  width_ = out_width;
  height_ = out_height;
}

}  // namespace zuraru
