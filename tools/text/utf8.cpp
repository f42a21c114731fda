/*
 * Converts between code points and UTF-8 in both directions, one character at a time and without
 * shared state. Malformed input does not stop the decoding.
 */
#include "text/utf8.hpp"

namespace zuraru::text {

std::string Utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // U+5E10 becomes E5 B8 90.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u32string Utf32(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int length = byte < 0x80             ? 1
                       : (byte & 0xE0) == 0xC0 ? 2
                       : (byte & 0xF0) == 0xE0 ? 3
                       : (byte & 0xF8) == 0xF0 ? 4
                                               : 0;
    // Only one byte is skipped, so decoding resumes at the very next one: a text ending in E5 B8
    // gives two U+FFFD.
    if (length == 0 || i + length > text.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    // The mask strips the length bits: E5 keeps 5, and B8 and 90 then extend it to 0x178 and
    // 0x5E10. A single byte is taken whole, as the mask would cut 0x41 to 1.
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    out += c;
    i += static_cast<std::size_t>(length);
  }
  return out;
}

}  // namespace zuraru::text
