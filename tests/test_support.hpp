// Small builders shared by the tests: packed bitmaps, byte images drawn as
// text, and model files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/work_image.hpp"
#include "zuraru/bitmap.hpp"

namespace zuraru::test {

// A packed bitmap that tests draw on in rows and columns, one call after
// the other.
class TestBitmap : public PackedBitmap {
 public:
  TestBitmap() = default;
  TestBitmap(const PackedBitmap& bitmap) : PackedBitmap(bitmap) {}
  TestBitmap& Set(int row, int column) {
    set(column, row, true);
    return *this;
  }
  TestBitmap& Fill(int top, int left, int bottom, int right) {
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) Set(r, c);
    return *this;
  }
};

// Rows of text; '#' (or any digit, as its value) is ink, '.' background.
inline std::vector<std::string> Picture(std::initializer_list<const char*> rows) { return {rows.begin(), rows.end()}; }

// A WorkImage whose current plane holds the picture: '#' is 1, '.' is 0,
// a digit is its value.
inline std::unique_ptr<WorkImage> ImageFromPicture(const std::vector<std::string>& rows) {
  const auto h = static_cast<std::uint8_t>(rows.size());
  const auto w = static_cast<std::uint8_t>(rows.empty() ? 0 : rows[0].size());
  auto image = std::make_unique<WorkImage>(w, h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const char ch = rows[r][c];
      image->current()[r * w + c] = ch == '#' ? 1 : (ch >= '0' && ch <= '9' ? ch - '0' : 0);
    }
  return image;
}

// The plane as the same kind of text: 0 is '.', 1 is '#', others as digits.
inline std::vector<std::string> PictureOf(const std::uint8_t* plane, int width, int height) {
  std::vector<std::string> rows(height, std::string(width, '.'));
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const int v = plane[r * width + c];
      rows[r][c] = v == 0 ? '.' : v == 1 ? '#' : static_cast<char>('0' + (v % 10));
    }
  return rows;
}

// A fresh, empty folder under the system's temporary folder.
inline std::filesystem::path FreshTempDir(const std::string& name) {
  auto dir =
      std::filesystem::temp_directory_path() / ("zuraru-test-" + name + "-" + std::to_string(std::random_device{}()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void WriteFile(const std::filesystem::path& file, const std::vector<std::byte>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zuraru::test

#include "zuraru/zuraru.hpp"

namespace zuraru::test {

// A model under which every class lies at the same distance from any unit
// feature vector: zero means and axes, unit axis variances and the given
// residual variance, so the distance of every class is 1 / residual. The
// confidence table holds `confidence` everywhere.
inline ModelValues UniformValues(float residual, float confidence) {
  ModelValues values;
  NonDigitModel& m = *values;
  for (auto& row : m.AxisVariances)
    for (int j = 0; j < AxisCount; ++j) row[j] = 1.0f;
  m.ResidualVariance = residual;
  for (auto& entry : m.ConfidenceTable) entry = confidence;
  return values;
}
inline Model UniformModel(float residual, float confidence) { return Model(UniformValues(residual, confidence)); }

}  // namespace zuraru::test

namespace zuraru::test {

// Shape c: a 5 x 5 grid of 14-pixel cells whose four corner cells are
// always ink (so the crop box is the whole grid) and whose other cells
// follow the bits of a per-class pattern; shifted by (dx, dy) pixels.
inline TestBitmap GridShape(int c, int dx = 0, int dy = 0) {
  const std::uint32_t pattern = (static_cast<std::uint32_t>(c) + 1) * 2654435761u;
  TestBitmap bitmap;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      const bool corner = (i == 0 || i == 4) && (j == 0 || j == 4);
      if (corner || ((pattern >> (i * 5 + j)) & 1u))
        bitmap.Fill(25 + dy + 14 * i, 25 + dx + 14 * j, 25 + dy + 14 * i + 13, 25 + dx + 14 * j + 13);
    }
  return bitmap;
}

// A model whose class c has the features of GridShape(c) as its mean,
// orthonormal axes on the first 30 coordinates and unit variances, so the
// distance is the squared Euclidean distance; the confidence table rises
// from 0 to 1.
inline Model GridShapeModel() {
  ModelValues values = UniformValues(1.0f, 0.0f);
  NonDigitModel& m = *values;
  for (int c = 0; c < ClassCount; ++c) {
    const Features f = ExtractFeatures(Bitmap(GridShape(c).bytes()));
    std::copy(f.begin(), f.end(), m.ClassMeans[c]);
    for (int j = 0; j < AxisCount; ++j) m.ClassAxes[c][j][j] = 1.0f;
  }
  for (int i = 0; i < ConfidenceEntries; ++i) m.ConfidenceTable[i] = static_cast<float>(i) / 49.0f;
  return Model(values);
}

}  // namespace zuraru::test
