/*
 * Makes synthetic field lines with known truth: a random label text and a random set of defects go
 * in, and a one-bit ink image with a box per drawn character comes out. The outlines are first
 * drawn as gray coverage, which is then blurred, given noise and thresholded; gaps, rules, frame
 * pieces and specks are added to the thresholded ink. The boxes come from the final outlines, so
 * later damage to the ink does not change them. Text and defects are drawn from the caller's
 * random stream, while the randomness inside rendering comes from the detail key alone, so the
 * same font, text and defects give the same image.
 */
#include "training/field_renderer.hpp"

#include <fmt/format.h>
#include <leptonica/allheaders.h>

#include FT_OUTLINE_H
#include FT_BBOX_H

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string_view>

#include "evaluation/field_truth.hpp"
#include "training/renderer.hpp"

namespace zuraru::training {
namespace {

// Labels of bank forms, written with the classes' characters only.
constexpr std::array<std::u32string_view, 34> Labels = {
    U"帐号",     U"币种",   U"金额",   U"授权码", U"RMB-一般户", U"网点柜员号", U"现金存取", U"卡号", U"顺序号",
    U"开户地区", U"转帐",   U"销户",   U"本金",   U"现钞",       U"柜员号",     U"网点",     U"序号", U"一般户",
    U"存本取",   U"帐户",   U"户号",   U"开户",   U"RMB",        U"金额-RMB",   U"转存",     U"取现", U"卡号-RMB",
    U"授权",     U"地区码", U"币种-B", U"存取",   U"帐号-一",    U"本金金额",   U"开户网点"};
// Characters outside the classes that follow a label on forms.
constexpr std::u32string_view Digits = U"0123456789";
constexpr std::u32string_view Letters = U"ACDEFHKNPSTXY";
constexpr std::u32string_view OtherChinese = U"人民元日期名称行类型余利息姓";

FT_Fixed ToFixed(double v) { return static_cast<FT_Fixed>(std::lround(v * 65536.0)); }

bool FaceHas(const FontFace& face, std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [&](char32_t c) { return c == U' ' || face.HasGlyph(c); });
}

// `from` must not be empty, or the upper bound of the draw would be -1.
char32_t Pick(SampleRandom& random, std::u32string_view from) {
  return from[static_cast<std::size_t>(random.Between(0, static_cast<int>(from.size()) - 1))];
}

// Kinds 0 and 1 give a colon and digits, 2 digits alone, 3 one letter and then digits, 4 Chinese
// characters. The length of 2 to 8 does not count the colon.
std::u32string DrawTail(SampleRandom& random) {
  std::u32string tail;
  const int kind = random.Between(0, 4);
  if (kind <= 1) tail += random.Chance(0.5) ? U'：' : U':';
  const int length = random.Between(2, 8);
  for (int i = 0; i < length; ++i) {
    if (kind == 4)
      tail += Pick(random, OtherChinese);
    else if (kind == 3 && i == 0)
      tail += Pick(random, Letters);
    else
      tail += Pick(random, Digits);
  }
  return tail;
}

// Coverage runs from 0 to 1, row-major with row 0 at the top, whereas FreeType's y grows upwards;
// Draw does the flip.
struct Canvas {
  int width, height;
  std::vector<float> coverage;
};

// Adds the outline's coverage into the canvas, taking the larger of the
// two where glyphs overlap; gives the outline's pixel box.
InkBox Draw(const FontFace& face, FT_Outline& outline, Canvas& canvas) {
  // The box is in 1/64 pixels and is rounded outwards to whole pixels: xMin 70 and xMax 200 give
  // x0 = 1 and x1 = 4, three columns. x1 and y1 are exclusive.
  FT_BBox box{};
  FT_Outline_Get_BBox(&outline, &box);
  const int x0 = static_cast<int>(std::floor(box.xMin / 64.0)), x1 = static_cast<int>(std::ceil(box.xMax / 64.0));
  const int y0 = static_cast<int>(std::floor(box.yMin / 64.0)), y1 = static_cast<int>(std::ceil(box.yMax / 64.0));
  // An outline without extent still gets a buffer of one pixel.
  const int width = std::max(1, x1 - x0), rows = std::max(1, y1 - y0);
  std::vector<unsigned char> buffer(static_cast<std::size_t>(width) * rows, 0);
  FT_Bitmap bitmap{};
  bitmap.rows = rows;
  bitmap.width = width;
  bitmap.pitch = width;
  bitmap.buffer = buffer.data();
  bitmap.num_grays = 256;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  // FreeType renders into the bitmap from the origin, so the box's lower left corner is moved
  // there. This shifts the caller's outline in place; its position is spent after the call.
  FT_Outline_Translate(&outline, -x0 * 64, -y0 * 64);
  if (FT_Outline_Get_Bitmap(face.library(), &outline, &bitmap) != 0)
    throw FontError("FreeType cannot render a glyph of '" + face.location().request + "'");
  // Flips the axis: on a canvas 100 high, an outline from y0 = 20 to y1 = 70 fills rows 30 to 79.
  const int top = canvas.height - y1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < width; ++c) {
      const int row = top + r, column = x0 + c;
      if (row < 0 || row >= canvas.height || column < 0 || column >= canvas.width) continue;
      float& v = canvas.coverage[static_cast<std::size_t>(row) * canvas.width + column];
      v = std::max(v, buffer[static_cast<std::size_t>(r) * width + c] / 255.0f);
    }
  // The box is cut to the canvas like the pixels are; x1 - 1 is the last column covered.
  const int left = std::clamp(x0, 0, canvas.width - 1), right = std::clamp(x1 - 1, 0, canvas.width - 1);
  const int top_row = std::clamp(top, 0, canvas.height - 1),
            bottom = std::clamp(canvas.height - y0 - 1, 0, canvas.height - 1);
  return {left, top_row, right - left + 1, bottom - top_row + 1};
}

// Each edge is rounded on its own and the far one is exclusive, so a thickness of 1.4 covers rows
// 2 and 3 from 2.4, but only row 2 from 2.0. A thickness of at least 1 covers at least one row
// before the cut to the image.
void Rect(std::vector<std::uint8_t>& ink, int width, int height, double left, double top, double w, double h) {
  const int c0 = std::max(0, static_cast<int>(std::lround(left))), r0 = std::max(0, static_cast<int>(std::lround(top)));
  const int c1 = std::min(width, static_cast<int>(std::lround(left + w)));
  const int r1 = std::min(height, static_cast<int>(std::lround(top + h)));
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) ink[static_cast<std::size_t>(r) * width + c] = 1;
}

// A pixel is inked when its centre lies within the radius. A dot of radius 0.6 centred on a pixel
// corner leaves no ink, as the nearest centres are 0.71 away.
void Dot(std::vector<std::uint8_t>& ink, int width, int height, double row, double column, double radius) {
  for (int r = static_cast<int>(row - radius) - 1; r <= static_cast<int>(row + radius) + 1; ++r)
    for (int c = static_cast<int>(column - radius) - 1; c <= static_cast<int>(column + radius) + 1; ++c) {
      if (r < 0 || r >= height || c < 0 || c >= width) continue;
      const double dr = r + 0.5 - row, dc = c + 0.5 - column;
      if (dr * dr + dc * dc <= radius * radius) ink[static_cast<std::size_t>(r) * width + c] = 1;
    }
}

// Thin gaps across strokes, each through an ink pixel picked at random.
void CutLineBreaks(FieldLineImage& line, int breaks, double stroke, SampleRandom& random) {
  // Listed once, before the first gap, so a later gap may be centred on a pixel that an earlier
  // one cleared. A line without ink is left as it is.
  std::vector<std::size_t> inked;
  for (std::size_t i = 0; i < line.ink.size(); ++i)
    if (line.ink[i]) inked.push_back(i);
  for (int b = 0; b < breaks && !inked.empty(); ++b) {
    const std::size_t at = inked[static_cast<std::size_t>(random.Between(0, static_cast<int>(inked.size()) - 1))];
    const double angle = random.Uniform(0, std::numbers::pi);
    // The gap is longer than the stroke is thick, so that it can part the stroke: a stroke of 5
    // pixels gives a gap 10 long and 1 to 2.4 wide.
    const double half_width = random.Uniform(0.5, 1.2), half_length = 1 + 0.8 * stroke;
    const double dr = std::sin(angle), dc = std::cos(angle);
    const double row = static_cast<double>(at / line.width) + 0.5, column = static_cast<double>(at % line.width) + 0.5;
    // No corner of the turned gap is farther from its centre than the two halves added, so this
    // window holds all of it.
    const int reach = static_cast<int>(std::ceil(half_length + half_width));
    for (int r = static_cast<int>(row) - reach; r <= static_cast<int>(row) + reach; ++r)
      for (int c = static_cast<int>(column) - reach; c <= static_cast<int>(column) + reach; ++c) {
        if (r < 0 || r >= line.height || c < 0 || c >= line.width) continue;
        const double pr = r + 0.5 - row, pc = c + 0.5 - column;
        // The pixel's offset is split into its part along the gap and its part across it.
        if (std::fabs(pr * dr + pc * dc) <= half_length && std::fabs(pr * dc - pc * dr) <= half_width)
          line.ink[static_cast<std::size_t>(r) * line.width + c] = 0;
      }
  }
}

InkBox TextBox(const FieldLineImage& line) {
  int left = line.width, top = line.height, right = -1, bottom = -1;
  for (const auto& character : line.characters) {
    left = std::min(left, character.box.left), top = std::min(top, character.box.top);
    right = std::max(right, character.box.right()), bottom = std::max(bottom, character.box.bottom());
  }
  // `right` is still -1 when the line has no characters, as with empty text or spaces alone;
  // AddMarks then draws no rule or frame.
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

// Rules, frame pieces and specks, drawn on the thresholded line.
void AddMarks(FieldLineImage& line, const FieldDegradation& d, SampleRandom& random) {
  const InkBox text = TextBox(line);
  const double h = d.text_height;
  if (d.underline && !text.empty()) {
    const double thickness = random.Uniform(1, std::max(1.5, 0.06 * h));
    // Starts from the first row below the text, up to 0.06 of the text height higher or 0.15
    // lower: for 50 pixels, from 3 above to 7.5 below. The rule can therefore run through the
    // lowest strokes.
    const double top = text.bottom() + 1 - random.Uniform(0.0, 0.06) * h + random.Uniform(0, 0.15) * h;
    const double left = random.Uniform(0, text.left), right = random.Uniform(text.right() + 1, line.width);
    Rect(line.ink, line.width, line.height, left, top, right - left, thickness);
  }
  if (d.border && !text.empty()) {
    const double thickness = random.Uniform(1, std::max(1.5, 0.06 * h));
    for (const bool at_left : {true, false}) {
      const double gap = random.Uniform(0.15, 0.5) * h;
      const double column = at_left ? text.left - gap - thickness : text.right() + 1 + gap;
      // Start and length are drawn apart, so a piece may end before the text's bottom: starting
      // 0.6 heights above the text with only 0.4 added to its length, it stops 0.2 short.
      const double top = text.top - random.Uniform(0.2, 0.6) * h;
      const double length = text.height + random.Uniform(0.4, 1.0) * h;
      Rect(line.ink, line.width, line.height, column, top, thickness, length);
    }
  }
  for (int s = 0; s < d.specks; ++s)
    Dot(line.ink, line.width, line.height, random.Uniform(0, line.height), random.Uniform(0, line.width),
        random.Uniform(0.6, std::max(0.8, 0.03 * h)));
}

void Threshold(const Canvas& canvas, const FieldDegradation& d, double stroke, SampleRandom& detail,
               FieldLineImage& line) {
  Canvas blurred = canvas;
  double threshold = d.threshold;
  if (d.blur > 0) {
    // The blur is limited by the thinnest stroke, so that fine lines are not washed out: a stroke
    // of 2 pixels allows a sigma of 1.3 at most.
    const double sigma = std::min(d.blur, 0.3 + 0.5 * stroke);
    BlurCoverage(blurred.coverage, blurred.width, blurred.height, sigma);
    // The erf term is the coverage left at the centre of a long stroke after the blur. Stroke 2
    // with sigma 1.3 leaves about 0.56; a cap of 0.75 then holds the threshold to about 0.42, and
    // the stroke survives. With a cap of 1 or more the threshold may reach that peak, and thin
    // strokes drop out.
    threshold = std::min(threshold, d.blur_threshold_cap * std::erf(stroke / (2 * std::numbers::sqrt2 * sigma)));
  }
  line.ink.assign(blurred.coverage.size(), 0);
  for (std::size_t i = 0; i < blurred.coverage.size(); ++i) {
    double v = blurred.coverage[i];
    if (d.noise > 0) v += d.noise * (2 * detail.Uniform() - 1);
    line.ink[i] = v >= threshold ? 1 : 0;
  }
}

}  // namespace

// Labels the font cannot draw are sorted out before the pick, so the rest stay equally likely. A
// tail with a missing glyph is dropped, not drawn again, which leaves the label alone.
std::u32string DrawFieldText(SampleRandom& random, const FontFace& face) {
  std::vector<std::u32string_view> labels;
  for (const auto label : Labels)
    if (FaceHas(face, label)) labels.push_back(label);
  if (labels.empty()) throw FontError("font '" + face.location().request + "' has none of the field labels' glyphs");
  std::u32string text(labels[static_cast<std::size_t>(random.Between(0, static_cast<int>(labels.size()) - 1))]);
  if (random.Chance(1.0 / 3)) {
    std::u32string tail = DrawTail(random);
    if (FaceHas(face, tail)) text += tail;
  }
  return text;
}

// The order of the draws is part of the result: adding, removing or moving one changes the values
// after it for the same seed.
FieldDegradation DrawFieldDegradation(SampleRandom& random) {
  FieldDegradation d;
  d.text_height = random.Uniform(28, 90);
  d.spacing = random.Chance(0.4) ? random.Uniform(-0.14, -0.04) : random.Uniform(-0.04, 0.15);
  d.rotation = random.Uniform(-2.0, 2.0) * std::numbers::pi / 180;
  d.embolden = random.Uniform(-0.35, 0.6);
  d.blur = random.Chance(0.6) ? random.Uniform(0.3, 1.5) : 0.0;
  d.noise = random.Chance(0.5) ? random.Uniform(0.0, 0.2) : 0.0;
  d.threshold = random.Uniform(0.35, 0.65);
  d.specks = random.Chance(0.3) ? random.Between(1, 4) : 0;
  d.breaks = random.Chance(0.2) ? random.Between(1, 2) : 0;
  d.underline = random.Chance(0.25);
  d.border = random.Chance(0.15);
  // One draw stands for all the randomness of rendering, so the caller's stream does not depend on
  // the image's size or on which defects use random numbers.
  d.detail_key = random.Next();
  const DegradationMix mix = EvaluationMix();
  // Light toner only ever thins the strokes and raises the threshold: an embolden of 0.4 gives way
  // to a draw of -0.3, while one of -0.5 stays.
  if (random.Chance(mix.light)) {
    d.min_stroke = random.Uniform(0.3, 1.5);
    d.embolden = std::min(d.embolden, random.Uniform(-0.6, 0.0));
    d.threshold = std::max(d.threshold, random.Uniform(0.5, 0.75));
  }
  // Drawn independently of the light case, so a line can be both. The blur is set anew because the
  // cap has no effect on a line without one.
  if (random.Chance(mix.broken)) {
    d.blur = random.Uniform(0.6, 1.5);
    d.blur_threshold_cap = random.Uniform(0.75, 1.05);
  }
  return d;
}

FieldLineImage RenderFieldLine(const FontFace& face, const std::u32string& text, const FieldDegradation& d) {
  FT_Face ft = face.face();
  const double extent =
      UsualCharacterExtent(face, false) > 0 ? UsualCharacterExtent(face, false) : UsualCharacterExtent(face, true);
  if (extent <= 0) throw FontError("font '" + face.location().request + "' has no class glyphs to size the text by");
  // With an extent of 1000 units and a text height of 50 pixels the scale is 3.2, and 1000 * 3.2 /
  // 64 gives back 50 pixels.
  const double scale = d.text_height * 64 / extent;  // font units to 26.6 pixels
  const double h = d.text_height;
  const double margin = 0.5 * h + 4;
  // Advances first, for the canvas's size.
  std::vector<double> advances;
  double total = 0;
  for (const char32_t c : text) {
    const FT_UInt glyph = FT_Get_Char_Index(ft, c);
    if (glyph == 0 || FT_Load_Glyph(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
      throw FontError(
          fmt::format("font '{}' has no glyph for U+{:04X}", face.location().request, static_cast<unsigned>(c)));
    // The floor of 0.2 heights keeps the pen moving forward under tight spacing: at height 50 and
    // spacing -0.1, a glyph advancing 10 pixels would be left with 5 and gets 10.
    advances.push_back(std::max(0.2 * h, ft->glyph->advance.x * scale / 64 + d.spacing * h));
    total += advances.back();
  }
  // Room for the rise of a turned line: 458 pixels of width at 2 degrees need 16 more rows.
  const double drift = std::fabs(std::sin(d.rotation)) * (total + 2 * margin);
  Canvas canvas{
      static_cast<int>(std::ceil(total + 2 * margin)), static_cast<int>(std::ceil(1.5 * h + 2 * margin + drift)), {}};
  canvas.coverage.assign(static_cast<std::size_t>(canvas.width) * canvas.height, 0.0f);
  const double baseline = canvas.height / 2.0 - 0.35 * h;  // up from the bottom edge
  const double cx = canvas.width / 2.0, cy = canvas.height / 2.0;
  const double cs = std::cos(d.rotation), sn = std::sin(d.rotation);
  FieldLineImage line;
  line.text = text;
  line.text_height = h;
  // The last advance leads to no further character and is left out: advances of 50, 50 and 40 give
  // a pitch of 50. A single character's pitch is its own advance, and empty text gives 0.
  line.pitch = text.size() > 1 ? (total - advances.back()) / static_cast<double>(text.size() - 1) : total;
  double pen = margin;
  double stroke = 1e9;  // the thinnest stroke of the line, for the blur's threshold
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    const double advance = advances[i];
    if (c == U' ') {
      pen += advance;
      continue;
    }
    // Measuring loads other glyphs into the face's slot, so it comes first.
    const FontFace::GlyphWidths widths = GlyphWidthsOf(face, c);
    FT_Load_Glyph(ft, FT_Get_Char_Index(ft, c), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    FT_Outline& outline = ft->glyph->outline;
    FT_BBox units{};
    FT_Outline_Get_BBox(&outline, &units);
    // The glyph was loaded unscaled, so its box is in font units and is converted to pixels here.
    const double ink_size = std::max(units.xMax - units.xMin, units.yMax - units.yMin) * scale / 64;
    const double offset = StrokeOffset(widths, ink_size, d.embolden, d.min_stroke);
    stroke = std::min(stroke, widths.thin_stroke * ink_size + offset);
    FT_Matrix m{ToFixed(scale), 0, 0, ToFixed(scale)};
    FT_Outline_Transform(&outline, &m);  // font units now scaled to 26.6 pixels
    // Tight spacing pulls the glyphs' own side bearings in as well.
    const double squeeze = std::min(0.0, d.spacing) * h * 0.5;
    // Placed relative to the canvas's centre, so that the rotation below turns the whole line
    // about that point; the last translation moves it back. The squeeze is the same for each glyph
    // after the first and is not added to the pen, so it does not build up along the line.
    FT_Outline_Translate(&outline, static_cast<FT_Pos>(std::lround((pen + squeeze * (i == 0 ? 0 : 1) - cx) * 64)),
                         static_cast<FT_Pos>(std::lround((baseline - cy) * 64)));
    // Must follow the scaling, as the strength is in 1/64 pixels, and come before Draw, so that
    // the box takes in the changed strokes.
    if (offset != 0) FT_Outline_Embolden(&outline, static_cast<FT_Pos>(std::lround(offset * 64)));
    FT_Matrix rotation{ToFixed(cs), ToFixed(-sn), ToFixed(sn), ToFixed(cs)};
    FT_Outline_Transform(&outline, &rotation);
    FT_Outline_Translate(&outline, static_cast<FT_Pos>(std::lround(cx * 64)),
                         static_cast<FT_Pos>(std::lround(cy * 64)));
    line.characters.push_back({c, Draw(face, outline, canvas)});
    pen += advance;
  }
  line.width = canvas.width;
  line.height = canvas.height;
  // Noise, gaps and marks take from this one stream in turn, so noise changes where the later
  // defects fall. The gaps are cut before the marks are drawn, so they go through the text's
  // strokes and not through rules or frames.
  SampleRandom detail(d.detail_key);
  // Also replaces the starting 1e9 when no glyph was drawn.
  stroke = std::min(stroke, 0.1 * h);
  Threshold(canvas, d, stroke, detail, line);
  if (d.breaks > 0) CutLineBreaks(line, d.breaks, stroke, detail);
  AddMarks(line, d, detail);
  return line;
}

void WriteFieldLineImage(const FieldLineImage& line, const std::filesystem::path& file) {
  PIX* pix = pixCreate(line.width, line.height, 1);
  if (!pix) throw std::runtime_error("out of memory for the line image of '" + file.string() + "'");
  for (int r = 0; r < line.height; ++r)
    for (int c = 0; c < line.width; ++c)
      if (line.ink[static_cast<std::size_t>(r) * line.width + c]) pixSetPixel(pix, c, r, 1);
  // The outcome is kept until the image is released, so that a failed write does not leak it.
  const int failed = pixWrite(file.string().c_str(), pix, IFF_PNG);
  pixDestroy(&pix);
  if (failed != 0) throw std::runtime_error("cannot write '" + file.string() + "'");
}

std::vector<std::string> FieldDefectNames(const FieldDegradation& d) {
  // The struct's defaults are the measure for "light" and "broken"; changing a default there moves
  // these limits too.
  const FieldDegradation clean;
  std::vector<std::string> names;
  const auto name_if = [&](bool drawn, const char* name) {
    if (drawn) names.emplace_back(name);
  };
  // Slight defects go unnamed: a blur under 0.8, noise under 0.1, or an embolden from -0.15 to
  // 0.3. A line can carry several names, such as "light" and "thin" together.
  name_if(d.blur >= 0.8, "blur");
  name_if(d.embolden < -0.15, "thin");
  name_if(d.embolden > 0.3, "thick");
  name_if(d.min_stroke < clean.min_stroke, "light");
  name_if(d.blur_threshold_cap > clean.blur_threshold_cap, "broken");
  name_if(d.noise >= 0.1, "noise");
  name_if(d.specks > 0, "specks");
  name_if(d.breaks > 0, "breaks");
  name_if(d.underline, "rule");
  name_if(d.border, "border");
  name_if(std::abs(d.rotation) >= std::numbers::pi / 180, "rotated");
  return names;
}

// Spaces stay in the text but have no box, so the row may hold fewer characters than its text.
// Spacing is passed as a number, since no defect name covers it.
std::string FieldTruthLine(const std::string& file, const FieldLineImage& line, const FieldDegradation& degradation) {
  evaluation::FieldTruth truth{
      file, line.text, line.text_height, line.pitch, degradation.spacing, FieldDefectNames(degradation), {}};
  for (const auto& character : line.characters) truth.characters.push_back({character.code_point, character.box});
  return evaluation::FieldTruthRow(truth);
}

}  // namespace zuraru::training
