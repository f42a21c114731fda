// Writes a model and the reference records of a fixed set of bitmaps, made by
// this (Linux) build, for the tests of the other builds:
//
//   zuraru_write_reference <folder>
//
// writes <folder>/nondigit.lib and <folder>/reference.bin (layout in
// reference_file.h). The records come from the exported C functions of the
// shared module, the features and distances from the pipeline itself.
// Everything is drawn from fixed seeds, so every run writes the same bytes.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "classifier/classify.hpp"
#include "reference/reference_file.h"
#include "zuraru/bitmap.hpp"
#include "zuraru/zuraru.h"
#include "zuraru/zuraru.hpp"

namespace zuraru::reference {
namespace {

// A drawing surface that ignores pixels outside the bitmap.
class Sketch {
 public:
  void Set(int row, int column) {
    if (row < 0 || row >= BitmapSide || column < 0 || column >= BitmapSide) return;
    bits_.set(column, row, true);
  }
  void Fill(int top, int left, int bottom, int right) {
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) Set(r, c);
  }
  // A straight stroke of the given width from (r0, c0) to (r1, c1).
  void Stroke(int r0, int c0, int r1, int c1, int width) {
    const int steps = std::max(std::abs(r1 - r0), std::abs(c1 - c0));
    const int low = -(width - 1) / 2;
    const int high = width / 2;
    for (int i = 0; i <= steps; ++i) {
      const int r = steps == 0 ? r0 : r0 + (r1 - r0) * i / steps;
      const int c = steps == 0 ? c0 : c0 + (c1 - c0) * i / steps;
      Fill(r + low, c + low, r + high, c + high);
    }
  }
  // The outline of an ellipse, `width` pixels thick.
  void Ring(int center_row, int center_column, int radius_rows, int radius_columns, int width) {
    for (int r = 0; r < BitmapSide; ++r)
      for (int c = 0; c < BitmapSide; ++c) {
        const double y = (r - center_row) / static_cast<double>(radius_rows);
        const double x = (c - center_column) / static_cast<double>(radius_columns);
        const double radius = std::sqrt(x * x + y * y);
        const double thickness = width / static_cast<double>(std::max(radius_rows, radius_columns));
        if (std::fabs(radius - 1.0) <= thickness / 2) Set(r, c);
      }
  }

  const PackedBitmap& bits() const { return bits_; }

 private:
  PackedBitmap bits_;
};

int Uniform(std::mt19937& random, int low, int high) {
  return low + static_cast<int>(random() % static_cast<std::uint32_t>(high - low + 1));
}
float UnitInterval(std::mt19937& random) { return static_cast<float>(random() >> 8) / 16777216.0f; }

// Strokes of a made-up character inside a random box, with speckles.
PackedBitmap Character(std::mt19937& random) {
  Sketch sketch;
  const int height = Uniform(random, 6, 128);
  const int width = Uniform(random, 6, 128);
  const int top = Uniform(random, 0, 128 - height);
  const int left = Uniform(random, 0, 128 - width);
  const int strokes = Uniform(random, 1, 8);
  const int pen = Uniform(random, 1, std::max(1, std::min(height, width) / 6));
  for (int s = 0; s < strokes; ++s) {
    const int r0 = top + Uniform(random, 0, height - 1);
    const int c0 = left + Uniform(random, 0, width - 1);
    // Mostly horizontal or vertical, as in the characters of the classes.
    switch (Uniform(random, 0, 2)) {
      case 0:
        sketch.Stroke(r0, left + Uniform(random, 0, width / 3), r0, left + width - 1 - Uniform(random, 0, width / 3),
                      pen);
        break;
      case 1:
        sketch.Stroke(top + Uniform(random, 0, height / 3), c0, top + height - 1 - Uniform(random, 0, height / 3), c0,
                      pen);
        break;
      default:
        sketch.Stroke(r0, c0, top + Uniform(random, 0, height - 1), left + Uniform(random, 0, width - 1), pen);
    }
  }
  const int speckles = Uniform(random, 0, 3) == 0 ? Uniform(random, 1, 40) : 0;
  for (int i = 0; i < speckles; ++i) sketch.Set(Uniform(random, 0, 127), Uniform(random, 0, 127));
  return sketch.bits();
}

// A copy of `bitmap` with some pixels flipped.
PackedBitmap Disturbed(PackedBitmap bitmap, std::mt19937& random, int flips) {
  for (int i = 0; i < flips; ++i) {
    const int pixel = Uniform(random, 0, BitmapSide * BitmapSide - 1);
    const int x = pixel % BitmapSide, y = pixel / BitmapSide;
    bitmap.set(x, y, !bitmap.ink(x, y));
  }
  return bitmap;
}

// Images at the edges of the pipeline: no ink, all ink, single pixels in the
// corners, ink only in the last rows and columns that the crop scans reach,
// patterns that the stroke cleaning changes.
std::vector<PackedBitmap> EdgeBitmaps() {
  std::vector<PackedBitmap> out;
  auto add = [&](auto draw) {
    Sketch sketch;
    draw(sketch);
    out.push_back(sketch.bits());
  };
  add([](Sketch&) {});
  add([](Sketch& s) { s.Fill(0, 0, 127, 127); });
  for (const auto& [r, c] : {std::pair{0, 0}, {0, 127}, {127, 0}, {127, 127}, {64, 64}, {1, 126}, {126, 1}})
    add([r, c](Sketch& s) { s.Set(r, c); });
  add([](Sketch& s) { s.Fill(0, 0, 0, 127); });
  add([](Sketch& s) { s.Fill(127, 0, 127, 127); });
  add([](Sketch& s) { s.Fill(0, 127, 127, 127); });
  add([](Sketch& s) { s.Fill(126, 0, 127, 127); });
  add([](Sketch& s) { s.Fill(0, 125, 127, 127); });
  add([](Sketch& s) { s.Fill(126, 126, 127, 127); });
  add([](Sketch& s) { s.Fill(0, 0, 1, 1); });
  add([](Sketch& s) {
    for (int r = 0; r < 128; ++r)
      for (int c = r % 2; c < 128; c += 2) s.Set(r, c);
  });
  add([](Sketch& s) {
    for (int c = 0; c < 128; c += 2) s.Fill(0, c, 127, c);
  });
  add([](Sketch& s) {
    s.Fill(0, 0, 0, 127);
    s.Fill(127, 0, 127, 127);
    s.Fill(0, 0, 127, 0);
    s.Fill(0, 127, 127, 127);
  });
  add([](Sketch& s) { s.Stroke(0, 0, 127, 127, 1); });
  add([](Sketch& s) { s.Stroke(10, 120, 120, 10, 9); });
  add([](Sketch& s) { s.Fill(40, 40, 42, 100); });
  add([](Sketch& s) { s.Fill(20, 60, 110, 61); });
  add([](Sketch& s) {
    s.Fill(30, 30, 90, 90);
    s.Fill(50, 50, 70, 70);
    for (int r = 50; r <= 70; ++r)
      for (int c = 50; c <= 70; ++c)
        if ((r + c) % 3 == 0) s.Set(r, c);
  });
  for (int k = 0; k < 8; ++k) add([k](Sketch& s) { s.Ring(64, 64, 20 + 5 * k, 60 - 4 * k, 1 + k); });
  return out;
}

// Class means at the features of 33 made-up characters, random axes, axis
// variances and residual variance that keep most distances in the range of
// the distance byte, and a rising confidence table.
Model MakeModel(std::vector<PackedBitmap>& prototypes) {
  std::mt19937 random(20240611u);
  ModelValues values;
  NonDigitModel& m = *values;
  for (int c = 0; c < ClassCount; ++c) {
    prototypes.push_back(Character(random));
    const Features mean = ExtractFeatures(prototypes.back());
    std::copy(mean.begin(), mean.end(), m.ClassMeans[c]);
    for (int j = 0; j < AxisCount; ++j) {
      for (int k = 0; k < FeatureDim; ++k) m.ClassAxes[c][j][k] = (2.0f * UnitInterval(random) - 1.0f) * 0.158f;
      m.AxisVariances[c][j] = 0.5f + 1.5f * UnitInterval(random);
    }
  }
  m.ResidualVariance = 3.0f;
  for (int i = 0; i < ConfidenceEntries; ++i) m.ConfidenceTable[i] = static_cast<float>(i * i) / (49.0f * 49.0f);
  return Model(values);
}

std::vector<PackedBitmap> MakeBitmaps(const std::vector<PackedBitmap>& prototypes) {
  std::vector<PackedBitmap> bitmaps = EdgeBitmaps();
  std::mt19937 random(19970301u);
  for (const PackedBitmap& prototype : prototypes) {
    bitmaps.push_back(prototype);
    bitmaps.push_back(Disturbed(prototype, random, 60));
    bitmaps.push_back(Disturbed(prototype, random, 600));
  }
  for (int i = 0; i < 240; ++i) bitmaps.push_back(Character(random));
  return bitmaps;
}

void AppendLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

int Run(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::vector<PackedBitmap> prototypes;
  const Model model = MakeModel(prototypes);
  const std::vector<PackedBitmap> bitmaps = MakeBitmaps(prototypes);
  model.Save(folder / "nondigit.lib");

  const std::string prefix = folder.string() + "/";
  if (const std::int32_t status = ZurIziZeduvAllocMem(prefix.c_str()); status != ZURARU_LOAD_OK) {
    std::fprintf(stderr, "zuraru_write_reference: loading %snondigit.lib failed with %d\n", prefix.c_str(), status);
    return 1;
  }

  std::vector<std::uint8_t> out(ZURARU_REFERENCE_MAGIC, ZURARU_REFERENCE_MAGIC + ZURARU_REFERENCE_MAGIC_BYTES);
  AppendLittleEndian(out, static_cast<std::uint32_t>(bitmaps.size()));
  for (const PackedBitmap& bitmap : bitmaps) {
    out.insert(out.end(), bitmap.bytes().begin(), bitmap.bytes().end());
    std::array<std::uint8_t, ZURARU_RECORD_BYTES> record{};
    const std::int32_t status = ZurIziZeduvRecog(reinterpret_cast<const InputBitmap*>(bitmap.data()),
                                                 reinterpret_cast<RecogResult*>(record.data()));
    out.insert(out.end(), record.begin(), record.end());
    out.push_back(static_cast<std::uint8_t>(status));
    const Features features = ExtractFeatures(bitmap);
    for (const float f : features) AppendLittleEndian(out, std::bit_cast<std::uint32_t>(f));
    for (int c = 0; c < ClassCount; ++c)
      AppendLittleEndian(out, std::bit_cast<std::uint32_t>(ClassDistance(model.values(), features.data(), c)));
  }

  const std::filesystem::path file = folder / ZURARU_REFERENCE_FILE_NAME;
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  stream.close();
  if (!stream) {
    std::fprintf(stderr, "zuraru_write_reference: cannot write %s\n", file.c_str());
    return 1;
  }
  std::printf("zuraru_write_reference: %zu cases in %s\n", bitmaps.size(), file.c_str());
  return 0;
}

}  // namespace
}  // namespace zuraru::reference

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zuraru_write_reference <folder>\n");
    return 2;
  }
  try {
    return zuraru::reference::Run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zuraru_write_reference: %s\n", e.what());
    return 1;
  }
}
