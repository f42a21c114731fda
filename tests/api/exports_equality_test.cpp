// The exported recognition against the reference pipeline on the same
// bitmaps and model. The module picks its implementation from the
// environment, so tests/CMakeLists.txt runs this once per implementation,
// and once with a name that no build knows, which must make every
// recognition fail rather than run something else.
#include <gtest/gtest.h>

#include "fast/equality.hpp"
#include "pipeline/pipeline.hpp"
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
  if (!ImplementationEnvironmentError().empty()) {
    Record got;
    got.fill(0xAA);
    EXPECT_EQ(ZurIziZeduvRecog(reinterpret_cast<const InputBitmap*>(bitmaps[0].data()),
                               reinterpret_cast<RecogResult*>(got.data())),
              0);
    EXPECT_EQ(got, Record{});
    return;
  }
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    const Record expected = test::ReferenceRecord(model, bitmaps[i].data());
    Record got;
    ASSERT_EQ(ZurIziZeduvRecog(reinterpret_cast<const InputBitmap*>(bitmaps[i].data()),
                               reinterpret_cast<RecogResult*>(got.data())),
              1);
    ASSERT_EQ(got, expected) << "bitmap " << i;
  }
}

}  // namespace
}  // namespace zuraru
