// The text files of the golden records, kept so that a change to one pixel
// or one record byte shows as one changed line in `git diff`:
//
//   bitmaps.txt   "bitmap NAME", then 128 lines of 32 hex digits, one pixel
//                 row each (16 bytes, most significant bit leftmost)
//   records-*.txt "NAME HEX" a line: the 15-byte record of the bitmap NAME
//   models.txt    "NAME HEX" a line: the fingerprint of each model
//   verdicts-*.txt "NAME HEIGHT VERDICT SCORE RECORD" a line: the bitmap
//                 NAME recognised with the text height HEIGHT ("-" when
//                 unset), its verdict, the bits of its rejection score as 8
//                 hex digits and its record in hex
//
// Lines starting with '#' and blank lines are skipped. A malformed file is
// an error naming the file and line, never a shorter corpus.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zuraru/bitmap.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::golden {

inline constexpr std::size_t RowBytes = BitmapBytes / BitmapSide;

struct NamedBitmap {
  std::string name;
  PackedBitmap bits;
};

struct HexLine {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct VerdictLine {
  std::string name;
  std::optional<float> text_height;
  std::string verdict;  // VerdictName
  std::uint32_t score_bits = 0;
  std::vector<std::uint8_t> record;
};

inline std::string ToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 0xF];
  }
  return hex;
}

inline std::optional<std::vector<std::uint8_t>> FromHex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// The lines of a golden file that carry data, each with its line number for
// the messages.
class GoldenReader {
 public:
  explicit GoldenReader(const std::filesystem::path& file) : file_(file), in_(file) {
    if (!in_) throw std::runtime_error(file.string() + ": cannot be read");
  }

  bool Next(std::string& line) {
    while (std::getline(in_, line)) {
      ++number_;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] != '#') return true;
    }
    return false;
  }

  std::pair<std::string, std::string> TwoFields(const std::string& line) {
    const std::vector<std::string> fields = Fields(line, 2);
    return {fields[0], fields[1]};
  }

  std::vector<std::string> Fields(const std::string& line, std::size_t count) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    if (fields.size() != count) Fail("expected " + std::to_string(count) + " fields, found \"" + line + "\"");
    return fields;
  }

  std::optional<float> TextHeight(const std::string& text) {
    if (text == "-") return std::nullopt;
    float height = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), height);
    if (error != std::errc() || end != text.data() + text.size())
      Fail("expected a text height or -, found \"" + text + "\"");
    return height;
  }

  // Each name may stand for one entry of the file only.
  const std::string& NewName(const std::string& name) {
    if (!names_.insert(name).second) Fail("\"" + name + "\" appears twice");
    return name;
  }

  std::vector<std::uint8_t> Bytes(const std::string& hex, std::size_t count) {
    auto bytes = FromHex(hex);
    if (!bytes || bytes->size() != count)
      Fail("expected " + std::to_string(2 * count) + " hex digits, found \"" + hex + "\"");
    return *bytes;
  }

  [[noreturn]] void Fail(const std::string& reason) const {
    throw std::runtime_error(file_.string() + ":" + std::to_string(number_) + ": " + reason);
  }

 private:
  std::filesystem::path file_;
  std::ifstream in_;
  int number_ = 0;
  std::set<std::string> names_;
};

inline std::vector<NamedBitmap> ReadBitmaps(const std::filesystem::path& file) {
  GoldenReader reader(file);
  std::vector<NamedBitmap> bitmaps;
  std::string line;
  while (reader.Next(line)) {
    const auto [keyword, name] = reader.TwoFields(line);
    if (keyword != "bitmap") reader.Fail("expected \"bitmap NAME\", found \"" + line + "\"");
    NamedBitmap bitmap{reader.NewName(name), {}};
    for (std::size_t row = 0; row < static_cast<std::size_t>(BitmapSide); ++row) {
      if (!reader.Next(line)) reader.Fail("bitmap \"" + name + "\" ends after " + std::to_string(row) + " rows");
      const auto bytes = reader.Bytes(line, RowBytes);
      std::copy(bytes.begin(), bytes.end(), bitmap.bits.bytes().begin() + row * RowBytes);
    }
    bitmaps.push_back(std::move(bitmap));
  }
  return bitmaps;
}

inline std::vector<HexLine> ReadHexLines(const std::filesystem::path& file, std::size_t bytes_per_line) {
  GoldenReader reader(file);
  std::vector<HexLine> lines;
  std::string line;
  while (reader.Next(line)) {
    const auto [name, hex] = reader.TwoFields(line);
    lines.push_back({reader.NewName(name), reader.Bytes(hex, bytes_per_line)});
  }
  return lines;
}

inline VerdictLine VerdictLineOf(const std::string& name, std::optional<float> text_height,
                                 const Recognition& recognition) {
  return {name, text_height, std::string(VerdictName(recognition.verdict)),
          std::bit_cast<std::uint32_t>(recognition.rejection_score),
          std::vector<std::uint8_t>(recognition.record.begin(), recognition.record.end())};
}

inline std::vector<VerdictLine> ReadVerdictLines(const std::filesystem::path& file, std::size_t record_bytes) {
  GoldenReader reader(file);
  std::vector<VerdictLine> lines;
  std::string line;
  std::set<std::string> cases;
  while (reader.Next(line)) {
    const std::vector<std::string> fields = reader.Fields(line, 5);
    if (!cases.insert(fields[0] + ' ' + fields[1]).second)
      reader.Fail("\"" + fields[0] + "\" at height " + fields[1] + " appears twice");
    const std::vector<std::uint8_t> score = reader.Bytes(fields[3], 4);
    lines.push_back(
        {fields[0], reader.TextHeight(fields[1]), fields[2],
         std::uint32_t{score[0]} << 24 | std::uint32_t{score[1]} << 16 | std::uint32_t{score[2]} << 8 | score[3],
         reader.Bytes(fields[4], record_bytes)});
  }
  return lines;
}

// `header` lines become the file's opening comment.
inline void WriteGoldenFile(const std::filesystem::path& file, const std::vector<std::string>& header,
                            const std::string& body) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const std::string& line : header) out << (line.empty() ? "#" : "# " + line) << '\n';
  out << body;
  out.close();
  if (!out) throw std::runtime_error(file.string() + ": cannot be written");
}

inline std::string BitmapsText(const std::vector<NamedBitmap>& bitmaps) {
  std::string text;
  for (const NamedBitmap& bitmap : bitmaps) {
    text += "\nbitmap " + bitmap.name + '\n';
    for (std::size_t row = 0; row < static_cast<std::size_t>(BitmapSide); ++row)
      text += ToHex(bitmap.bits.bytes().subspan(row * RowBytes, RowBytes)) + '\n';
  }
  return text;
}

inline std::string VerdictLinesText(const std::vector<VerdictLine>& lines) {
  std::string text;
  for (const VerdictLine& line : lines) {
    const std::uint32_t bits = line.score_bits;
    const std::uint8_t score[] = {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                                  static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    char height[32] = "-";
    if (line.text_height) *std::to_chars(height, height + sizeof height - 1, *line.text_height).ptr = '\0';
    text += line.name + ' ' + height + ' ' + line.verdict + ' ' + ToHex(score) + ' ' + ToHex(line.record) + '\n';
  }
  return text;
}

inline std::string HexLinesText(const std::vector<HexLine>& lines) {
  std::string text;
  for (const HexLine& line : lines) text += line.name + ' ' + ToHex(line.bytes) + '\n';
  return text;
}

}  // namespace zuraru::golden
