#include <cstdlib>

#include "zuraru/zuraru.hpp"

namespace zuraru {

std::filesystem::path DefaultModelPath() {
  if (const char* named = std::getenv("ZURARU_MODEL"); named != nullptr && *named != '\0') return named;
  const std::filesystem::path installed = ZURARU_INSTALLED_MODEL;
  std::error_code ec;
  if (std::filesystem::is_regular_file(installed, ec)) return installed;
  return ZURARU_SOURCE_MODEL;
}

}  // namespace zuraru
