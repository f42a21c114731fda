// Independent work over a range of items on several threads, for the batch
// calls of the library, the tools and the bindings. Each item writes only
// its own result slot, so the results do not depend on the thread count or
// on which thread took which chunk.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

namespace zuraru {

// Threads to use when `requested` are asked for: `requested` when above
// zero, else one per processor (at least 1).
int ResolveThreads(int requested);

// One chunk of consecutive items, [begin, end), handed to a body.
struct ParallelChunk {
  std::size_t begin = 0;
  std::size_t end = 0;
  int worker = 0;  // 0 .. threads - 1, for per-thread state
  const std::atomic<bool>* stop = nullptr;

  // True once the run is being stopped (by a failure elsewhere or by the
  // caller); a long chunk may look now and then and return early.
  bool stopping() const { return stop->load(std::memory_order_relaxed); }
};

struct ParallelOptions {
  int threads = 0;        // 0: one per processor; never more than there are chunks
  std::size_t chunk = 1;  // items per hand-out
  // When set, the calling thread runs no chunk itself: it calls this each
  // time a chunk has finished and at least every `poll_interval` until all
  // have, so it may take results or ask its user; false stops the run.
  std::function<bool()> keep_going;
  std::chrono::milliseconds poll_interval{50};
};

using ParallelBody = std::function<void(const ParallelChunk& chunk)>;

// Runs `body` over [0, count) in chunks of options.chunk on up to
// options.threads threads; the calling thread is worker 0 unless
// keep_going is set. A throw from the body or from keep_going stops the
// chunks not yet started, and the exception of the lowest failing chunk is
// rethrown here once every thread has stopped. Returns false when
// keep_going ended the run early, true when every chunk ran.
bool ParallelFor(std::size_t count, const ParallelOptions& options, const ParallelBody& body);

}  // namespace zuraru
