// A model trained in a few lines from drawn strokes, for tests and fuzz
// targets that need recognitions to behave like those of a real model
// (finite positive variances, orthonormal axes, distances that differ from
// class to class) without a shipped model file. Unlike GridShapeModel in
// test_support.hpp, its axes and variances come from the spread of many
// drawings. Everything is derived from
// std::mt19937, whose sequence the language fixes, and from the library's
// own feature extraction, so the model is the same on every run.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "test_support.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::test {

struct Stroke {
  int x0, y0, x1, y1;
};

// How one drawing of a glyph deviates from the glyph itself.
struct Jitter {
  int dx = 0, dy = 0;       // shift in pixels
  int scale_percent = 100;  // around the bitmap's centre
  int thickness = 4;        // pen width in pixels
};

// The strokes of the glyph that stands for class c: two to five lines.
inline std::vector<Stroke> GlyphStrokes(int c) {
  std::mt19937 rng(static_cast<std::uint32_t>(1000 + c));
  auto coordinate = [&] { return 24 + static_cast<int>(rng() % 80); };
  std::vector<Stroke> strokes(2 + c % 4);
  for (auto& s : strokes) s = {coordinate(), coordinate(), coordinate(), coordinate()};
  return strokes;
}

// Draws the strokes with a square pen; ink outside the bitmap is dropped.
inline TestBitmap DrawStrokes(const std::vector<Stroke>& strokes, const Jitter& jitter) {
  TestBitmap bitmap;
  auto place = [&](int v, int shift) { return 64 + (v - 64) * jitter.scale_percent / 100 + shift; };
  const int half = jitter.thickness / 2;
  for (const Stroke& s : strokes) {
    const int x0 = place(s.x0, jitter.dx), y0 = place(s.y0, jitter.dy);
    const int x1 = place(s.x1, jitter.dx), y1 = place(s.y1, jitter.dy);
    const int steps = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
    for (int i = 0; i <= steps; ++i) {
      const int x = x0 + (x1 - x0) * i / steps;
      const int y = y0 + (y1 - y0) * i / steps;
      for (int r = y - half; r <= y - half + jitter.thickness - 1; ++r)
        for (int col = x - half; col <= x - half + jitter.thickness - 1; ++col)
          if (r >= 0 && r < BitmapSide && col >= 0 && col < BitmapSide) bitmap.Set(r, col);
    }
  }
  return bitmap;
}

// The i-th drawing of class c: the glyph shifted, scaled and with its own
// pen; drawing 0 is the glyph itself.
inline TestBitmap DrawClassSample(int c, int i) {
  if (i == 0) return DrawStrokes(GlyphStrokes(c), Jitter{});
  std::mt19937 rng(static_cast<std::uint32_t>(50000 + 100 * c + i));
  auto between = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
  std::vector<Stroke> strokes = GlyphStrokes(c);
  for (Stroke& s : strokes) {
    s.x0 += between(-4, 4);
    s.y0 += between(-4, 4);
    s.x1 += between(-4, 4);
    s.y1 += between(-4, 4);
  }
  const Jitter jitter{between(-8, 8), between(-8, 8), between(80, 115), between(2, 7)};
  return DrawStrokes(strokes, jitter);
}

// Per class: the mean of the features of `samples` drawings; axes from Gram-Schmidt on
// the deviations from the mean (completed by unit vectors when they span
// fewer than AxisCount directions); the variance along each axis plus a
// small floor. The residual variance is the pooled energy outside the axes
// per remaining dimension. The confidence table rises linearly from 0 to 1.
inline Model StrokeModel(int samples = 36) {
  ModelValues values;
  NonDigitModel& m = *values;
  double residual_energy = 0.0;
  for (int c = 0; c < ClassCount; ++c) {
    std::vector<std::array<double, FeatureDim>> drawings(samples);
    std::array<double, FeatureDim> mean{};
    for (int i = 0; i < samples; ++i) {
      const TestBitmap bitmap = DrawClassSample(c, i);
      const Features f = ExtractFeatures(Bitmap(bitmap.bytes()));
      for (int k = 0; k < FeatureDim; ++k) {
        drawings[i][k] = f[k];
        mean[k] += f[k] / samples;
      }
    }
    for (int k = 0; k < FeatureDim; ++k) m.ClassMeans[c][k] = static_cast<float>(mean[k]);
    for (auto& d : drawings)
      for (int k = 0; k < FeatureDim; ++k) d[k] -= m.ClassMeans[c][k];

    std::vector<std::array<double, FeatureDim>> candidates = drawings;
    for (int k = 0; k < FeatureDim; ++k) {
      std::array<double, FeatureDim> unit{};
      unit[k] = 1.0;
      candidates.push_back(unit);
    }
    std::vector<std::array<double, FeatureDim>> axes;
    for (auto v : candidates) {
      if (static_cast<int>(axes.size()) == AxisCount) break;
      for (int pass = 0; pass < 2; ++pass) {
        for (const auto& a : axes) {
          double p = 0.0;
          for (int k = 0; k < FeatureDim; ++k) p += a[k] * v[k];
          for (int k = 0; k < FeatureDim; ++k) v[k] -= p * a[k];
        }
      }
      double norm = 0.0;
      for (double x : v) norm += x * x;
      norm = std::sqrt(norm);
      if (norm < 1e-6) continue;
      for (double& x : v) x /= norm;
      axes.push_back(v);
    }

    for (int j = 0; j < AxisCount; ++j) {
      for (int k = 0; k < FeatureDim; ++k) m.ClassAxes[c][j][k] = static_cast<float>(axes[j][k]);
      double variance = 0.0;
      for (const auto& d : drawings) {
        double p = 0.0;
        for (int k = 0; k < FeatureDim; ++k) p += axes[j][k] * d[k];
        variance += p * p / samples;
        residual_energy -= p * p;
      }
      m.AxisVariances[c][j] = static_cast<float>(variance + 1e-4);
    }
    for (const auto& d : drawings)
      for (double x : d) residual_energy += x * x;
  }
  const double dimensions = static_cast<double>(ClassCount) * samples * (FeatureDim - AxisCount);
  m.ResidualVariance = static_cast<float>(std::max(residual_energy / dimensions, 0.0) + 1e-5);
  for (int i = 0; i < ConfidenceEntries; ++i) m.ConfidenceTable[i] = static_cast<float>(i / 49.0);
  return Model(values);
}

}  // namespace zuraru::test
