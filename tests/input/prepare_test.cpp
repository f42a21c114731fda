// Preparing real-looking scans: each hazard of a scan (light ink on dark
// paper, a speck, a piece of the cell border, a shadow, other formats,
// transparency, 16-bit samples) against the same character drawn clean,
// the caller's pixels against the file of the same pixels, and the
// warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "golden/golden_files.hpp"
#include "golden/golden_models.hpp"
#include "imageio/leptonica_images.hpp"
#include "zuraru/image.hpp"

namespace zuraru {
namespace {

using test::Pix;
using test::Rect;

constexpr int kWidth = 320, kHeight = 120;

// Four pieces a few pixels apart, like a character of several strokes:
// three bars and a box.
const std::vector<Rect> kCharacter = {{20, 20, 6, 60}, {34, 25, 6, 50}, {48, 20, 6, 60}, {62, 20, 40, 6},
                                      {62, 20, 6, 60}, {96, 20, 6, 60}, {62, 74, 40, 6}};

// Takes the rectangles by value, so kCharacter itself stays unchanged for the other cases.
std::vector<Rect> With(std::vector<Rect> rects, std::initializer_list<Rect> more) {
  rects.insert(rects.end(), more);
  return rects;
}

Pix CleanGray() { return test::Gray(kWidth, kHeight, 235, 30, kCharacter); }

// The character in ink 20 on paper whose gray is paper(x, y).
Pix OnPaper(const std::function<int(int, int)>& paper) {
  Pix pix(pixCreate(kWidth, kHeight, 8));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) pixSetPixel(pix.get(), x, y, static_cast<l_uint32>(paper(x, y)));
  for (const auto& r : kCharacter)
    for (int y = r.top; y < r.top + r.height; ++y)
      for (int x = r.left; x < r.left + r.width; ++x) pixSetPixel(pix.get(), x, y, 20);
  return pix;
}

// Paper from 240 at the left to 70 at the right, as under a shadow.
Pix Shadowed() {
  return OnPaper([](int x, int) { return 240 - x * 170 / kWidth; });
}

// Paper 60 in the lower right corner, light again 110 pixels away.
Pix DarkCorner() {
  return OnPaper([](int x, int y) {
    const double distance = std::hypot(kWidth - 1 - x, kHeight - 1 - y);
    return distance < 80 ? 60 : std::min(235, 60 + static_cast<int>((distance - 80) * 175 / 30));
  });
}

// A shadow of 90 over the right quarter, its edge 20 pixels soft.
Pix SideShadow() {
  return OnPaper([](int x, int) { return std::clamp(235 - (x - 210) * 145 / 20, 90, 235); });
}

// Paper from 235 at the top to 85 at the bottom.
Pix TopToBottom() {
  return OnPaper([](int, int y) { return 235 - y * 150 / kHeight; });
}

// The character in 16-bit samples from `paper` and `ink`.
Pix Sixteen(l_uint32 paper = 0xf000, l_uint32 ink = 0x2000) {
  Pix pix(pixCreate(kWidth, kHeight, 16));
  pixSetAllArbitrary(pix.get(), paper);
  for (const auto& r : kCharacter)
    for (int y = r.top; y < r.top + r.height; ++y)
      for (int x = r.left; x < r.left + r.width; ++x) pixSetPixel(pix.get(), x, y, ink);
  return pix;
}

// As a 12-bit scanner writes it: samples 0..4095 in 16 bits.
Pix TwelveBit() { return Sixteen(0xf00, 0x200); }

// Keeps the order of the warnings, so comparing with a list checks order and number as well as the
// names.
std::vector<std::string> Ids(const CharacterBitmap& bitmap) {
  std::vector<std::string> ids;
  for (const auto& w : bitmap.warnings) ids.emplace_back(w.id());
  return ids;
}

int Differing(const PackedBitmap& a, const PackedBitmap& b) {
  int count = 0;
  for (int y = 0; y < BitmapSide; ++y)
    for (int x = 0; x < BitmapSide; ++x) count += a.ink(x, y) != b.ink(x, y);
  return count;
}

// Encodes the picture in memory and decodes it as a file would be. A failed decode is recorded and
// gives a blank CharacterBitmap, since a function that returns a value cannot use ASSERT; the
// caller goes on, and its own comparisons may then fail too.
CharacterBitmap Read(PIX* pix, l_int32 format, const ReadOptions& options = {}) {
  const auto result = DecodeImage(test::Encode(pix, format), options);
  if (!result.ok()) ADD_FAILURE() << result.error().Message();
  return result.ok() ? result.bitmap() : CharacterBitmap{};
}

struct HazardCase {
  const char* name;
  // A function rather than a picture, so that each image is drawn only when its case runs.
  std::function<Pix()> image;
  l_int32 format;
  ReadOptions options;
  std::vector<std::string> warnings;
  int tolerance;  // pixels that may differ from the clean bitmap (lossy formats)
};

TEST(PrepareImageTest, EachHazardGivesTheCleanCharacter) {
  const CharacterBitmap clean = Read(CleanGray().get(), IFF_PNG);
  ASSERT_EQ(clean.ink.width, 82);
  EXPECT_TRUE(clean.warnings.empty());
  const std::vector<HazardCase> cases = {
      {"light ink on dark paper",
       [] { return test::Gray(kWidth, kHeight, 30, 235, kCharacter); },
       IFF_PNG,
       {},
       {"inverted"},
       0},
      {"one-bit negative",
       [] {
         Pix pix = test::Bilevel(kWidth, kHeight, kCharacter);
         pixInvert(pix.get(), pix.get());
         return pix;
       },
       IFF_TIFF_G4,
       {},
       {"inverted"},
       0},
      {"speck 200 pixels away",
       [] {
         return test::Gray(kWidth, kHeight, 235, 30, With(kCharacter, {{300, 100, 3, 3}}));
       },
       IFF_PNG,
       {},
       {"specks-removed"},
       0},
      {"cell border along the top",
       [] {
         return test::Gray(kWidth, kHeight, 235, 30, With(kCharacter, {{0, 2, kWidth, 3}}));
       },
       IFF_PNG,
       {},
       {"border-removed"},
       0},
      {"cell border corner",
       [] {
         return test::Gray(kWidth, kHeight, 235, 30,
                           With(kCharacter, {{0, 2, kWidth, 3}, {kWidth - 4, 0, 3, kHeight}}));
       },
       IFF_PNG,
       {},
       {"border-removed"},
       0},
      {"shadow, adaptive", Shadowed, IFF_PNG, {.binarization = Binarization::Adaptive}, {}, 0},
      {"shadow", Shadowed, IFF_PNG, {}, {"uneven-paper"}, 0},
      {"dark corner", DarkCorner, IFF_PNG, {}, {"uneven-paper", "specks-removed"}, 0},
      {"shadow over one side", SideShadow, IFF_PNG, {}, {"uneven-paper"}, 0},
      {"paper darker towards the bottom", TopToBottom, IFF_PNG, {}, {"uneven-paper"}, 0},
      {"JPEG", CleanGray, IFF_JFIF_JPEG, {}, {}, 60},
      {"GIF", CleanGray, IFF_GIF, {}, {}, 0},
      {"WebP", CleanGray, IFF_WEBP, {}, {}, 60},
      {"transparent paper",
       [] { return test::Colour(kWidth, kHeight, 0x00000000, 0x202020ff, kCharacter, true); },
       IFF_PNG,
       {},
       {},
       0},
      {"16-bit gray", [] { return Sixteen(); }, IFF_PNG, {}, {}, 0},
      {"12-bit samples in a 16-bit PNG", TwelveBit, IFF_PNG, {}, {}, 0},
      {"12-bit samples in a 16-bit TIFF", TwelveBit, IFF_TIFF_ZIP, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CharacterBitmap read = Read(c.image().get(), c.format, c.options);
    EXPECT_LE(Differing(read.bits, clean.bits), c.tolerance);
    EXPECT_EQ(Ids(read), c.warnings);
  }
}

// Otsu's level alone, as --binarize otsu asks, takes the shaded paper for
// ink in every one of them, and says nothing but that the box is dense.
TEST(PrepareImageTest, OneLevelTakesShadedPaperForInk) {
  const CharacterBitmap clean = Read(CleanGray().get(), IFF_PNG);
  for (const auto& shaded : {Shadowed, DarkCorner, SideShadow, TopToBottom}) {
    const CharacterBitmap read = Read(shaded().get(), IFF_PNG, {.binarization = Binarization::Otsu});
    EXPECT_GT(Differing(read.bits, clean.bits), 1000);
    EXPECT_EQ(std::ranges::count(Ids(read), "uneven-paper"), 0);
  }
  const CharacterBitmap read = Read(Shadowed().get(), IFF_PNG, {.binarization = Binarization::Otsu});
  EXPECT_TRUE(std::ranges::count(Ids(read), "dense") == 1) << ::testing::PrintToString(Ids(read));
}

// Ink that reaches the image's edge is not shading when it is still ink on
// evened paper: a character cropped tightly, a heavy frame filling the
// image, a character on a band of the cell's border keep Otsu's bitmap.
TEST(PrepareImageTest, InkAtTheEdgeOnEvenPaperKeepsOtsusBitmap) {
  const std::vector<std::pair<const char*, std::function<Pix()>>> images = {
      {"cropped to the character",
       [] {
         return test::Gray(82, 60, 235, 30,
                           {{0, 0, 6, 60},
                            {14, 5, 6, 50},
                            {28, 0, 6, 60},
                            {42, 0, 40, 6},
                            {42, 0, 6, 60},
                            {76, 0, 6, 60},
                            {42, 54, 40, 6}});
       }},
      {"a heavy frame",
       [] {
         return test::Gray(60, 60, 235, 30, {{0, 0, 60, 20}, {0, 40, 60, 20}, {0, 0, 20, 60}, {40, 0, 20, 60}});
       }},
      {"gray ink at the edge",
       [] {
         return test::Gray(40, 40, 200, 120, {{0, 0, 40, 12}, {14, 0, 12, 40}});
       }},
      {"a thick cell border",
       [] {
         return test::Gray(kWidth, kHeight, 235, 30, With(kCharacter, {{0, 0, kWidth, 12}}));
       }},
  };
  for (const auto& [name, draw] : images) {
    SCOPED_TRACE(name);
    const Pix image = draw();
    const CharacterBitmap otsu = Read(image.get(), IFF_PNG, {.binarization = Binarization::Otsu});
    const CharacterBitmap automatic = Read(image.get(), IFF_PNG);
    EXPECT_EQ(automatic.bits, otsu.bits);
    EXPECT_EQ(automatic.threshold, otsu.threshold);
    EXPECT_EQ(Ids(automatic), Ids(otsu));
  }
}

// The committed sample images, clean scans, give the golden bitmaps with
// the default options and with every clean-up turned off alike, and no
// warning.
TEST(PrepareImageTest, CleanSamplesKeepTheirGoldenBitmaps) {
  const char* source = std::getenv("ZURARU_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "ZURARU_SOURCE_DIR names the source tree";
  const auto golden = golden::ReadBitmaps(golden::BitmapsFile(source));
  int samples = 0;
  for (const auto& entry : golden) {
    // The entry's name is also the path of the image below the source tree, which is how it is
    // opened further down.
    if (!entry.name.starts_with("samples/")) continue;
    SCOPED_TRACE(entry.name);
    ++samples;
    const auto read = ReadImage(std::filesystem::path(source) / entry.name);
    ASSERT_TRUE(read.ok()) << read.error().Message();
    EXPECT_EQ(read.bitmap().bits, entry.bits);
    EXPECT_TRUE(read.bitmap().warnings.empty());
    // These scans need neither the choice of polarity nor the removal of strays, so switching both
    // off must not change a bit.
    const auto plain =
        ReadImage(std::filesystem::path(source) / entry.name, {.polarity = Polarity::DarkInk, .remove_strays = false});
    EXPECT_EQ(plain.bitmap().bits, entry.bits);
  }
  // Without this count, a golden file that lists no samples would pass with nothing compared.
  EXPECT_EQ(samples, 6);
}

TEST(PrepareImageTest, ForcedPolarityAndNoCleanUpAreObeyed) {
  const Pix negative = test::Gray(kWidth, kHeight, 30, 235, kCharacter);
  const CharacterBitmap dark = Read(negative.get(), IFF_PNG, {.polarity = Polarity::DarkInk});
  EXPECT_FALSE(dark.inverted);
  // With dark ink forced, the dark paper counts as ink and reaches every edge, so the box is as
  // wide as the image.
  EXPECT_EQ(dark.ink.width, kWidth);  // the paper taken as ink
  const CharacterBitmap light = Read(CleanGray().get(), IFF_PNG, {.polarity = Polarity::LightInk});
  EXPECT_TRUE(light.inverted);
  // Here the light paper is the ink. The bitmap may be reported as dense or not at all, but no
  // other warning is accepted.
  EXPECT_TRUE(light.warnings.empty() || Ids(light) == std::vector<std::string>{"dense"});
  const Pix speck = test::Gray(kWidth, kHeight, 235, 30, With(kCharacter, {{300, 100, 3, 3}}));
  // The speck is kept, so the box runs from the character's left edge at 20 to the speck's right
  // edge at 300 + 3.
  EXPECT_EQ(Read(speck.get(), IFF_PNG, {.remove_strays = false}).ink.width, 303 - 20);
}

struct WarningCase {
  const char* name;
  std::vector<Rect> ink;
  std::vector<std::string> warnings;
};

TEST(PrepareImageTest, WarnsAboutBoxesThatAreUnlikeOneCharacter) {
  // The pair spans 170 x 60 pixels, from x = 20 to 190. The hyphen is longer still for its height,
  // 80 x 12, and yet must not be called wide. The 3 x 3 dot lies four pixels from its stroke and
  // must not be reported as a removed speck, though a square of that size alone is small.
  const std::vector<WarningCase> cases = {
      {"two characters side by side", {{20, 20, 60, 60}, {100, 20, 10, 60}, {130, 20, 60, 60}}, {"wide"}},
      {"a speck alone", {{150, 50, 3, 3}}, {"small"}},
      {"a filled block", {{100, 20, 80, 80}}, {"dense"}},
      {"a hyphen", {{100, 50, 80, 12}}, {}},
      {"a dot near a stroke", {{100, 20, 8, 70}, {112, 20, 3, 3}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ids(Read(test::Gray(kWidth, kHeight, 235, 30, c.ink).get(), IFF_PNG)), c.warnings);
  }
}

// A colour image with every pixel different, so that any difference in
// the conversion to gray shows at one of the levels.
Pix ColourRamp(bool alpha) {
  Pix pix(pixCreate(96, 80, 32));
  pixSetSpp(pix.get(), alpha ? 4 : 3);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x) {
      // Red differs between any two columns, because 5 is odd and x stays below 256. Within a
      // column green differs between any two rows, because 3 * y stays below 256. So no two pixels
      // share both.
      const l_uint32 r = (x * 5) & 255, g = (y * 3 + x) & 255, b = (x * y) & 255, a = alpha ? (x * 7 + y) & 255 : 255;
      // Leptonica keeps red in the top byte of a 32-bit pixel and alpha in the lowest.
      pixSetPixel(pix.get(), x, y, r << 24 | g << 16 | b << 8 | a);
    }
  return pix;
}

// The ramp's pixels as the caller holds them, in `format`, rows padded.
std::vector<std::uint8_t> PixelsOf(PIX* pix, PixelFormat format, std::ptrdiff_t stride) {
  // The padding holds a nonzero value, so a reader that ignores the stride takes in foreign bytes
  // and its result shifts from row to row.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride) * pixGetHeight(pix), 0xab);
  const int channels = BytesPerPixel(format);
  for (int y = 0; y < pixGetHeight(pix); ++y)
    for (int x = 0; x < pixGetWidth(pix); ++x) {
      l_uint32 v = 0;
      pixGetPixel(pix, x, y, &v);
      // Narrowing to a byte keeps the low eight bits, which after each shift are the wanted
      // channel.
      const std::uint8_t r = v >> 24, g = v >> 16, b = v >> 8, a = v;
      std::uint8_t* out = &bytes[static_cast<std::size_t>(y * stride + x * channels)];
      const bool bgr = format == PixelFormat::Bgr8 || format == PixelFormat::Bgra8;
      out[0] = bgr ? b : r, out[1] = g, out[2] = bgr ? r : b;
      if (channels == 4) out[3] = a;
    }
  return bytes;
}

TEST(PrepareImageTest, PixelsGiveWhatTheirFileGives) {
  for (const PixelFormat format : {PixelFormat::Rgb8, PixelFormat::Bgr8, PixelFormat::Rgba8, PixelFormat::Bgra8}) {
    const bool alpha = BytesPerPixel(format) == 4;
    const Pix ramp = ColourRamp(alpha);
    // Five bytes more than the pixels need: 293 for three channels and 389 for four. The stride is
    // thus no multiple of the pixel size.
    const std::ptrdiff_t stride = 96 * BytesPerPixel(format) + 5;
    const auto pixels = PixelsOf(ramp.get(), format, stride);
    const ImageView view{pixels.data(), 96, 80, stride, format};
    for (const int level : {40, 90, 128, 170, 220}) {
      SCOPED_TRACE("format " + std::to_string(static_cast<int>(format)) + " level " + std::to_string(level));
      // A fixed level, forced polarity and no removal of strays keep the later steps from hiding a
      // difference in the gray values.
      const ReadOptions options = WithLevel(level, {.polarity = Polarity::DarkInk, .remove_strays = false});
      const auto from_view = PrepareImage(view, options);
      const auto from_file = DecodeImage(test::Encode(ramp.get(), IFF_PNG), options);
      // A level may leave nothing usable in the picture. Both ways must then fail alike, and bits
      // are compared only when both succeed.
      ASSERT_EQ(from_view.ok(), from_file.ok());
      if (from_view.ok()) {
        EXPECT_EQ(from_view.bitmap().bits, from_file.bitmap().bits);
      }
    }
  }
}

// 16-bit samples give their top eight used bits: full-range samples their
// high byte, 15-bit and 12-bit ones (a 12-bit scanner's) theirs, so each
// gives the gray image's bitmap at its threshold.
TEST(PrepareImageTest, GrayPixelsGiveWhatTheirFileGives) {
  const Pix gray = CleanGray();
  std::vector<std::uint8_t> gray8(static_cast<std::size_t>(kWidth + 3) * kHeight, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      l_uint32 v = 0;
      pixGetPixel(gray.get(), x, y, &v);
      gray8[static_cast<std::size_t>(y) * (kWidth + 3) + x] = static_cast<std::uint8_t>(v);
    }
  const CharacterBitmap file = Read(gray.get(), IFF_PNG);
  const auto from8 = PrepareImage({gray8.data(), kWidth, kHeight, kWidth + 3, PixelFormat::Gray8});
  ASSERT_TRUE(from8.ok());
  EXPECT_EQ(from8.bitmap().bits, file.bits);
  EXPECT_EQ(from8.bitmap().threshold, file.threshold);
  for (const int low_bits : {8, 7, 4}) {
    SCOPED_TRACE(std::to_string(8 + low_bits) + "-bit samples");
    std::vector<std::uint16_t> gray16(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const std::uint8_t v = gray8[static_cast<std::size_t>(y) * (kWidth + 3) + x];
        gray16[static_cast<std::size_t>(y) * kWidth + x] = static_cast<std::uint16_t>(v << low_bits | (x & 3));
      }
    const auto from16 = PrepareImage({gray16.data(), kWidth, kHeight, kWidth * 2, PixelFormat::Gray16});
    ASSERT_TRUE(from16.ok()) << from16.error().Message();
    EXPECT_EQ(from16.bitmap().bits, file.bits);
    EXPECT_EQ(from16.bitmap().threshold, file.threshold);
  }
}

TEST(PrepareImageTest, RefusesViewsThatCannotBeRead) {
  const std::vector<std::uint8_t> pixels(64, 255);
  // In turn: no data, no width, a stride of 7 for rows of 8 bytes, and a stride of 11 for four
  // pixels of three bytes, which need 12.
  const std::vector<ImageView> bad = {
      {nullptr, 8, 8, 8, PixelFormat::Gray8},
      {pixels.data(), 0, 8, 8, PixelFormat::Gray8},
      {pixels.data(), 8, 8, 7, PixelFormat::Gray8},
      {pixels.data(), 4, 4, 11, PixelFormat::Rgb8},
  };
  for (const auto& view : bad) EXPECT_THROW(PrepareImage(view), std::invalid_argument);
  // This view is consistent in itself, so it is refused with an error value and not an exception.
  // Only 64 bytes stand behind it, so the size must be checked before any pixel is read.
  const auto huge = PrepareImage({pixels.data(), 40000, 1, 40000, PixelFormat::Gray8});
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().kind, ImageErrorKind::TooLarge);
}

}  // namespace
}  // namespace zuraru
