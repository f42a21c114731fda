// Pieces of the tools' report text, shared so that a figure reads the same
// in every report that shows it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuraru::text {

// 100 * part / whole with `decimals` digits after the point, then
// `before_sign` and '%'; `none` for a share of nothing.
std::string Percent(long part, long whole, int decimals = 2, std::string_view before_sign = "",
                    std::string_view none = "-");

// `text` with spaces up to `width` bytes (not columns: the reports' tables
// are laid out in bytes); as it is when already as long.
std::string PadLeft(std::string_view text, std::size_t width);
std::string PadRight(std::string_view text, std::size_t width);

}  // namespace zuraru::text
