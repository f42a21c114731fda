// The batch entry point against one-by-one recognition, on several thread
// counts. Labelled "threads": these run under ThreadSanitizer too, so the
// sizes stay small.
#include <gtest/gtest.h>

#include "fast/equality.hpp"
#include "synthetic.hpp"

namespace zuraru {
namespace {

using test::Random;

// Joins the bitmaps' bytes in order without gaps, so bitmap i starts at byte i * BitmapBytes and a
// prefix of the result is itself a valid batch.
std::vector<std::uint8_t> Packed(const std::vector<test::TestBitmap>& bitmaps) {
  std::vector<std::uint8_t> packed;
  for (const auto& b : bitmaps) packed.insert(packed.end(), b.bytes().begin(), b.bytes().end());
  return packed;
}

class Batches : public test::EachImplementation {};

TEST_P(Batches, AnyThreadCountGivesTheOneByOneResults) {
  test::ScopedImplementation use(GetParam());
  Random random(51);
  const Model model = test::OrthonormalModel(random);
  const auto bitmaps = test::MixedBitmaps(random, 53);
  const auto packed = Packed(bitmaps);
  std::vector<std::array<std::uint8_t, 15>> expected;
  // One-by-one records in bitmap order; batches below are prefixes of the same list, so
  // expected[i] serves every count.
  for (const auto& b : bitmaps) expected.push_back(Recognize(model, Bitmap(b.data(), BitmapBytes)).record);

  // No bitmaps, one, the sizes on either side of 16, and the whole list; none may exceed
  // bitmaps.size(), or the span would run past `packed`.
  for (std::size_t count :
       {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, bitmaps.size()}) {
    const std::span<const std::uint8_t> part(packed.data(), count * BitmapBytes);
    for (int threads : {1, 2, 3, 8, 0}) {
      const std::vector<Recognition> results = RecognizeBatch(model, part, threads);
      // Stops here on a wrong size, since the loop below indexes `results` up to count.
      ASSERT_EQ(results.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(results[i].record, expected[i]) << count << " bitmaps on " << threads << " threads, bitmap " << i;
        // The record starts with the best code, low byte first: bytes 0x00, 0x4E give 0x4E00.
        ASSERT_EQ(results[i].codes[0], results[i].record[0] | (results[i].record[1] << 8));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Every, Batches, testing::ValuesIn(Implementations()), test::NameOf);

TEST(Batch, ThreadsShareOneModel) {
  // Recognitions on many threads at once on one model, and on a copy.
  Random random(52);
  const Model model = test::OrthonormalModel(random);
  const auto bitmaps = test::MixedBitmaps(random, 8);
  // Sized before any thread starts, so each thread writes only its own element and needs no lock.
  std::vector<std::array<std::uint8_t, 15>> results(bitmaps.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < bitmaps.size(); ++i)
    threads.emplace_back([&, i] { results[i] = Recognize(model, Bitmap(bitmaps[i].data(), BitmapBytes)).record; });
  for (auto& t : threads) t.join();
  // Copied after the joins; its records are the expected ones, so sharing and copying are checked
  // together.
  const Model fresh = model;
  for (std::size_t i = 0; i < bitmaps.size(); ++i)
    EXPECT_EQ(results[i], Recognize(fresh, Bitmap(bitmaps[i].data(), BitmapBytes)).record) << "bitmap " << i;
}

TEST(Batch, RejectsSizesThatAreNotWholeBitmaps) {
  const Model model = test::UniformModel(1.0f, 1.0f);
  std::vector<std::uint8_t> packed(BitmapBytes * 2 + 1);
  EXPECT_THROW(RecognizeBatch(model, packed), std::invalid_argument);
  // The input is two whole bitmaps here, so the mismatch is the single result slot.
  std::vector<Recognition> results(1);
  EXPECT_THROW(RecognizeBatch(model, std::span<const std::uint8_t>(packed.data(), 2 * BitmapBytes), results),
               std::invalid_argument);
}

}  // namespace
}  // namespace zuraru
