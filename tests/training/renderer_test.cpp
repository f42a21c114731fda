#include "training/renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_support.hpp"
#include "training/font.hpp"

namespace zuraru::training {
namespace {

// Fonts that scripts/setup.sh installs: one for the Chinese classes (it also
// has Latin glyphs) and one Latin-only.
constexpr const char* ChineseFont = "WenQuanYi Zen Hei";
constexpr const char* LatinFont = "DejaVu Sans";

class RendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chinese_ = new FontFace(FindFont(ChineseFont));
    latin_ = new FontFace(FindFont(LatinFont));
  }
  static void TearDownTestSuite() {
    delete chinese_;
    delete latin_;
  }
  static PackedBitmap Degraded(const FontFace& face, int class_index, int number, std::uint64_t seed = 1) {
    SampleRandom random(seed, NameKey(face.location().request), class_index, number);
    return RenderCharacter(face, ClassCodePoint(class_index), DrawDegradation(random));
  }
  static FontFace* chinese_;
  static FontFace* latin_;
};
FontFace* RendererTest::chinese_ = nullptr;
FontFace* RendererTest::latin_ = nullptr;

TEST_F(RendererTest, ClassCodePointsFollowTheClassTable) {
  EXPECT_EQ(ClassCodePoint(0), U'帐');
  EXPECT_EQ(ClassCodePoint(22), U'一');
  EXPECT_EQ(ClassCodePoint(28), U'序');
  EXPECT_EQ(ClassCodePoint(29), U'R');
  EXPECT_EQ(ClassCodePoint(32), U'-');
}

// The longer side of a clean rendering's ink is the requested size, up to
// the pixel that anti-aliasing and rounding may add or take at each end.
TEST_F(RendererTest, CleanRenderingHasTheRequestedInkSize) {
  struct Case {
    int class_index;
    double size;
  };
  for (const Case& c : {Case{0, 20}, Case{0, 64}, Case{0, 124}, Case{23, 90}, Case{29, 40}, Case{32, 100}}) {
    SCOPED_TRACE("class " + std::to_string(c.class_index) + " size " + std::to_string(c.size));
    const FontFace& face = c.class_index >= 29 ? *latin_ : *chinese_;
    const InkBox box = RenderCharacter(face, ClassCodePoint(c.class_index), CleanRendering(c.size)).ink_box();
    ASSERT_FALSE(box.empty());
    EXPECT_NEAR(std::max(box.width, box.height), c.size, 2.0);
  }
}

TEST_F(RendererTest, CleanRenderingIsCentred) {
  const InkBox box = RenderCharacter(*chinese_, U'金', CleanRendering(80)).ink_box();
  EXPECT_NEAR(box.left, BitmapSide - 1 - box.right(), 2);
  EXPECT_NEAR(box.top, BitmapSide - 1 - box.bottom(), 2);
}

// Whatever the draw, the ink stays inside the bitmap with a margin (so
// nothing was cut off at an edge), and its size stays in the range the
// degradations promise, widened by what emboldening and blur can add; a
// hyphen drawn at its size against the font's letters is shorter, and
// light and broken samples may lose whole strokes.
TEST_F(RendererTest, DegradedInkStaysInsideTheBitmapAndInTheSizeRange) {
  for (const int class_index : {0, 5, 22, 29, 32})
    for (int number = 0; number < 40; ++number) {
      SCOPED_TRACE("class " + std::to_string(class_index) + " sample " + std::to_string(number));
      const FontFace& face = class_index >= 29 && number % 2 ? *latin_ : *chinese_;
      SampleRandom random(1, NameKey(face.location().request), class_index, number);
      const Degradation d = DrawDegradation(random);
      const InkBox box = RenderCharacter(face, ClassCodePoint(class_index), d).ink_box();
      ASSERT_FALSE(box.empty());
      EXPECT_GE(box.top, 1);
      EXPECT_GE(box.left, 1);
      EXPECT_LE(box.bottom(), BitmapSide - 2);
      EXPECT_LE(box.right(), BitmapSide - 2);
      const int longer = std::max(box.width, box.height);
      if (d.min_stroke >= CleanRendering(1).min_stroke && d.blur_threshold_cap <= 0.75) {
        EXPECT_GE(longer, MinInkSize * (class_index == 32 ? 0.2 : 0.7));
      }
      EXPECT_LE(longer, BitmapSide - 2);
    }
}

// At its size against the other characters of its font, a hyphen is a
// short bar and 一 nearly as long as the font's Chinese characters; the
// plain size stretches either to the requested length.
TEST_F(RendererTest, TextSizeKeepsEachGlyphsOwnSize) {
  auto longer_side = [](const FontFace& face, char32_t code_point, bool text_size) {
    Degradation d = CleanRendering(90);
    d.text_size = text_size;
    const InkBox box = RenderCharacter(face, code_point, d).ink_box();
    return std::max(box.width, box.height);
  };
  for (const FontFace* face : {chinese_, latin_}) {
    SCOPED_TRACE(face->location().request);
    EXPECT_NEAR(longer_side(*face, U'-', false), 90, 2);
    EXPECT_LT(longer_side(*face, U'-', true), 60);
    EXPECT_GT(longer_side(*face, U'-', true), 15);
    EXPECT_NEAR(longer_side(*face, U'M', true), 90, 12);
  }
  EXPECT_NEAR(longer_side(*chinese_, U'一', true), 90, 12);
  EXPECT_NEAR(longer_side(*chinese_, U'金', true), 90, 12);
}

// Hairlines below a pixel, and a threshold above a blurred thin stroke's
// peak, take ink away where the usual draws keep it.
TEST_F(RendererTest, LightAndBrokenStrokesLoseInk) {
  const FontFace serif(FindFont("Noto Serif CJK SC"));
  Degradation usual = CleanRendering(40);
  usual.embolden = -0.6;
  usual.threshold = 0.7;
  Degradation light = usual;
  light.min_stroke = 0.3;
  Degradation blurred = CleanRendering(40);
  blurred.blur = 1.2;
  blurred.threshold = 0.65;
  Degradation broken = blurred;
  broken.blur_threshold_cap = 1.05;
  const int usual_ink = RenderCharacter(serif, U'卡', usual).ink_pixels();
  const int blurred_ink = RenderCharacter(serif, U'卡', blurred).ink_pixels();
  EXPECT_LT(RenderCharacter(serif, U'卡', light).ink_pixels(), usual_ink * 0.9);
  EXPECT_LT(RenderCharacter(serif, U'卡', broken).ink_pixels(), blurred_ink * 0.9);
}

// The harder defects are drawn after everything else, so a sample keeps
// its size, shape and position whatever the mix.
TEST_F(RendererTest, MixesLeaveTheOtherDrawsAlone) {
  for (int number = 0; number < 50; ++number) {
    SampleRandom a(3, 1, 2, number), b(3, 1, 2, number);
    const Degradation plain = DrawDegradation(a, DegradationMix{.warp = TrainingMix().warp});
    const Degradation mixed = DrawDegradation(b, TrainingMix());
    EXPECT_EQ(plain.rotation, mixed.rotation);
    EXPECT_EQ(plain.shear, mixed.shear);
    EXPECT_EQ(plain.position_x, mixed.position_x);
    EXPECT_EQ(plain.detail_key, mixed.detail_key);
    EXPECT_FALSE(plain.text_size);
    EXPECT_EQ(plain.min_stroke, CleanRendering(1).min_stroke);
  }
}

TEST_F(RendererTest, DrawsCoverTheWholeSizeRange) {
  double smallest = MaxInkSize, largest = MinInkSize;
  for (int number = 0; number < 200; ++number) {
    SampleRandom random(7, 1, 2, number);
    const double size = DrawDegradation(random).ink_size;
    ASSERT_GE(size, MinInkSize);
    ASSERT_LE(size, MaxInkSize);
    smallest = std::min(smallest, size);
    largest = std::max(largest, size);
  }
  EXPECT_LT(smallest, 30);
  EXPECT_GT(largest, 114);
}

TEST_F(RendererTest, SameKeyGivesTheSameBitmapAndOtherKeysDiffer) {
  const PackedBitmap first = Degraded(*chinese_, 4, 17);
  EXPECT_EQ(Degraded(*chinese_, 4, 17), first);
  // A face opened separately (as each worker thread does) renders the same.
  const FontFace other(FindFont(ChineseFont));
  EXPECT_EQ(Degraded(other, 4, 17), first);
  EXPECT_NE(Degraded(*chinese_, 4, 18), first);
  EXPECT_NE(Degraded(*chinese_, 4, 17, 2), first);
}

TEST_F(RendererTest, DegradationsChangeTheBitmap) {
  const PackedBitmap clean = RenderCharacter(*chinese_, U'金', CleanRendering(96));
  Degradation heavy = CleanRendering(96);
  heavy.embolden = 0.6;
  Degradation light = CleanRendering(96);
  light.embolden = -0.3;
  Degradation rotated = CleanRendering(96);
  rotated.rotation = 0.06;
  const int ink = clean.ink_pixels();
  EXPECT_GT(RenderCharacter(*chinese_, U'金', heavy).ink_pixels(), ink * 1.1);
  EXPECT_LT(RenderCharacter(*chinese_, U'金', light).ink_pixels(), ink * 0.95);
  EXPECT_NE(RenderCharacter(*chinese_, U'金', rotated), clean);
}

TEST(FontLookup, MissingFontIsAClearError) {
  try {
    FindFont("No Such Font Family Zuraru");
    FAIL() << "expected FontError";
  } catch (const FontError& e) {
    EXPECT_NE(std::string(e.what()).find("No Such Font Family Zuraru"), std::string::npos) << e.what();
  }
}

TEST(FontLookup, MissingStyleIsAClearError) {
  try {
    FindFont("DejaVu Sans:style=Ultra Wide Zuraru");
    FAIL() << "expected FontError";
  } catch (const FontError& e) {
    EXPECT_NE(std::string(e.what()).find("Ultra Wide Zuraru"), std::string::npos) << e.what();
  }
}

TEST(FontLookup, FileThatIsNoFontIsAClearError) {
  const auto dir = test::FreshTempDir("font");
  const auto file = dir / "not-a-font.ttf";
  test::WriteFile(file, std::vector<std::byte>(100, std::byte{0x41}));
  try {
    FindFont(file.string());
    FAIL() << "expected FontError";
  } catch (const FontError& e) {
    EXPECT_NE(std::string(e.what()).find("not-a-font.ttf"), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(dir);
}

TEST(FontLookup, FontFileAndFamilyNameFindTheSameFace) {
  const FontLocation by_name = FindFont(LatinFont);
  const FontLocation by_file = FindFont(by_name.file.string());
  EXPECT_EQ(by_file.file, by_name.file);
  const FontFace a(by_name), b(by_file);
  EXPECT_EQ(RenderCharacter(a, U'R', CleanRendering(50)), RenderCharacter(b, U'R', CleanRendering(50)));
}

TEST(FontLookup, GlyphThatTheFontLacksIsAClearError) {
  const FontFace latin(FindFont(LatinFont));
  EXPECT_FALSE(latin.HasGlyph(U'帐'));
  try {
    RenderCharacter(latin, U'帐', CleanRendering(50));
    FAIL() << "expected FontError";
  } catch (const FontError& e) {
    EXPECT_NE(std::string(e.what()).find("U+5E10"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace zuraru::training
