// Every implementation of the whole pipeline against the reference on the
// same bitmaps, the choice of implementation, and the model's prepared copy.
#include <gtest/gtest.h>

#include <optional>

#include "api/recognizer.hpp"
#include "fast/equality.hpp"
#include "synthetic.hpp"

namespace zuraru {
namespace {

using test::Random;

class Pipelines : public test::EachImplementation {};

TEST_P(Pipelines, FeaturesAndRecordsMatchTheReference) {
  Random random(41);
  const Model model = test::OrthonormalModel(random);
  const auto bitmaps = test::MixedBitmaps(random, 2500);
  test::ScopedImplementation use(GetParam());
  ASSERT_TRUE(use.selected());
  ASSERT_EQ(ActiveImplementation(), GetParam());
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    const Bitmap bitmap(bitmaps[i].data(), BitmapBytes);
    FeatureVector expected;
    reference::ExtractFeatureVector(bitmap.data(), expected.data());
    const Features got = ExtractFeatures(bitmap);
    const int at = test::FirstDifference(got.data(), expected.data(), FeatureDim);
    ASSERT_EQ(at, -1) << "bitmap " << i << ", feature " << at;

    std::array<std::uint8_t, 15> record;
    reference::RecognizeBitmap(model.values(), bitmap.data(), record.data());
    ASSERT_EQ(Recognize(model, bitmap).record, record) << "bitmap " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Every, Pipelines,
                         testing::Values(Implementation::Reference, Implementation::Portable, Implementation::X86_64,
                                         Implementation::Avx2, Implementation::Avx512),
                         test::NameOf);

TEST(ImplementationChoice, UnavailableChoicesChangeNothing) {
  test::ScopedImplementation portable(Implementation::Portable);
  for (Implementation i : test::FastImplementations()) {
    if (ImplementationAvailable(i)) continue;
    EXPECT_FALSE(SelectImplementation(i)) << ImplementationName(i);
    EXPECT_EQ(ActiveImplementation(), Implementation::Portable);
  }
  EXPECT_TRUE(ImplementationAvailable(Implementation::Portable));
  EXPECT_TRUE(ImplementationAvailable(Implementation::Reference));
}

TEST(ImplementationChoice, AutomaticResolvesToTheFastestAvailable) {
  ASSERT_TRUE(SelectImplementation(Implementation::Automatic));
  const Implementation active = ActiveImplementation();
  EXPECT_NE(active, Implementation::Automatic);
  EXPECT_NE(active, Implementation::Reference);
  // Nothing available ranks above the chosen one.
  const auto order = test::FastImplementations();
  const auto chosen = std::find(order.begin(), order.end(), active);
  ASSERT_NE(chosen, order.end());
  for (auto better = chosen + 1; better != order.end(); ++better)
    EXPECT_FALSE(ImplementationAvailable(*better)) << ImplementationName(*better);
}

// The name that ZURARU_IMPLEMENTATION gave, when a test run sets it: the
// suite runs once with it set (see tests/CMakeLists.txt).
TEST(ImplementationChoice, FollowsTheEnvironment) {
  const char* name = std::getenv("ZURARU_IMPLEMENTATION");
  const char* force = std::getenv("ZURARU_FORCE_REFERENCE");
  if ((name == nullptr || *name == '\0') && force == nullptr)
    GTEST_SKIP() << "no implementation set in the environment";
  // The first read of the choice in this process comes from the environment;
  // this test must run before any other changes it.
  const Implementation active = ActiveImplementation();
  if (force != nullptr && std::string_view(force) == "1") {
    EXPECT_EQ(active, Implementation::Reference);
    return;
  }
  std::optional<Implementation> named;
  for (Implementation i : {Implementation::Reference, Implementation::Portable, Implementation::X86_64,
                           Implementation::Avx2, Implementation::Avx512})
    if (ImplementationName(i) == name) named = i;
  ASSERT_TRUE(named.has_value()) << name;
  if (ImplementationAvailable(*named)) {
    EXPECT_EQ(active, *named);
  } else {  // falls back to the automatic choice
    ASSERT_TRUE(SelectImplementation(Implementation::Automatic));
    EXPECT_EQ(active, ActiveImplementation());
  }
}

TEST(PreparedModel, ChangedValuesReachTheNextRecognition) {
  Random random(42);
  Model model = test::OrthonormalModel(random);
  const auto bitmaps = test::MixedBitmaps(random, 40);
  auto expect_reference = [&](const char* stage) {
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
      std::array<std::uint8_t, 15> record;
      reference::RecognizeBitmap(model.values(), bitmaps[i].data(), record.data());
      ASSERT_EQ(Recognize(model, Bitmap(bitmaps[i].data(), BitmapBytes)).record, record) << stage << ", bitmap " << i;
    }
  };
  expect_reference("before the change");
  // Make class 7 the mean of the first bitmap's features: the results move.
  Features first = ExtractFeatures(Bitmap(bitmaps[0].data(), BitmapBytes));
  NonDigitModel& values = model.values();
  for (int k = 0; k < FeatureDim; ++k) values.ClassMeans[7][k] = first[k];
  values.ResidualVariance *= 4;
  expect_reference("after the change");
  Model copy = model;
  copy.values().ConfidenceTable[0] = 0.5f;
  expect_reference("after changing a copy");
}

}  // namespace
}  // namespace zuraru
