#include "batch.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <thread>
#include <vector>

namespace zuraru::python {
namespace {

void RecognizeRange(const Model& model, const PackItem& pack, std::span<Recognition> results, std::size_t begin,
                    std::size_t end) {
  std::array<std::uint8_t, BitmapBytes> bitmap;
  for (std::size_t i = begin; i < end; ++i) {
    pack(i, bitmap.data());
    results[i] = Recognize(model, Bitmap(bitmap));
  }
}

}  // namespace

unsigned WorkerCount(unsigned requested, std::size_t items) {
  const unsigned wanted = requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(wanted, items)));
}

void RecognizeEach(const Model& model, const PackItem& pack, std::span<Recognition> results, unsigned threads) {
  const std::size_t count = results.size();
  const unsigned workers = WorkerCount(threads, count);
  if (workers == 1) {
    RecognizeRange(model, pack, results, 0, count);
    return;
  }
  // Contiguous slices of nearly equal size, one per worker.
  std::vector<std::exception_ptr> failures(workers);
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) {
      const std::size_t begin = count * w / workers;
      const std::size_t end = count * (w + 1) / workers;
      pool.emplace_back([&, w, begin, end] {
        try {
          RecognizeRange(model, pack, results, begin, end);
        } catch (...) {
          failures[w] = std::current_exception();
        }
      });
    }
  }
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace zuraru::python
