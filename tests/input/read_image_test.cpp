// Reading character images: formats written by Leptonica, thresholding,
// fitting into 128 x 128, and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "imageio/leptonica_images.hpp"
#include "test_support.hpp"
#include "zuraru/image.hpp"

namespace zuraru {
namespace {

using test::Pix;
using test::Rect;

// A "Γ": asymmetric in both directions, so that a flip or a transpose shows.
// 20 x 10 pixels, drawn at (5, 7) in a 40 x 30 image.
const std::vector<Rect> kGamma = {{5, 7, 20, 4}, {5, 7, 4, 10}};
// The 20 x 10 box is off the middle of this image, where it would start at (10, 10) and not at (5,
// 7). A reader that centred the whole image instead of the ink box would put the Γ in the wrong
// place.
constexpr int kWidth = 40, kHeight = 30;

// The Γ as the reader must place it: its 20 x 10 box in the middle of the
// bitmap, (128 - 20) / 2 = 54 from the left, (128 - 10) / 2 = 59 from the top.
test::TestBitmap PlacedGamma() {
  test::TestBitmap bitmap;
  // Fill takes top, left, bottom and right, all inclusive: rows 59 to 62 and columns 54 to 73 are
  // the 20 x 4 bar, then rows 59 to 68 and columns 54 to 57 the 4 x 10 stem.
  bitmap.Fill(59, 54, 59 + 3, 54 + 19);
  bitmap.Fill(59, 54, 59 + 9, 54 + 3);
  return bitmap;
}

// Draws the bitmap as lines of text, so that a failed EXPECT_EQ shows where two bitmaps differ.
// ink() takes the column first and then the row, the reverse of TestBitmap::Fill.
std::string Picture(const PackedBitmap& bits) {
  std::string text;
  for (int r = 0; r < BitmapSide; ++r) {
    for (int c = 0; c < BitmapSide; ++c) text += bits.ink(c, r) ? '#' : '.';
    text += '\n';
  }
  return text;
}

// The members are public because the refusal cases reach them through a CharacterImageTest&. A
// TEST_F body belongs to a derived class and could not use protected members through such a
// reference.
class CharacterImageTest : public ::testing::Test {
 public:
  void SetUp() override { dir_ = test::FreshTempDir("imageio"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path Written(PIX* pix, const std::string& name, l_int32 format) {
    const auto file = dir_ / name;
    test::Write(pix, file, format);
    return file;
  }
  std::filesystem::path WrittenBytes(const std::string& name, const std::string& bytes) {
    const auto file = dir_ / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before a reader opens the returned path. Binary mode keeps each byte as
    // given.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  std::filesystem::path dir_;
};

struct FormatCase {
  const char* name;
  std::function<Pix()> image;
  l_int32 format;
  const char* expected_format;
};

Pix BilevelGamma() { return test::Bilevel(kWidth, kHeight, kGamma); }
Pix GrayGamma() { return test::Gray(kWidth, kHeight, 220, 40, kGamma); }
// Dark blue ink on cream paper.
Pix ColourGamma() { return test::Colour(kWidth, kHeight, 0xfaf0c800, 0x14287800, kGamma); }

// Ink as palette index 0 = black, paper as index 1 = white: the opposite of
// the one-bit convention, so only the palette tells which is ink.
Pix InvertedPaletteGamma() {
  Pix pix(pixCreate(kWidth, kHeight, 1));
  // Setting all pixels makes the paper index 1, and PIX_CLR below puts the ink back to index 0.
  // That operation uses no source image, hence nullptr, 0, 0.
  pixSetAll(pix.get());
  for (const auto& r : kGamma) pixRasterop(pix.get(), r.left, r.top, r.width, r.height, PIX_CLR, nullptr, 0, 0);
  PIXCMAP* cmap = pixcmapCreate(1);
  pixcmapAddColor(cmap, 0, 0, 0);
  pixcmapAddColor(cmap, 255, 255, 255);
  // From here the image owns the palette and frees it along with itself, so cmap must not be
  // destroyed separately.
  pixSetColormap(pix.get(), cmap);
  return pix;
}

TEST_F(CharacterImageTest, ReadsEveryFormatAsTheSameCharacter) {
  const std::vector<FormatCase> cases = {
      {"bilevel.png", BilevelGamma, IFF_PNG, "PNG"},
      {"bilevel_g4.tif", BilevelGamma, IFF_TIFF_G4, "TIFF (G4 fax)"},
      {"bilevel_g3.tif", BilevelGamma, IFF_TIFF_G3, "TIFF (G3 fax)"},
      {"bilevel_packbits.tif", BilevelGamma, IFF_TIFF_PACKBITS, "TIFF (PackBits)"},
      {"bilevel.tif", BilevelGamma, IFF_TIFF, "TIFF"},
      {"bilevel.pbm", BilevelGamma, IFF_PNM, "PBM"},
      {"bilevel.bmp", BilevelGamma, IFF_BMP, "BMP"},
      {"palette.png", InvertedPaletteGamma, IFF_PNG, "PNG"},
      {"gray.png", GrayGamma, IFF_PNG, "PNG"},
      {"gray.pgm", GrayGamma, IFF_PNM, "PGM"},
      {"gray_zip.tif", GrayGamma, IFF_TIFF_ZIP, "TIFF (Deflate)"},
      {"gray_lzw.tif", GrayGamma, IFF_TIFF_LZW, "TIFF (LZW)"},
      {"gray.bmp", GrayGamma, IFF_BMP, "BMP"},
      {"colour.png", ColourGamma, IFF_PNG, "PNG"},
      {"colour.ppm", ColourGamma, IFF_PNM, "PPM"},
      {"colour.tif", ColourGamma, IFF_TIFF_ZIP, "TIFF (Deflate)"},
      {"colour.bmp", ColourGamma, IFF_BMP, "BMP"},
      // Transparent black paper: laid over white it is paper, not ink.
      {"transparent.png", [] { return test::Colour(kWidth, kHeight, 0x00000000, 0x000000ff, kGamma, true); }, IFF_PNG,
       "PNG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pix pix = c.image();
    const auto result = ReadImage(Written(pix.get(), c.name, c.format));
    ASSERT_TRUE(result.ok()) << result.error().Message();
    EXPECT_EQ(result.bitmap().format, c.expected_format);
    EXPECT_EQ(result.bitmap().image_width, kWidth);
    EXPECT_EQ(result.bitmap().image_height, kHeight);
    EXPECT_EQ(Picture(result.bitmap().bits), Picture(PlacedGamma()));
  }
}

TEST_F(CharacterImageTest, ReadsHandWrittenAsciiPnm) {
  // The Γ in plain PBM (1 = black) and plain PGM (0 = black, maxval 15).
  std::string pbm = "P1\n# a comment\n20 10\n";
  std::string pgm = "P2\n20 10\n15\n";
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      // The image is exactly the ink box, with no margin of paper. 4 * 20 + 6 * 4 = 104 of its 200
      // pixels are ink, so the Γ must come out as ink even though the paper is in the minority.
      const bool ink = y < 4 || x < 4;
      pbm += ink ? "1 " : "0 ";
      pgm += ink ? "0 " : "15 ";
    }
    pbm += "\n";
    pgm += "\n";
  }
  for (const auto& [name, bytes] : {std::pair{"plain.pbm", pbm}, std::pair{"plain.pgm", pgm}}) {
    SCOPED_TRACE(name);
    const auto result = ReadImage(WrittenBytes(name, bytes));
    ASSERT_TRUE(result.ok()) << result.error().Message();
    EXPECT_EQ(Picture(result.bitmap().bits), Picture(PlacedGamma()));
  }
}

// The Γ in a binary PGM of 16-bit samples, high byte first, as the format
// stores them.
std::string SixteenBitPgm(int maxval, std::uint16_t paper, std::uint16_t ink) {
  std::string pgm = "P5\n# 16 bits\n20 10\n" + std::to_string(maxval) + "\n";
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      const std::uint16_t v = y < 4 || x < 4 ? ink : paper;
      // For 0x20ff this appends 0x20 and then 0xff. Taken the other way round, the ink would read
      // as 0xff20 and a paper of 0xf000 as 0x00f0, which makes the ink the lighter of the two.
      pgm += static_cast<char>(v >> 8);
      pgm += static_cast<char>(v & 0xff);
    }
  return pgm;
}

// Full-range samples whose low bytes would make the ink light if the two
// bytes were taken the wrong way round, and a 12-bit scanner's samples
// under a largest value of 4095 and of 65535.
TEST_F(CharacterImageTest, ReadsSixteenBitPgmHighByteFirst) {
  // 0xf00 is 3840 and 0x200 is 512. Against 4095 they are clearly light and dark, but against
  // 65535 they come to about 15 and 2 on a scale of 0 to 255: both nearly black, and the reader
  // still has to tell ink from paper.
  const std::vector<std::tuple<const char*, int, std::uint16_t, std::uint16_t>> cases = {
      {"full range", 65535, 0xf000, 0x20ff},
      {"12 bits, largest 4095", 4095, 0xf00, 0x200},
      {"12 bits, largest 65535", 65535, 0xf00, 0x200},
  };
  for (const auto& [name, maxval, paper, ink] : cases) {
    SCOPED_TRACE(name);
    const auto result = ReadImage(WrittenBytes("sixteen.pgm", SixteenBitPgm(maxval, paper, ink)));
    ASSERT_TRUE(result.ok()) << result.error().Message();
    EXPECT_EQ(result.bitmap().format, "PGM");
    EXPECT_EQ(Picture(result.bitmap().bits), Picture(PlacedGamma()));
  }
}

TEST_F(CharacterImageTest, DecodesFromMemoryAsFromAFile) {
  const Pix pix = BilevelGamma();
  const auto from_file = ReadImage(Written(pix.get(), "g4.tif", IFF_TIFF_G4));
  const auto bytes = test::Encode(pix.get(), IFF_TIFF_G4);
  const auto from_memory = DecodeImage(bytes);
  ASSERT_TRUE(from_file.ok() && from_memory.ok());
  EXPECT_EQ(from_memory.bitmap().bits, from_file.bitmap().bits);
  EXPECT_EQ(from_memory.bitmap().format, "TIFF (G4 fax)");
}

// Without a threshold the image is read with default ReadOptions and the reader picks the level.
// Everything means that paper and ink are both below the level, so the whole 40 x 30 image is ink;
// Nothing means that reading ends in NoInk.
struct ThresholdCase {
  int paper, ink;
  std::optional<int> threshold;
  enum { Gamma, Everything, Nothing } expect;
};

TEST_F(CharacterImageTest, GrayBecomesInkBelowTheThreshold) {
  const std::vector<ThresholdCase> cases = {
      {220, 90, std::nullopt, ThresholdCase::Gamma},   // Otsu splits ink from paper
      {220, 90, 91, ThresholdCase::Gamma},             // below the threshold is ink...
      {220, 90, 90, ThresholdCase::Nothing},           // ...equal is not
      {220, 90, 221, ThresholdCase::Everything},       // paper below it too
      {250, 180, std::nullopt, ThresholdCase::Gamma},  // faint pencil: Otsu adapts
      {250, 180, 128, ThresholdCase::Nothing},         // where the middle misses it
      {100, 10, std::nullopt, ThresholdCase::Gamma},   // dark scan
      {100, 10, 128, ThresholdCase::Everything},
      {200, 190, std::nullopt, ThresholdCase::Nothing},  // too little contrast for Otsu
      {200, 190, 195, ThresholdCase::Gamma},             // but a threshold finds it
      {255, 255, std::nullopt, ThresholdCase::Nothing},  // blank page
  };
  test::TestBitmap everything;
  everything.Fill((128 - kHeight) / 2, (128 - kWidth) / 2, (128 - kHeight) / 2 + kHeight - 1,
                  (128 - kWidth) / 2 + kWidth - 1);
  for (const auto& c : cases) {
    SCOPED_TRACE("paper " + std::to_string(c.paper) + " ink " + std::to_string(c.ink) + " threshold " +
                 (c.threshold ? std::to_string(*c.threshold) : "Otsu"));
    const Pix pix = test::Gray(kWidth, kHeight, c.paper, c.ink, kGamma);
    const ReadOptions options = c.threshold ? WithLevel(*c.threshold) : ReadOptions{};
    const auto result = ReadImage(Written(pix.get(), "gray.png", IFF_PNG), options);
    if (c.expect == ThresholdCase::Nothing) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, ImageErrorKind::NoInk) << result.error().Message();
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().Message();
    const auto& expected = c.expect == ThresholdCase::Gamma ? PlacedGamma() : everything;
    EXPECT_EQ(Picture(result.bitmap().bits), Picture(expected));
    if (!c.threshold) {
      // Ink is what lies below the level, so a level that splits the two must be above the ink and
      // at most equal to the paper: for 220 and 90, somewhere from 91 to 220.
      EXPECT_GT(result.bitmap().threshold, c.ink);
      EXPECT_LE(result.bitmap().threshold, c.paper);
    }
  }
}

TEST_F(CharacterImageTest, ThresholdDoesNotApplyToOneBitImages) {
  const Pix pix = BilevelGamma();
  // 1 is a permitted level, so nothing is refused here. The one-bit image ignores it, and the
  // result reports 0, which is no permitted level.
  const ReadOptions options = WithLevel(1);
  const auto result = ReadImage(Written(pix.get(), "g4.tif", IFF_TIFF_G4), options);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(result.bitmap().threshold, 0);
  EXPECT_EQ(result.bitmap().bits, PlacedGamma());
}

TEST_F(CharacterImageTest, RefusesAThresholdOutsideTheGrayRange) {
  const auto bytes = test::Encode(GrayGamma().get(), IFF_PNG);
  // The nearest values on either side of 1 to 255, and a negative one. They are mistakes of the
  // caller and not of the file, so they throw instead of coming back as an error in the result.
  for (const int threshold : {0, 256, -1}) {
    EXPECT_THROW(DecodeImage(bytes, WithLevel(threshold)), std::invalid_argument) << threshold;
  }
}

struct FitCase {
  const char* name;
  int width, height;  // of the filled ink rectangle
  int fitted_width, fitted_height;
};

TEST_F(CharacterImageTest, FitsTheInkIntoTheBitmapKeepingItsAspect) {
  // Ink drawn at (7, 3) in an image 10 pixels larger each way; the expected
  // fitted sizes follow from longer side -> 128 with rounding.
  const std::vector<FitCase> cases = {
      {"wide", 300, 150, 128, 64},    // 150 * 128 / 300
      {"tall", 90, 400, 29, 128},     // 90 * 128 / 400 = 28.8
      {"exact", 128, 128, 128, 128},  // placed whole
      {"one over", 129, 129, 128, 128}, {"dot", 1, 1, 1, 1}, {"odd", 5, 4, 5, 4},
      {"wide line", 1000, 3, 128, 1},  // never thinner than one pixel
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pix pix = test::Bilevel(c.width + 10, c.height + 10, {{7, 3, c.width, c.height}});
    const auto result = ReadImage(Written(pix.get(), "fit.pbm", IFF_PNM));
    ASSERT_TRUE(result.ok()) << result.error().Message();
    const auto& bitmap = result.bitmap();
    EXPECT_EQ(bitmap.ink.left, 7);
    EXPECT_EQ(bitmap.ink.top, 3);
    EXPECT_EQ(bitmap.ink.width, c.width);
    EXPECT_EQ(bitmap.ink.height, c.height);
    EXPECT_EQ(bitmap.fitted_width, c.fitted_width);
    EXPECT_EQ(bitmap.fitted_height, c.fitted_height);
    EXPECT_EQ(bitmap.scaled(), c.width > 128 || c.height > 128);
    // Centred, the odd pixel of free space after the ink.
    const int top = (128 - c.fitted_height) / 2;
    // Integer division rounds the free space before the ink down. For a width of 5, left is 61 and
    // the ink takes columns 61 to 65, which leaves 61 free columns before it and 62 after.
    const int left = (128 - c.fitted_width) / 2;
    test::TestBitmap expected;
    expected.Fill(top, left, top + c.fitted_height - 1, left + c.fitted_width - 1);
    EXPECT_EQ(Picture(bitmap.bits), Picture(expected));
  }
}

TEST_F(CharacterImageTest, ScalingKeepsTheShapeOfAFrame) {
  // A 400 x 200 frame with 40-pixel borders becomes 128 x 64 with borders of
  // 40 * 128 / 400 = 12.8 pixels, around an empty middle.
  // A frame that fills the image's outer band looks like dark paper: the
  // polarity is given.
  const Pix pix = test::Bilevel(400, 200, {{0, 0, 400, 40}, {0, 160, 400, 40}, {0, 0, 40, 200}, {360, 0, 40, 200}});
  const auto result = ReadImage(Written(pix.get(), "frame.png", IFF_PNG), {.polarity = Polarity::DarkInk});
  ASSERT_TRUE(result.ok()) << result.error().Message();
  const auto& b = result.bitmap();
  ASSERT_EQ(b.fitted_width, 128);
  ASSERT_EQ(b.fitted_height, 64);
  const int top = 32;  // (128 - 64) / 2
  const int middle = top + 32;
  // The left border ends at 12.8, so columns 12 and 13, next to the edge, are left unchecked. The
  // right one starts at 128 - 12.8 = 115.2, and columns 114 and 115 are left out likewise.
  for (int c = 0; c <= 11; ++c) EXPECT_TRUE(b.bits.ink(c, middle)) << c;
  for (int c = 14; c <= 113; ++c) EXPECT_FALSE(b.bits.ink(c, middle)) << c;
  for (int c = 116; c <= 127; ++c) EXPECT_TRUE(b.bits.ink(c, middle)) << c;
  for (int r = top; r <= top + 11; ++r) EXPECT_TRUE(b.bits.ink(64, r)) << r;
  for (int r = top + 14; r <= top + 49; ++r) EXPECT_FALSE(b.bits.ink(64, r)) << r;
  // The rows just above and below the 64 fitted ones must be empty: the frame is centred and not
  // stretched to the full height.
  EXPECT_FALSE(b.bits.ink(64, top - 1));
  EXPECT_FALSE(b.bits.ink(64, top + 64));
}

TEST_F(CharacterImageTest, LargeGrayAndColourImagesScaleLikeBilevelOnes) {
  const Pix gray = test::Gray(520, 270, 230, 30, {{10, 10, 500, 250}});
  const Pix colour = test::Colour(520, 270, 0xffffff00, 0x20202000, {{10, 10, 500, 250}});
  test::TestBitmap expected;
  expected.Fill(32, 0, 95, 127);  // 500 x 250 -> 128 x 64
  for (const auto& [name, pix] : {std::pair{"gray.png", gray.get()}, std::pair{"colour.png", colour.get()}}) {
    SCOPED_TRACE(name);
    const auto result = ReadImage(Written(pix, name, IFF_PNG));
    ASSERT_TRUE(result.ok()) << result.error().Message();
    EXPECT_EQ(Picture(result.bitmap().bits), Picture(expected));
  }
}

// A PNG of width x height, 8-bit gray, without pixel data: the signature,
// the IHDR chunk with its checksum, and the IEND chunk.
std::string PngWithoutPixels(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The five bytes after the sizes are bit depth 8, colour type 0 for gray, and the compression,
  // filter and interlace methods, all 0. With width and height they make the 13 bytes announced by
  // be32(13).
  const std::string chunk = "IHDR" + be32(width) + be32(height) + std::string{8, 0, 0, 0, 0};
  // The checksum covers the chunk's type and data but not its length. It is correct here, so the
  // refusal has to come from the absent pixels or the declared size and not from a damaged header.
  std::uint32_t crc = 0xffffffffu;
  for (const char ch : chunk) {
    crc ^= static_cast<std::uint8_t>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return "\x89PNG\r\n\x1a\n" + be32(13) + chunk + be32(crc ^ 0xffffffffu) + be32(0) + "IEND\xae\x42\x60\x82";
}

// A BMP file header and BITMAPINFOHEADER for a 24-bit image, no pixels.
std::string BmpHeader(std::int32_t width, std::int32_t height) {
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  // 54 is the 14-byte file header plus the 40-byte BITMAPINFOHEADER, so the pixels would start
  // right where the file ends. The cast keeps the bit pattern of a negative height, which in a BMP
  // means that the rows run from top to bottom.
  return "BM" + le32(54) + le32(0) + le32(54) + le32(40) + le32(static_cast<std::uint32_t>(width)) +
         le32(static_cast<std::uint32_t>(height)) + std::string{1, 0, 24, 0} + le32(0) + le32(0) + le32(2835) +
         le32(2835) + le32(0) + le32(0);
}

struct RefusalCase {
  const char* name;
  std::function<std::filesystem::path(CharacterImageTest&)> file;
  ImageErrorKind kind;
};

// Cuts an encoded file short; if n exceeds the size, all bytes are kept. 20 bytes of a PNG hold
// the 8-byte signature, the chunk's length and type and the width, but end before the height.
std::string Prefix(const std::vector<std::uint8_t>& bytes, std::size_t n) {
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

TEST_F(CharacterImageTest, RefusesBadFilesWithTheReasonAndPrintsNothing) {
  using K = ImageErrorKind;
  const auto png = test::Encode(GrayGamma().get(), IFF_PNG);
  const auto g4 = test::Encode(BilevelGamma().get(), IFF_TIFF_G4);
  const auto bmp = test::Encode(GrayGamma().get(), IFF_BMP);
  const auto pbm = test::Encode(BilevelGamma().get(), IFF_PNM);
  // The headers with huge sizes come without pixels, and still TooLarge is expected and not
  // Unreadable: the size has to be judged before the pixels are decoded. The 40000 x 1 PBM carries
  // all of its 40000 / 8 = 5000 bytes and has few pixels, so it is the length of its side that
  // makes it too large.
  const std::vector<RefusalCase> cases = {
      {"empty file", [](auto& t) { return t.WrittenBytes("empty.png", ""); }, K::NotAnImage},
      {"text named .png", [](auto& t) { return t.WrittenBytes("text.png", "just some text\n"); }, K::NotAnImage},
      {"truncated PNG", [&](auto& t) { return t.WrittenBytes("cut.png", Prefix(png, png.size() / 2)); }, K::Unreadable},
      {"PNG cut inside its header", [&](auto& t) { return t.WrittenBytes("cut.png", Prefix(png, 20)); }, K::Unreadable},
      {"truncated G4 TIFF", [&](auto& t) { return t.WrittenBytes("cut.tif", Prefix(g4, 60)); }, K::Unreadable},
      {"truncated BMP", [&](auto& t) { return t.WrittenBytes("cut.bmp", Prefix(bmp, 80)); }, K::Unreadable},
      {"truncated PBM", [&](auto& t) { return t.WrittenBytes("cut.pbm", Prefix(pbm, pbm.size() - 20)); },
       K::Unreadable},
      {"PNG without pixels", [](auto& t) { return t.WrittenBytes("nopixels.png", PngWithoutPixels(40, 30)); },
       K::Unreadable},
      {"huge PNG header", [](auto& t) { return t.WrittenBytes("huge.png", PngWithoutPixels(100000, 100000)); },
       K::TooLarge},
      {"huge PBM header", [](auto& t) { return t.WrittenBytes("huge.pbm", "P4\n100000 100000\n"); }, K::TooLarge},
      {"truncated 16-bit PGM",
       [](auto& t) { return t.WrittenBytes("cut.pgm", SixteenBitPgm(65535, 0xf000, 0x2000).substr(0, 300)); },
       K::Unreadable},
      {"PGM beyond 16 bits", [](auto& t) { return t.WrittenBytes("deep.pgm", SixteenBitPgm(70000, 0xf000, 0x2000)); },
       K::Unreadable},
      {"huge 16-bit PGM header", [](auto& t) { return t.WrittenBytes("huge.pgm", "P5\n100000 100000\n65535\n"); },
       K::TooLarge},
      {"huge BMP header", [](auto& t) { return t.WrittenBytes("huge.bmp", BmpHeader(60000, -60000)); }, K::TooLarge},
      {"side over the limit",
       [](auto& t) { return t.WrittenBytes("long.pbm", "P4\n40000 1\n" + std::string(5000, '\xff')); }, K::TooLarge},
      {"file over the limit",
       [](auto& t) {
         auto file = t.WrittenBytes("sparse.png", "");
         // Extends the empty file with zeros to one byte over the limit. Those bytes are no image
         // either, yet TooLarge is expected, so the file size counts before the content.
         std::filesystem::resize_file(file, MaxImageFileBytes + 1);
         return file;
       },
       K::TooLarge},
      {"JPEG 2000", [](auto& t) { return t.Written(GrayGamma().get(), "photo.jp2", IFF_JP2); }, K::UnsupportedFormat},
      {"white page", [](auto& t) { return t.Written(test::Gray(40, 30, 255, 255, {}).get(), "white.png", IFF_PNG); },
       K::NoInk},
      {"empty bilevel", [](auto& t) { return t.Written(test::Bilevel(40, 30, {}).get(), "empty_g4.tif", IFF_TIFF_G4); },
       K::NoInk},
      // Each scaled pixel of a hairline frame is less than half ink.
      {"hairline too thin to scale",
       [](auto& t) {
         // 1000 pixels shrink to 128, so a bitmap pixel spans about 7.8 image pixels and a line
         // one pixel wide covers about an eighth of it. The image has ink, but the scaled bitmap
         // has none, and that is reported as NoInk too.
         return t.Written(
             test::Bilevel(1000, 1000, {{0, 0, 1000, 1}, {0, 999, 1000, 1}, {0, 0, 1, 1000}, {999, 0, 1, 1000}}).get(),
             "hairline.png", IFF_PNG);
       },
       K::NoInk},
      {"missing file", [](auto& t) { return t.dir_ / "missing.png"; }, K::Unreadable},
      {"folder", [](auto& t) { return t.dir_; }, K::Unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is made before the capture starts, so that anything printed while writing it is not
    // held against the reader.
    const auto file = c.file(*this);
    ::testing::internal::CaptureStderr();
    const auto result = ReadImage(file);
    // Fetching the text also ends the capture. It has to come before the ASSERT, which may leave
    // the test and would then leave stderr redirected.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().Message();
    EXPECT_FALSE(result.error().detail.empty());
    // rfind with position 0 can match just at the start, so the message must begin with the text
    // of its kind and a colon.
    EXPECT_EQ(result.error().Message().rfind(std::string(KindText(c.kind)) + ": ", 0), 0u);
  }
}

TEST_F(CharacterImageTest, AcceptsImagesAtTheSizeLimit) {
  // 4096 x 4096 is exactly the pixel limit; one more row is over it.
  const Pix at_limit = test::Bilevel(4096, 4096, {{100, 100, 50, 50}});
  const auto ok = ReadImage(Written(at_limit.get(), "limit.tif", IFF_TIFF_G4));
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok.bitmap().ink.width, 50);
  const Pix over = test::Bilevel(4096, 4097, {{100, 100, 50, 50}});
  const auto refused = ReadImage(Written(over.get(), "over.tif", IFF_TIFF_G4));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ImageErrorKind::TooLarge);
}

}  // namespace
}  // namespace zuraru
