/*
 * Turns counts and strings into pieces of a report line: a share as a percentage, or text filled
 * with spaces to a width.
 */
#include "text/format.hpp"

#include <fmt/format.h>

namespace zuraru::text {

std::string Percent(long part, long whole, int decimals, std::string_view before_sign, std::string_view none) {
  if (whole == 0) return std::string(none);
  return fmt::format("{:.{}f}{}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole), decimals,
                     before_sign);
}

std::string PadLeft(std::string_view text, std::size_t width) {
  // Sizes are unsigned, so the comparison guards the subtraction: 5 - 7 would wrap to a huge
  // count.
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + std::string(text);
}

std::string PadRight(std::string_view text, std::size_t width) {
  return std::string(text) + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

}  // namespace zuraru::text
