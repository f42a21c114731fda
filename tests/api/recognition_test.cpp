// Recognition from bitmap to record, through the C++ interface and the
// exported functions, on a model built from drawn shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "synthetic.hpp"
#include "test_support.hpp"
#include "zuraru/zuraru.h"

namespace zuraru {
namespace {

using test::GridShape;
using test::TestBitmap;

// Checks recognition on drawn shapes and noise by running the same bitmaps through the C++
// Recognize and the exported ZurIziZeduvRecog, and by working out ranks and distance bytes
// separately. The exported function answers from a model loaded beforehand, so the tests that call
// RecogThroughModule belong to RecognitionTest, whose suite setup loads a file written from the
// very model the C++ calls use. RecogThroughModule fills the record with 0xAA first, so that a
// byte the call leaves unwritten shows up as a mismatch. The last test needs no load and runs the
// later stages on their own.
std::array<std::uint8_t, 15> RecogThroughModule(const TestBitmap& bitmap, std::int32_t* status = nullptr) {
  std::array<std::uint8_t, 15> record;
  record.fill(0xAA);
  const std::int32_t s = ZurIziZeduvRecog(reinterpret_cast<const InputBitmap*>(bitmap.data()),
                                          reinterpret_cast<RecogResult*>(record.data()));
  if (status != nullptr) *status = s;
  return record;
}

class RecognitionTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, as the loaded model stays in place between the exported calls.
  // The tests share it and must not change it.
  static void SetUpTestSuite() {
    model_ = new Model(test::GridShapeModel());
    dir_ = new std::filesystem::path(test::FreshTempDir("recognition"));
    // The load below is given only the directory, so the file has to carry the name that the
    // module looks for.
    test::WriteFile(*dir_ / "nondigit.lib", model_->ToBytes());
    ::testing::internal::CaptureStderr();
    // Standard error is captured around the load so that its text can be shown if the status is
    // not the expected one.
    const std::int32_t status = ZurIziZeduvAllocMem((dir_->string() + "/").c_str());
    const std::string message = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, ZURARU_LOAD_OK) << message;
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete model_;
  }
  static Model* model_;
  static std::filesystem::path* dir_;
};
Model* RecognitionTest::model_ = nullptr;
std::filesystem::path* RecognitionTest::dir_ = nullptr;

// Works out the distance apart from the recognizer's own code and sums it in long double, to serve
// as the expected value.
long double SquaredDistance(const Features& a, const float* b) {
  long double s = 0;
  for (int k = 0; k < FeatureDim; ++k) s += (static_cast<long double>(a[k]) - b[k]) * (a[k] - b[k]);
  return s;
}

TEST_F(RecognitionTest, EveryShapeIsItsOwnClassWithTheDocumentedBytes) {
  for (int c = 0; c < ClassCount; ++c) {
    SCOPED_TRACE(c);
    const TestBitmap shape = GridShape(c);
    const Recognition r = Recognize(*model_, Bitmap(shape.bytes()));
    EXPECT_EQ(r.classes[0], c);
    EXPECT_EQ(r.codes[0], ClassCodeTable[c]);
    EXPECT_EQ(r.confidence, 255);  // distance 0: index 49, entry 1.0

    // The other four are the next nearest means, with bytes of 500 x d^2.
    const Features f = ExtractFeatures(Bitmap(shape.bytes()));
    // Pairs compare by distance first and then by class, so equal distances rank the lower class
    // index first.
    std::vector<std::pair<long double, int>> by_distance;
    for (int k = 0; k < ClassCount; ++k)
      by_distance.emplace_back(SquaredDistance(f, model_->values().ClassMeans[k]), k);
    std::stable_sort(by_distance.begin(), by_distance.end());
    // Rank 0 is the shape's own class and has no distance byte; ranks 1 to 4 use distances[0] to
    // distances[3].
    for (int s = 1; s < 5; ++s) {
      EXPECT_EQ(r.classes[s], by_distance[s].second) << "rank " << s;
      // A squared distance of 0.3 gives 150, and from 0.51 on the byte stays at 255. The tolerance
      // of one unit below leaves room for rounding.
      const long double scaled = std::min<long double>(255, by_distance[s].first * 500);
      EXPECT_NEAR(r.distances[s - 1], scaled, 1.0) << "rank " << s;
    }
    EXPECT_EQ(RecogThroughModule(shape), r.record);
  }
}

// The records are compared byte for byte, so a shift may not alter even a distance or the
// confidence. The two shifts go in opposite directions on both coordinates.
TEST_F(RecognitionTest, CroppingMakesThePositionIrrelevant) {
  for (int c : {0, 11, 29, 32}) {
    const auto centred = Recognize(*model_, Bitmap(GridShape(c).bytes())).record;
    EXPECT_EQ(Recognize(*model_, Bitmap(GridShape(c, -20, 25).bytes())).record, centred);
    EXPECT_EQ(Recognize(*model_, Bitmap(GridShape(c, 25, -23).bytes())).record, centred);
  }
}

TEST_F(RecognitionTest, RecordInvariantsHoldOnAnyBitmap) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 600; ++trial) {
    TestBitmap bitmap;
    const int density = trial % 6;  // 0: empty ... 5: dense noise
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : bitmap.bytes()) {
      int v = byte(rng);
      // Each extra AND halves the share of set bits: density 5 has none and keeps about 1/2,
      // density 4 keeps 1/4, and density 1, with four, keeps 1/32.
      for (int d = 0; d < 5 - density; ++d) v &= byte(rng);
      b = static_cast<std::uint8_t>(density == 0 ? 0 : v);
    }
    std::int32_t status = 0;
    const auto record = RecogThroughModule(bitmap, &status);
    ASSERT_EQ(status, 1);
    std::vector<int> classes;
    for (int s = 0; s < 5; ++s) {
      // The first ten bytes hold five class codes, low byte first: 0x34 followed by 0x12 is code
      // 0x1234.
      const int c = ClassOfCode(static_cast<std::uint16_t>(record[2 * s] | record[2 * s + 1] << 8));
      ASSERT_GE(c, 0) << "code not in the table";
      classes.push_back(c);
    }
    // Sorting puts equal classes side by side, which adjacent_find needs to notice a repeat.
    std::sort(classes.begin(), classes.end());
    EXPECT_EQ(std::adjacent_find(classes.begin(), classes.end()), classes.end()) << "a class ranked twice";
    EXPECT_EQ(RecogThroughModule(bitmap), record) << "same bitmap, other bytes";
    EXPECT_EQ(Recognize(*model_, Bitmap(bitmap.bytes())).record, record);
  }
}

TEST_F(RecognitionTest, BitmapsThatEndWithoutInkGiveTheZeroVector) {
  // No ink, a lone pixel and a two-pixel stroke all vanish in cleaning.
  const TestBitmap empty, speck = TestBitmap().Set(40, 40), dash = TestBitmap().Fill(40, 40, 40, 41);
  for (const TestBitmap* b : {&empty, &speck, &dash}) EXPECT_EQ(ExtractFeatures(Bitmap(b->bytes())), Features{});
  const TestBitmap dot = TestBitmap().Fill(40, 40, 41, 41);  // a 2 x 2 block survives
  EXPECT_NE(ExtractFeatures(Bitmap(dot.bytes())), Features{});
}

}  // namespace
}  // namespace zuraru

namespace zuraru {
namespace {

// The last stage alone gives what the whole pipeline gives, and the float
// distances carried in a Recognition are those of its ranked classes.
TEST(RecognizeFeatures, IsTheLastStageOfRecognize) {
  test::Random random(91);
  const Model model = test::OrthonormalModel(random);
  for (const auto& bitmap : test::MixedBitmaps(random, 60)) {
    const Bitmap b(bitmap.data(), BitmapBytes);
    const Recognition whole = Recognize(model, b);
    const Features features = ExtractFeatures(b);
    const std::array<float, ClassCount> distances = ClassDistances(model, features);
    // The ranking can be entered with features or with distances already computed, and both ways
    // must match the whole pipeline exactly, floats included.
    for (const Recognition& part : {RecognizeFeatures(model, features), RecognizeDistances(model, distances)}) {
      EXPECT_EQ(part.record, whole.record);
      EXPECT_EQ(part.classes, whole.classes);
      EXPECT_EQ(part.class_distances, whole.class_distances);
    }
    for (int s = 0; s < RankedClasses; ++s) EXPECT_EQ(whole.class_distances[s], distances[whole.classes[s]]);
    // Rebuilds the confidence from its parts: the two smallest distances choose a table entry, and
    // that entry is converted to the byte.
    EXPECT_EQ(
        whole.confidence,
        ConfidenceTableByte(
            model.values().ConfidenceTable[ConfidenceTableIndex(whole.class_distances[0], whole.class_distances[1])]));
  }
}

}  // namespace
}  // namespace zuraru
