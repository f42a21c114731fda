#include "training/renderer.hpp"

#include <fmt/format.h>

#include FT_OUTLINE_H
#include FT_BBOX_H

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace zuraru::training {
namespace {

constexpr int Side = BitmapSide;
// The ink box keeps this far from the bitmap's edge, so that blur and
// emboldening never push ink off the bitmap.
constexpr double EdgeMargin = 2;
constexpr double MinStroke = 1.5;
constexpr double SmallInkSize = 40;
constexpr double MinGap = 1.5;

using GrayImage = std::vector<float>;  // Side x Side coverage, 0..1, row 0 at the top

FT_Fixed ToFixed(double v) { return static_cast<FT_Fixed>(std::lround(v * 65536.0)); }

void Transform(FT_Outline& outline, double xx, double xy, double yx, double yy) {
  FT_Matrix m{ToFixed(xx), ToFixed(xy), ToFixed(yx), ToFixed(yy)};
  FT_Outline_Transform(&outline, &m);
}

FT_BBox Box(FT_Outline& outline) {
  FT_BBox box{};
  FT_Outline_Get_BBox(&outline, &box);
  return box;
}

std::string CodePointName(char32_t code_point) { return fmt::format("U+{:04X}", static_cast<unsigned>(code_point)); }

// Anti-aliased coverage of the outline, whose coordinates are 26.6 pixels
// with y pointing up from the bitmap's bottom edge.
GrayImage Coverage(const FontFace& face, FT_Outline& outline, int side = Side) {
  std::vector<unsigned char> buffer(side * side, 0);
  FT_Bitmap bitmap{};
  bitmap.rows = side;
  bitmap.width = side;
  bitmap.pitch = side;
  bitmap.buffer = buffer.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (FT_Outline_Get_Bitmap(face.library(), &outline, &bitmap) != 0)
    throw FontError("FreeType cannot render a glyph of '" + face.location().request + "'");
  GrayImage gray(side * side);
  for (int i = 0; i < side * side; ++i) gray[i] = buffer[i] / 255.0f;
  return gray;
}

// Runs of equal pixels along rows and columns of a rendering thresholded
// at half coverage. A pixel's width is the shorter of its horizontal and
// vertical runs: inside a stroke that is the stroke's thickness (across a
// horizontal stroke the vertical run, across a vertical one the horizontal
// run); between strokes it is the gap, where only runs closed by ink at
// both ends count.
struct RunWidths {
  std::vector<int> ink, gap;
};

RunWidths MeasureRuns(const GrayImage& gray, int side) {
  constexpr int Open = 1 << 20;  // a background run that reaches the edge
  auto ink = [&](int r, int c) { return gray[r * side + c] >= 0.5f; };
  auto runs = [&](bool along_rows) {
    std::vector<int> length(side * side, 0);
    for (int line = 0; line < side; ++line)
      for (int start = 0; start < side;) {
        auto at = [&](int k) { return along_rows ? line * side + k : k * side + line; };
        auto is_ink = [&](int k) { return along_rows ? ink(line, k) : ink(k, line); };
        const bool value = is_ink(start);
        int end = start;
        while (end < side && is_ink(end) == value) ++end;
        const bool closed = value || (start > 0 && end < side);
        for (int k = start; k < end; ++k) length[at(k)] = closed ? end - start : Open;
        start = end;
      }
    return length;
  };
  const auto across = runs(true), down = runs(false);
  RunWidths widths;
  for (int i = 0; i < side * side; ++i) {
    const int w = std::min(across[i], down[i]);
    if (gray[i] >= 0.5f)
      widths.ink.push_back(w);
    else if (w < Open)
      widths.gap.push_back(w);
  }
  std::sort(widths.ink.begin(), widths.ink.end());
  std::sort(widths.gap.begin(), widths.gap.end());
  return widths;
}

double Percentile(const std::vector<int>& sorted, int percent, double otherwise) {
  return sorted.empty() ? otherwise : sorted[sorted.size() * percent / 100];
}

// The glyph's thin stroke (10th percentile of the ink's widths), typical
// stroke (median) and narrow gap (20th percentile of the gaps), measured
// once per glyph on a large upright rendering: at a sample's own size thin
// strokes are too few pixels wide to measure.
FontFace::GlyphWidths MeasureGlyph(const FontFace& face, FT_UInt glyph, char32_t code_point) {
  auto& cache = face.glyph_widths();
  if (const auto found = cache.find(code_point); found != cache.end()) return found->second;
  constexpr int MeasureSide = 288, MeasureInk = 256;
  FT_Face ft = face.face();
  FontFace::GlyphWidths widths{0.05, 0.05, 1.0};
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return widths;
  FT_Outline& outline = ft->glyph->outline;
  FT_BBox box = Box(outline);
  const double longer = static_cast<double>(std::max(box.xMax - box.xMin, box.yMax - box.yMin));
  if (longer <= 0) return widths;
  const double scale = MeasureInk * 64 / longer;
  Transform(outline, scale, 0, 0, scale);
  box = Box(outline);
  FT_Outline_Translate(&outline, static_cast<FT_Pos>(MeasureSide * 32 - (box.xMin + box.xMax) / 2),
                       static_cast<FT_Pos>(MeasureSide * 32 - (box.yMin + box.yMax) / 2));
  const RunWidths runs = MeasureRuns(Coverage(face, outline, MeasureSide), MeasureSide);
  widths = {Percentile(runs.ink, 10, 1) / MeasureInk, Percentile(runs.ink, 50, 1) / MeasureInk,
            Percentile(runs.gap, 20, MeasureInk) / MeasureInk};
  cache.emplace(code_point, widths);
  return widths;
}

// Moves every outline point by a smooth random field, two waves per
// direction of at most one and a half cycles over the ink box: the
// proportions of the strokes change the way they differ between type
// designs and hands, while the strokes stay smooth.
void Warp(FT_Outline& outline, double amplitude, double size, SampleRandom& random) {
  struct Wave {
    double fx, fy, phase, weight;
  };
  auto draw = [&] {
    std::array<Wave, 2> waves;
    for (auto& w : waves)
      w = {random.Uniform(-1.5, 1.5), random.Uniform(-1.5, 1.5), random.Uniform(0, 2 * std::numbers::pi),
           random.Uniform(-1, 1)};
    return waves;
  };
  const auto wx = draw(), wy = draw();
  const double k = 2 * std::numbers::pi / (size * 64);
  auto field = [&](const std::array<Wave, 2>& waves, double x, double y) {
    double v = 0;
    for (const auto& w : waves) v += w.weight * std::sin(k * (w.fx * x + w.fy * y) + w.phase);
    return v / 2 * amplitude * size * 64;
  };
  for (int i = 0; i < outline.n_points; ++i) {
    const double x = outline.points[i].x, y = outline.points[i].y;
    outline.points[i].x += static_cast<FT_Pos>(std::lround(field(wx, x, y)));
    outline.points[i].y += static_cast<FT_Pos>(std::lround(field(wy, x, y)));
  }
}

// Separable Gaussian blur; pixels beyond the edge count as background.
void Blur(GrayImage& gray, double sigma) { BlurCoverage(gray, Side, Side, sigma); }

void Disk(PackedBitmap& bitmap, double row, double column, double radius, bool ink) {
  const int r0 = std::max(0, static_cast<int>(std::floor(row - radius)));
  const int r1 = std::min(Side - 1, static_cast<int>(std::ceil(row + radius)));
  const int c0 = std::max(0, static_cast<int>(std::floor(column - radius)));
  const int c1 = std::min(Side - 1, static_cast<int>(std::ceil(column + radius)));
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) {
      const double dr = r + 0.5 - row, dc = c + 0.5 - column;
      if (dr * dr + dc * dc > radius * radius) continue;
      bitmap.set(c, r, ink);
    }
}

// Cuts thin gaps across strokes: a short band of random direction through an
// ink pixel picked at random, long enough to cross the stroke.
void CutBreaks(PackedBitmap& bitmap, int breaks, double stroke_width, SampleRandom& random) {
  for (int b = 0; b < breaks; ++b) {
    const int ink = bitmap.ink_pixels();
    if (ink == 0) return;
    int pick = random.Between(0, ink - 1);
    int at = 0;
    for (; at < Side * Side; ++at)
      if (bitmap.ink(at % Side, at / Side) && pick-- == 0) break;
    const double angle = random.Uniform(0, std::numbers::pi);
    const double half_width = random.Uniform(0.5, 1.2), half_length = 1 + 0.8 * stroke_width;
    const double dr = std::sin(angle), dc = std::cos(angle);
    const double row = at / Side + 0.5, column = at % Side + 0.5;
    const int reach = static_cast<int>(std::ceil(half_length + half_width));
    for (int r = std::max(0, static_cast<int>(row) - reach); r <= std::min(Side - 1, static_cast<int>(row) + reach);
         ++r)
      for (int c = std::max(0, static_cast<int>(column) - reach);
           c <= std::min(Side - 1, static_cast<int>(column) + reach); ++c) {
        const double pr = r + 0.5 - row, pc = c + 0.5 - column;
        const double along = pr * dr + pc * dc, across = pr * dc - pc * dr;
        if (std::fabs(along) <= half_length && std::fabs(across) <= half_width) bitmap.set(c, r, false);
      }
  }
}

void AddSpecks(PackedBitmap& bitmap, int specks, SampleRandom& random) {
  const InkBox box = bitmap.ink_box();
  if (box.empty()) return;
  for (int s = 0; s < specks; ++s)
    Disk(bitmap, random.Uniform(box.top, box.bottom() + 1.0), random.Uniform(box.left, box.right() + 1.0),
         random.Uniform(0.6, 1.6), true);
}

bool IsLatin(char32_t code_point) { return code_point < 0x80; }
bool IsBar(char32_t code_point) { return code_point == U'-' || code_point == U'一'; }

// Longer side of a glyph's outline in font units, 0 when it has none.
double GlyphExtent(FT_Face ft, char32_t code_point) {
  const FT_UInt glyph = FT_Get_Char_Index(ft, code_point);
  if (glyph == 0 || FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return 0;
  const FT_BBox box = Box(ft->glyph->outline);
  return static_cast<double>(std::max(box.xMax - box.xMin, box.yMax - box.yMin));
}

// The median longer side of the font's class glyphs of the script of
// `code_point`, bars left out: the size that ordinary characters of the
// font have, against which a glyph keeps its own size.
double TextExtent(const FontFace& face, char32_t code_point) {
  double& cached = face.text_extents()[IsLatin(code_point)];
  if (cached > 0) return cached;
  std::vector<double> extents;
  for (int c = 0; c < ClassCount; ++c) {
    const char32_t other = ClassCodePoint(c);
    if (IsLatin(other) != IsLatin(code_point) || IsBar(other)) continue;
    if (const double e = GlyphExtent(face.face(), other); e > 0) extents.push_back(e);
  }
  if (extents.empty()) return 0;
  std::sort(extents.begin(), extents.end());
  return cached = extents[extents.size() / 2];
}

}  // namespace

char32_t ClassCodePoint(int class_index) {
  const auto* text = reinterpret_cast<const unsigned char*>(ClassTextTable.at(class_index));
  if (text[0] < 0x80) return text[0];
  if ((text[0] & 0xF0) == 0xE0) return ((text[0] & 0x0Fu) << 12) | ((text[1] & 0x3Fu) << 6) | (text[2] & 0x3Fu);
  return ((text[0] & 0x1Fu) << 6) | (text[1] & 0x3Fu);
}

namespace {

std::vector<float> GaussianKernel(double sigma) {
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> kernel(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += kernel[i + radius] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
  for (auto& k : kernel) k = static_cast<float>(k / sum);
  return kernel;
}

}  // namespace

void BlurCoverage(std::vector<float>& gray, int width, int height, double sigma) {
  const auto kernel = GaussianKernel(sigma);
  const int radius = static_cast<int>(kernel.size() / 2);
  std::vector<float> pass(gray.size());
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      float sum = 0;
      for (int i = -radius; i <= radius; ++i)
        if (c + i >= 0 && c + i < width) sum += kernel[i + radius] * gray[r * width + c + i];
      pass[r * width + c] = sum;
    }
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      float sum = 0;
      for (int i = -radius; i <= radius; ++i)
        if (r + i >= 0 && r + i < height) sum += kernel[i + radius] * pass[(r + i) * width + c];
      gray[r * width + c] = sum;
    }
}

double StrokeOffset(const FontFace::GlyphWidths& widths, double ink_size, double embolden, double min_stroke) {
  const double thin = widths.thin_stroke * ink_size;
  double wanted = embolden * (embolden > 0 ? widths.typical_stroke * ink_size : thin);
  if (wanted > 0) wanted = std::min(wanted, std::max(0.0, widths.narrow_gap * ink_size - MinGap));
  return std::max(wanted, min_stroke - thin);
}

double UsualCharacterExtent(const FontFace& face, bool latin) { return TextExtent(face, latin ? U'R' : U'帐'); }

Degradation CleanRendering(double ink_size) {
  Degradation d;
  d.ink_size = ink_size;
  return d;
}

// Held-out samples: as fonts print, with the defects of real scans at
// rates fixed before any training mix was tried.
DegradationMix EvaluationMix() { return {.text_size = 1, .light = 0.1, .broken = 0.1, .small = 0, .warp = 0.04}; }

// Chosen on held-out faces (models/README.md): the harder defects more
// often than they come, and much larger warps than type designs differ
// by, which is what carries a model to faces it never saw.
DegradationMix TrainingMix() { return {.text_size = 1, .light = 0.2, .broken = 0.2, .small = 0.1, .warp = 0.2}; }

Degradation DrawDegradation(SampleRandom& random, const DegradationMix& mix) {
  Degradation d;
  d.ink_size = random.Uniform(MinInkSize, MaxInkSize);
  d.aspect = random.LogUniform(0.8, 1.25);
  d.rotation = random.Uniform(-4.0, 4.0) * std::numbers::pi / 180;
  d.shear = random.Uniform(-0.1, 0.1);
  d.embolden = random.Uniform(-0.35, 0.6);
  d.warp = random.Chance(0.7) ? random.Uniform(0.0, mix.warp) : 0.0;
  d.blur = random.Chance(0.6) ? random.Uniform(0.3, 1.5) : 0.0;
  d.noise = random.Chance(0.5) ? random.Uniform(0.0, 0.2) : 0.0;
  d.threshold = random.Uniform(0.35, 0.65);
  d.specks = random.Chance(0.25) ? random.Between(1, 3) : 0;
  d.breaks = random.Chance(0.2) ? random.Between(1, 2) : 0;
  // Position last, as a share of the free room once the size is known.
  d.position_x = random.Uniform();
  d.position_y = random.Uniform();
  d.detail_key = random.Next();
  // Drawn after everything above, so that the harder defects leave the
  // other draws of a sample as they were.
  d.text_size = random.Chance(mix.text_size);
  if (random.Chance(mix.small)) d.ink_size = random.Uniform(MinInkSize, SmallInkSize);
  if (random.Chance(mix.light)) {  // light toner or a low resolution
    d.min_stroke = random.Uniform(0.3, MinStroke);
    d.embolden = std::min(d.embolden, random.Uniform(-0.6, 0.0));
    d.threshold = std::max(d.threshold, random.Uniform(0.5, 0.75));
  }
  if (random.Chance(mix.broken)) {  // blurred, then thresholded above the thin strokes' peak
    d.blur = random.Uniform(0.6, 1.5);
    d.blur_threshold_cap = random.Uniform(0.75, 1.05);
  }
  return d;
}

namespace {

FontError GlyphError(const FontFace& face, std::string_view what, char32_t code_point) {
  return FontError("font '" + face.location().request + "' " + std::string(what) + " " + CodePointName(code_point));
}

FT_UInt GlyphOf(const FontFace& face, char32_t code_point) {
  const FT_UInt glyph = FT_Get_Char_Index(face.face(), code_point);
  if (glyph == 0) throw GlyphError(face, "has no glyph for", code_point);
  return glyph;
}

// Into the face's slot, in font units.
FT_Outline& LoadOutline(const FontFace& face, FT_UInt glyph, char32_t code_point) {
  FT_Face ft = face.face();
  if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
      ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
    throw GlyphError(face, "cannot load the outline of", code_point);
  return ft->glyph->outline;
}

// The drawn size of the ink: with text_size, the glyph keeps its size
// against the font's usual characters.
double InkSizeOf(const FontFace& face, char32_t code_point, const Degradation& d) {
  if (!d.text_size) return d.ink_size;
  const double text = TextExtent(face, code_point);
  return text > 0 ? d.ink_size * GlyphExtent(face.face(), code_point) / text : d.ink_size;
}

// Aspect, then shear, then rotation in font units; then scaled to 26.6
// pixels so that the longer side is ink_size.
void ShapeAndScale(FT_Outline& outline, const Degradation& d, double ink_size, const FontFace& face,
                   char32_t code_point) {
  const double cs = std::cos(d.rotation), sn = std::sin(d.rotation);
  Transform(outline, cs * d.aspect, cs * d.shear - sn, sn * d.aspect, sn * d.shear + cs);
  const FT_BBox box = Box(outline);
  const double longer = static_cast<double>(std::max(box.xMax - box.xMin, box.yMax - box.yMin));
  if (longer <= 0) throw GlyphError(face, "has an empty glyph for", code_point);
  const double scale = ink_size * 64 / longer;
  Transform(outline, scale, 0, 0, scale);
}

// The centre along one side: `share` of the free room from its low end.
double CentreIn(double share, double extent) {
  const double low = EdgeMargin + extent / 2, high = Side - EdgeMargin - extent / 2;
  return low >= high ? Side / 2.0 : low + share * (high - low);
}

// Moves the outline to the sample's position in the square.
void Place(FT_Outline& outline, const Degradation& d) {
  FT_BBox box = Box(outline);
  double w = (box.xMax - box.xMin) / 64.0, h = (box.yMax - box.yMin) / 64.0;
  // Emboldening and warps can grow the largest glyphs past the room
  // there is; they shrink back rather than lose ink over the edge.
  if (const double room = Side - 2 * EdgeMargin; std::max(w, h) > room) {
    const double fit = room / std::max(w, h);
    Transform(outline, fit, 0, 0, fit);
    box = Box(outline);
    w = (box.xMax - box.xMin) / 64.0, h = (box.yMax - box.yMin) / 64.0;
  }
  const double cx = CentreIn(d.position_x, w), cy = CentreIn(d.position_y, h);
  const double y_up = Side - cy;
  FT_Outline_Translate(&outline, static_cast<FT_Pos>(std::lround(cx * 64 - (box.xMin + box.xMax) / 2.0)),
                       static_cast<FT_Pos>(std::lround(y_up * 64 - (box.yMin + box.yMax) / 2.0)));
}

// Emboldening goes by the typical stroke and stops before the narrow
// gaps close; thinning goes by the thin stroke (the hairlines of a serif
// face). Thin strokes end up at least min_stroke pixels wide, as a
// scanner's binarisation usually leaves them: thinning stops there, and
// hairlines at small sizes are thickened to it. Light samples go below
// one pixel, where the hairlines break up or vanish at the threshold.
// Gives the thin stroke's width afterwards.
double EmboldenAndPlace(FT_Outline& outline, const FontFace::GlyphWidths& widths, double ink_size,
                        const Degradation& d) {
  const double thin = widths.thin_stroke * ink_size;
  const double offset = StrokeOffset(widths, ink_size, d.embolden, d.min_stroke);
  if (offset != 0) {
    FT_Outline_Embolden(&outline, static_cast<FT_Pos>(std::lround(offset * 64)));
    Place(outline, d);
  }
  return thin + offset;
}

// Blurs the coverage and gives the threshold that goes with the blur.
double BlurForThreshold(GrayImage& gray, double stroke, const Degradation& d) {
  if (d.blur <= 0) return d.threshold;
  // A blur much wider than the stroke would wash it out; the threshold
  // stays below the blurred stroke's peak.
  const double sigma = std::min(d.blur, 0.3 + 0.5 * stroke);
  Blur(gray, sigma);
  return std::min(d.threshold, d.blur_threshold_cap * std::erf(stroke / (2 * std::numbers::sqrt2 * sigma)));
}

PackedBitmap Binarise(const GrayImage& gray, double threshold, double noise, SampleRandom& detail) {
  PackedBitmap bitmap;
  for (int r = 0; r < Side; ++r)
    for (int c = 0; c < Side; ++c) {
      double v = gray[r * Side + c];
      if (noise > 0) v += noise * (2 * detail.Uniform() - 1);
      if (v >= threshold) bitmap.set(c, r, true);
    }
  return bitmap;
}

}  // namespace

PackedBitmap RenderCharacter(const FontFace& face, char32_t code_point, const Degradation& d) {
  const FT_UInt glyph = GlyphOf(face, code_point);
  LoadOutline(face, glyph, code_point);
  const auto widths = MeasureGlyph(face, glyph, code_point);
  // Measuring loads other glyphs into the face's slot, so it comes before
  // the outline that is drawn.
  const double ink_size = InkSizeOf(face, code_point, d);
  FT_Outline& outline = LoadOutline(face, glyph, code_point);
  ShapeAndScale(outline, d, ink_size, face, code_point);
  // One stream for the warp, the noise, the breaks and the specks, drawn in
  // that order.
  SampleRandom detail(d.detail_key);
  if (d.warp > 0) Warp(outline, d.warp, ink_size, detail);
  Place(outline, d);
  const double stroke = EmboldenAndPlace(outline, widths, ink_size, d);
  GrayImage gray = Coverage(face, outline);
  const double threshold = BlurForThreshold(gray, stroke, d);
  PackedBitmap bitmap = Binarise(gray, threshold, d.noise, detail);
  if (d.breaks > 0) CutBreaks(bitmap, d.breaks, stroke, detail);
  if (d.specks > 0) AddSpecks(bitmap, d.specks, detail);
  return bitmap;
}

FontFace::GlyphWidths GlyphWidthsOf(const FontFace& face, char32_t code_point) {
  return MeasureGlyph(face, GlyphOf(face, code_point), code_point);
}

}  // namespace zuraru::training
