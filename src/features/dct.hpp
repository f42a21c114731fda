// Orthonormal DCT-II factor tables.
#pragma once

#include <cstdint>
#include <vector>

namespace zuraru {

// cos(m * pi / n) for integers m and n > 0, computed from basic IEEE double
// operations only, so it yields the same bits on every platform and build.
double CosPiRatio(std::int64_t m, std::int64_t n);

// Factor table of the length-N DCT-II: at(k, i) = a(k) * cos((2i + 1) k pi / 2N)
// with a(0) = sqrt(1/N) and a(k) = sqrt(2/N) otherwise.
class DctTable {
 public:
  explicit DctTable(int length);
  int length() const { return length_; }
  double at(int k, int i) const { return factors_[static_cast<std::size_t>(k) * length_ + i]; }
  const double* row(int k) const { return &factors_[static_cast<std::size_t>(k) * length_]; }

 private:
  int length_;
  std::vector<double> factors_;
};

// The shared table of a length, built completely on first use (thread-safe)
// and only read afterwards. Lengths 1..255.
const DctTable& DctTableOfLength(int length);

}  // namespace zuraru
