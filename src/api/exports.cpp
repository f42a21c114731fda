// The three exported functions over the process-wide model.
//
// Loading reads the whole file before replacing anything, so a missing,
// short or unreadable file leaves the previous model exactly as it was.
// Recognition answers only after a successful load; until then, and for
// null pointers, it writes a zero record and returns 0. No exception leaves
// this file.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/error_report.hpp"
#include "api/recognizer.hpp"
#include "classifier/model.hpp"
#include "zuraru/zuraru.h"

namespace zuraru {
namespace {

NonDigitModel process_model;     // zero until a load fills it
PreparedModel process_prepared;  // PrepareModel(process_model) after each load
std::atomic<bool> process_model_loaded{false};

constexpr const char* ModelFileName = "nondigit.lib";

std::string FormatMessage(const char* format, const std::string& path, std::size_t count = 0) {
  const int length = std::snprintf(nullptr, 0, format, path.c_str(), count);
  if (length < 0) return path;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, path.c_str(), count);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::int32_t LoadProcessModel(const char* prefix) {
  const std::string path = (prefix != nullptr ? std::string(prefix) : std::string("(null)")) + ModelFileName;
  std::FILE* stream = prefix != nullptr ? std::fopen(path.c_str(), "rb") : nullptr;
  if (stream == nullptr) {
    ReportLoadFailure(FormatMessage("Can not open %s file !!!", path));
    return ZURARU_LOAD_CANNOT_OPEN;
  }
  std::size_t got = 0;
  const ModelReadStatus status = ReadNonDigitModel(stream, process_model, &got);
  const int closed = std::fclose(stream);
  if (status != ModelReadStatus::Complete) {
    ReportLoadFailure(FormatMessage("Can not read %s file: %zu of 495204 bytes !!!", path, got));
    return ZURARU_LOAD_INCOMPLETE;
  }
  PrepareModel(process_model, process_prepared);
  process_model_loaded.store(true, std::memory_order_release);
  return closed == 0 ? ZURARU_LOAD_OK : ZURARU_LOAD_CLOSE_FAILED;
}

}  // namespace
}  // namespace zuraru

extern "C" {

ZURARU_EXPORT std::int32_t ZURARU_CALL ZurIziZeduvAllocMem(const char* prefix) {
  try {
    return zuraru::LoadProcessModel(prefix);
  } catch (...) {
    return ZURARU_LOAD_INCOMPLETE;
  }
}

ZURARU_EXPORT void ZURARU_CALL ZurIziZeduvFreeMem(void) {}

ZURARU_EXPORT std::int32_t ZURARU_CALL ZurIziZeduvRecog(const InputBitmap* bitmap, RecogResult* result) {
  if (result == nullptr) return 0;
  auto* record = reinterpret_cast<std::uint8_t*>(result);
  try {
    if (bitmap != nullptr && zuraru::process_model_loaded.load(std::memory_order_acquire)) {
      zuraru::RecognizeBitmap(zuraru::process_model, zuraru::process_prepared, &bitmap->rows[0][0], record);
      return 1;
    }
  } catch (...) {
  }
  std::memset(record, 0, ZURARU_RECORD_BYTES);
  return 0;
}

}  // extern "C"
