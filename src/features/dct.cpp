// Two-dimensional DCT: a length-W pass over each row, then a length-H pass
// over each column of the row results, both accumulated in double precision
// in increasing index order, each coefficient rounded once to a float.
#include "features/dct.hpp"

#include <array>
#include <cmath>
#include <memory>
#include <mutex>

#include "features/feature_vector.hpp"
#include "image/work_image.hpp"

namespace zuraru {
namespace {

constexpr double kPi = 3.141592653589793238462643383279502884;

// Taylor series on |x| <= pi/4, where 11 terms reach double precision.
double CosSeries(double x) {
  const double x2 = x * x;
  double term = 1.0;
  double sum = 1.0;
  for (int i = 1; i <= 11; ++i) {
    term = -term * x2 / ((2.0 * i - 1.0) * (2.0 * i));
    sum += term;
  }
  return sum;
}

double SinSeries(double x) {
  const double x2 = x * x;
  double term = x;
  double sum = x;
  for (int i = 1; i <= 11; ++i) {
    term = -term * x2 / ((2.0 * i) * (2.0 * i + 1.0));
    sum += term;
  }
  return sum;
}

}  // namespace

double CosPiRatio(std::int64_t m, std::int64_t n) {
  // Reduce the angle m/n of a half turn, in exact integer steps, to the
  // first octant: cos is even with period 2n, cos(pi - t) = -cos t and
  // cos(pi/2 - t) = sin t.
  const std::int64_t period = 2 * n;
  m %= period;
  if (m < 0) m += period;
  if (m > n) m = period - m;  // now 0 <= m <= n
  double sign = 1.0;
  if (2 * m > n) {  // beyond a quarter turn
    m = n - m;
    sign = -1.0;
  }
  // 0 <= m/n <= 1/2; use the sine of the complement above an eighth turn.
  if (4 * m > n) return sign * SinSeries(static_cast<double>(n - 2 * m) * kPi / static_cast<double>(2 * n));
  return sign * CosSeries(static_cast<double>(m) * kPi / static_cast<double>(n));
}

DctTable::DctTable(int length) : length_(length), factors_(static_cast<std::size_t>(length) * length) {
  const double a0 = std::sqrt(1.0 / length);
  const double ak = std::sqrt(2.0 / length);
  for (int k = 0; k < length; ++k)
    for (int i = 0; i < length; ++i)
      factors_[static_cast<std::size_t>(k) * length + i] = (k == 0 ? a0 : ak) * CosPiRatio((2 * i + 1) * k, 2 * length);
}

const DctTable& DctTableOfLength(int length) {
  static std::array<std::unique_ptr<DctTable>, 256> tables;
  static std::array<std::once_flag, 256> built;
  std::call_once(built[length & 0xFF], [&] { tables[length & 0xFF] = std::make_unique<DctTable>(length); });
  return *tables[length & 0xFF];
}

void WorkImage::ComputeDct() {
  const int w = width_;
  const int h = height_;
  dct_.reset();
  dct_ = std::make_unique_for_overwrite<float[]>(pixel_count());
  if (w == 0 || h == 0) return;
  const DctTable& row_table = DctTableOfLength(w);
  const DctTable& column_table = DctTableOfLength(h);
  const std::uint8_t* src = current_.get();

  std::vector<double> rows(pixel_count());  // rows[y * w + v]
  for (int y = 0; y < h; ++y) {
    for (int v = 0; v < w; ++v) {
      const double* f = row_table.row(v);
      double s = 0.0;
      for (int x = 0; x < w; ++x) s += src[y * w + x] * f[x];
      rows[static_cast<std::size_t>(y) * w + v] = s;
    }
  }
  for (int u = 0; u < h; ++u) {
    const double* f = column_table.row(u);
    for (int v = 0; v < w; ++v) {
      double s = 0.0;
      for (int y = 0; y < h; ++y) s += f[y] * rows[static_cast<std::size_t>(y) * w + v];
      dct_[static_cast<std::size_t>(u) * w + v] = static_cast<float>(s);
    }
  }
}

void WorkImage::ZigzagFeatures(int count, float* out) const {
  // The first `count` diagonals of the zigzag are the start of the whole.
  for (int i = 0; i < count * (count + 1) / 2; ++i)
    out[i] = dct_[static_cast<std::size_t>(kZigzag.row_of[i]) * width_ + kZigzag.column_of[i]];
}

}  // namespace zuraru
