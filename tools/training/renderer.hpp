// Renders a class's character with a font into the recognizer's 128 x 128
// one-bit bitmap, clean or with the defects of a scanned document.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "training/font.hpp"
#include "training/sample_random.hpp"
#include "zuraru/bitmap.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::training {

// How one sample is drawn. Lengths are in bitmap pixels; the ink box is
// the character's outline after the shape transform.
struct Degradation {
  double ink_size = 96;          // longer side of the ink box, 20 .. 124
  double aspect = 1;             // width scale against height
  double rotation = 0;           // radians, counter-clockwise
  double shear = 0;              // x moves by shear * y
  double position_x = 0.5;       // where the ink box lands, as a share of the free
  double position_y = 0.5;       // room left of and above it: 0.5 centres it
  double embolden = 0;           // outline offset as a share of the stroke width, negative thins
  double warp = 0;               // largest shift of a smooth random distortion, as a share of the ink size
  double blur = 0;               // Gaussian sigma before thresholding, 0 for none
  double noise = 0;              // amplitude of per-pixel noise added before thresholding
  double threshold = 0.5;        // coverage (0..1) from which a pixel is ink
  int specks = 0;                // small ink dots inside the ink box
  int breaks = 0;                // small gaps cut into strokes
  std::uint64_t detail_key = 0;  // stream for noise, speck and break positions
  // When set, ink_size is the size of the font's ordinary characters and
  // each glyph keeps its own size against them: a hyphen stays a short bar.
  bool text_size = false;
  // Thin strokes are thickened to at least this many pixels before
  // thresholding; below about 1, hairlines break up or vanish.
  double min_stroke = 1.5;
  // After a blur the threshold stays below this share of a thin stroke's
  // blurred peak; near or above 1, thin strokes break.
  double blur_threshold_cap = 0.75;
};

inline constexpr double MinInkSize = 20;
inline constexpr double MaxInkSize = 124;

// The glyph upright at `ink_size`, centred, thresholded at half coverage.
Degradation CleanRendering(double ink_size);

// How often the harder defects occur in a set of samples.
struct DegradationMix {
  double text_size = 0;  // share drawn at their size against the font's other characters
  double light = 0;      // share with hairlines that may break or vanish (light toner, low resolution)
  double broken = 0;     // share blurred, then thresholded so high that thin strokes break
  double small = 0;      // share drawn small (ink 20 to 40 pixels)
  double warp = 0.04;    // largest smooth distortion, as a share of the ink size
};

// What held-out samples are drawn with: fixed, so that every training mix
// is judged on the same kind of samples.
DegradationMix EvaluationMix();
// What the trainer trains on.
DegradationMix TrainingMix();

// A random draw of every degradation from `random`.
Degradation DrawDegradation(SampleRandom& random, const DegradationMix& mix = TrainingMix());

// The code point of a class's character ("帐" -> U+5E10).
char32_t ClassCodePoint(int class_index);

// Blurs a width x height coverage image (row-major, 0..1) with a Gaussian
// of `sigma` pixels; pixels beyond the edge count as background.
void BlurCoverage(std::vector<float>& gray, int width, int height, double sigma);

// The usual longer side of the font's ordinary characters of one script
// (Chinese, or Latin), bars left out, in font units; 0 when it has none.
double UsualCharacterExtent(const FontFace& face, bool latin);

// A glyph's thin stroke, typical stroke and narrow gap as shares of the
// longer side of its ink box, measured once per face and glyph. Throws
// FontError when the font has no glyph for it.
FontFace::GlyphWidths GlyphWidthsOf(const FontFace& face, char32_t code_point);

// The outline offset (total stroke growth in pixels) for `embolden` (a
// share of the typical stroke, or of the thin stroke when negative) at
// `ink_size`, stopping before the narrow gaps close, and at least what
// brings the thin strokes to `min_stroke` pixels.
double StrokeOffset(const FontFace::GlyphWidths& widths, double ink_size, double embolden, double min_stroke);

// Renders `code_point` with `face`. Throws FontError when the font has no
// glyph for it or FreeType cannot render it.
PackedBitmap RenderCharacter(const FontFace& face, char32_t code_point, const Degradation& degradation);

}  // namespace zuraru::training
