// Where the shipped model lives: named by the environment, else in
// share/zuraru/ of the tree that holds the code (the library or the program
// it is linked into) or the running program: installed, <prefix>/share/zuraru
// beside <prefix>/bin, <prefix>/lib or <prefix>/lib/python3/dist-packages;
// built, build/<preset>/share/zuraru, where the build copies the model. No
// path of the building machine is compiled in.
#include <array>
#include <cstdlib>
#include <fstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__unix__)
#include <dlfcn.h>
#endif

#include "zuraru/zuraru.hpp"

namespace zuraru {
namespace {

// How many folders up from the code's own folder a tree's root may lie
// (lib/python3/dist-packages is three below the prefix).
constexpr int TreeDepth = 4;

bool IsFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The file of the module (shared library or program) that holds this code.
std::filesystem::path ThisModule() {
#if defined(_WIN32)
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module)) {
    std::array<wchar_t, 32768> name{};
    const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (length > 0 && length < name.size()) return std::filesystem::path(name.data());
  }
#elif defined(__unix__)
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ThisModule), &info) != 0 && info.dli_fname != nullptr &&
      *info.dli_fname != '\0') {
    std::error_code ec;
    const auto file = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) return file;
  }
#endif
  return {};
}

std::filesystem::path RunningProgram() {
#if defined(__linux__)
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return program;
#endif
  return {};
}

std::filesystem::path ModelInTree(const std::filesystem::path& root) {
  return root / "share" / "zuraru" / "nondigit.lib";
}

// The model in the nearest tree above `file`, if any.
std::filesystem::path ModelAbove(const std::filesystem::path& file) {
  if (file.empty()) return {};
  std::filesystem::path folder = file.parent_path();
  for (int up = 0; up < TreeDepth && !folder.empty(); ++up, folder = folder.parent_path()) {
    if (const auto model = ModelInTree(folder); IsFile(model)) return model;
    if (folder == folder.parent_path()) break;
  }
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
  const std::filesystem::path module = ThisModule(), program = RunningProgram();
  for (const auto& file : {module, program})
    if (auto model = ModelAbove(file); !model.empty()) return model;
  // Nothing found: the place an installed program would look, which names
  // the missing file in the error that follows.
  const auto& holder = program.empty() ? module : program;
  return holder.empty() ? std::filesystem::path("nondigit.lib") : ModelInTree(holder.parent_path().parent_path());
}

}  // namespace zuraru
