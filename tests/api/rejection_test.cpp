// Rejection data: the file's round trip and its refusals, and the verdict
// of a model with background classes against one without.
#include "zuraru/rejection.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "synthetic.hpp"
#include "test_support.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {
namespace {

// Background classes at the features of grid shapes that are not classes,
// and a rule that rejects when the nearest background class is nearer than
// the best class: the score is d1 / (d1 + b1) - 1/2.
RejectionValues GridBackground(int first_shape, int count) {
  RejectionValues values;
  for (int i = 0; i < count; ++i) {
    BackgroundClass c;
    c.code_point = U'a' + i;
    const Features f = ExtractFeatures(Bitmap(test::GridShape(first_shape + i).bytes()));
    std::copy(f.begin(), f.end(), c.mean.begin());
    for (int j = 0; j < BackgroundAxes; ++j) {
      c.axes[j][40 + j] = 1.0f;
      c.variances[j] = 1.0f;
    }
    values.classes.push_back(c);
  }
  values.residual = 1.0f;
  values.weights[BestOverBackground] = 1.0f;
  values.bias = -0.5f;
  return values;
}

TEST(RejectionFile, RoundTripsToTheSameBytesAndKeepsTheValues) {
  RejectionValues values = GridBackground(40, 5);
  values.classes[2].mean[7] = -0.123456789f;
  values.classes[3].variances[4] = 1e-6f;
  values.weights[InkBoxCoverage] = -3.25f;
  const auto bytes = EncodeRejection(values);
  const RejectionValues back = DecodeRejection(bytes);
  EXPECT_EQ(EncodeRejection(back), bytes);
  ASSERT_EQ(back.classes.size(), values.classes.size());
  for (std::size_t b = 0; b < values.classes.size(); ++b) {
    EXPECT_EQ(back.classes[b].code_point, values.classes[b].code_point);
    EXPECT_EQ(back.classes[b].variances, values.classes[b].variances);
    for (int k = 0; k < FeatureDim; ++k) EXPECT_NEAR(back.classes[b].mean[k], values.classes[b].mean[k], 1e-4) << b;
  }
  EXPECT_EQ(back.weights, values.weights);
  EXPECT_EQ(back.bias, values.bias);
  EXPECT_EQ(back.residual, values.residual);
}

TEST(RejectionFile, RefusesWhatIsNotRejectionData) {
  const auto good = EncodeRejection(GridBackground(40, 3));
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    const char* reason;
  };
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto bytes = good;
    bytes[at] = std::byte{value};
    return bytes;
  };
  const Case cases[] = {
      {"empty", {}, "ends early"},
      {"other magic", with(0, 'X'), "does not start"},
      {"truncated", {good.begin(), good.end() - 1}, "ends early"},
      {"extra byte",
       [&] {
         auto b = good;
         b.push_back(std::byte{0});
         return b;
       }(),
       "after the end"},
      {"more classes than fit", with(7, 0x7F), "do not fit"},
      {"other axis count", with(8, 9), "number of axes"},
  };
  for (const Case& c : cases) {
    try {
      DecodeRejection(c.bytes, "test data");
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const RejectionError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("test data"), std::string::npos) << c.name;
    }
  }
}

TEST(Verdict, AcceptsTheClassesRejectsTheBackgroundAndIsUnknownWithoutData) {
  const Model plain = test::GridShapeModel();
  const Model judged = plain.WithRejection(GridBackground(40, 8));
  ASSERT_NE(judged.rejection(), nullptr);
  EXPECT_EQ(plain.rejection(), nullptr);
  for (int c : {0, 7, 22, 32}) {
    const test::TestBitmap shape = test::GridShape(c);
    const Recognition r = Recognize(judged, Bitmap(shape.bytes()));
    EXPECT_EQ(r.classes[0], c);
    EXPECT_EQ(r.verdict, Verdict::Accepted) << c << ": score " << r.rejection_score;
    EXPECT_LT(r.rejection_score, 0);
    const Recognition without = Recognize(plain, Bitmap(shape.bytes()));
    EXPECT_EQ(without.verdict, Verdict::Unknown);
    EXPECT_EQ(without.record, r.record) << "the verdict changed the ranking";
  }
  for (int i = 0; i < 8; ++i) {
    const test::TestBitmap shape = test::GridShape(40 + i);
    const Recognition r = Recognize(judged, Bitmap(shape.bytes()));
    EXPECT_EQ(r.verdict, Verdict::Rejected) << i << ": score " << r.rejection_score;
    EXPECT_EQ(r.nearest_background, static_cast<char32_t>(U'a' + i));
    EXPECT_NEAR(r.background_distance, 0.0, 1e-6);
    const auto inputs = RejectionInputsOf(r, Bitmap(shape.bytes()));
    EXPECT_NEAR(r.rejection_score, judged.rejection()->bias + inputs[BestOverBackground], 1e-6);
  }
}

TEST(Verdict, TheBatchJudgesAsOneAtATime) {
  const Model judged = test::GridShapeModel().WithRejection(GridBackground(40, 8));
  test::Random random(95);
  std::vector<std::uint8_t> packed;
  std::vector<test::TestBitmap> bitmaps;
  for (int i = 0; i < 48; ++i) bitmaps.push_back(test::GridShape(i % 50, i % 3, i % 5));
  for (const auto& b : test::MixedBitmaps(random, 30)) bitmaps.push_back(b);
  for (const auto& b : bitmaps) packed.insert(packed.end(), b.bytes().begin(), b.bytes().end());
  for (int threads : {1, 4}) {
    const auto results = RecognizeBatch(judged, packed, threads);
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
      const Recognition one = Recognize(judged, Bitmap(bitmaps[i].bytes()));
      EXPECT_EQ(results[i].verdict, one.verdict) << i;
      EXPECT_EQ(results[i].rejection_score, one.rejection_score) << i;
      EXPECT_EQ(results[i].nearest_background, one.nearest_background) << i;
      EXPECT_EQ(results[i].record, one.record) << i;
    }
  }
}

TEST(Verdict, LoadTakesTheRejectionFileBesideTheModel) {
  const auto dir = test::FreshTempDir("rejection");
  const Model plain = test::GridShapeModel();
  plain.Save(dir / "m.lib");
  EXPECT_EQ(Model::Load(dir / "m.lib").rejection(), nullptr);
  SaveRejection(GridBackground(40, 4), RejectionPathOf(dir / "m.lib"));
  EXPECT_EQ(RejectionPathOf(dir / "m.lib"), dir / "m.rejection");
  const Model loaded = Model::Load(dir / "m.lib");
  ASSERT_NE(loaded.rejection(), nullptr);
  EXPECT_EQ(loaded.rejection()->classes.size(), 4u);
  EXPECT_EQ(Recognize(loaded, Bitmap(test::GridShape(41).bytes())).verdict, Verdict::Rejected);
  test::WriteFile(dir / "m.rejection", std::vector<std::byte>(10));
  EXPECT_THROW(Model::Load(dir / "m.lib"), ModelError);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuraru
