/*
 * Builds the evaluation page as one string, with small functions that each return a finished piece
 * of HTML. FieldHtmlReport puts the pieces in page order: summary, breakdowns by defect and
 * spacing, then a section for each worst line in the order the caller gives. A section joins an
 * SVG drawing with a table of the aligned characters, both taken from the same FieldOutcome. File
 * names, breakdown row names and characters are escaped where they enter the markup, so callers
 * pass them raw. The pieces depend on the class names in Style for their colours.
 */
#include "cli/field_eval_report.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cli/eval_report.hpp"
#include "text/format.hpp"
#include "text/utf8.hpp"

namespace zuraru::tool {
namespace {

using evaluation::AlignedPair;
using evaluation::FieldOutcome;
using evaluation::FieldTally;
using evaluation::Outcome;

// Wider lines are scaled down to this many pixels on the page, lower ones
// up to this height where that leaves them narrow enough.
constexpr double ShownWidthAtMost = 960;
constexpr double ShownHeightAtLeast = 160;

// The summary and both breakdowns go through this, so a change to the arguments shows in all three
// tables.
std::string Percent(long part, long whole) { return text::Percent(part, whole, 2, "", "–"); }

// Escaped after encoding, so that a character such as < or & in a line shows as itself instead of
// becoming markup.
std::string Character(char32_t c) { return HtmlEscape(text::Utf8(std::u32string(1, c))); }

std::string SummaryTable(const FieldTally& t) {
  // Puts both strings in as they are; the callers below pass only literals and formatted numbers,
  // and other text would need HtmlEscape first.
  const auto row = [](const std::string& name, const std::string& value) {
    return "<tr><td>" + name + "</td><td>" + value + "</td></tr>";
  };
  return "<table class=\"summary\"><tbody>" +
         row("fields exactly right", Percent(t.lines_right, t.lines) + " (" + std::to_string(t.lines_right) + " of " +
                                         std::to_string(t.lines) + ")") +
         row("in-set character errors",
             Percent(t.errors(), t.in_set) + " (" + std::to_string(t.errors()) + " of " + std::to_string(t.in_set) +
                 ": wrong " + std::to_string(t.wrong) + ", rejected " + std::to_string(t.rejected) + ", dropped " +
                 std::to_string(t.dropped) + ", inserted " + std::to_string(t.inserted) + ")") +
         row("- and 一 right", Percent(t.bars_right, t.bars) + " (" + std::to_string(t.bars_right) + " of " +
                                   std::to_string(t.bars) + ")") +
         row("out-of-set flagged unknown", Percent(t.flagged, t.out_of_set) + " (" + std::to_string(t.flagged) +
                                               " of " + std::to_string(t.out_of_set) + ")") +
         "</tbody></table>\n";
}

// The heading cells and the row cells are matched by position alone, so a column added to one must
// be added at the same place in the other. The heading goes in unescaped, the row names escaped.
std::string BreakdownTable(const std::string& heading, const std::vector<std::pair<std::string, FieldTally>>& rows) {
  std::string html = "<table><thead><tr><th>" + heading +
                     "</th><th>lines</th><th>fields right</th><th>in-set</th><th>errors</th><th>wrong</th>"
                     "<th>rejected</th><th>dropped</th><th>inserted</th><th>- and 一 right</th>"
                     "<th>flagged unknown</th></tr></thead><tbody>";
  for (const auto& [name, t] : rows)
    html += "<tr><td class=\"name\">" + HtmlEscape(name) + "</td><td>" + std::to_string(t.lines) + "</td><td>" +
            Percent(t.lines_right, t.lines) + "</td><td>" + std::to_string(t.in_set) + "</td><td>" +
            Percent(t.errors(), t.in_set) + "</td><td>" + std::to_string(t.wrong) + "</td><td>" +
            std::to_string(t.rejected) + "</td><td>" + std::to_string(t.dropped) + "</td><td>" +
            std::to_string(t.inserted) + "</td><td>" + Percent(t.bars_right, t.bars) + "</td><td>" +
            Percent(t.flagged, t.out_of_set) + "</td></tr>";
  return html + "</tbody></table>\n";
}

// Coordinates are the image's own pixels, which the viewBox of the enclosing SVG scales. The
// non-scaling stroke keeps outlines equally thick at every scale, and the title element appears as
// a tooltip.
std::string Rect(const InkBox& box, const std::string& css_class, const std::string& title) {
  return fmt::format(
      "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"{}\" vector-effect=\"non-scaling-stroke\">"
      "<title>{}</title></rect>",
      box.left, box.top, box.width, box.height, css_class, HtmlEscape(title));
}

// The line's image with the true boxes and the read ones over it.
std::string LineImage(const ReportedLine& line) {
  const FieldOutcome& o = line.outcome;
  // At least 1, so that an image without known dimensions does not divide by zero in the scale.
  const double width = std::max(1, line.image_width), height = std::max(1, line.image_height);
  // The width limit wins over the wish for height. A 1200x40 line gets min(0.8, 4) = 0.8 and shows
  // as 960x32; a 200x40 one gets min(4.8, 4) = 4 and shows as 800x160. A line already taller than
  // 160 is not shrunk for its height, as the inner max stops at 1.
  const double scale = std::min(ShownWidthAtMost / width, std::max(1.0, ShownHeightAtLeast / height));
  std::string svg = fmt::format(
      "<svg class=\"line\" width=\"{:.0f}\" height=\"{:.0f}\" viewBox=\"0 0 {} {}\" role=\"img\" aria-label=\"{}\">",
      width * scale, height * scale, line.image_width, line.image_height, HtmlEscape(line.file));
  if (!line.image_bytes.empty())
    svg += fmt::format("<image href=\"data:{};base64,{}\" x=\"0\" y=\"0\" width=\"{}\" height=\"{}\"/>",
                       line.image_type, Base64(line.image_bytes), line.image_width, line.image_height);
  // SVG paints in document order: the picture first, then the true boxes, then the read ones,
  // which therefore stay visible where they overlap.
  for (const auto& c : o.truth) svg += Rect(c.box, "true", "true " + text::Utf8(std::u32string(1, c.code_point)));
  for (const AlignedPair& pair : o.pairs) {
    // A true character that nothing was read for has no read box; its true box is already drawn.
    if (!pair.read) continue;
    const auto& c = o.read[*pair.read];
    // "read error" is two CSS classes, so the more specific error rule in Style overrides the
    // colour of a plain read box.
    svg += Rect(c.box, pair.error() ? "read error" : "read",
                "read " + text::Utf8(std::u32string(1, c.code_point)) + ": " +
                    std::string(evaluation::OutcomeName(pair.outcome)));
  }
  return svg + "</svg>";
}

// The alignment as two rows, the true characters over the read ones.
std::string AlignedText(const FieldOutcome& o) {
  // Each pair adds one cell to both rows, which keeps the columns aligned. With A dropped from a
  // true "AB", the columns are A over a blank and B over B.
  std::string truth_row = "<tr><th>true</th>", read_row = "<tr><th>read</th>";
  for (const AlignedPair& pair : o.pairs) {
    // The outcome's name doubles as the CSS class, so renaming an outcome means renaming its td
    // rule in Style.
    const std::string cell = "<td class=\"" + std::string(evaluation::OutcomeName(pair.outcome)) + "\" title=\"" +
                             std::string(evaluation::OutcomeName(pair.outcome)) + "\">";
    truth_row += cell + (pair.truth ? Character(o.truth[*pair.truth].code_point) : "&nbsp;") + "</td>";
    read_row += cell + (pair.read ? Character(o.read[*pair.read].code_point) : "&nbsp;") + "</td>";
  }
  return "<table class=\"aligned\"><tbody>" + truth_row + "</tr>" + read_row + "</tr></tbody></table>";
}

// The image and the aligned text are already markup and must not be escaped again; only the file
// name is.
std::string LineSection(const ReportedLine& line, std::size_t rank) {
  const long mistakes = line.outcome.mistakes();
  return fmt::format(
      "<section class=\"worst\"><h3>{}. {} <span class=\"mistakes\">{} mistake{}</span></h3>\n{}\n{}\n"
      "</section>\n",
      rank, HtmlEscape(line.file), mistakes, mistakes == 1 ? "" : "s", LineImage(line), AlignedText(line.outcome));
}

// The stroke colours of the boxes are repeated in the legend that FieldHtmlReport writes, so
// change them in both places.
constexpr const char* Style = R"(
body { font-family: system-ui, "Noto Sans CJK SC", "WenQuanYi Zen Hei", "Microsoft YaHei", sans-serif;
       margin: 2em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 2em; } h3 { font-size: 1em; margin: 1.5em 0 0.4em; }
.summary td { padding: 0.1em 1.2em 0.1em 0; text-align: left; }
table { border-collapse: collapse; } th, td { padding: 0.2em 0.8em; text-align: right; }
th { border-bottom: 1px solid #999; } td.name { text-align: left; }
.path { font-family: monospace; font-size: 0.85em; }
.mistakes { font-weight: normal; color: #c0392b; margin-left: 0.6em; }
svg.line { display: block; border: 1px solid #ccc; }
svg.line rect { fill: none; stroke-width: 1.5px; }
svg.line rect.true { stroke: #27ae60; stroke-dasharray: 4 3; }
svg.line rect.read { stroke: #2f6fd0; } svg.line rect.read.error { stroke: #c0392b; stroke-width: 2.5px; }
table.aligned { margin-top: 0.4em; } table.aligned th { border: none; text-align: left; color: #555;
  font-weight: normal; padding-left: 0; }
table.aligned td { text-align: center; font-size: 1.25em; min-width: 1.4em; border: 1px solid #e4e4e4; }
td.wrong, td.rejected, td.dropped, td.inserted, td.missed { background: #fadbd8; color: #922b21; }
td.flagged { color: #777; }
.legend span { margin-right: 1.5em; }
)";

}  // namespace

std::string Base64(std::string_view bytes) {
  static constexpr char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every group of three bytes, even an incomplete one, becomes four characters: 4 bytes give (4 +
  // 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // The cast to unsigned char stops a byte of 0x80 or more from being sign-extended over the
    // rest of the group. Bytes past the end stay zero bits.
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += Digits[(group >> 18) & 63];
    out += Digits[(group >> 12) & 63];
    // Padding stands for the absent bytes: the single byte 0x4D makes the group 0x4D0000, whose
    // first two digits are 19 and 16, giving "TQ==".
    out += left > 1 ? Digits[(group >> 6) & 63] : '=';
    out += left > 2 ? Digits[group & 63] : '=';
  }
  return out;
}

std::string FieldHtmlReport(const evaluation::FieldFigures& figures, std::span<const ReportedLine> worst,
                            const std::string& folder, const std::string& model) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>zuraru eval: " +
                     HtmlEscape(folder) + "</title>\n<style>" + Style + "</style>\n</head>\n<body>\n";
  html += "<h1>Field lines of " + HtmlEscape(folder) + "</h1>\n<p>model <span class=\"path\">" + HtmlEscape(model) +
          "</span></p>\n";
  html += SummaryTable(figures.total());
  html += "<h2>By defect</h2>\n<p>A line drawn with several defects counts under each.</p>\n" +
          BreakdownTable("defect", {figures.by_defect().begin(), figures.by_defect().end()});
  // Rows follow the order of SpacingBands, not that of the figures' container, and a band without
  // an entry is left out.
  std::vector<std::pair<std::string, FieldTally>> bands;
  for (const auto band : evaluation::SpacingBands())
    if (const auto found = figures.by_spacing().find(std::string(band)); found != figures.by_spacing().end())
      bands.emplace_back(*found);
  html += "<h2>By spacing</h2>\n" + BreakdownTable("spacing", bands);
  html +=
      "<h2>Worst lines</h2>\n<p class=\"legend\"><span style=\"color:#27ae60\">dashed: true boxes</span>"
      "<span style=\"color:#2f6fd0\">blue: read right</span><span style=\"color:#c0392b\">red: read "
      "wrong</span>";
  // Both branches close the paragraph that the legend opened.
  html += worst.empty() ? "No line has a mistake.</p>\n" : "</p>\n";
  for (std::size_t i = 0; i < worst.size(); ++i) html += LineSection(worst[i], i + 1);
  return html + "</body>\n</html>\n";
}

}  // namespace zuraru::tool
