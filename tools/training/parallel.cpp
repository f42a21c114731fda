/*
 * Hands out item indices in chunks of 16 from a shared atomic counter, so faster workers take
 * more, and draws a percentage line on stderr. ParallelFor advances the progress after each chunk
 * and finishes it after the join, but Start is left to the caller. The first exception stops
 * further claims and is kept until the workers have joined.
 */
#include "training/parallel.hpp"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zuraru::training {

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

int ThreadCount(int requested) {
  if (requested > 0) return requested;
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
  return std::max(1u, std::thread::hardware_concurrency());
}

void Progress::Start(std::string label, std::size_t total) {
  std::lock_guard lock(mutex_);
  label_ = std::move(label);
  total_ = total;
  done_ = 0;
  shown_percent_ = -1;
}

void Progress::Advance(std::size_t done) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  done_ += done;
  const int percent = total_ == 0 ? 100 : static_cast<int>(100 * done_ / total_);
  // Skips the redraw while the whole percent is unchanged: with a total of 1000, going from 10 to
  // 19 items prints nothing new.
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  std::fprintf(stderr, "\r%s: %zu/%zu (%d%%)", label_.c_str(), done_, total_, percent);
  std::fflush(stderr);
}

void Progress::Finish() {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  if (shown_percent_ >= 0) std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

void ParallelFor(std::size_t count, int threads, const std::function<void(std::size_t, int)>& body,
                 Progress* progress) {
  constexpr std::size_t Chunk = 16;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::size_t error_item = count;
  std::exception_ptr error;

  auto work = [&](int worker) {
    // The flag is read between chunks, not inside one, so a claimed chunk runs on after another
    // worker fails. As chunks are claimed in ascending order, a lower failing item still gets to
    // report its exception.
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t begin = next.fetch_add(Chunk);
      if (begin >= count) return;
      const std::size_t end = std::min(count, begin + Chunk);
      for (std::size_t item = begin; item < end; ++item) {
        try {
          body(item, worker);
        } catch (...) {
          std::lock_guard lock(error_mutex);
          if (item < error_item) {
            error_item = item;
            error = std::current_exception();
          }
          failed = true;
          break;
        }
      }
      if (progress) progress->Advance(end - begin);
    }
  };
  // No more threads than chunks: 40 items make 3 chunks, so at most 3 threads. The calling thread
  // is worker 0.
  threads = std::max(1, std::min<int>(threads, static_cast<int>((count + Chunk - 1) / Chunk)));
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (auto& thread : pool) thread.join();
  if (progress) progress->Finish();
  if (error) std::rethrow_exception(error);
}

}  // namespace zuraru::training
