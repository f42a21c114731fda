// The exported recognition against the reference pipeline on the same
// bitmaps and model. The module picks its implementation from the
// environment, so tests/CMakeLists.txt runs this once per implementation.
#include <gtest/gtest.h>

#include "api/recognizer.hpp"
#include "synthetic.hpp"
#include "zuraru/zuraru.h"

namespace zuraru {
namespace {

TEST(ExportedRecognition, GivesTheReferenceRecords) {
  test::Random random(61);
  const Model model = test::OrthonormalModel(random);
  const auto dir = test::FreshTempDir("equality");
  test::WriteFile(dir / "nondigit.lib", model.ToBytes());
  ASSERT_EQ(ZurIziZeduvAllocMem((dir.string() + "/").c_str()), ZURARU_LOAD_OK);
  std::filesystem::remove_all(dir);

  const auto bitmaps = test::MixedBitmaps(random, 1500);
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    std::array<std::uint8_t, 15> expected, got;
    reference::RecognizeBitmap(model.values(), bitmaps[i].data(), expected.data());
    ASSERT_EQ(ZurIziZeduvRecog(reinterpret_cast<const InputBitmap*>(bitmaps[i].data()),
                               reinterpret_cast<RecogResult*>(got.data())),
              1);
    ASSERT_EQ(got, expected) << "bitmap " << i;
  }
}

}  // namespace
}  // namespace zuraru
