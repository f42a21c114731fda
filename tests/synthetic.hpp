// Generated inputs for the equality tests and the benchmark: bitmaps of
// random pixels, characters drawn from pen strokes, the edge cases of the
// crop rules, and models of the real file's size.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "test_support.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::test {

using Random = std::mt19937_64;

inline double Uniform(Random& random, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(random);
}
inline int UniformInt(Random& random, int low, int high) {  // low..high inclusive
  return std::uniform_int_distribution<int>(low, high)(random);
}

// Each pixel ink with probability `density`.
inline TestBitmap RandomBitmap(Random& random, double density) {
  TestBitmap bitmap;
  std::bernoulli_distribution ink(density);
  for (int r = 0; r < 128; ++r)
    for (int c = 0; c < 128; ++c)
      if (ink(random)) bitmap.Set(r, c);
  return bitmap;
}

// A straight stroke from (r0, c0) to (r1, c1) drawn with a square pen of
// `pen` pixels, clipped to the bitmap.
inline void DrawStroke(TestBitmap& bitmap, double r0, double c0, double r1, double c1, int pen) {
  const int steps = 1 + static_cast<int>(std::max(std::fabs(r1 - r0), std::fabs(c1 - c0)) * 2);
  for (int s = 0; s <= steps; ++s) {
    const double t = static_cast<double>(s) / steps;
    const int r = static_cast<int>(std::lround(r0 + t * (r1 - r0))) - pen / 2;
    const int c = static_cast<int>(std::lround(c0 + t * (c1 - c0))) - pen / 2;
    for (int dr = 0; dr < pen; ++dr)
      for (int dc = 0; dc < pen; ++dc)
        if (r + dr >= 0 && r + dr < 128 && c + dc >= 0 && c + dc < 128) bitmap.Set(r + dr, c + dc);
  }
}

// The shape of a character: strokes in the unit square, mostly horizontal
// and vertical like the strokes of the banking characters, some slanted.
struct Glyph {
  struct Stroke {
    double r0, c0, r1, c1;
  };
  std::vector<Stroke> strokes;
};

inline Glyph RandomGlyph(Random& random, int strokes) {
  Glyph glyph;
  for (int i = 0; i < strokes; ++i) {
    const double a = Uniform(random, 0.0, 1.0), b = Uniform(random, 0.0, 1.0);
    const double from = Uniform(random, 0.0, 0.6), to = from + Uniform(random, 0.25, 0.4);
    switch (UniformInt(random, 0, 3)) {
      case 0:  // horizontal
        glyph.strokes.push_back({a, from, a, to});
        break;
      case 1:  // vertical
        glyph.strokes.push_back({from, a, to, a});
        break;
      default:  // slanted
        glyph.strokes.push_back({a, b, std::clamp(a + Uniform(random, -0.5, 0.5), 0.0, 1.0),
                                 std::clamp(b + Uniform(random, -0.5, 0.5), 0.0, 1.0)});
        break;
    }
  }
  return glyph;
}

// The glyph drawn `size` pixels high and wide with its top-left corner at
// (top, left) and a pen of `pen` pixels; pixels outside the bitmap are lost.
inline TestBitmap DrawGlyph(const Glyph& glyph, int top, int left, int size, int pen) {
  TestBitmap bitmap;
  const double scale = size - 1;
  for (const Glyph::Stroke& s : glyph.strokes)
    DrawStroke(bitmap, top + s.r0 * scale, left + s.c0 * scale, top + s.r1 * scale, left + s.c1 * scale, pen);
  return bitmap;
}

// A glyph at a random size (16 to 124 pixels), place and pen (1 to 6), with
// a few specks around it now and then, as a segmenter might leave them.
inline TestBitmap RandomCharacter(Random& random, const Glyph& glyph) {
  const int size = UniformInt(random, 16, 124);
  const int top = UniformInt(random, 0, 128 - size), left = UniformInt(random, 0, 128 - size);
  TestBitmap bitmap = DrawGlyph(glyph, top, left, size, UniformInt(random, 1, std::max(1, size / 16)));
  if (UniformInt(random, 0, 3) == 0)
    for (int i = UniformInt(random, 1, 4); i > 0; --i)
      bitmap.Set(UniformInt(random, 0, 127), UniformInt(random, 0, 127));
  return bitmap;
}

// The cases at the edges of the crop and cleaning rules.
inline std::vector<TestBitmap> EdgeCaseBitmaps() {
  std::vector<TestBitmap> cases;
  cases.push_back(TestBitmap());                       // empty
  cases.push_back(TestBitmap().Fill(0, 0, 127, 127));  // full
  for (int r : {0, 1, 2, 50, 126, 127})
    for (int c : {0, 1, 2, 60, 126, 127}) cases.push_back(TestBitmap().Set(r, c));  // single pixels
  cases.push_back(TestBitmap().Fill(10, 0, 99, 0));                                 // column 0 only
  cases.push_back(TestBitmap().Fill(10, 0, 99, 1));                                 // columns 0 and 1
  cases.push_back(TestBitmap().Fill(0, 10, 1, 99));                                 // rows 0 and 1
  cases.push_back(TestBitmap().Fill(0, 0, 1, 1));                                   // top-left 2 x 2
  cases.push_back(TestBitmap().Fill(1, 1, 1, 1).Fill(126, 126, 127, 127));
  cases.push_back(TestBitmap().Set(0, 0).Set(0, 127).Set(127, 0).Set(127, 127));
  cases.push_back(TestBitmap().Fill(0, 63, 127, 64));  // across the middle word boundary
  cases.push_back(TestBitmap().Fill(40, 62, 80, 66).Set(5, 5));
  TestBitmap checkerboard;
  for (int r = 0; r < 128; ++r)
    for (int c = r % 2; c < 128; c += 2) checkerboard.Set(r, c);
  cases.push_back(checkerboard);
  TestBitmap stripes;
  for (int r = 0; r < 128; r += 2) stripes.Fill(r, 0, r, 127);
  cases.push_back(stripes);
  return cases;
}

// The mix of bitmaps that the equality tests run: edge cases, random
// densities from sparse specks to nearly full, and drawn characters.
inline std::vector<TestBitmap> MixedBitmaps(Random& random, int count) {
  std::vector<TestBitmap> bitmaps = EdgeCaseBitmaps();
  const double densities[] = {0.0005, 0.002, 0.01, 0.05, 0.2, 0.5, 0.8, 0.97};
  std::vector<Glyph> glyphs;
  for (int i = 0; i < 12; ++i) glyphs.push_back(RandomGlyph(random, UniformInt(random, 1, 9)));
  while (static_cast<int>(bitmaps.size()) < count) {
    const std::size_t n = bitmaps.size();
    if (n % 3 == 0)
      bitmaps.push_back(RandomBitmap(random, densities[(n / 3) % std::size(densities)]));
    else
      bitmaps.push_back(RandomCharacter(random, glyphs[n % glyphs.size()]));
  }
  return bitmaps;
}

// A model of the real file's size: for each class a unit-length mean,
// 30 orthonormal axes (random, in float), positive decreasing variances,
// one residual variance and a rising confidence table. The values avoid
// subnormal numbers, which only change the speed.
inline Model OrthonormalModel(Random& random, const std::vector<std::array<float, FeatureDim>>& means = {}) {
  ModelValues values;
  NonDigitModel& m = *values;
  std::normal_distribution<double> normal;
  for (int c = 0; c < ClassCount; ++c) {
    std::vector<std::array<double, FeatureDim>> axes;
    for (int j = 0; j < AxisCount; ++j) {
      std::array<double, FeatureDim> v;
      for (double& x : v) x = normal(random);
      for (const auto& u : axes) {  // Gram-Schmidt
        double dot = 0;
        for (int k = 0; k < FeatureDim; ++k) dot += v[k] * u[k];
        for (int k = 0; k < FeatureDim; ++k) v[k] -= dot * u[k];
      }
      double norm = 0;
      for (double x : v) norm += x * x;
      norm = std::sqrt(norm);
      for (int k = 0; k < FeatureDim; ++k) {
        v[k] /= norm;
        m.ClassAxes[c][j][k] = static_cast<float>(v[k]);
      }
      axes.push_back(v);
      m.AxisVariances[c][j] = static_cast<float>(0.05 * std::pow(0.85, j));
    }
    if (static_cast<std::size_t>(c) < means.size()) {
      for (int k = 0; k < FeatureDim; ++k) m.ClassMeans[c][k] = means[c][k];
    } else {
      double norm = 0;
      std::array<double, FeatureDim> v;
      for (double& x : v) {
        x = normal(random);
        norm += x * x;
      }
      for (int k = 0; k < FeatureDim; ++k) m.ClassMeans[c][k] = static_cast<float>(v[k] / std::sqrt(norm));
    }
  }
  m.ResidualVariance = 0.002f;
  for (int i = 0; i < ConfidenceEntries; ++i) m.ConfidenceTable[i] = static_cast<float>(i) / (ConfidenceEntries - 1);
  return Model(values);
}

}  // namespace zuraru::test
