/*
 * Turns a list of image inputs into outcomes and hands them to a callback in input order, whatever
 * the number of threads. The inputs are cut into fixed chunks, and each chunk is decoded image by
 * image and then recognised with one batch call. With one worker the chunks run on the caller's
 * thread. Otherwise workers claim chunks from a shared counter and store their outcomes in a
 * locked table, from which the caller's thread takes them by index.
 */
#include "zuraru/batch_recognition.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zuraru::tool {
namespace {

// Images go to the library's batch entry point this many at a time.
constexpr std::size_t kChunk = 16;

// Decodes inputs [first, first + count) and recognises the readable ones
// with one batch call.
std::vector<ImageOutcome> ProcessChunk(const Model& model, std::span<const ImageInput> inputs, std::size_t first,
                                       std::size_t count, const imageio::ReadOptions& options) {
  std::vector<ImageOutcome> outcomes(count);
  std::vector<std::uint8_t> packed;
  // Position r here names the input whose bits are the r-th bitmap in packed. If inputs 0 and 2 of
  // three decode, it holds {0, 2} and results[1] goes to outcomes[2].
  std::vector<std::size_t> readable;
  for (std::size_t i = 0; i < count; ++i) {
    const ImageInput& input = inputs[first + i];
    if (input.problem) {
      outcomes[i].error = input.problem;
      continue;
    }
    try {
      const auto read = imageio::ReadCharacterBitmap(input.path, options);
      if (!read.ok()) {
        outcomes[i].error = read.error();
        continue;
      }
      packed.insert(packed.end(), read.bitmap().bits.bytes().begin(), read.bitmap().bits.bytes().end());
      readable.push_back(i);
    } catch (const std::exception& e) {
      // Out of memory is the one failure expected here; it costs this image only.
      outcomes[i].error = imageio::ReadError{imageio::ReadErrorKind::Unreadable, e.what()};
    }
  }
  if (readable.empty()) return outcomes;
  try {
    std::vector<Recognition> results(readable.size());
    RecognizeBatch(model, packed, results, 1);
    for (std::size_t r = 0; r < readable.size(); ++r) outcomes[readable[r]].recognition = results[r];
  } catch (const std::exception& e) {
    // A failed batch call yields no result for any image, so every decoded one gets the error;
    // inputs that failed earlier keep their own.
    for (std::size_t i : readable) outcomes[i].error = imageio::ReadError{imageio::ReadErrorKind::Unreadable, e.what()};
  }
  return outcomes;
}

// Outcomes filled by the workers in any order and taken by the caller's
// thread in input order.
class OrderedOutcomes {
 public:
  explicit OrderedOutcomes(std::size_t count) : outcomes_(count), ready_(count, false) {}

  void Put(std::size_t index, ImageOutcome outcome) {
    {
      // The lock also covers the flags, because neighbouring vector<bool> elements can share a
      // word.
      std::lock_guard lock(mutex_);
      outcomes_[index] = std::move(outcome);
      ready_[index] = true;
    }
    changed_.notify_all();
  }

  ImageOutcome Take(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_[index]; });
    // Moves the outcome out, so each index may be taken only once.
    return std::move(outcomes_[index]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ImageOutcome> outcomes_;
  std::vector<bool> ready_;
};

}  // namespace

int ResolveJobs(int requested) {
  if (requested > 0) return requested;
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void RecognizeInOrder(const Model& model, std::span<const ImageInput> inputs, const imageio::ReadOptions& options,
                      int jobs, const std::function<void(std::size_t, const ImageOutcome&)>& emit,
                      const std::function<void(std::size_t)>& progress) {
  const auto report = [&](std::size_t index, const ImageOutcome& outcome) {
    emit(index, outcome);
    if (progress) progress(index + 1);
  };
  // Rounds up: 35 inputs give 3 chunks of 16, 16 and 3; no inputs give none.
  const std::size_t chunks = (inputs.size() + kChunk - 1) / kChunk;
  const auto chunk_of = [&](std::size_t chunk) {
    const std::size_t first = chunk * kChunk;
    return ProcessChunk(model, inputs, first, std::min(kChunk, inputs.size() - first), options);
  };
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), chunks);
  if (workers <= 1) {
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
      const auto outcomes = chunk_of(chunk);
      for (std::size_t i = 0; i < outcomes.size(); ++i) report(chunk * kChunk + i, outcomes[i]);
    }
    return;
  }

  OrderedOutcomes outcomes(inputs.size());
  std::atomic<std::size_t> next{0};
  // Declared after outcomes and next, so that the threads are joined before the state they use is
  // destroyed.
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  for (std::size_t t = 0; t < workers; ++t)
    threads.emplace_back([&] {
      for (std::size_t chunk = next++; chunk < chunks; chunk = next++) {
        auto done = chunk_of(chunk);
        for (std::size_t i = 0; i < done.size(); ++i) outcomes.Put(chunk * kChunk + i, std::move(done[i]));
      }
    });
  try {
    for (std::size_t i = 0; i < inputs.size(); ++i) report(i, outcomes.Take(i));
  } catch (...) {
    // Without this, the joins during unwinding would wait for all remaining chunks.
    next = chunks;  // the workers stop after their current chunk
    throw;
  }
}

}  // namespace zuraru::tool
