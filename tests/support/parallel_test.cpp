/*
 * Tests how ParallelFor cuts a range of items into chunks, hands them to numbered workers and ends
 * the run. It returns true after a full run and false when keep_going asks it to stop, and it
 * rethrows an exception from a chunk or from keep_going to the caller. With keep_going set, the
 * calling thread runs that callback and the chunks run on other threads. Chunk bodies may overlap
 * in time, so results are shared through atomics or a mutex, and latches force an order where a
 * test needs one.
 */
#include "zuraru/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zuraru {
namespace {

// How often each item was visited and by which workers.
class Visits {
 public:
  // The vector gets its final size here because atomics can't be moved, and each count starts at
  // zero.
  explicit Visits(std::size_t count) : counts_(count) {}
  // Several workers may call this at once: the counts are atomic, but the set needs the lock.
  void Record(const ParallelChunk& chunk) {
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) counts_[i].fetch_add(1);
    std::lock_guard lock(mutex_);
    workers_.insert(chunk.worker);
  }
  int count(std::size_t i) const { return counts_[i].load(); }
  std::size_t size() const { return counts_.size(); }
  std::set<int> workers() const {
    std::lock_guard lock(mutex_);
    return workers_;
  }

 private:
  std::vector<std::atomic<int>> counts_;
  mutable std::mutex mutex_;
  std::set<int> workers_;
};

ParallelOptions Options(int threads, std::size_t chunk, std::function<bool()> keep_going = {}) {
  ParallelOptions options;
  options.threads = threads;
  options.chunk = chunk;
  options.keep_going = std::move(keep_going);
  return options;
}

struct Split {
  std::size_t count;
  int threads;
  std::size_t chunk;
  bool watched;  // the calling thread only watches, through keep_going
};

class ParallelForSplits : public ::testing::TestWithParam<Split> {};

TEST_P(ParallelForSplits, VisitsEveryItemExactlyOnce) {
  const Split s = GetParam();
  Visits visits(s.count);
  ParallelOptions options = Options(s.threads, s.chunk);
  // A callback that never stops the run only moves the chunks off the calling thread, so the same
  // checks must hold.
  if (s.watched) options.keep_going = [] { return true; };
  EXPECT_TRUE(ParallelFor(s.count, options, [&](const ParallelChunk& chunk) {
    EXPECT_LE(chunk.end - chunk.begin, s.chunk);
    EXPECT_EQ(chunk.begin % s.chunk, 0u);
    visits.Record(chunk);
  }));
  for (std::size_t i = 0; i < s.count; ++i) ASSERT_EQ(visits.count(i), 1) << "item " << i;
  // Rounds up: 101 items in chunks of 10 make 11 chunks, the last with one item. Worker numbers
  // stay below both the thread count and the chunk count, so 3 items on 64 threads use at most
  // workers 0 to 2.
  const std::size_t chunks = (s.count + s.chunk - 1) / s.chunk;
  const int most = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(s.threads), chunks));
  for (const int worker : visits.workers()) {
    EXPECT_GE(worker, 0);
    EXPECT_LT(worker, most);
  }
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndChunks, ParallelForSplits,
                         ::testing::Values(Split{100, 1, 1, false}, Split{100, 2, 3, false}, Split{100, 3, 16, false},
                                           Split{100, 8, 7, false}, Split{100, 8, 1000, false},
                                           Split{101, 4, 10, false}, Split{3, 64, 1, false}, Split{1, 8, 16, false},
                                           Split{100, 1, 1, true}, Split{100, 3, 16, true}, Split{3, 64, 1, true},
                                           Split{1000, 8, 5, true}));

TEST(ParallelFor, ZeroItemsRunNothingAndAskNothing) {
  bool ran = false, asked = false;
  for (const int threads : {0, 1, 4}) {
    ParallelOptions options = Options(threads, 4);
    EXPECT_TRUE(ParallelFor(0, options, [&](const ParallelChunk&) { ran = true; }));
    options.keep_going = [&] { return asked = true; };
    EXPECT_TRUE(ParallelFor(0, options, [&](const ParallelChunk&) { ran = true; }));
  }
  EXPECT_FALSE(ran);
  EXPECT_FALSE(asked);
}

TEST(ParallelFor, AFailureStopsTheChunksNotYetStarted) {
  // One thread, one item a chunk: nothing after the failing item runs.
  Visits visits(100);
  EXPECT_THROW(ParallelFor(100, Options(1, 1),
                           [&](const ParallelChunk& chunk) {
                             // Throws before recording, so item 5 itself also counts as not
                             // visited.
                             if (chunk.begin == 5) throw std::runtime_error("item 5");
                             visits.Record(chunk);
                           }),
               std::runtime_error);
  for (std::size_t i = 0; i < visits.size(); ++i) EXPECT_EQ(visits.count(i), i < 5 ? 1 : 0) << "item " << i;
}

TEST(ParallelFor, RethrowsTheFailureOfTheLowestChunkOnTheCallingThread) {
  // Both chunks run at once and both fail; the later one may well fail
  // first, yet the earlier one's failure is the one seen.
  for (const bool watched : {false, true}) {
    // Holds each chunk until both have started, so neither failure can keep the other chunk from
    // running. A latch can't be reset, hence a new one for each pass.
    std::latch both_running(2);
    ParallelOptions options = Options(2, 50);
    if (watched) options.keep_going = [] { return true; };
    try {
      ParallelFor(100, options, [&](const ParallelChunk& chunk) {
        both_running.arrive_and_wait();
        // Gives the chunk at 50 time to fail first; the expected result is the same in either
        // order.
        if (chunk.begin == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        throw std::runtime_error("chunk at " + std::to_string(chunk.begin));
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "chunk at 0") << (watched ? "watched" : "not watched");
    }
  }
}

TEST(ParallelFor, TheOtherChunksSeeTheFailureAndMayStopEarly) {
  std::atomic<bool> saw_stop{false};
  // Chunk 0 fails only after chunk 1 has begun; otherwise the failure could keep chunk 1 from
  // starting, and saw_stop would stay false.
  std::latch other_started(1);
  EXPECT_THROW(ParallelFor(2, Options(2, 1),
                           [&](const ParallelChunk& chunk) {
                             if (chunk.begin == 0) {
                               other_started.wait();
                               throw std::runtime_error("first");
                             }
                             other_started.count_down();
                             while (!chunk.stopping()) std::this_thread::yield();
                             saw_stop = true;
                           }),
               std::runtime_error);
  EXPECT_TRUE(saw_stop);
}

TEST(ParallelFor, KeepGoingRunsOnTheCallingThreadAndTheChunksDoNot) {
  const auto caller = std::this_thread::get_id();
  std::atomic<int> chunks_on_caller{0}, asks_elsewhere{0}, asks{0};
  const ParallelOptions options = Options(3, 2, [&] {
    asks.fetch_add(1);
    if (std::this_thread::get_id() != caller) asks_elsewhere.fetch_add(1);
    return true;
  });
  EXPECT_TRUE(ParallelFor(50, options, [&](const ParallelChunk&) {
    if (std::this_thread::get_id() == caller) chunks_on_caller.fetch_add(1);
  }));
  EXPECT_EQ(chunks_on_caller.load(), 0);
  EXPECT_EQ(asks_elsewhere.load(), 0);
  EXPECT_GE(asks.load(), 1);  // at least once after the last chunk
}

TEST(ParallelFor, KeepGoingSeesEveryChunkBeforeTheRunEnds) {
  std::atomic<int> finished{0};
  // Needs no atomic, since keep_going runs on the calling thread, which also reads it at the end.
  // Each ask overwrites it, so 40 means the last ask came after every chunk had finished.
  int seen_at_last_ask = 0;
  const ParallelOptions options = Options(4, 1, [&] {
    seen_at_last_ask = finished.load();
    return true;
  });
  ParallelFor(40, options, [&](const ParallelChunk&) { finished.fetch_add(1); });
  EXPECT_EQ(seen_at_last_ask, 40);
}

TEST(ParallelFor, StopsWhenKeepGoingSaysSoAndTellsTheCaller) {
  // No chunk gets going until the first ask; each then takes a millisecond,
  // so all 400 would take 100 ms on four threads.
  std::atomic<bool> asked{false};
  std::atomic<int> ran{0};
  const ParallelOptions options = Options(4, 1, [&] {
    asked = true;
    asked.notify_all();
    return false;
  });
  EXPECT_FALSE(ParallelFor(400, options, [&](const ParallelChunk&) {
    asked.wait(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ran.fetch_add(1);
  }));
  // Chunks already started may still finish, so the count needn't be zero; the bound shows that
  // most of the 400 were dropped.
  EXPECT_LT(ran.load(), 100);
}

TEST(ParallelFor, AChunkCanLeaveEarlyOnceStopped) {
  std::atomic<bool> left_early{false};
  // All 1000 items form a single chunk, so stopping between chunks can't shorten the run. Only the
  // check inside the loop can; without it the sleeps would add up to at least a second.
  const ParallelOptions options = Options(1, 1000, [] { return false; });
  EXPECT_FALSE(ParallelFor(1000, options, [&](const ParallelChunk& chunk) {
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
      if (chunk.stopping()) {
        left_early = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }));
  EXPECT_TRUE(left_early);
}

TEST(ParallelFor, AThrowFromKeepGoingIsRethrown) {
  // The return type is spelled out because a lambda that only throws would deduce void, which
  // doesn't fit a callback returning bool.
  const ParallelOptions options = Options(2, 1, []() -> bool { throw std::logic_error("from the caller"); });
  EXPECT_THROW(ParallelFor(10, options, [](const ParallelChunk&) {}), std::logic_error);
}

TEST(ResolveThreads, TakesAPositiveRequestAndOtherwiseTheProcessors) {
  EXPECT_EQ(ResolveThreads(1), 1);
  EXPECT_EQ(ResolveThreads(7), 7);
  // hardware_concurrency() may return 0 when the number is unknown, hence the floor of 1.
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(ResolveThreads(0), processors);
  EXPECT_EQ(ResolveThreads(-3), processors);
}

}  // namespace
}  // namespace zuraru
