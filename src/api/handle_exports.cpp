// The handle interface: each model is a const Model on the heap, owned by
// the caller through the handle. No exception leaves this file.
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "api/model_file_error.hpp"
#include "classifier/model_file.hpp"
#include "zuraru/zuraru.hpp"
#include "zuraru/zuraru_handle.h"

// Gives C callers a model behind an opaque handle. Opening reads the file, checks its values and
// only then makes the heap object that zuraru_model_close deletes; in between, single and batch
// recognition read it as const. Each entry point that does real work turns exceptions into a
// status code, and opening also puts the reason in a buffer the caller supplies. Recognition
// zeroes the caller's records before it does anything that can fail, so a failed call leaves zeros
// and not old data.
struct zuraru_model {
  zuraru::Model model;
};

namespace zuraru {
namespace {

// Cuts the text to fit and still ends it with a null: with message_size 8 and a text of 20
// characters, n is 7 and the null goes to message[7]. A null or zero-sized buffer means the caller
// wants no message; the early return also keeps message_size - 1 from wrapping round.
void WriteMessage(const std::string& text, char* message, std::size_t message_size) {
  if (message == nullptr || message_size == 0) return;
  const std::size_t n = std::min(text.size(), message_size - 1);
  std::memcpy(message, text.data(), n);
  message[n] = '\0';
}

std::int32_t StatusOf(ModelFileFailure failure) {
  switch (failure) {
    case ModelFileFailure::None:
      return ZURARU_OK;
    case ModelFileFailure::CannotOpen:
      return ZURARU_ERROR_OPEN;
    case ModelFileFailure::CannotRead:
    case ModelFileFailure::Incomplete:
      return ZURARU_ERROR_READ;
  }
  // Reached only by a value outside the enumerators. With no default label in the switch, a
  // compiler can still warn when a new failure has no case.
  return ZURARU_ERROR_READ;
}

std::int32_t OpenModel(const char* path, zuraru_model** model, std::string& error) {
  // The char8_t view makes std::filesystem take the path as UTF-8, whatever the platform's narrow
  // encoding is. Error texts use the caller's own bytes.
  const std::filesystem::path file(reinterpret_cast<const char8_t*>(path));
  const ModelFileRead read = ReadModelFile(file.string());
  if (read.failure != ModelFileFailure::None) {
    error = ModelFileErrorText(path, read);
    return StatusOf(read.failure);
  }
  // A file of the right length can still hold unusable numbers, so the values are checked before a
  // handle exists.
  if (const std::string problem = ModelValuesProblem(*read.values); !problem.empty()) {
    error = "model file '" + std::string(path) + "' is not a usable model: " + problem;
    return ZURARU_ERROR_INVALID_MODEL;
  }
  *model = new zuraru_model{Model(*read.values)};
  return ZURARU_OK;
}

}  // namespace
}  // namespace zuraru

extern "C" {

ZURARU_HANDLE_EXPORT std::int32_t ZURARU_HANDLE_CALL zuraru_model_open(const char* path, zuraru_model** model,
                                                                       char* message, std::size_t message_size) {
  // Cleared before anything can fail, so after an error the caller holds a null handle, which
  // zuraru_model_close accepts because deleting null does nothing.
  if (model != nullptr) *model = nullptr;
  std::string error;
  std::int32_t status = ZURARU_ERROR_ARGUMENT;
  try {
    if (path == nullptr || model == nullptr)
      error = "zuraru_model_open: the path and the model pointer must not be null";
    else
      status = zuraru::OpenModel(path, model, error);
  } catch (const std::bad_alloc&) {
    // This handler must stay above the std::exception one, which would otherwise catch bad_alloc
    // as its base class and report a read error.
    status = ZURARU_ERROR_RECOGNITION;
    error = "not enough memory for the model";
  } catch (const std::exception& e) {
    status = ZURARU_ERROR_READ;
    error = e.what();
  }
  zuraru::WriteMessage(status == ZURARU_OK ? std::string() : error, message, message_size);
  return status;
}

ZURARU_HANDLE_EXPORT void ZURARU_HANDLE_CALL zuraru_model_close(zuraru_model* model) { delete model; }

ZURARU_HANDLE_EXPORT std::int32_t ZURARU_HANDLE_CALL zuraru_recognize(const zuraru_model* model,
                                                                      const std::uint8_t* bitmap,
                                                                      std::uint8_t* record) {
  if (record == nullptr) return ZURARU_ERROR_ARGUMENT;
  // Zeroed before the other arguments are checked, so a null model or bitmap also yields a zero
  // record.
  std::memset(record, 0, zuraru::RecordBytes);
  if (model == nullptr || bitmap == nullptr) return ZURARU_ERROR_ARGUMENT;
  try {
    const zuraru::Recognition r = zuraru::Recognize(model->model, zuraru::Bitmap(bitmap, zuraru::BitmapBytes));
    std::memcpy(record, r.record.data(), zuraru::RecordBytes);
    return ZURARU_OK;
  } catch (...) {
    return ZURARU_ERROR_RECOGNITION;
  }
}

ZURARU_HANDLE_EXPORT std::int32_t ZURARU_HANDLE_CALL zuraru_recognize_batch(const zuraru_model* model,
                                                                            const std::uint8_t* bitmaps,
                                                                            std::size_t count, std::uint8_t* records,
                                                                            std::int32_t threads) {
  // An empty batch succeeds before any pointer is looked at, so null arrays are fine with a count
  // of 0.
  if (count == 0) return ZURARU_OK;
  // The division keeps count * BitmapBytes, the length of the span below, from wrapping round.
  if (records == nullptr || count > SIZE_MAX / zuraru::BitmapBytes) return ZURARU_ERROR_ARGUMENT;
  std::memset(records, 0, count * zuraru::RecordBytes);
  if (model == nullptr || bitmaps == nullptr || threads < 0) return ZURARU_ERROR_ARGUMENT;
  try {
    const auto results = zuraru::RecognizeBatch(
        model->model, std::span<const std::uint8_t>(bitmaps, count * zuraru::BitmapBytes), threads);
    // Record i belongs to bitmap i, whatever number of threads did the work.
    for (std::size_t i = 0; i < count; ++i)
      std::memcpy(records + i * zuraru::RecordBytes, results[i].record.data(), zuraru::RecordBytes);
    return ZURARU_OK;
  } catch (...) {
    std::memset(records, 0, count * zuraru::RecordBytes);
    return ZURARU_ERROR_RECOGNITION;
  }
}

ZURARU_HANDLE_EXPORT const char* ZURARU_HANDLE_CALL zuraru_status_text(std::int32_t status) {
  switch (status) {
    case ZURARU_OK:
      return "success";
    case ZURARU_ERROR_ARGUMENT:
      return "invalid argument";
    case ZURARU_ERROR_OPEN:
      return "the model file cannot be opened";
    case ZURARU_ERROR_READ:
      return "the model file cannot be read or is incomplete";
    case ZURARU_ERROR_INVALID_MODEL:
      return "the file is not a usable model";
    case ZURARU_ERROR_RECOGNITION:
      return "recognition cannot run";
    default:
      return "unknown status";
  }
}

// A C caller reads up to the null, so the version must stay a whole null-terminated literal and
// not a slice of a longer one.
ZURARU_HANDLE_EXPORT const char* ZURARU_HANDLE_CALL zuraru_version(void) { return zuraru::Version().data(); }

}  // extern "C"
