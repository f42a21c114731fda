// Runs independent work items on several threads. Each item writes only its
// own result slot, so the results do not depend on the thread count.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zuraru::training {

// A progress line on stderr, redrawn in place; silent unless enabled (the
// callers enable it when stderr is a terminal).
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled) {}
  void Start(std::string label, std::size_t total);
  void Advance(std::size_t done);  // thread-safe
  void Finish();

 private:
  bool enabled_;
  std::mutex mutex_;
  std::string label_;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  int shown_percent_ = -1;
};

// True when stderr is a terminal.
bool StderrIsTerminal();

// The number of threads to use for `requested` (0: all cores).
int ThreadCount(int requested);

// Calls body(item, worker) for every item in [0, count) on `threads`
// threads; worker is 0 .. threads - 1, for per-thread state. When items
// throw, the exception of the lowest failing item is rethrown once all threads
// have stopped (work stops at the first failure; callers that want every
// failure catch inside `body`).
void ParallelFor(std::size_t count, int threads, const std::function<void(std::size_t, int)>& body,
                 Progress* progress = nullptr);

}  // namespace zuraru::training
