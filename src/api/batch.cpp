// Many bitmaps on many threads. Work is handed out kChunk bitmaps at a
// time from one counter; each bitmap's record depends on nothing but the
// bitmap and the model and lands in its own slot, so the results do not
// depend on the thread count or on which thread took which chunk.
#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "api/recognition.hpp"
#include "pipeline/pipeline.hpp"

namespace zuraru {
namespace {

// Bitmaps per hand-out: enough to keep the counter cold, few enough to
// spread a small batch over the threads.
constexpr std::size_t kChunk = 16;

class BatchRun {
 public:
  BatchRun(const Model& model, std::span<const std::uint8_t> bitmaps, std::span<Recognition> results)
      : model_(model), bitmaps_(bitmaps), results_(results), chunks_((results.size() + kChunk - 1) / kChunk) {}

  std::size_t chunks() const { return chunks_; }

  // Takes chunks until none is left; keeps the first failure for Finish.
  void Work() {
    try {
      std::array<Ranking, kChunk> rankings;
      for (std::size_t chunk = next_.fetch_add(1); chunk < chunks_; chunk = next_.fetch_add(1)) {
        const std::size_t first = chunk * kChunk;
        const std::size_t count = std::min<std::size_t>(kChunk, results_.size() - first);
        RankBitmaps(PreparedOf(model_), bitmaps_.data() + first * BitmapBytes, count, rankings.data());
        for (std::size_t i = 0; i < count; ++i) results_[first + i] = RecognitionOf(rankings[i], model_);
      }
    } catch (...) {
      next_.store(chunks_);
      std::lock_guard lock(failure_mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  void Finish() {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  const Model& model_;
  std::span<const std::uint8_t> bitmaps_;
  std::span<Recognition> results_;
  const std::size_t chunks_;
  std::atomic<std::size_t> next_{0};
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
};

}  // namespace

void RecognizeBatch(const Model& model, std::span<const std::uint8_t> packed_bitmaps, std::span<Recognition> results,
                    int threads) {
  if (packed_bitmaps.size() % BitmapBytes != 0)
    throw std::invalid_argument("RecognizeBatch: " + std::to_string(packed_bitmaps.size()) +
                                " bytes are not a whole number of " + std::to_string(BitmapBytes) + "-byte bitmaps");
  const std::size_t count = packed_bitmaps.size() / BitmapBytes;
  if (results.size() != count)
    throw std::invalid_argument("RecognizeBatch: " + std::to_string(count) + " bitmaps but room for " +
                                std::to_string(results.size()) + " results");
  if (count == 0) return;

  BatchRun run(model, packed_bitmaps, results);
  std::size_t workers = threads > 0 ? static_cast<std::size_t>(threads) : std::thread::hardware_concurrency();
  workers = std::clamp<std::size_t>(workers, 1, run.chunks());
  std::vector<std::thread> helpers;
  helpers.reserve(workers - 1);
  try {
    for (std::size_t i = 1; i < workers; ++i) helpers.emplace_back([&run] { run.Work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the calling thread does the rest.
  }
  run.Work();
  for (std::thread& helper : helpers) helper.join();
  run.Finish();
}

std::vector<Recognition> RecognizeBatch(const Model& model, std::span<const std::uint8_t> packed_bitmaps, int threads) {
  std::vector<Recognition> results(packed_bitmaps.size() / BitmapBytes);
  RecognizeBatch(model, packed_bitmaps, results, threads);
  return results;
}

}  // namespace zuraru
