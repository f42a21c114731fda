// 3 x 3 mean smoothing. Positions outside the image are skipped (neither
// taken as 0 nor copied from the edge), so a corner averages 4 pixels and an
// edge 6; the mean is rounded with halves going up.
#include "image/work_image.hpp"

namespace zuraru {

void WorkImage::Smooth() {
  const int w = width_;
  const int h = height_;
  const std::uint8_t* src = current_.get();
  std::uint8_t* out = spare_.get();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      int n = 0;
      for (int r = y - 1; r <= y + 1; ++r) {
        if (r < 0 || r >= h) continue;
        for (int c = x - 1; c <= x + 1; ++c) {
          if (c < 0 || c >= w) continue;
          sum += src[r * w + c];
          ++n;
        }
      }
      out[y * w + x] = static_cast<std::uint8_t>(static_cast<double>(sum) / n + 0.5);
    }
  }
}

}  // namespace zuraru
