// Recognitions in many threads on one shared model give the bytes of a
// single thread, through the C++ interface and the exported functions.
#include <gtest/gtest.h>

#include <thread>

#include "test_support.hpp"
#include "zuraru/zuraru.h"

namespace zuraru {
namespace {

TEST(Threads, SharedModelGivesTheSingleThreadedBytes) {
  const Model model = test::GridShapeModel();
  const auto dir = test::FreshTempDir("threads");
  // The exported functions load their model from a directory, so the same values also go to disk;
  // both interfaces are then held to one list of expected records.
  test::WriteFile(dir / "nondigit.lib", model.ToBytes());
  ASSERT_EQ(ZurIziZeduvAllocMem((dir.string() + "/").c_str()), ZURARU_LOAD_OK);

  std::vector<test::TestBitmap> bitmaps;
  // Three shifts of each class make 33 * 3 = 99 bitmaps; expected[k] belongs to bitmaps[k].
  for (int c = 0; c < ClassCount; ++c)
    for (int shift : {-9, 0, 13}) bitmaps.push_back(test::GridShape(c, shift, -shift));
  std::vector<std::array<std::uint8_t, 15>> expected;
  for (const auto& b : bitmaps) expected.push_back(Recognize(model, Bitmap(b.bytes())).record);

  constexpr int kThreads = 8;
  // One counter per thread, so no two threads write the same element; the counts are read only
  // after the joins.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < bitmaps.size(); ++i) {
          // Threads start 7 bitmaps apart, thread 1 at 7 and thread 7 at 49, so that different
          // bitmaps are in work at the same time.
          const std::size_t k = (i + t * 7) % bitmaps.size();
          std::array<std::uint8_t, 15> record{};
          ZurIziZeduvRecog(reinterpret_cast<const InputBitmap*>(bitmaps[k].data()),
                           reinterpret_cast<RecogResult*>(record.data()));
          mismatches[t] += record != expected[k];
          mismatches[t] += Recognize(model, Bitmap(bitmaps[k].bytes())).record != expected[k];
        }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuraru
