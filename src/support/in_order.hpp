// The batch calls' run: chunks of inputs worked on the parallel runner in
// any order, their results handed to the caller's thread in input order as
// soon as they are ready, and dropped once handed over, so that a run of
// millions of inputs holds only a few chunks of results at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "zuraru/parallel.hpp"

namespace zuraru {

template <typename Result>
using DeliverResult = std::function<void(std::size_t index, Result&& result)>;

// The caller's own functions are called, not copies of them.
template <typename Result>
struct InOrderRun {
  int threads = 1;  // resolved already
  std::size_t chunk = 1;
  std::chrono::milliseconds poll_interval{50};
  const DeliverResult<Result>& deliver;
  const std::function<bool()>& keep_going;
};

// Chunks' results, finished in any order, handed over in input order.
template <typename Result>
class InOrder {
 public:
  void Put(std::size_t begin, std::vector<Result> results) {
    std::lock_guard lock(mutex_);
    finished_.emplace(begin, std::move(results));
  }

  // Runs on the calling thread only, without the lock, so the workers go on.
  void Deliver(const DeliverResult<Result>& deliver) {
    for (;;) {
      std::vector<Result> ready;
      {
        std::lock_guard lock(mutex_);
        const auto next = finished_.find(next_);
        if (next == finished_.end()) return;
        ready = std::move(next->second);
        finished_.erase(next);
      }
      for (Result& result : ready) {
        if (deliver) deliver(next_, std::move(result));
        ++next_;
      }
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::size_t, std::vector<Result>> finished_;
  std::size_t next_ = 0;
};

// Runs `work` over [0, count) in chunks and delivers its results. `work`
// gives the results of [chunk.begin, chunk.end), or none when it saw the
// run stopping. Returns true when every result was delivered, false when
// keep_going stopped the run; a throw from work, deliver or keep_going
// stops the run and is rethrown here.
template <typename Result, typename Work>
bool RunInOrder(std::size_t count, const InOrderRun<Result>& run, const Work& work) {
  InOrder<Result> in_order;
  ParallelOptions parallel;
  parallel.threads = run.threads;
  parallel.chunk = run.chunk;
  parallel.poll_interval = run.poll_interval;
  parallel.keep_going = [&] {
    in_order.Deliver(run.deliver);
    return !run.keep_going || run.keep_going();
  };
  const bool finished = ParallelFor(count, parallel, [&](const ParallelChunk& chunk) {
    std::vector<Result> results = work(chunk);
    if (!results.empty()) in_order.Put(chunk.begin, std::move(results));
  });
  if (finished) in_order.Deliver(run.deliver);
  return finished;
}

}  // namespace zuraru
