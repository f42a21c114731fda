// Batch recognition on worker threads against one recognition at a time.
#include "batch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace zuraru::python {
namespace {

using test::TestBitmap;

// Speckled patches of many sizes, places and densities, so that
// neighbouring items differ after normalisation.
std::vector<TestBitmap> Speckles(int count) {
  std::mt19937 random(20240611);
  std::vector<TestBitmap> bitmaps(count);
  for (int i = 0; i < count; ++i) {
    const int top = (i * 7) % 50, left = (i * 13) % 60;
    const int bottom = top + 10 + (i * 5) % 60, right = left + 4 + (i * 11) % 50;
    const unsigned density = 30 + (i * 3) % 50;
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c)
        if (random() % 100 < density) bitmaps[i].Set(r, c);
  }
  return bitmaps;
}

// Class c sits on the features of bitmap c, so different bitmaps rank the
// classes differently and give different confidences.
Model ModelAround(const std::vector<TestBitmap>& bitmaps) {
  ModelValues values = test::UniformValues(1.0f, 0.0f);
  NonDigitModel& m = *values;
  for (int c = 0; c < ClassCount; ++c) {
    const Features f = ExtractFeatures(Bitmap(bitmaps[c % bitmaps.size()].bytes()));
    std::copy(f.begin(), f.end(), m.ClassMeans[c]);
  }
  for (int e = 0; e < ConfidenceEntries; ++e) m.ConfidenceTable[e] = e / 49.0f;
  return Model(values);
}

bool SameRecognition(const Recognition& a, const Recognition& b) {
  return a.record == b.record && a.codes == b.codes && a.classes == b.classes && a.confidence == b.confidence &&
         a.distances == b.distances;
}

TEST(WorkerCountTest, StaysBetweenOneAndTheNumberOfItems) {
  struct Case {
    unsigned requested;
    std::size_t items;
    unsigned expected;
  };
  for (const Case& c : {Case{1, 10, 1}, Case{4, 10, 4}, Case{4, 2, 2}, Case{4, 0, 1}, Case{0, 1, 1}, Case{0, 0, 1}}) {
    EXPECT_EQ(WorkerCount(c.requested, c.items), c.expected) << c.requested << " threads, " << c.items << " items";
  }
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(WorkerCount(0, 1000000), hardware);
}

class RecognizeEachTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(RecognizeEachTest, GivesTheResultsOfRecognizingOneByOne) {
  const auto bitmaps = Speckles(41);
  const Model model = ModelAround(bitmaps);
  std::vector<Recognition> expected;
  for (const auto& b : bitmaps) expected.push_back(Recognize(model, Bitmap(b.bytes())));
  // The fixture is only useful when the items do not all look alike.
  ASSERT_NE(expected[0].record, expected[1].record);

  std::vector<std::atomic<int>> calls(bitmaps.size());
  std::vector<Recognition> results(bitmaps.size());
  const bool finished = RecognizeEach(
      model,
      [&](std::size_t i, std::uint8_t* bitmap) {
        calls[i].fetch_add(1);
        std::copy(bitmaps[i].bytes().begin(), bitmaps[i].bytes().end(), bitmap);
      },
      results, GetParam());
  EXPECT_TRUE(finished);
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    EXPECT_EQ(calls[i].load(), 1) << "item " << i;
    EXPECT_TRUE(SameRecognition(results[i], expected[i])) << "item " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, RecognizeEachTest, ::testing::Values(0u, 1u, 2u, 3u, 8u, 64u));

TEST(RecognizeEachTest, RethrowsAFailureOfAWorkerAfterAllHaveStopped) {
  const auto bitmaps = Speckles(40);
  const Model model = ModelAround(bitmaps);
  std::vector<Recognition> results(bitmaps.size());
  std::vector<std::atomic<bool>> packed(bitmaps.size());
  const auto pack = [&](std::size_t i, std::uint8_t* bitmap) {
    if (i == 25) throw std::runtime_error("item 25");
    std::copy(bitmaps[i].bytes().begin(), bitmaps[i].bytes().end(), bitmap);
    packed[i] = true;
  };
  EXPECT_THROW(RecognizeEach(model, pack, results, 4), std::runtime_error);
  // Four workers share the 40 items in chunks of 10: the failing chunk
  // 20..29 packs nothing after item 25. The others may stop early too.
  for (std::size_t i = 20; i < 25; ++i) EXPECT_TRUE(packed[i]) << "item " << i;
  for (std::size_t i = 25; i < 30; ++i) EXPECT_FALSE(packed[i]) << "item " << i;
}

TEST(RecognizeEachTest, StopsWhenAskedAndSaysSo) {
  const auto bitmaps = Speckles(400);
  const Model model = ModelAround(bitmaps);
  std::vector<Recognition> results(bitmaps.size());
  std::atomic<bool> asked{false};
  std::atomic<int> packed{0};
  // No item gets past packing until the stop has been asked for. The
  // workers may then finish a few more items before they see the stop
  // (the ask and the stop are not one step), but nowhere near all 400:
  // each later item takes a millisecond, so 100 of them would need the
  // caller to sleep 25 ms between the ask and the stop.
  const auto pack = [&](std::size_t i, std::uint8_t* bitmap) {
    asked.wait(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::copy(bitmaps[i].bytes().begin(), bitmaps[i].bytes().end(), bitmap);
    packed.fetch_add(1);
  };
  const auto stop = [&] {
    asked = true;
    asked.notify_all();
    return true;
  };
  EXPECT_FALSE(RecognizeEach(model, pack, results, 4, stop));
  EXPECT_LT(packed.load(), 100);
}

TEST(RecognizeEachTest, FinishesWhenNeverAskedToStop) {
  const auto bitmaps = Speckles(12);
  const Model model = ModelAround(bitmaps);
  std::vector<Recognition> results(bitmaps.size());
  std::atomic<int> packed{0};
  const auto pack = [&](std::size_t i, std::uint8_t* bitmap) {
    std::copy(bitmaps[i].bytes().begin(), bitmaps[i].bytes().end(), bitmap);
    packed.fetch_add(1);
  };
  EXPECT_TRUE(RecognizeEach(model, pack, results, 3, [] { return false; }));
  EXPECT_EQ(packed.load(), 12);
}

TEST(RecognizeEachTest, AcceptsAnEmptyBatch) {
  const Model model;
  std::vector<Recognition> results;
  const bool finished = RecognizeEach(
      model, [](std::size_t, std::uint8_t*) { FAIL() << "no item to pack"; }, results, 0);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace zuraru::python
