#include "zuraru/batch_recognition.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zuraru::tool {
namespace {

ImageOutcome Process(const Model& model, const ImageInput& input, const imageio::ReadOptions& options) {
  ImageOutcome outcome;
  if (input.problem) {
    outcome.error = input.problem;
    return outcome;
  }
  try {
    const auto read = imageio::ReadCharacterBitmap(input.path, options);
    if (!read.ok()) {
      outcome.error = read.error();
      return outcome;
    }
    outcome.recognition = Recognize(model, Bitmap(read.bitmap().bits));
  } catch (const std::exception& e) {
    // Out of memory is the one failure expected here; it costs this image only.
    outcome.error = imageio::ReadError{imageio::ReadErrorKind::Unreadable, e.what()};
  }
  return outcome;
}

// Outcomes filled by the workers in any order and taken by the caller's
// thread in input order.
class OrderedOutcomes {
 public:
  explicit OrderedOutcomes(std::size_t count) : outcomes_(count), ready_(count, false) {}

  void Put(std::size_t index, ImageOutcome outcome) {
    {
      std::lock_guard lock(mutex_);
      outcomes_[index] = std::move(outcome);
      ready_[index] = true;
    }
    changed_.notify_all();
  }

  ImageOutcome Take(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_[index]; });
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
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void RecognizeInOrder(const Model& model, std::span<const ImageInput> inputs, const imageio::ReadOptions& options,
                      int jobs, const std::function<void(std::size_t, const ImageOutcome&)>& emit,
                      const std::function<void(std::size_t)>& progress) {
  const auto report = [&](std::size_t index, const ImageOutcome& outcome) {
    emit(index, outcome);
    if (progress) progress(index + 1);
  };
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), inputs.size());
  if (workers <= 1) {
    for (std::size_t i = 0; i < inputs.size(); ++i) report(i, Process(model, inputs[i], options));
    return;
  }

  OrderedOutcomes outcomes(inputs.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  for (std::size_t t = 0; t < workers; ++t)
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < inputs.size(); i = next++) outcomes.Put(i, Process(model, inputs[i], options));
    });
  try {
    for (std::size_t i = 0; i < inputs.size(); ++i) report(i, outcomes.Take(i));
  } catch (...) {
    next = inputs.size();  // the workers stop after their current image
    throw;
  }
}

}  // namespace zuraru::tool
