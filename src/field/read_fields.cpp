// Many fields on the parallel runner, one field per chunk: a field is
// worth a few milliseconds, and its lines are recognised on the worker that
// reads it, so the runner is entered once for the whole batch.
#include <new>
#include <utility>

#include "input/binarize.hpp"
#include "input/decode.hpp"
#include "support/in_order.hpp"
#include "zuraru/field.hpp"

namespace zuraru {
namespace {

// Out of memory is the one failure expected while reading: it costs this
// input only.
FieldResult ReadSource(const Model& model, const ImageSource& source, const FieldOptions& options) {
  try {
    if (const auto* file = std::get_if<std::filesystem::path>(&source)) return ReadField(model, *file, options);
    if (const auto* bytes = std::get_if<ImageBytes>(&source)) return ReadField(model, bytes->bytes, options);
    if (const auto* view = std::get_if<ImageView>(&source)) return ReadField(model, *view, options);
    return ImageError{ImageErrorKind::UnsupportedFormat,
                      "a 128 x 128 bitmap is one character already, not a field: recognise it with Recognize"};
  } catch (const std::bad_alloc& e) {
    return ImageError{ImageErrorKind::Unreadable, e.what()};
  }
}

void CheckBatch(std::span<const ImageSource> inputs, const FieldOptions& options) {
  CheckRecognizeOptions(options.recognize);
  input::CheckLevel(options.read);
  for (const ImageSource& source : inputs)
    if (const auto* view = std::get_if<ImageView>(&source)) input::CheckView(*view);
}

}  // namespace

bool ReadFields(const Model& model, std::span<const ImageSource> inputs, const FieldBatchOptions& options) {
  CheckBatch(inputs, options.field);
  if (inputs.empty()) return true;
  const InOrderRun<FieldResult> run{.threads = ResolveThreads(options.threads),
                                    .chunk = 1,
                                    .poll_interval = options.poll_interval,
                                    .deliver = options.deliver,
                                    .keep_going = options.keep_going};
  return RunInOrder(inputs.size(), run, [&](const ParallelChunk& chunk) {
    std::vector<FieldResult> results;
    if (!chunk.stopping()) results.push_back(ReadSource(model, inputs[chunk.begin], options.field));
    return results;
  });
}

std::vector<FieldResult> ReadFields(const Model& model, std::span<const ImageSource> inputs,
                                    const FieldOptions& options, int threads) {
  std::vector<FieldResult> results;
  results.reserve(inputs.size());
  FieldBatchOptions batch;
  batch.field = options;
  batch.threads = threads;
  // Delivered in input order, so each result goes at the end.
  batch.deliver = [&results](std::size_t, FieldResult&& result) { results.push_back(std::move(result)); };
  ReadFields(model, inputs, batch);
  return results;
}

}  // namespace zuraru
