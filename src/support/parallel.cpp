#include "zuraru/parallel.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zuraru {
namespace {

class ParallelRun {
 public:
  ParallelRun(std::size_t count, const ParallelOptions& options, const ParallelBody& body)
      : count_(count),
        chunk_(std::max<std::size_t>(options.chunk, 1)),
        chunks_((count + chunk_ - 1) / chunk_),
        options_(options),
        body_(body) {}

  std::size_t chunks() const { return chunks_; }

  // Takes chunks until none is left or the run stops.
  void Work(int worker) {
    while (!stop_.load(std::memory_order_relaxed)) {
      const std::size_t chunk = next_.fetch_add(1);
      if (chunk >= chunks_) return;
      try {
        body_(ParallelChunk{chunk * chunk_, std::min(count_, (chunk + 1) * chunk_), worker, &stop_});
      } catch (...) {
        Fail(chunk, std::current_exception());
      }
      ChunkFinished();
    }
  }

  // Starts `helpers` threads with the workers numbered from `first_worker`;
  // returns how many started. Fewer than asked is no failure as long as one
  // thread is left to do the work.
  std::size_t StartHelpers(std::vector<std::jthread>& threads, int first_worker, int helpers) {
    for (int i = 0; i < helpers; ++i) {
      {
        std::lock_guard lock(mutex_);
        ++running_;
      }
      try {
        threads.emplace_back([this, worker = first_worker + i] {
          Work(worker);
          HelperFinished();
        });
      } catch (const std::system_error&) {
        std::lock_guard lock(mutex_);
        --running_;
        if (threads.empty() && first_worker == 0) throw;
        break;
      }
    }
    return threads.size();
  }

  // The calling thread's part when it does not work: asks keep_going after
  // chunks finish and on every poll interval, once more after the last.
  void Watch() {
    std::size_t seen = 0;
    for (;;) {
      bool all_done = false;
      {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, options_.poll_interval, [&] { return finished_ != seen || running_ == 0; });
        seen = finished_;
        all_done = running_ == 0;
      }
      if (!stopped_by_caller_) AskCaller();
      if (all_done) return;
    }
  }

  // True when the caller's keep_going did not stop the run.
  bool Finish() {
    if (failure_) std::rethrow_exception(failure_);
    return !stopped_by_caller_;
  }

 private:
  void AskCaller() {
    try {
      if (!options_.keep_going()) {
        stopped_by_caller_ = true;
        stop_ = true;
      }
    } catch (...) {
      // Ranks after every chunk's failure, whose cause came first.
      Fail(std::numeric_limits<std::size_t>::max(), std::current_exception());
    }
  }

  void Fail(std::size_t chunk, std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    stop_ = true;
    if (!failure_ || chunk < failed_chunk_) {
      failed_chunk_ = chunk;
      failure_ = std::move(failure);
    }
  }

  void ChunkFinished() {
    {
      std::lock_guard lock(mutex_);
      ++finished_;
    }
    changed_.notify_all();
  }

  void HelperFinished() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    changed_.notify_all();
  }

  const std::size_t count_;
  const std::size_t chunk_;
  const std::size_t chunks_;
  const ParallelOptions& options_;
  const ParallelBody& body_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  bool stopped_by_caller_ = false;  // the calling thread's own
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t finished_ = 0;
  int running_ = 0;
  std::size_t failed_chunk_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

int ResolveThreads(int requested) {
  if (requested > 0) return requested;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool ParallelFor(std::size_t count, const ParallelOptions& options, const ParallelBody& body) {
  if (count == 0) return true;
  ParallelRun run(count, options, body);
  const int threads =
      static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(ResolveThreads(options.threads)), run.chunks()));
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(static_cast<std::size_t>(threads));
    if (options.keep_going) {
      run.StartHelpers(helpers, 0, threads);
      run.Watch();
    } else {
      run.StartHelpers(helpers, 1, threads - 1);
      run.Work(0);
    }
  }
  return run.Finish();
}

}  // namespace zuraru
