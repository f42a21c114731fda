// Text between UTF-8, as files and terminals hold it, and code points, as
// the renderer draws and the evaluation compares them.
#pragma once

#include <string>
#include <string_view>

namespace zuraru::text {

// The UTF-8 form of `text`, and the code points of UTF-8 `text` (a byte
// that is not UTF-8 becomes U+FFFD).
std::string Utf8(const std::u32string& text);
std::u32string Utf32(std::string_view text);

}  // namespace zuraru::text
