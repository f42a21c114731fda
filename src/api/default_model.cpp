// Where the shipped model lives: named by the environment, beside the
// running program in an installed tree (<prefix>/bin/.. /share/zuraru), at
// the prefix the library was configured for, or in its source tree.
#include <cstdlib>
#include <fstream>
#include <string>

#include "zuraru/zuraru.hpp"

namespace zuraru {
namespace {

bool IsFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

std::filesystem::path BesideRunningProgram() {
#if defined(__linux__)
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return program.parent_path().parent_path() / "share" / "zuraru" / "nondigit.lib";
#endif
  return {};
}

}  // namespace

std::string_view Version() { return ZURARU_VERSION; }

std::string ModelProvenance(const std::filesystem::path& model_file) {
  std::ifstream record(model_file.parent_path() / "README.md");
  const std::string key = "Provenance: ";
  for (std::string line; std::getline(record, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return {};
}

std::filesystem::path DefaultModelPath() {
  if (const char* named = std::getenv("ZURARU_MODEL"); named != nullptr && *named != '\0') return named;
  if (auto beside = BesideRunningProgram(); !beside.empty() && IsFile(beside)) return beside;
  if (const std::filesystem::path installed = ZURARU_INSTALLED_MODEL; IsFile(installed)) return installed;
  return ZURARU_SOURCE_MODEL;
}

}  // namespace zuraru
