#include "cli/batch_recognition.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "zuraru/parallel.hpp"

namespace zuraru::tool {
namespace {

// Images go to the library's batch entry point this many at a time.
constexpr std::size_t kChunk = 16;

// Decodes inputs [first, first + count) and recognises the readable ones
// with one batch call.
std::vector<ImageOutcome> ProcessChunk(const Model& model, std::span<const imageio::ImageInput> inputs,
                                       std::size_t first, std::size_t count, const ReadOptions& options,
                                       const zuraru::RecognizeOptions& recognize_options) {
  std::vector<ImageOutcome> outcomes(count);
  std::vector<std::uint8_t> packed;
  std::vector<std::size_t> readable;
  std::vector<zuraru::RecognizeOptions> own_options;  // the text height in each bitmap's pixels
  for (std::size_t i = 0; i < count; ++i) {
    const imageio::ImageInput& input = inputs[first + i];
    if (input.problem) {
      outcomes[i].error = input.problem;
      continue;
    }
    try {
      const auto read = imageio::ReadInput(input, options);
      if (!read.ok()) {
        outcomes[i].error = read.error();
        continue;
      }
      const auto own = OptionsInBitmapPixels(recognize_options, read.bitmap().scale());
      packed.insert(packed.end(), read.bitmap().bits.bytes().begin(), read.bitmap().bits.bytes().end());
      own_options.push_back(own);
      outcomes[i].warnings = read.bitmap().warnings;
      readable.push_back(i);
    } catch (const std::exception& e) {
      // Out of memory is the one failure expected here; it costs this image only.
      outcomes[i].error = ImageError{ImageErrorKind::Unreadable, e.what()};
    }
  }
  if (readable.empty()) return outcomes;
  try {
    std::vector<Recognition> results(readable.size());
    RecognizeBatch(model, packed, results, own_options, 1);
    for (std::size_t r = 0; r < readable.size(); ++r) outcomes[readable[r]].recognition = results[r];
  } catch (const std::exception& e) {
    for (std::size_t i : readable) outcomes[i].error = ImageError{ImageErrorKind::Unreadable, e.what()};
  }
  return outcomes;
}

// Outcomes filled by the workers in any order and handed to the caller's
// thread in input order.
class OrderedOutcomes {
 public:
  explicit OrderedOutcomes(std::size_t count) : outcomes_(count), ready_(count, false) {}

  void Put(std::size_t first, std::vector<ImageOutcome> outcomes) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      outcomes_[first + i] = std::move(outcomes[i]);
      ready_[first + i] = true;
    }
  }

  // Calls `report` for each outcome that is ready and follows only reported
  // ones; `report` runs without the lock so that the workers go on.
  void ReportReady(const std::function<void(std::size_t, const ImageOutcome&)>& report) {
    for (;;) {
      ImageOutcome outcome;
      {
        std::lock_guard lock(mutex_);
        if (reported_ == outcomes_.size() || !ready_[reported_]) return;
        outcome = std::move(outcomes_[reported_]);
      }
      report(reported_, outcome);
      ++reported_;
    }
  }

 private:
  std::mutex mutex_;
  std::vector<ImageOutcome> outcomes_;
  std::vector<bool> ready_;
  std::size_t reported_ = 0;  // the caller's thread's only
};

}  // namespace

void RecognizeInOrder(const Model& model, std::span<const imageio::ImageInput> inputs, const ReadOptions& options,
                      int jobs, const std::function<void(std::size_t, const ImageOutcome&)>& emit,
                      const std::function<void(std::size_t)>& progress,
                      const zuraru::RecognizeOptions& recognize_options) {
  const auto report = [&](std::size_t index, const ImageOutcome& outcome) {
    emit(index, outcome);
    if (progress) progress(index + 1);
  };
  OrderedOutcomes outcomes(inputs.size());
  ParallelOptions parallel;
  parallel.threads = std::max(jobs, 1);
  parallel.chunk = kChunk;
  parallel.keep_going = [&] {
    outcomes.ReportReady(report);
    return true;
  };
  ParallelFor(inputs.size(), parallel, [&](const ParallelChunk& chunk) {
    outcomes.Put(chunk.begin,
                 ProcessChunk(model, inputs, chunk.begin, chunk.end - chunk.begin, options, recognize_options));
  });
}

}  // namespace zuraru::tool
