// Many threads recognising many bitmaps on one shared model must produce
// exactly the bytes of a single thread, through the C++ interface and
// through the exported function on the process-wide model alike. These
// tests carry the label "threads" and also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "stroke_model.hpp"
#include "test_support.hpp"
#include "zuraru/zuraru.h"
#include "zuraru/zuraru.hpp"

namespace zuraru {
namespace {

using test::TestBitmap;
using RecordBytes = std::array<std::uint8_t, ZURARU_RECORD_BYTES>;

constexpr int kThreads = 8;
constexpr int kRounds = 2;

// A drawing of every class, then noise of rising density, then the corner
// cases of the crop: no ink, all ink, ink in columns 0 and 1 only.
std::vector<TestBitmap> StressBitmaps() {
  std::vector<TestBitmap> bitmaps;
  for (int c = 0; c < ClassCount; ++c) bitmaps.push_back(test::DrawClassSample(c, c % 5));
  std::mt19937 rng(77);
  for (int density = 1; density <= 16; density += 2) {
    TestBitmap noise;
    for (int r = 0; r < BitmapSide; ++r)
      for (int col = 0; col < BitmapSide; ++col)
        if (rng() % 64 < static_cast<unsigned>(density)) noise.Set(r, col);
    bitmaps.push_back(noise);
  }
  bitmaps.push_back(TestBitmap());
  bitmaps.push_back(TestBitmap().Fill(0, 0, 127, 127));
  bitmaps.push_back(TestBitmap().Fill(10, 0, 100, 1));
  return bitmaps;
}

RecordBytes RecogThroughC(const TestBitmap& bitmap) {
  RecordBytes record;
  record.fill(0xAA);
  const std::int32_t status = ZurIziZeduvRecog(reinterpret_cast<const InputBitmap*>(bitmap.data()),
                                               reinterpret_cast<RecogResult*>(record.data()));
  if (status != 1) record.fill(0);  // never equal to a real record
  return record;
}

RecordBytes RecogThroughCpp(const Model& model, const TestBitmap& bitmap) {
  return Recognize(model, Bitmap(bitmap.bytes())).record;
}

// Runs `recognize(bitmap index)` for every bitmap, kRounds times, in each of
// kThreads threads; each thread starts at its own place in the list, so
// different bitmaps are in flight at the same time. All threads wait at a
// start line to overlap as much as possible. Returns [thread][round][bitmap].
template <typename Recognize>
std::vector<std::vector<std::vector<RecordBytes>>> RecogniseInThreads(std::size_t count, Recognize recognize) {
  std::vector<std::vector<std::vector<RecordBytes>>> results(
      kThreads, std::vector<std::vector<RecordBytes>>(kRounds, std::vector<RecordBytes>(count)));
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round)
        for (std::size_t n = 0; n < count; ++n) {
          const std::size_t i = (n + static_cast<std::size_t>(t) * 11) % count;
          results[t][round][i] = recognize(i);
        }
    });
  }
  for (auto& thread : threads) thread.join();
  return results;
}

void ExpectAllEqualTo(const std::vector<RecordBytes>& expected,
                      const std::vector<std::vector<std::vector<RecordBytes>>>& results) {
  for (int t = 0; t < kThreads; ++t)
    for (int round = 0; round < kRounds; ++round)
      for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(results[t][round][i], expected[i]) << "thread " << t << ", round " << round << ", bitmap " << i;
}

// A model whose means, axes and variances come straight from a random
// generator, so building it runs no recognition at all.
Model RandomModel() {
  ModelValues values;
  NonDigitModel& m = *values;
  std::mt19937 rng(5);
  auto unit_interval = [&] { return static_cast<float>(rng() % 100000) / 100000.0f; };
  for (int c = 0; c < ClassCount; ++c) {
    for (int k = 0; k < FeatureDim; ++k) m.ClassMeans[c][k] = (unit_interval() - 0.5f) * 0.3f;
    for (int j = 0; j < AxisCount; ++j) {
      m.ClassAxes[c][j][(j * 4 + c) % FeatureDim] = 1.0f;
      m.AxisVariances[c][j] = 0.01f + unit_interval();
    }
  }
  m.ResidualVariance = 0.05f;
  for (int i = 0; i < ConfidenceEntries; ++i) m.ConfidenceTable[i] = static_cast<float>(i) / 49.0f;
  return Model(values);
}

class SharedModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Few drawings per class keep the set-up short under ThreadSanitizer.
    model_ = new Model(test::StrokeModel(6));
    bitmaps_ = new std::vector<TestBitmap>(StressBitmaps());
  }
  static void TearDownTestSuite() {
    delete model_;
    delete bitmaps_;
  }

  // Loads `model` as the process-wide model through its file.
  static void InstallProcessModel(const Model& model) {
    const auto dir = test::FreshTempDir("threads");
    model.Save(dir / "nondigit.lib");
    const std::string prefix = dir.string() + "/";
    ASSERT_EQ(ZurIziZeduvAllocMem(prefix.c_str()), ZURARU_LOAD_OK);
    std::filesystem::remove_all(dir);
  }

  static std::vector<RecordBytes> SingleThreadCpp() {
    std::vector<RecordBytes> records;
    for (const auto& b : *bitmaps_) records.push_back(RecogThroughCpp(*model_, b));
    return records;
  }

  static Model* model_;
  static std::vector<TestBitmap>* bitmaps_;
};

Model* SharedModel::model_ = nullptr;
std::vector<TestBitmap>* SharedModel::bitmaps_ = nullptr;

TEST_F(SharedModel, CppModelGivesTheSingleThreadedBytesInEveryThread) {
  const auto expected = SingleThreadCpp();
  // The records differ from bitmap to bitmap, or equality would prove little.
  EXPECT_NE(expected[0], expected[1]);
  const auto results =
      RecogniseInThreads(bitmaps_->size(), [](std::size_t i) { return RecogThroughCpp(*model_, (*bitmaps_)[i]); });
  ExpectAllEqualTo(expected, results);
}

TEST_F(SharedModel, ProcessModelGivesTheSingleThreadedBytesInEveryThread) {
  InstallProcessModel(*model_);
  std::vector<RecordBytes> expected;
  for (const auto& b : *bitmaps_) expected.push_back(RecogThroughC(b));
  ASSERT_EQ(expected, SingleThreadCpp()) << "the C function and the C++ interface disagree";
  const auto results =
      RecogniseInThreads(bitmaps_->size(), [](std::size_t i) { return RecogThroughC((*bitmaps_)[i]); });
  ExpectAllEqualTo(expected, results);
}

TEST_F(SharedModel, BothInterfacesInterleavedInTheSameThreads) {
  InstallProcessModel(*model_);
  const auto expected = SingleThreadCpp();
  const auto results = RecogniseInThreads(bitmaps_->size(), [](std::size_t i) {
    const RecordBytes through_c = RecogThroughC((*bitmaps_)[i]);
    const RecordBytes through_cpp = RecogThroughCpp(*model_, (*bitmaps_)[i]);
    return through_c == through_cpp ? through_c : RecordBytes{};
  });
  ExpectAllEqualTo(expected, results);
}

// A host may load a model again while other threads recognise: each
// recognition finishes on the model it started with, so every record is
// the record of one of the two models, and never a mixture.
TEST_F(SharedModel, LoadsWhileOtherThreadsRecogniseGiveOneModelsRecords) {
  const Model other = RandomModel();
  std::vector<RecordBytes> of_shared = SingleThreadCpp();
  std::vector<RecordBytes> of_other;
  for (const auto& b : *bitmaps_) of_other.push_back(RecogThroughCpp(other, b));
  ASSERT_NE(of_shared, of_other) << "the two models must answer differently";

  const auto dir = test::FreshTempDir("reload");
  std::filesystem::create_directories(dir / "shared");
  std::filesystem::create_directories(dir / "other");
  model_->Save(dir / "shared" / "nondigit.lib");
  other.Save(dir / "other" / "nondigit.lib");
  const std::string prefixes[2] = {(dir / "shared").string() + "/", (dir / "other").string() + "/"};
  ASSERT_EQ(ZurIziZeduvAllocMem(prefixes[0].c_str()), ZURARU_LOAD_OK);

  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int n = 1; !done.load(); ++n) ASSERT_EQ(ZurIziZeduvAllocMem(prefixes[n % 2].c_str()), ZURARU_LOAD_OK);
  });
  const auto results = RecogniseInThreads(bitmaps_->size(), [&](std::size_t i) {
    const RecordBytes record = RecogThroughC((*bitmaps_)[i]);
    return record == of_other[i] ? of_shared[i] : record;
  });
  done.store(true);
  loader.join();
  std::filesystem::remove_all(dir);
  ExpectAllEqualTo(of_shared, results);
}

// ctest runs every test in a process of its own, so here the very first
// recognitions of the process, which build the shared transform tables,
// happen in many threads at once.
TEST(FreshProcess, FirstRecognitionsInManyThreadsAgreeWithOneThread) {
  const Model model = RandomModel();
  const std::vector<TestBitmap> bitmaps = StressBitmaps();
  const auto results =
      RecogniseInThreads(bitmaps.size(), [&](std::size_t i) { return RecogThroughCpp(model, bitmaps[i]); });
  std::vector<RecordBytes> expected;
  for (const auto& b : bitmaps) expected.push_back(RecogThroughCpp(model, b));
  ExpectAllEqualTo(expected, results);
}

}  // namespace
}  // namespace zuraru
