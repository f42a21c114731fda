// The three exported functions over the process-wide model.
//
// Loading reads the whole file and prepares a new model before the current
// one is replaced, in one step, so a missing, short or unreadable file
// leaves the previous model exactly as it was, and a recognition running
// meanwhile finishes on the model it started with. Recognition is the C++
// interface's; it answers only after a successful load, and until then, and
// for null pointers, writes a zero record and returns 0. No exception
// leaves this file.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "api/error_report.hpp"
#include "classifier/model_file.hpp"
#include "pipeline/pipeline.hpp"
#include "zuraru/zuraru.h"
#include "zuraru/zuraru.hpp"

static_assert(ZURARU_BITMAP_BYTES == zuraru::BitmapBytes && ZURARU_RECORD_BYTES == zuraru::RecordBytes &&
              ZURARU_MODEL_FILE_BYTES == zuraru::ModelFileBytes);
static_assert(sizeof(InputBitmap) == zuraru::BitmapBytes && sizeof(RecogResult) == zuraru::RecordBytes);

namespace zuraru {
namespace {

constexpr const char* ModelFileName = "nondigit.lib";

// The process-wide model, empty until a load succeeds. A plain mutex
// guards the pointer rather than std::atomic<std::shared_ptr>: GCC 12's
// library implements that with a lock bit that ThreadSanitizer cannot see,
// so a host's own race checks would report every load beside a
// recognition; the lock is held only to copy the pointer, nanoseconds
// against a recognition's microseconds.
class ProcessModel {
 public:
  std::shared_ptr<const Model> Get() const {
    const std::lock_guard lock(mutex_);
    return model_;
  }
  // The old model leaves with `model`, after the lock is released, so a
  // recognition waiting for the pointer never waits for a model's release.
  void Replace(std::shared_ptr<const Model> model) {
    const std::lock_guard lock(mutex_);
    model_.swap(model);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Model> model_;
};

ProcessModel process_model;

// The module's own words for a model file that gave no model, and its
// status for it.
std::int32_t ReportFailedLoad(const std::string& path, const ModelFileRead& read) {
  if (read.failure == ModelFileFailure::CannotOpen) {
    ReportLoadFailure("Can not open " + path + " file !!!");
    return ZURARU_LOAD_CANNOT_OPEN;
  }
  ReportLoadFailure("Can not read " + path + " file: " + std::to_string(read.bytes_read) + " of " +
                    std::to_string(ModelFileBytes) + " bytes !!!");
  return ZURARU_LOAD_INCOMPLETE;
}

std::int32_t LoadProcessModel(const char* prefix) {
  const std::string path = (prefix != nullptr ? std::string(prefix) : std::string("(null)")) + ModelFileName;
  ModelFileRead read;
  read.failure = ModelFileFailure::CannotOpen;  // a null prefix names no file
  if (prefix != nullptr) read = ReadModelFile(path);
  if (read.failure != ModelFileFailure::None) return ReportFailedLoad(path, read);
  process_model.Replace(std::make_shared<const Model>(*read.values));
  // The recognitions that follow would fail for this reason; say so once,
  // where a host looks for load failures.
  if (const std::string error = ImplementationEnvironmentError(); !error.empty()) ReportLoadFailure(error);
  return read.close_failed ? ZURARU_LOAD_CLOSE_FAILED : ZURARU_LOAD_OK;
}

bool RecognizeWithProcessModel(const InputBitmap* bitmap, std::uint8_t* record) {
  const std::shared_ptr<const Model> model = process_model.Get();
  if (bitmap == nullptr || !model) return false;
  const Recognition recognition = Recognize(*model, Bitmap(&bitmap->rows[0][0], BitmapBytes));
  std::memcpy(record, recognition.record.data(), RecordBytes);
  return true;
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
    if (zuraru::RecognizeWithProcessModel(bitmap, record)) return 1;
  } catch (...) {
  }
  std::memset(record, 0, ZURARU_RECORD_BYTES);
  return 0;
}

}  // extern "C"
