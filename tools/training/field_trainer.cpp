#include "training/field_trainer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>

#include "training/field_renderer.hpp"
#include "training/font.hpp"
#include "training/sample_random.hpp"

namespace zuraru::training {
namespace {

// A class needs this many true boxes for its shape to be measured; with
// fewer it keeps the built-in one.
constexpr std::size_t MinSamples = 30;
// The share of a class's boxes left outside its range at each end: the
// odd glyph and the odd degradation are the costs' to weigh.
constexpr double TailShare = 0.01;

struct RenderedLine {
  std::vector<std::uint8_t> pixels;  // gray, ink black
  int width = 0, height = 0;
  FieldLineImage truth;
  std::vector<int> expected;
};

int ClassOfCodePoint(char32_t c) { return ClassOfText(Utf8(std::u32string(1, c))); }

bool IsLatinLetterOrDigit(char32_t c) { return c < 0x80 && std::isalnum(static_cast<int>(c)); }

// Lines first..first + count - 1 of each font.
std::vector<RenderedLine> RenderLines(const FieldTrainingOptions& options, int first, int count) {
  std::vector<RenderedLine> lines;
  for (std::size_t f = 0; f < options.fonts.size(); ++f) {
    const std::string& font = options.fonts[f];
    const FontFace face(FindFont(font));
    for (int n = first; n < first + count; ++n) {
      // As zuraru render draws line n of the font and seed.
      SampleRandom random(options.seed, NameKey(font) ^ NameKey("field"), 0, static_cast<std::uint64_t>(n));
      const std::u32string text = DrawFieldText(random, face);
      const FieldDegradation d = DrawFieldDegradation(random);
      RenderedLine line;
      line.truth = RenderFieldLine(face, text, d);
      line.width = line.truth.width, line.height = line.truth.height;
      line.pixels.resize(line.truth.ink.size());
      for (std::size_t i = 0; i < line.pixels.size(); ++i) line.pixels[i] = line.truth.ink[i] ? 0 : 255;
      line.expected = ExpectedClasses(text);
      lines.push_back(std::move(line));
    }
    if (options.progress) options.progress("rendering lines", f + 1, options.fonts.size());
  }
  return lines;
}

std::vector<ImageSource> SourcesOf(const std::vector<RenderedLine>& lines) {
  std::vector<ImageSource> sources;
  for (const RenderedLine& line : lines)
    sources.emplace_back(ImageView{line.pixels.data(), line.width, line.height, line.width, PixelFormat::Gray8});
  return sources;
}

std::vector<int> ClassesRead(const FieldResult& result) {
  std::vector<int> read;
  if (!result.ok()) return read;
  for (const FieldLine& line : result.reading().lines)
    for (const FieldCharacter& c : line.characters) read.push_back(c.class_index);
  return read;
}

struct Score {
  long errors = 0;  // characters put in, dropped or changed
  int lines_wrong = 0;
  bool operator<(const Score& other) const {
    return errors != other.errors ? errors < other.errors : lines_wrong < other.lines_wrong;
  }
};

struct Trial {
  const Model& model;
  const std::vector<RenderedLine>& lines;
  std::vector<ImageSource> sources;
  int threads;

  std::vector<FieldResult> Read(const FieldValues& values) const {
    FieldOptions options;
    options.values = std::make_shared<const FieldValues>(values);
    return ReadFields(model, sources, options, threads);
  }
  Score ScoreOf(const FieldValues& values) const {
    const std::vector<FieldResult> results = Read(values);
    Score score;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int errors = EditDistance(lines[i].expected, ClassesRead(results[i]));
      score.errors += errors;
      score.lines_wrong += errors > 0;
    }
    return score;
  }
};

// What the boxes of one class measure, against the text height the reader
// measured on their line.
struct ShapeSamples {
  std::vector<double> width, height, aspect, middle;
};

double Quantile(std::vector<double> v, double share) {
  std::sort(v.begin(), v.end());
  const double at = share * static_cast<double>(v.size() - 1);
  const auto low = static_cast<std::size_t>(at);
  const std::size_t high = std::min(low + 1, v.size() - 1);
  return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

// The rows of the line's Chinese characters, from their true boxes, as
// the reader measures them: the middle top and bottom along the slope
// through their centres, so that a turned line's bars are placed as on an
// upright one.
bool BodyOf(const FieldLineImage& line, LineBody& body) {
  std::vector<const InkBox*> chinese;
  for (const FieldCharacterTruth& c : line.characters)
    if (c.code_point >= 0x4E00 && c.code_point != U'一') chinese.push_back(&c.box);
  if (chinese.empty()) return false;
  body = FitLineBody(chinese);
  return body.bottom > body.top;
}

std::array<ShapeSamples, ClassCount> MeasureShapes(const std::vector<RenderedLine>& lines,
                                                   const std::vector<FieldResult>& results) {
  std::array<ShapeSamples, ClassCount> samples;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only lines read as one line have one text height to measure by.
    if (!results[i].ok() || results[i].reading().lines.size() != 1) continue;
    const double height = results[i].reading().lines[0].text_height;
    if (!(height > 0)) continue;
    const FieldLineImage& line = lines[i].truth;
    LineBody body;
    const bool has_body = BodyOf(line, body);
    for (const FieldCharacterTruth& c : line.characters) {
      const int k = ClassOfCodePoint(c.code_point);
      if (k < 0) continue;
      ShapeSamples& s = samples[static_cast<std::size_t>(k)];
      s.width.push_back(c.box.width / height);
      s.height.push_back(c.box.height / height);
      s.aspect.push_back(static_cast<double>(c.box.width) / c.box.height);
      if (has_body) s.middle.push_back(body.Middle(c.box));
    }
  }
  return samples;
}

// The values but the tails, `margin` wider at each end.
void RangeOf(const std::vector<double>& v, double margin, float& low, float& high) {
  low = static_cast<float>(std::max(0.0, Quantile(v, TailShare) - margin));
  high = static_cast<float>(Quantile(v, 1 - TailShare) + margin);
}

bool IsBar(std::size_t k) {
  return ClassTextTable[k] == std::string_view("-") || ClassTextTable[k] == std::string_view("一");
}

// The rows of - and 一 on the line, `margin` wider than their boxes' but
// the tails. Only a bar is placed by its height on the line: a
// character's box spans the body the reader measures from those very
// boxes.
void PlaceBars(const std::array<ShapeSamples, ClassCount>& samples, double margin,
               std::array<FieldShape, ClassCount>& shapes) {
  for (std::size_t k = 0; k < samples.size(); ++k)
    if (IsBar(k) && samples[k].middle.size() >= MinSamples)
      RangeOf(samples[k].middle, margin, shapes[k].middle_low, shapes[k].middle_high);
}

// The length parting - from 一, in text heights: midway between the
// longest hyphens and the shortest 一 but the tails, so that a face whose
// hyphen is longer than the fitting faces' (or that a neighbour's stroke
// lengthens where it touches) still reads as one. Unset (negative) without
// enough of either.
double LongBarOf(const std::array<ShapeSamples, ClassCount>& samples) {
  const std::vector<double>& hyphens = samples[static_cast<std::size_t>(ClassOfText("-"))].width;
  const std::vector<double>& ones = samples[static_cast<std::size_t>(ClassOfText("一"))].width;
  if (hyphens.size() < MinSamples || ones.size() < MinSamples) return -1;
  return (Quantile(hyphens, 1 - TailShare) + Quantile(ones, TailShare)) / 2;
}

// Each class's ranges: its boxes but the tails, widened by `widen` times
// the margins that the strokes' growth and the error of the measured
// height call for.
std::array<FieldShape, ClassCount> ShapesOf(const std::array<ShapeSamples, ClassCount>& samples, double widen) {
  std::array<FieldShape, ClassCount> shapes = DefaultFieldShapes();
  const auto range = [&](const std::vector<double>& v, double margin, float& low, float& high) {
    RangeOf(v, widen * margin, low, high);
  };
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const ShapeSamples& s = samples[k];
    if (s.width.size() < MinSamples) continue;
    FieldShape& shape = shapes[k];
    range(s.width, 0.08, shape.width_low, shape.width_high);
    range(s.height, 0.08, shape.height_low, shape.height_high);
    range(s.aspect, 0.1, shape.aspect_low, shape.aspect_high);
  }
  PlaceBars(samples, widen * 0.1, shapes);
  return shapes;
}

// The costs, one at a time: each tried at a few multiples of its value,
// kept where the lines read with fewer errors, twice round.
struct Step {
  const char* name;
  float FieldCosts::*cost;
};
constexpr std::array<Step, 9> kSteps{{{"per_character", &FieldCosts::per_character},
                                      {"shape_weight", &FieldCosts::shape_weight},
                                      {"bar_share", &FieldCosts::bar_share},
                                      {"long_bar", &FieldCosts::long_bar},
                                      {"swallowed_bar", &FieldCosts::swallowed_bar},
                                      {"broken_bar", &FieldCosts::broken_bar},
                                      {"swallowed_dots", &FieldCosts::swallowed_dots},
                                      {"unknown_piece", &FieldCosts::unknown_piece},
                                      {"alphanumeric_pair", &FieldCosts::alphanumeric_pair}}};

std::string FiguresLine(const char* what, const Score& score, std::size_t lines, long characters) {
  return fmt::format("{}: {} errors in {} characters ({:.2f} %), {} of {} lines not exactly right\n", what,
                     score.errors, characters, 100.0 * static_cast<double>(score.errors) / std::max(1L, characters),
                     score.lines_wrong, lines);
}

}  // namespace

std::vector<int> ExpectedClasses(const std::u32string& text) {
  std::vector<int> expected;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int k = ClassOfCodePoint(text[i]);
    const bool latin = k >= 0 && text[i] < 0x80 && text[i] != U'-';
    const auto beside_alphanumeric = [&](std::size_t j) {
      const int other = ClassOfCodePoint(text[j]);
      return IsLatinLetterOrDigit(text[j]) && !(other >= 0 && text[j] != U'-');
    };
    if (latin && ((i > 0 && beside_alphanumeric(i - 1)) || (i + 1 < text.size() && beside_alphanumeric(i + 1)))) k = -1;
    expected.push_back(k);
  }
  return expected;
}

int EditDistance(const std::vector<int>& expected, const std::vector<int>& read) {
  std::vector<int> row(read.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= expected.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= read.size(); ++j) {
      const int next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (expected[i - 1] != read[j - 1])});
      diagonal = row[j];
      row[j] = next;
    }
  }
  return row.back();
}

FieldTrainingResult TrainField(const FieldTrainingOptions& options) {
  const Model model = Model::Load(options.model_file);
  // The values are fitted on the first lines; a change is kept only where
  // the lines after them read no worse, so that the search does not chase
  // the fitting lines' chance.
  const std::vector<RenderedLine> lines = RenderLines(options, 0, options.lines_per_font);
  const std::vector<RenderedLine> check_lines = RenderLines(options, options.lines_per_font, options.lines_per_font);
  const Trial trial{model, lines, SourcesOf(lines), options.threads};
  const Trial check{model, check_lines, SourcesOf(check_lines), options.threads};
  long characters = 0;
  for (const RenderedLine& line : lines) characters += static_cast<long>(line.expected.size());
  long check_characters = 0;
  for (const RenderedLine& line : check_lines) check_characters += static_cast<long>(line.expected.size());

  FieldTrainingResult result;
  FieldValues& values = result.values;
  values.made_for = model.Fingerprint();
  const Score before = trial.ScoreOf(values), check_before = check.ScoreOf(values);
  const auto samples = MeasureShapes(lines, trial.Read(values));
  Score checked = check_before, best = before;
  // Fewer errors on the fitting lines, and none more on the others.
  const auto better = [&](const FieldValues& tried, const Score& score) {
    if (!(score < best)) return false;
    const Score on_check = check.ScoreOf(tried);
    if (checked < on_check) return false;
    checked = on_check;
    return true;
  };

  // The bars' length parting them is measured, not searched.
  if (const double long_bar = LongBarOf(samples); long_bar > 0) {
    values.costs.long_bar = static_cast<float>(long_bar);
    best = trial.ScoreOf(values), checked = check.ScoreOf(values);
  }

  // The margin first, with the built-in costs; then the costs with it.
  constexpr std::array<double, 5> kWidens{0.5, 1, 1.5, 2, 3};
  double widen = 0;  // the built-in shapes
  for (std::size_t w = 0; w < kWidens.size(); ++w) {
    FieldValues tried = values;
    tried.shapes = ShapesOf(samples, kWidens[w]);
    if (const Score score = trial.ScoreOf(tried); better(tried, score)) best = score, widen = kWidens[w];
    if (options.progress) options.progress("fitting the shapes", w + 1, kWidens.size());
  }
  if (widen > 0) values.shapes = ShapesOf(samples, widen);

  constexpr std::array<float, 4> kFactors{0.5f, 0.75f, 1.33f, 2.0f};
  constexpr int kRounds = 2;
  std::size_t done = 0;
  for (int round = 0; round < kRounds; ++round)
    for (const Step& step : kSteps) {
      const float start = values.costs.*step.cost;
      for (const float factor : kFactors) {
        if (step.cost == &FieldCosts::long_bar) break;
        FieldValues tried = values;
        tried.costs.*step.cost = start * factor;
        if (const Score score = trial.ScoreOf(tried); better(tried, score)) best = score, values = tried;
      }
      if (options.progress) options.progress("fitting the costs", ++done, kRounds * kSteps.size());
    }

  // The bars' rows on their own, whatever the other shapes: a hyphen sits
  // lower than 一, and the rows that tell them apart are narrower than the
  // margins the other shapes need.
  constexpr std::array<double, 4> kPlaceMargins{0, 0.03, 0.06, 0.1};
  double place_margin = -1;  // as the shapes place them
  for (const double margin : kPlaceMargins) {
    FieldValues tried = values;
    PlaceBars(samples, margin, tried.shapes);
    if (const Score score = trial.ScoreOf(tried); better(tried, score))
      best = score, values = tried, place_margin = margin;
  }
  if (options.progress) options.progress("placing the bars", 1, 1);

  std::string& report = result.report;
  report += fmt::format(
      "Field reader values for model file '{}', fitted on lines 0 to {} of each font, checked on lines {} to {}:\n",
      options.model_file, options.lines_per_font - 1, options.lines_per_font, 2 * options.lines_per_font - 1);
  for (const std::string& font : options.fonts) report += "  " + font + "\n";
  report += fmt::format("(zuraru render --fields {} --degrade --seed {} draws the same lines)\n\n",
                        2 * options.lines_per_font, options.seed);
  report += FiguresLine("Built-in values on these lines", before, lines.size(), characters);
  report += FiguresLine("Fitted values on these lines", best, lines.size(), characters);
  report += FiguresLine("Built-in values on the checking lines after them", check_before, check_lines.size(),
                        check_characters);
  report += FiguresLine("Fitted values on the checking lines", checked, check_lines.size(), check_characters);
  report += "Both sets took part in the fit: these are not held-out figures.\n\n";
  report += widen > 0 ? fmt::format("Shapes (in text heights; {:.1f} times the margins):\n", widen)
                      : std::string("Shapes (the built-in ones: no fitted margin read better):\n");
  if (place_margin >= 0)
    report += fmt::format("(the middles of - and 一 from their boxes, {:.2f} wider at each end)\n", place_margin);
  report += "class  boxes  width          height         aspect         middle\n";
  for (int k = 0; k < ClassCount; ++k) {
    const FieldShape& s = values.shapes[static_cast<std::size_t>(k)];
    const auto number = [](float v) { return std::fabs(v) >= 100 ? std::string("-") : fmt::format("{:.2f}", v); };
    report +=
        fmt::format("{:<5}  {:>5}  {:>5}..{:<5}   {:>5}..{:<5}   {:>5}..{:<5}   {:>5}..{:<5}\n",
                    ClassTextTable[static_cast<std::size_t>(k)], samples[static_cast<std::size_t>(k)].width.size(),
                    number(s.width_low), number(s.width_high), number(s.height_low), number(s.height_high),
                    number(s.aspect_low), number(s.aspect_high), number(s.middle_low), number(s.middle_high));
  }
  report += "\nCosts:\n";
  for (const Step& step : kSteps) report += fmt::format("  {:<18} {:.4f}\n", step.name, values.costs.*step.cost);
  result.summary =
      fmt::format("errors on the fitting lines {} -> {} of {} characters", before.errors, best.errors, characters);
  return result;
}

}  // namespace zuraru::training
