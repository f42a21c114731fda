// Many bitmaps on many threads, BatchChunk bitmaps at a time; each bitmap's
// record depends on nothing but the bitmap and the model and lands in its
// own slot, so the results do not depend on the thread count.
#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "api/recognition.hpp"
#include "pipeline/pipeline.hpp"
#include "zuraru/parallel.hpp"

namespace zuraru {

// Turns a packed run of fixed-size bitmaps into one Recognition per bitmap. The span-filling
// RecognizeBatch overloads check sizes and options on the calling thread, then meet in
// RecognizeChecked, which cuts the index range into chunks for ParallelFor. Each chunk goes to
// RecognizeChunk, which ranks its bitmaps in one call and then finishes them one by one from the
// shared rankings and features. RecognizeChunk checks nothing itself: it needs at most BatchChunk
// results, a bitmap for each, and either one option set or one per result.
void RecognizeChunk(const Model& model, std::span<const std::uint8_t> bitmaps, std::span<Recognition> results,
                    std::span<const RecognizeOptions> options) {
  std::array<Ranking, BatchChunk> rankings;
  std::array<float, BatchChunk * FeatureDim> features;
  const std::size_t count = results.size();
  const std::uint8_t* first = bitmaps.data();
  RankBitmaps(PreparedOf(model), first, count, rankings.data(), features.data());
  for (std::size_t i = 0; i < count; ++i) {
    Recognition& result = results[i];
    // A single option set serves the whole chunk; otherwise options run parallel to results.
    const RecognizeOptions& own = options[options.size() == 1 ? 0 : i];
    result = FinishRecognition(model, rankings[i], features.data() + i * FeatureDim, first + i * BitmapBytes, own);
  }
}

namespace {

// Dividing is exact once the remainder test has passed. Empty input with empty results passes and
// gives 0.
std::size_t CheckedCount(std::span<const std::uint8_t> packed_bitmaps, std::span<Recognition> results) {
  if (packed_bitmaps.size() % BitmapBytes != 0)
    throw std::invalid_argument("RecognizeBatch: " + std::to_string(packed_bitmaps.size()) +
                                " bytes are not a whole number of " + std::to_string(BitmapBytes) + "-byte bitmaps");
  const std::size_t count = packed_bitmaps.size() / BitmapBytes;
  if (results.size() != count)
    throw std::invalid_argument("RecognizeBatch: " + std::to_string(count) + " bitmaps but room for " +
                                std::to_string(results.size()) + " results");
  return count;
}

void RecognizeChecked(const Model& model, std::span<const std::uint8_t> packed_bitmaps, std::span<Recognition> results,
                      std::span<const RecognizeOptions> recognize_options, int threads) {
  if (results.empty()) return;
  ParallelOptions options;
  options.threads = threads;
  // RecognizeChunk's local arrays hold BatchChunk entries, so a larger chunk would overrun them.
  options.chunk = BatchChunk;
  ParallelFor(results.size(), options, [&](const ParallelChunk& chunk) {
    const std::size_t count = chunk.end - chunk.begin;
    // A chunk with begin 8 and end 10 reads 2 bitmaps from byte 8 * BitmapBytes and fills
    // results[8] and results[9]. A lone option set is passed whole, since a subspan at 8 would lie
    // outside it.
    RecognizeChunk(model, packed_bitmaps.subspan(chunk.begin * BitmapBytes, count * BitmapBytes),
                   results.subspan(chunk.begin, count),
                   recognize_options.size() == 1 ? recognize_options : recognize_options.subspan(chunk.begin, count));
  });
}

}  // namespace

void RecognizeBatch(const Model& model, std::span<const std::uint8_t> packed_bitmaps, std::span<Recognition> results,
                    int threads) {
  RecognizeBatch(model, packed_bitmaps, results, RecognizeOptions{}, threads);
}

void RecognizeBatch(const Model& model, std::span<const std::uint8_t> packed_bitmaps, std::span<Recognition> results,
                    const RecognizeOptions& recognize_options, int threads) {
  // Called for its exceptions; the count is not needed here.
  CheckedCount(packed_bitmaps, results);
  CheckRecognizeOptions(recognize_options);
  RecognizeChecked(model, packed_bitmaps, results, std::span(&recognize_options, 1), threads);
}

void RecognizeBatch(const Model& model, std::span<const std::uint8_t> packed_bitmaps, std::span<Recognition> results,
                    std::span<const RecognizeOptions> recognize_options, int threads) {
  const std::size_t count = CheckedCount(packed_bitmaps, results);
  // One option set for several bitmaps is rejected here, though RecognizeChecked would take it as
  // shared.
  if (recognize_options.size() != count)
    throw std::invalid_argument("RecognizeBatch: " + std::to_string(count) + " bitmaps but options for " +
                                std::to_string(recognize_options.size()));
  // Checking every entry before the work starts means a rejected one leaves results unwritten.
  for (const RecognizeOptions& options : recognize_options) CheckRecognizeOptions(options);
  RecognizeChecked(model, packed_bitmaps, results, recognize_options, threads);
}

std::vector<Recognition> RecognizeBatch(const Model& model, std::span<const std::uint8_t> packed_bitmaps, int threads) {
  // The division rounds down, so a trailing partial bitmap gets no slot; CheckedCount then throws
  // on it in the call below.
  std::vector<Recognition> results(packed_bitmaps.size() / BitmapBytes);
  RecognizeBatch(model, packed_bitmaps, results, threads);
  return results;
}

}  // namespace zuraru
