#include "batch.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zuraru::python {
namespace {

constexpr auto StopPollInterval = std::chrono::milliseconds(50);

// Tells the waiting caller when the last worker is done.
class Countdown {
 public:
  explicit Countdown(unsigned count) : left_(count) {}
  void Done() {
    std::lock_guard lock(mutex_);
    if (--left_ == 0) all_done_.notify_all();
  }
  // True when all are done, false after `timeout` otherwise.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return all_done_.wait_for(lock, timeout, [this] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_done_;
  unsigned left_;
};

// Items go to the library's batch entry point a chunk at a time, so the
// classifier can share each model value among several characters while a
// stop request is still seen at every item.
constexpr std::size_t ChunkItems = 64;

void RecognizeRange(const Model& model, const PackItem& pack, std::span<Recognition> results, std::size_t begin,
                    std::size_t end, const std::atomic<bool>& stopping) {
  std::vector<std::uint8_t> bitmaps(ChunkItems * BitmapBytes);
  for (std::size_t first = begin; first < end && !stopping.load(std::memory_order_relaxed); first += ChunkItems) {
    const std::size_t n = std::min(ChunkItems, end - first);
    for (std::size_t i = 0; i < n; ++i) {
      if (stopping.load(std::memory_order_relaxed)) return;
      pack(first + i, &bitmaps[i * BitmapBytes]);
    }
    RecognizeBatch(model, std::span(bitmaps.data(), n * BitmapBytes), results.subspan(first, n), 1);
  }
}

}  // namespace

unsigned WorkerCount(unsigned requested, std::size_t items) {
  const unsigned wanted = requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(wanted, items)));
}

bool RecognizeEach(const Model& model, const PackItem& pack, std::span<Recognition> results, unsigned threads,
                   const StopRequested& stop) {
  const std::size_t count = results.size();
  if (count == 0) return true;
  const unsigned workers = WorkerCount(threads, count);
  std::vector<std::exception_ptr> failures(workers);
  std::atomic<bool> stopping{false};
  bool stopped = false;
  Countdown countdown(workers);
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    try {
      // Contiguous slices of nearly equal size, one per worker.
      for (unsigned w = 0; w < workers; ++w) {
        const std::size_t begin = count * w / workers;
        const std::size_t end = count * (w + 1) / workers;
        pool.emplace_back([&, w, begin, end] {
          try {
            RecognizeRange(model, pack, results, begin, end, stopping);
          } catch (...) {
            failures[w] = std::current_exception();
          }
          countdown.Done();
        });
      }
    } catch (...) {
      // A thread could not be started: stop the ones that were.
      stopping = true;
      throw;
    }
    while (!countdown.WaitFor(StopPollInterval)) {
      if (!stopped && stop && stop()) {
        stopped = true;
        stopping = true;
      }
    }
  }
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return !stopped;
}

}  // namespace zuraru::python
