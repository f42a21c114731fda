/*
 * Turns line truths into tab-separated rows and back. ReadFieldTruth hands each line that is not
 * blank to ParseRow and puts the file and line number in front of any error it throws. A row is
 * accepted whole or not at all, so every returned truth has one box for each character of its text
 * but spaces. FieldTruthRow rounds its numbers to two or three decimals, so a row read back can
 * differ slightly from the values written.
 */
#include "evaluation/field_truth.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>

#include "text/utf8.hpp"

namespace zuraru::evaluation {
namespace {

// Also the index of the first box, since the boxes follow these columns directly.
constexpr std::size_t FixedColumns = 6;

// Empty parts are kept: "a,,b" gives three, and an empty text gives one empty part, so the result
// is never empty. The parts are views into the text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The whole text must be the number: from_chars stops at the first character it cannot use, so
// "1.5x" fails the end test, and an empty text fails with an error.
std::optional<double> Number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<InkBox> Box(std::string_view text) {
  const auto parts = Split(text, ',');
  if (parts.size() != 4) return std::nullopt;
  int values[4];
  for (int i = 0; i < 4; ++i) {
    const auto [end, error] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), values[i]);
    if (error != std::errc() || end != parts[i].data() + parts[i].size()) return std::nullopt;
  }
  // A box may start at 0 but must have an area: "0,0,1,1" passes and "3,4,0,9" does not.
  if (values[0] < 0 || values[1] < 0 || values[2] <= 0 || values[3] <= 0) return std::nullopt;
  return InkBox{values[0], values[1], values[2], values[3]};
}

FieldTruth ParseRow(std::string_view row) {
  const auto columns = Split(row, '\t');
  if (columns.size() < FixedColumns)
    throw FieldTruthError(
        fmt::format("{} columns where a row has at least {} (file, text, text height, pitch, "
                    "spacing, defects, then the boxes)",
                    columns.size(), FixedColumns));
  FieldTruth truth;
  truth.file = std::string(columns[0]);
  if (truth.file.empty()) throw FieldTruthError("no file name");
  truth.text = text::Utf32(columns[1]);
  const auto height = Number(columns[2]), pitch = Number(columns[3]), spacing = Number(columns[4]);
  if (!height || !pitch || !spacing)
    throw FieldTruthError(
        "the text height, pitch and spacing are not numbers (a truth file of an older zuraru "
        "render? render the lines again)");
  truth.text_height = *height;
  truth.pitch = *pitch;
  truth.spacing = *spacing;
  // The counterpart of FieldTruthRow, which writes this word when there are no defects.
  if (columns[5] != CleanLine)
    for (const auto name : Split(columns[5], ',')) truth.defects.emplace_back(name);
  // Boxes are taken in step with the text, and a space takes none: for "1 2" the 1 takes column 6
  // and the 2 column 7, so the row must have exactly 8 columns.
  std::size_t next_box = FixedColumns;
  for (const char32_t c : truth.text) {
    if (c == U' ') continue;
    // Tested before the column is read. The characters are only partly filled here, so the message
    // counts them from the text without its spaces.
    if (next_box >= columns.size())
      throw FieldTruthError(fmt::format("{} boxes for the {} characters of '{}'", columns.size() - FixedColumns,
                                        truth.text.size() - std::count(truth.text.begin(), truth.text.end(), U' '),
                                        columns[1]));
    const auto box = Box(columns[next_box]);
    if (!box) throw FieldTruthError(fmt::format("'{}' is not a box LEFT,TOP,WIDTH,HEIGHT", columns[next_box]));
    truth.characters.push_back({c, *box});
    ++next_box;
  }
  // Columns left over after the last character mean too many boxes.
  if (next_box != columns.size())
    throw FieldTruthError(fmt::format("{} boxes for the {} characters of '{}'", columns.size() - FixedColumns,
                                      truth.characters.size(), columns[1]));
  return truth;
}

}  // namespace

std::string FieldTruthRow(const FieldTruth& truth) {
  std::string defects;
  for (const auto& name : truth.defects) defects += (defects.empty() ? "" : ",") + name;
  std::string row = fmt::format("{}\t{}\t{:.2f}\t{:.2f}\t{:.3f}\t{}", truth.file, text::Utf8(truth.text),
                                truth.text_height, truth.pitch, truth.spacing, defects.empty() ? CleanLine : defects);
  for (const auto& character : truth.characters)
    row +=
        fmt::format("\t{},{},{},{}", character.box.left, character.box.top, character.box.width, character.box.height);
  return row;
}

std::vector<FieldTruth> ReadFieldTruth(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FieldTruthError("cannot read '" + file.string() + "'");
  std::vector<FieldTruth> rows;
  std::map<std::string, int> first_line_of;
  std::string line;
  // Blank lines are counted too, so the number in a message is the line's place in the file.
  for (int number = 1; std::getline(in, line); ++number) {
    // The file is opened as binary and getline removes only the line feed, so a carriage return
    // would otherwise end up in the last column and spoil its parsing.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    try {
      rows.push_back(ParseRow(line));
    } catch (const FieldTruthError& e) {
      throw FieldTruthError(fmt::format("{}:{}: {}", file.string(), number, e.what()));
    }
    // A failed emplace leaves the earlier entry as it was, so the place still holds the line where
    // the file was first named.
    const auto [place, fresh] = first_line_of.emplace(rows.back().file, number);
    if (!fresh)
      throw FieldTruthError(fmt::format("{}:{}: '{}' is named again (first on line {})", file.string(), number,
                                        rows.back().file, place->second));
  }
  // The loop ends alike at the end of the file and on a read error; without this test a file read
  // in part would pass for a whole one.
  if (in.bad()) throw FieldTruthError("cannot read '" + file.string() + "'");
  return rows;
}

}  // namespace zuraru::evaluation
