// Every implementation of the whole pipeline against the reference on the
// same bitmaps, the choice of implementation, and the model's prepared copy.
#include <gtest/gtest.h>

#include <optional>

#include "fast/equality.hpp"
#include "pipeline/pipeline.hpp"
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
    ReferenceFeatures(bitmap.data(), expected.data());
    const Features got = ExtractFeatures(bitmap);
    const int at = test::FirstDifference(got.data(), expected.data(), FeatureDim);
    ASSERT_EQ(at, -1) << "bitmap " << i << ", feature " << at;

    ASSERT_EQ(Recognize(model, bitmap).record, test::ReferenceRecord(model, bitmap.data())) << "bitmap " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Every, Pipelines, testing::ValuesIn(Implementations()), test::NameOf);

TEST(ImplementationChoice, UnavailableChoicesChangeNothing) {
  test::ScopedImplementation portable(Implementation::Portable);
  for (Implementation i : FastImplementations()) {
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
  const auto order = FastImplementations();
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
  if (force != nullptr && std::string_view(force) == "1") {
    EXPECT_EQ(ActiveImplementation(), Implementation::Reference);
    return;
  }
  std::optional<Implementation> named;
  if (ImplementationName(Implementation::Automatic) == name) named = Implementation::Automatic;
  for (Implementation i : Implementations())
    if (ImplementationName(i) == name) named = i;
  if (named && ImplementationAvailable(*named)) {
    const Implementation active = ActiveImplementation();
    ASSERT_TRUE(SelectImplementation(*named));
    EXPECT_EQ(active, ActiveImplementation());
    return;
  }
  // An unknown or unavailable name: every recognition fails, naming it,
  // until the program chooses for itself.
  try {
    (void)ActiveImplementation();
    ADD_FAILURE() << "ZURARU_IMPLEMENTATION=" << name << " was accepted";
  } catch (const ImplementationError& e) {
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }
  const std::array<std::uint8_t, BitmapBytes> blank{};
  EXPECT_THROW((void)Recognize(Model(), Bitmap(blank)), ImplementationError);
  EXPECT_THROW((void)ExtractFeatures(Bitmap(blank)), ImplementationError);
  ASSERT_TRUE(SelectImplementation(Implementation::Portable));
  EXPECT_EQ(ActiveImplementation(), Implementation::Portable);
}

TEST(Model, IsFixedWhenMadeAndCopiesShareIt) {
  Random random(42);
  const Model model = test::OrthonormalModel(random);
  const auto bitmaps = test::MixedBitmaps(random, 40);
  auto expect_reference = [&](const Model& m, const char* stage) {
    for (std::size_t i = 0; i < bitmaps.size(); ++i)
      ASSERT_EQ(Recognize(m, Bitmap(bitmaps[i].data(), BitmapBytes)).record,
                test::ReferenceRecord(m, bitmaps[i].data()))
          << stage << ", bitmap " << i;
  };
  expect_reference(model, "the model");
  // Class 7 at the first bitmap's features: a model of the changed values
  // answers otherwise, and the first one as before.
  const Features first = ExtractFeatures(Bitmap(bitmaps[0].data(), BitmapBytes));
  ModelValues values(model.values());
  std::copy(first.begin(), first.end(), values->ClassMeans[7]);
  values->ResidualVariance *= 4;
  const Model changed(values);
  expect_reference(changed, "the changed model");
  EXPECT_EQ(Recognize(changed, Bitmap(bitmaps[0].data(), BitmapBytes)).classes[0], 7);
  EXPECT_NE(Recognize(model, Bitmap(bitmaps[0].data(), BitmapBytes)).classes[0], 7);
  values->ClassMeans[7][0] += 1.0f;
  EXPECT_EQ(changed.values().ClassMeans[7][0], first[0]) << "the model kept a reference to its values";
  const Model copy = changed;
  EXPECT_EQ(&copy.values(), &changed.values());
}

}  // namespace
}  // namespace zuraru
