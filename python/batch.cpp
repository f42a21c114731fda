#include "batch.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "zuraru/parallel.hpp"

namespace zuraru::python {
namespace {

constexpr auto StopPollInterval = std::chrono::milliseconds(50);

// Items go to the library's batch entry point a chunk at a time, so the
// classifier can share each model value among several characters while a
// stop request is still seen at every item.
constexpr std::size_t ChunkItems = 64;

void RecognizeChunk(const Model& model, const PackItem& pack, std::span<Recognition> results,
                    std::span<const RecognizeOptions> options, const ParallelChunk& chunk) {
  const std::size_t n = chunk.end - chunk.begin;
  std::vector<std::uint8_t> bitmaps(n * BitmapBytes);
  for (std::size_t i = 0; i < n; ++i) {
    if (chunk.stopping()) return;
    pack(chunk.begin + i, &bitmaps[i * BitmapBytes]);
  }
  if (options.empty())
    RecognizeBatch(model, bitmaps, results.subspan(chunk.begin, n), RecognizeOptions{}, 1);
  else
    RecognizeBatch(model, bitmaps, results.subspan(chunk.begin, n), options.subspan(chunk.begin, n), 1);
}

}  // namespace

unsigned WorkerCount(unsigned requested, std::size_t items) {
  const auto wanted = static_cast<std::size_t>(ResolveThreads(static_cast<int>(requested)));
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min(wanted, items)));
}

bool RecognizeEach(const Model& model, const PackItem& pack, std::span<Recognition> results, unsigned threads,
                   const StopRequested& stop, std::span<const RecognizeOptions> recognize_options) {
  const std::size_t count = results.size();
  if (!recognize_options.empty() && recognize_options.size() != count)
    throw std::invalid_argument("RecognizeEach: " + std::to_string(count) + " items but options for " +
                                std::to_string(recognize_options.size()));
  if (count == 0) return true;
  const unsigned workers = WorkerCount(threads, count);
  ParallelOptions options;
  options.threads = static_cast<int>(workers);
  // A small batch is still spread over every worker.
  options.chunk = std::clamp<std::size_t>((count + workers - 1) / workers, 1, ChunkItems);
  options.poll_interval = StopPollInterval;
  if (stop) options.keep_going = [&stop] { return !stop(); };
  return ParallelFor(count, options, [&](const ParallelChunk& chunk) {
    RecognizeChunk(model, pack, results, recognize_options, chunk);
  });
}

}  // namespace zuraru::python
