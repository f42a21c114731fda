/*
 * Builds the evaluation page as one string, with the styles and both SVG drawings inside it.
 * HtmlReport writes the head and the summary, then puts in the fragments that the helpers above it
 * return: the heat map, the reliability diagram and three tables. Each helper reads the figures on
 * its own and returns a closed fragment, so their order on the page can change freely. Text passes
 * through HtmlEscape where it enters the markup, and the class attributes in the fragments tie
 * them to the rules in kStyle.
 */
#include "cli/eval_report.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "text/format.hpp"

namespace zuraru::tool {
namespace {

// Fixes the arguments of text::Percent for this page, so that the summary, the tables and the
// tooltips write their shares alike.
std::string Percent(long part, long whole) { return text::Percent(part, whole, 2, "", "–"); }

// White to `full` (r, g, b) as `share` goes from 0 to 1.
std::string Shade(double share, int r, int g, int b) {
  // Moves each channel from 255 towards `full` in proportion to the share; the added 0.5 rounds,
  // as the cast cuts off. At share 0.5 the blue (31, 95, 191) becomes (143, 175, 223), or #8fafdf.
  // The clamp keeps each channel within two hex digits.
  auto channel = [&](int full) { return static_cast<int>(255 - (255 - full) * std::clamp(share, 0.0, 1.0) + 0.5); };
  return fmt::format("#{:02x}{:02x}{:02x}", channel(r), channel(g), channel(b));
}

// The content is escaped here, so callers pass it plain; escaping it before would show the
// entities. The attributes go in unchanged and have to be well-formed markup already.
std::string Text(double x, double y, const std::string& content, const std::string& attributes = "") {
  return "<text x=\"" + fmt::format("{:.1f}", x) + "\" y=\"" + fmt::format("{:.1f}", y) + "\"" +
         (attributes.empty() ? "" : " " + attributes) + ">" + HtmlEscape(content) + "</text>";
}

// Rows: true class; columns: the top-1 answer. A cell's colour is its share
// of the row's images, blue on the diagonal, red elsewhere; rows of
// classes without images are gray.
std::string HeatMap(const evaluation::Figures& f) {
  constexpr int cell = 20;
  constexpr int margin = 48;
  // The margin holds the labels at the left and the top, and 8 units stay free at the right and
  // the bottom. With 33 classes the side is 48 + 660 + 8 = 716.
  const int side = margin + ClassCount * cell + 8;
  std::string svg = "<svg class=\"matrix\" width=\"" + std::to_string(side) + "\" height=\"" + std::to_string(side) +
                    "\" viewBox=\"0 0 " + std::to_string(side) + " " + std::to_string(side) +
                    "\" role=\"img\" aria-label=\"confusion matrix\">";
  svg += Text(margin + ClassCount * cell / 2.0, 12, "recognised as", "class=\"axis\" text-anchor=\"middle\"");
  svg += Text(12, margin + ClassCount * cell / 2.0, "class",
              "class=\"axis\" text-anchor=\"middle\" transform=\"rotate(-90 12 " +
                  fmt::format("{:.1f}", margin + ClassCount * cell / 2.0) + ")\"");
  for (int c = 0; c < ClassCount; ++c) {
    const double middle = margin + c * cell + cell / 2.0;
    // Only the row label turns gray for a class without images: its row is empty, but its column
    // can still hold wrong answers for other classes.
    const std::string label_class = f.classes()[c].images > 0 ? "label" : "label empty";
    svg += Text(middle, margin - 8, ClassName(c), "class=\"label\" text-anchor=\"middle\"");
    svg += Text(margin - 8, middle + 5, ClassName(c), "class=\"" + label_class + "\" text-anchor=\"end\"");
  }
  for (int t = 0; t < ClassCount; ++t) {
    const long row_images = f.classes()[t].images;
    for (int r = 0; r < ClassCount; ++r) {
      const long count = f.matrix(t, r);
      // A row without images would divide by zero. For the others the shade below maps a share to
      // 0.15 up to 1: 1 of 100 images gives 0.15 + 0.0085 = 0.1585, and a whole row in one cell
      // gives 1. A count of 0 stays white.
      const double share = row_images == 0 ? 0.0 : static_cast<double>(count) / row_images;
      // A floor, so that a single confusion among many images stays visible.
      const double shade = count == 0 ? 0.0 : 0.15 + 0.85 * share;
      const std::string fill = row_images == 0 ? "#f3f3f3"
                               : t == r        ? Shade(shade, 31, 95, 191)
                                               : Shade(shade, 192, 57, 43);
      const int x = margin + r * cell;
      const int y = margin + t * cell;
      // Each cell gets a tooltip, also the empty ones, with the two classes and the count out of
      // the row's images.
      svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(cell) +
             "\" height=\"" + std::to_string(cell) + "\" fill=\"" + fill + "\"><title>" +
             HtmlEscape(ClassName(t) + " → " + ClassName(r) + ": " + std::to_string(count) + " of " +
                        std::to_string(row_images)) +
             "</title></rect>";
      // Zeros are left out to keep the grid readable. The number turns white on dark cells, judged
      // by the true share and not by the raised shade: at a share of exactly 0.5 it is still dark.
      if (count > 0)
        svg += Text(x + cell / 2.0, y + cell / 2.0 + 3.5, std::to_string(count),
                    std::string("class=\"count") + (share > 0.5 ? " light" : "") + "\" text-anchor=\"middle\"");
    }
  }
  // The frame comes last because SVG paints in document order, and the cells would cover the inner
  // half of its line.
  svg += "<rect x=\"" + std::to_string(margin) + "\" y=\"" + std::to_string(margin) + "\" width=\"" +
         std::to_string(ClassCount * cell) + "\" height=\"" + std::to_string(ClassCount * cell) +
         "\" fill=\"none\" stroke=\"#999\"/>";
  return svg + "</svg>";
}

// Accuracy per confidence bin as bars over the confidence axis (byte / 255),
// with the diagonal of perfect calibration.
std::string ReliabilityDiagram(const evaluation::Figures& f) {
  // The plot is a square of 320 units, which makes the drawing 400 wide and 388 high; the space
  // around it holds the ticks and the axis titles.
  constexpr double left = 56, top = 16, plot = 320, width = left + plot + 24, height = top + plot + 52;
  auto x_of = [&](double v) { return left + v * plot; };
  // SVG counts y downwards, so the value is turned over: 1 lies at 16, the top of the plot, and 0
  // at 336.
  auto y_of = [&](double v) { return top + (1.0 - v) * plot; };
  std::string svg = "<svg class=\"reliability\" width=\"" + fmt::format("{:.0f}", width) + "\" height=\"" +
                    fmt::format("{:.0f}", height) + "\" viewBox=\"0 0 " + fmt::format("{:.0f}", width) + " " +
                    fmt::format("{:.0f}", height) + "\" role=\"img\" aria-label=\"reliability diagram\">";
  for (int i = 0; i <= 4; ++i) {
    const double v = i / 4.0;
    svg += "<line x1=\"" + fmt::format("{:.1f}", x_of(0)) + "\" y1=\"" + fmt::format("{:.1f}", y_of(v)) + "\" x2=\"" +
           fmt::format("{:.1f}", x_of(1)) + "\" y2=\"" + fmt::format("{:.1f}", y_of(v)) + "\" class=\"grid\"/>";
    svg += Text(left - 6, y_of(v) + 4, fmt::format("{:.2f}", v), "class=\"tick\" text-anchor=\"end\"");
    svg += Text(x_of(v), top + plot + 16, fmt::format("{:.2f}", v), "class=\"tick\" text-anchor=\"middle\"");
  }
  for (const auto& bin : f.calibration()) {
    const double x0 = x_of(bin.low / 255.0);
    // A bar reaches to the start of the next bin, so that the bars meet without a gap in the
    // scale: bin 0–31 runs from 0 to 32/255, or x 56 to 96.2. A bin that ends at 255 would reach
    // 256/255, past the axis, so it is held at 1.
    const double x1 = x_of(std::min(1.0, (bin.high + 1) / 255.0));
    // An empty bin has neither an accuracy nor a mean to draw; a bar of height 0 would read as
    // "all wrong".
    if (bin.images == 0) continue;
    const double accuracy = bin.accuracy();
    // Taking 1 unit off each side leaves a gap of 2 between neighbouring bars. The height is a
    // difference of two y values, since the bar grows up from y_of(0).
    svg += "<rect x=\"" + fmt::format("{:.1f}", x0 + 1) + "\" y=\"" + fmt::format("{:.1f}", y_of(accuracy)) +
           "\" width=\"" + fmt::format("{:.1f}", x1 - x0 - 2) + "\" height=\"" +
           fmt::format("{:.1f}", y_of(0) - y_of(accuracy)) + "\" class=\"bar\"><title>" +
           HtmlEscape("confidence " + std::to_string(bin.low) + "–" + std::to_string(bin.high) + ": " +
                      std::to_string(bin.correct) + " of " + std::to_string(bin.images) + " right (" +
                      Percent(bin.correct, bin.images) + "), mean confidence " +
                      fmt::format("{:.3f}", bin.mean_confidence())) +
           "</title></rect>";
    // The dot sits at the bin's mean confidence and not at its middle, so its distance from the
    // diagonal is the bin's true calibration gap.
    svg += "<circle cx=\"" + fmt::format("{:.1f}", x_of(bin.mean_confidence())) + "\" cy=\"" +
           fmt::format("{:.1f}", y_of(accuracy)) + "\" r=\"3\" class=\"mean\"/>";
    svg +=
        Text((x0 + x1) / 2, y_of(accuracy) - 4, std::to_string(bin.images), "class=\"count\" text-anchor=\"middle\"");
  }
  // Drawn after the bars, so that the diagonal stays visible across them.
  svg += "<line x1=\"" + fmt::format("{:.1f}", x_of(0)) + "\" y1=\"" + fmt::format("{:.1f}", y_of(0)) + "\" x2=\"" +
         fmt::format("{:.1f}", x_of(1)) + "\" y2=\"" + fmt::format("{:.1f}", y_of(1)) + "\" class=\"ideal\"/>";
  svg += "<rect x=\"" + fmt::format("{:.1f}", left) + "\" y=\"" + fmt::format("{:.1f}", top) + "\" width=\"" +
         fmt::format("{:.1f}", plot) + "\" height=\"" + fmt::format("{:.1f}", plot) +
         "\" fill=\"none\" stroke=\"#999\"/>";
  svg += Text(left + plot / 2, top + plot + 36, "confidence byte / 255 (bars: bins of 32; dots: mean)",
              "class=\"axis\" text-anchor=\"middle\"");
  svg += Text(14, top + plot / 2, "top-1 accuracy",
              "class=\"axis\" text-anchor=\"middle\" transform=\"rotate(-90 14 " +
                  fmt::format("{:.1f}", top + plot / 2) + ")\"");
  return svg + "</svg>";
}

std::string ClassTable(const evaluation::Figures& f) {
  std::string html = "<table><thead><tr><th>class</th><th>images</th><th>top-1</th><th>top-5</th></tr></thead><tbody>";
  for (int c = 0; c < ClassCount; ++c) {
    const auto& figures = f.classes()[c];
    if (figures.images == 0) continue;
    html += "<tr><td class=\"char\">" + HtmlEscape(ClassName(c)) + "</td><td>" + std::to_string(figures.images) +
            "</td><td>" + Percent(figures.top1, figures.images) + "</td><td>" + Percent(figures.top5, figures.images) +
            "</td></tr>";
  }
  return html + "</tbody></table>";
}

std::string ConfusionTable(const evaluation::Figures& f) {
  const auto confusions = f.WorstConfusions(20);
  if (confusions.empty()) return "<p>No image was recognised as another class.</p>";
  std::string html =
      "<table><thead><tr><th>class</th><th>recognised as</th><th>images</th><th>share</th><th>for example</th></tr>"
      "</thead><tbody>";
  for (const auto& c : confusions) {
    std::string examples;
    // Each example is escaped before the join, because the <br> between them has to remain a tag.
    // The result then goes into the cell without a second escape.
    for (const auto& e : c.examples) examples += (examples.empty() ? "" : "<br>") + HtmlEscape(e);
    html += "<tr><td class=\"char\">" + HtmlEscape(ClassName(c.truth)) + "</td><td class=\"char\">" +
            HtmlEscape(ClassName(c.recognised)) + "</td><td>" + std::to_string(c.count) + " of " +
            std::to_string(c.of) + "</td><td>" + Percent(c.count, c.of) + "</td><td class=\"path\">" + examples +
            "</td></tr>";
  }
  return html + "</tbody></table>";
}

std::string CalibrationTable(const evaluation::Figures& f) {
  std::string html =
      "<table><thead><tr><th>confidence</th><th>images</th><th>top-1</th><th>mean confidence</th></tr></thead>"
      "<tbody>";
  for (const auto& bin : f.calibration())
    html += "<tr><td>" + std::to_string(bin.low) + "–" + std::to_string(bin.high) + "</td><td>" +
            std::to_string(bin.images) + "</td><td>" + Percent(bin.correct, bin.images) + "</td><td>" +
            (bin.images == 0 ? std::string("–") : fmt::format("{:.3f}", bin.mean_confidence())) + "</td></tr>";
  return html +
         "</tbody></table><p>Expected calibration error: " + fmt::format("{:.3f}", f.ExpectedCalibrationError()) +
         "</p>";
}

// The selectors must match the class attributes that the fragments and HtmlReport write. The text
// is joined in by concatenation and not passed to fmt::format, so its braces need no doubling.
constexpr const char* kStyle = R"(
body { font-family: system-ui, "Noto Sans CJK SC", "WenQuanYi Zen Hei", "Microsoft YaHei", sans-serif;
       margin: 2em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 2em; }
.summary td { padding: 0.1em 1.2em 0.1em 0; }
table { border-collapse: collapse; } th, td { padding: 0.2em 0.8em; text-align: right; }
th { border-bottom: 1px solid #999; } td.char { text-align: center; font-size: 1.1em; }
td.path { text-align: left; font-family: monospace; font-size: 0.85em; }
svg text { font-size: 11px; fill: #222; } svg .label { font-size: 13px; } svg .label.empty { fill: #aaa; }
svg .count { font-size: 8px; } svg .count.light { fill: #fff; } svg .axis { font-size: 12px; fill: #555; }
svg .tick { font-size: 10px; fill: #555; } svg .grid { stroke: #e4e4e4; } svg .bar { fill: #7aa6e0; }
svg .ideal { stroke: #c0392b; stroke-dasharray: 4 3; } svg .mean { fill: #1f3f7f; }
.figures { display: flex; flex-wrap: wrap; gap: 2em; align-items: flex-start; }
)";

}  // namespace

// Looks at each input character once, so the "&" of an entity it has just written is not escaped
// again: "<" gives "&lt;" and not "&amp;lt;". The bytes of multi-byte UTF-8 characters are all
// 0x80 or above, match no case and pass through whole. Both quotes are replaced so that the result
// also fits an attribute in either kind.
std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string HtmlReport(const evaluation::Figures& f, const EvalRejection& rejection, const std::string& dataset,
                       const std::string& model) {
  // The charset has to be declared, as the page holds Chinese characters and dashes as raw UTF-8.
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>zuraru eval: " +
                     HtmlEscape(dataset) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  html += "<h1>Evaluation of " + HtmlEscape(dataset) + "</h1>\n";
  html += "<table class=\"summary\"><tbody>";
  html += "<tr><td>model</td><td class=\"path\">" + HtmlEscape(model) + "</td></tr>";
  html += "<tr><td>images</td><td>" + std::to_string(f.images()) + " recognised, " + std::to_string(f.failed()) +
          " failed</td></tr>";
  html += "<tr><td>top-1</td><td>" + Percent(f.top1(), f.images()) + " (" + std::to_string(f.top1()) + " of " +
          std::to_string(f.images()) + ")</td></tr>";
  html += "<tr><td>top-5</td><td>" + Percent(f.top5(), f.images()) + " (" + std::to_string(f.top5()) + " of " +
          std::to_string(f.images()) + ")</td></tr>";
  // Adds no row when RejectionLines returns nothing, so the summary then ends with top-5.
  for (const auto& [name, value] : RejectionLines(rejection))
    html += "<tr><td>" + HtmlEscape(name) + "</td><td>" + HtmlEscape(value) + "</td></tr>";
  html += "</tbody></table>\n";
  html += "<div class=\"figures\">\n<section><h2>Confusion matrix</h2>\n" + HeatMap(f) +
          "\n</section>\n<section><h2>Reliability</h2>\n" + ReliabilityDiagram(f) + "\n" + CalibrationTable(f) +
          "\n</section>\n</div>\n";
  html += "<h2>Per class</h2>\n" + ClassTable(f) + "\n";
  html += "<h2>Worst confusions</h2>\n" + ConfusionTable(f) + "\n";
  return html + "</body>\n</html>\n";
}

}  // namespace zuraru::tool
