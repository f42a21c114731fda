// The public field reader: the image's ink, upright and without rules,
// into lines, and each line into characters.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "field/line_layout.hpp"
#include "field/segmenter.hpp"
#include "input/image_ink.hpp"
#include "zuraru/field.hpp"

namespace zuraru {
namespace {

// Below this the ink is left as it is: turning it would move more pixels
// than it puts right.
constexpr double MinSkewDegrees = 0.3;
// Ink runs longer than these, in text heights, are rules (along a row) and
// borders (down a column): a Chinese character's strokes span at most its
// height, and two touching bars (-一) a little more.
constexpr double RuleRun = 1.5;
constexpr double BorderRun = 1.3;
// A rule is no thicker than this, in text heights, along most of its
// length; the strokes of bold characters are thicker.
constexpr double RuleThickness = 0.1;

// Leptonica's measure of the skew, in degrees to turn the image by.
double SkewOf(PIX* bits) {
  l_float32 angle = 0, confidence = 0;
  if (pixFindSkew(bits, &angle, &confidence) != 0 || confidence < 2) return 0;
  if (std::fabs(angle) < MinSkewDegrees || std::fabs(angle) > MaxFieldSkewDegrees) return 0;
  return angle;
}

// Maps boxes of the turned image back to the image as it was read: the
// turned image is the original one embedded in a larger one, both centred,
// turned about the centre.
struct Turn {
  double radians = 0;
  double from_x = 0, from_y = 0;  // the turned image's centre
  double to_x = 0, to_y = 0;      // the original's
  int width = 0, height = 0;      // the original's

  InkBox Back(const InkBox& box) const {
    if (radians == 0 || box.empty()) return box;
    const double cs = std::cos(radians), sn = std::sin(radians);
    double left = 1e18, top = 1e18, right = -1e18, bottom = -1e18;
    for (const double x : {box.left + 0.0, box.left + box.width + 0.0})
      for (const double y : {box.top + 0.0, box.top + box.height + 0.0}) {
        const double dx = x - from_x, dy = y - from_y;
        const double ox = to_x + dx * cs + dy * sn, oy = to_y - dx * sn + dy * cs;
        left = std::min(left, ox), right = std::max(right, ox), top = std::min(top, oy), bottom = std::max(bottom, oy);
      }
    const int l = std::clamp(static_cast<int>(std::lround(left)), 0, width - 1);
    const int t = std::clamp(static_cast<int>(std::lround(top)), 0, height - 1);
    const int r = std::clamp(static_cast<int>(std::lround(right)) - 1, l, width - 1);
    const int b = std::clamp(static_cast<int>(std::lround(bottom)) - 1, t, height - 1);
    return {l, t, r - l + 1, b - t + 1};
  }
};

FieldWarning FromImage(const ImageWarning& warning) {
  return {warning.kind == InkWarning::Inverted ? FieldWarningKind::Inverted : FieldWarningKind::UnevenPaper,
          warning.detail};
}

// The ink turned upright when Leptonica finds it skewed, and how to map
// boxes back.
input::Pix Upright(PIX* bits, FieldReading& reading, Turn& turn) {
  const double skew = SkewOf(bits);
  if (skew == 0) return nullptr;
  input::Pix upright(pixRotate(bits, static_cast<l_float32>(skew * std::numbers::pi / 180), L_ROTATE_SAMPLING,
                               L_BRING_IN_WHITE, reading.image_width, reading.image_height));
  if (!upright) return nullptr;
  turn.radians = skew * std::numbers::pi / 180;
  turn.from_x = pixGetWidth(upright.get()) / 2.0;
  turn.from_y = pixGetHeight(upright.get()) / 2.0;
  reading.skew_degrees = skew;
  char detail[64];
  std::snprintf(detail, sizeof detail, "the ink was turned by %.1f degrees", skew);
  reading.warnings.push_back({FieldWarningKind::SkewCorrected, detail});
  return upright;
}

// Removes rules and borders, measuring the text height again once they are
// gone (a rule or a frame touching the text makes one piece of it all, too
// tall for a character); gives the height.
double WithoutRules(field::Plane& plane, const FieldOptions& options, FieldReading& reading) {
  double rough = 0;
  int removed = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const double measured = options.recognize.text_height ? double{*options.recognize.text_height}
                                                          : field::RoughTextHeight(field::ConnectedComponents(plane));
    if (pass > 0 && measured > 0.85 * rough) break;
    rough = std::max(8.0, measured);
    if (!options.read.remove_strays) break;
    // Without text there are no strokes to tell a rule from.
    const int thickest = measured > 0 ? std::max(3, static_cast<int>(RuleThickness * rough)) : plane.height;
    removed +=
        field::RemoveRules(plane, static_cast<int>(RuleRun * rough), static_cast<int>(BorderRun * rough), thickest);
  }
  if (removed > 0)
    reading.warnings.push_back(
        {FieldWarningKind::RuleRemoved, "rules or box borders removed (" + std::to_string(removed) + " pixels)"});
  return rough;
}

// The components of each line, top to bottom. A band much lower than the
// text (a speck, what is left of a rule) belongs to the nearest line.
std::vector<std::vector<int>> LinesOf(const field::Plane& plane, const field::Components& components, double rough) {
  const auto bands = field::LineBands(plane, static_cast<int>(0.25 * rough));
  int tallest = 0;
  for (const auto& band : bands) tallest = std::max(tallest, band.bottom - band.top + 1);
  std::vector<std::size_t> strong;
  for (std::size_t b = 0; b < bands.size(); ++b)
    if (2 * (bands[b].bottom - bands[b].top + 1) >= tallest) strong.push_back(b);
  std::vector<std::vector<int>> parts(bands.size());
  for (std::size_t p = 0; p < components.parts.size(); ++p) {
    const InkBox& box = components.parts[p].box;
    const int centre = box.top + box.height / 2;
    std::size_t nearest = strong.front();
    int distance = -1;
    for (const std::size_t b : strong) {
      const int d = std::max({0, bands[b].top - centre, centre - bands[b].bottom});
      if (distance < 0 || d < distance) distance = d, nearest = b;
    }
    parts[nearest].push_back(static_cast<int>(p));
  }
  return parts;
}

// The values given, or the built-in ones, said in a warning.
const FieldValues& ValuesOf(const FieldOptions& options, FieldReading& reading) {
  static const FieldValues defaults;
  if (options.values) return *options.values;
  reading.warnings.push_back(
      {FieldWarningKind::DefaultValues,
       "no field data was given for the model: the reader's built-in shapes and costs were used"});
  return defaults;
}

FieldResult Read(const Model& model, input::ImageInkResult found, const FieldOptions& options) {
  if (auto* error = std::get_if<ImageError>(&found)) return *error;
  input::ImageInk& ink = std::get<input::ImageInk>(found);
  FieldReading reading;
  reading.format = std::move(ink.format);
  reading.image_width = static_cast<int>(pixGetWidth(ink.bits.get()));
  reading.image_height = static_cast<int>(pixGetHeight(ink.bits.get()));
  for (const ImageWarning& warning : ink.warnings) reading.warnings.push_back(FromImage(warning));
  const FieldValues& values = ValuesOf(options, reading);

  Turn turn{0, 0, 0, reading.image_width / 2.0, reading.image_height / 2.0, reading.image_width, reading.image_height};
  const input::Pix upright = Upright(ink.bits.get(), reading, turn);
  field::Plane plane = field::PlaneOf(upright ? upright.get() : ink.bits.get());
  const double rough = WithoutRules(plane, options, reading);
  const field::Components components = field::ConnectedComponents(plane);
  for (const auto& line_parts : LinesOf(plane, components, rough)) {
    if (line_parts.empty()) continue;
    if (line_parts.size() > static_cast<std::size_t>(MaxFieldLinePieces)) {
      reading.warnings.push_back({FieldWarningKind::Noise, "a band of " + std::to_string(line_parts.size()) +
                                                               " pieces of ink is noise, not a line of text"});
      continue;
    }
    const field::LineInput input{&plane,
                                 &components,
                                 line_parts,
                                 options.recognize.text_height,
                                 options.recognize.rejection_level,
                                 options.recognize.stage,
                                 options.read.remove_strays,
                                 &values};
    FieldLine line = field::SegmentLine(model, input);
    if (line.characters.empty()) continue;
    for (FieldCharacter& character : line.characters) character.box = turn.Back(character.box);
    line.box = turn.Back(line.box);
    reading.lines.push_back(std::move(line));
  }
  if (reading.lines.empty()) reading.warnings.push_back({FieldWarningKind::NoText, "no line of text was found"});
  return reading;
}

}  // namespace

std::string_view FieldWarningId(FieldWarningKind kind) {
  switch (kind) {
    case FieldWarningKind::Inverted:
      return "inverted";
    case FieldWarningKind::UnevenPaper:
      return "uneven-paper";
    case FieldWarningKind::SkewCorrected:
      return "skew-corrected";
    case FieldWarningKind::RuleRemoved:
      return "rule-removed";
    case FieldWarningKind::SpecksRemoved:
      return "specks-removed";
    case FieldWarningKind::UncleanCut:
      return "unclean-cut";
    case FieldWarningKind::NoText:
      return "no-text";
    case FieldWarningKind::Noise:
      return "noise";
    case FieldWarningKind::DefaultValues:
      return "default-field-values";
  }
  return "warning";
}

std::string_view FieldCharacter::text() const {
  return unknown() ? std::string_view("\xEF\xBF\xBD")
                   : std::string_view(ClassTextTable[static_cast<std::size_t>(class_index)]);
}

std::string FieldLine::text() const {
  std::string text;
  for (const FieldCharacter& character : characters) text += character.text();
  return text;
}

FieldResult ReadField(const Model& model, const std::filesystem::path& file, const FieldOptions& options) {
  CheckRecognizeOptions(options.recognize);
  auto bytes = input::ReadImageFile(file);
  if (auto* error = std::get_if<ImageError>(&bytes)) return *error;
  return ReadField(model, std::get<std::vector<std::uint8_t>>(bytes), options);
}

FieldResult ReadField(const Model& model, std::span<const std::uint8_t> bytes, const FieldOptions& options) {
  CheckRecognizeOptions(options.recognize);
  return Read(model, input::InkOfBytes(bytes, options.read), options);
}

FieldResult ReadField(const Model& model, const ImageView& image, const FieldOptions& options) {
  CheckRecognizeOptions(options.recognize);
  return Read(model, input::InkOfView(image, options.read), options);
}

}  // namespace zuraru
