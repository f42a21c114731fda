/*
 * Checks that a bitmap written to an image file reads back as the same ink, and that labelled
 * images are found through class folders or a list file. The tests build their input in a
 * temporary directory with WriteBitmapImage, leptonica or raw bytes, then call ReadCharacterImage
 * or ListLabelledImages on it. Ink is compared through InkRows, which drops position, so a reader
 * may move the character but not alter its shape. The failure tests expect a SampleError, and
 * where they look at its text, it must name the file, folder or list line at fault.
 */
#include "training/sample_images.hpp"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <fstream>

#include "test_support.hpp"

namespace zuraru::training {
namespace {

// The ink of a bitmap cut to its box, as rows of text, so that two
// bitmaps can be compared wherever their ink lies.
std::vector<std::string> InkRows(const PackedBitmap& bitmap) {
  // The bounds start inverted, so a bitmap without ink leaves bottom below top and the result is
  // an empty vector.
  int top = BitmapSide, left = BitmapSide, bottom = -1, right = -1;
  for (int r = 0; r < BitmapSide; ++r)
    for (int c = 0; c < BitmapSide; ++c)
      if (bitmap.ink(c, r)) {
        top = std::min(top, r), bottom = std::max(bottom, r);
        left = std::min(left, c), right = std::max(right, c);
      }
  std::vector<std::string> rows;
  for (int r = top; r <= bottom; ++r) {
    std::string row;
    for (int c = left; c <= right; ++c) row += bitmap.ink(c, r) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// An L-shaped figure with a hole, off centre, so that a flipped, shifted or
// inverted read shows.
PackedBitmap Figure() {
  // The ink covers columns 20 to 89 and rows 10 to 69, so InkRows gives 60 rows of 70 characters,
  // with the hole at row 50, column 20 of that text.
  PackedBitmap bitmap;
  for (int r = 10; r < 70; ++r)
    for (int c = 20; c < 35; ++c) bitmap.set(c, r, true);
  for (int r = 55; r < 70; ++r)
    for (int c = 35; c < 90; ++c) bitmap.set(c, r, true);
  bitmap.set(40, 60, false);  // a hole
  return bitmap;
}

class SampleImagesTest : public ::testing::Test {
 protected:
  // Each test gets its own directory, and TearDown removes it even when an ASSERT or FAIL ends the
  // test body early.
  void SetUp() override { dir_ = test::FreshTempDir("images"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(SampleImagesTest, WrittenImagesReadBackAsTheSameInk) {
  struct Case {
    const char* name;
    ImageFormat format;
    bool colour;
  };
  for (const Case& c : {Case{"a.png", ImageFormat::Png, false}, Case{"a.tif", ImageFormat::TiffG4, false},
                        Case{"a.pbm", ImageFormat::Pbm, false}, Case{"a.bmp", ImageFormat::Bmp, false},
                        Case{"colour.png", ImageFormat::Png, true}, Case{"colour.bmp", ImageFormat::Bmp, true}}) {
    SCOPED_TRACE(c.name);
    const auto file = dir_ / c.name;
    if (c.colour)
      WriteBitmapImage(Figure(), file, c.format, 0x1040A0, 0xF0E8D0);
    else
      WriteBitmapImage(Figure(), file, c.format);
    EXPECT_EQ(InkRows(ReadCharacterImage(file)), InkRows(Figure()));
  }
}

TEST_F(SampleImagesTest, FaxTiffIsWrittenWithG4Compression) {
  WriteBitmapImage(Figure(), dir_ / "a.tif", ImageFormat::TiffG4);
  l_int32 format = 0;
  // format starts at 0, which is not the G4 code, so a file that cannot be identified fails the
  // check below.
  findFileFormat((dir_ / "a.tif").string().c_str(), &format);
  EXPECT_EQ(format, IFF_TIFF_G4);
}

TEST_F(SampleImagesTest, ColourIsRefusedForBilevelFormats) {
  // Even plain black on white is refused here once it is passed as explicit colours.
  EXPECT_THROW(WriteBitmapImage(Figure(), dir_ / "a.tif", ImageFormat::TiffG4, 0, 0xFFFFFF), SampleError);
}

TEST_F(SampleImagesTest, LargeCropIsScaledDownKeepingItsAspect) {
  PIX* pix = pixCreate(400, 260, 8);
  // The ink is 300 by 150 pixels, dark on a light ground. Scaling the longer side to 128 gives 150
  // * 128 / 300 = 64 for the shorter one.
  pixSetAllArbitrary(pix, 230);
  for (int y = 20; y < 170; ++y)
    for (int x = 40; x < 340; ++x) pixSetPixel(pix, x, y, 20);
  const auto file = dir_ / "large.png";
  ASSERT_EQ(pixWrite(file.string().c_str(), pix, IFF_PNG), 0);
  pixDestroy(&pix);
  const auto rows = InkRows(ReadCharacterImage(file));
  ASSERT_FALSE(rows.empty());
  EXPECT_NEAR(static_cast<double>(rows[0].size()), 128, 1);
  EXPECT_NEAR(static_cast<double>(rows.size()), 64, 1);
}

TEST_F(SampleImagesTest, BadImagesAreClearErrorsNamingTheFile) {
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    const char* reason;
  };
  std::vector<std::byte> text(64, std::byte{'x'});
  std::vector<std::byte> empty;
  for (const Case& c : {Case{"text.png", text, "not an image"}, Case{"empty.png", empty, ""}}) {
    SCOPED_TRACE(c.name);
    const auto file = dir_ / c.name;
    test::WriteFile(file, c.bytes);
    try {
      ReadCharacterImage(file);
      // FAIL returns from the test instead of throwing, so the handler below cannot swallow it;
      // later cases are then not run.
      FAIL() << "expected SampleError";
    } catch (const SampleError& e) {
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(ReadCharacterImage(dir_ / "missing.png"), SampleError);
}

TEST_F(SampleImagesTest, ImageWithoutInkIsAClearError) {
  WriteBitmapImage(PackedBitmap{}, dir_ / "blank.png", ImageFormat::Png);
  try {
    ReadCharacterImage(dir_ / "blank.png");
    FAIL() << "expected SampleError";
  } catch (const SampleError& e) {
    EXPECT_NE(std::string(e.what()).find("no ink"), std::string::npos) << e.what();
  }
}

TEST_F(SampleImagesTest, FoldersPerClassAreListedInNameOrder) {
  for (const char* folder : {"帐", "-", "R"}) std::filesystem::create_directories(dir_ / folder);
  // All four files hold PNG data whatever their extension, since the checks below look only at
  // paths and labels.
  for (const char* file : {"帐/b.png", "帐/a.tif", "-/1.pbm", "R/x.bmp"})
    WriteBitmapImage(Figure(), dir_ / file, ImageFormat::Png);
  std::ofstream(dir_ / "R" / "notes.txt") << "not an image";
  const auto images = ListLabelledImages(dir_);
  ASSERT_EQ(images.size(), 4u);
  // Folders come in byte order of their names: "-", then "R", then the multi-byte 帐, which here is
  // the reverse of label order.
  EXPECT_EQ(images[0].input.path.filename(), "1.pbm");
  EXPECT_EQ(images[0].label, 32);
  EXPECT_EQ(images[1].label, 29);
  EXPECT_EQ(images[2].input.path.filename(), "a.tif");
  EXPECT_EQ(images[2].label, 0);
  EXPECT_EQ(images[3].input.path.filename(), "b.png");
}

TEST_F(SampleImagesTest, FolderThatIsNoClassIsAClearError) {
  // One valid folder stands beside the bad one, so a single unknown name must fail the whole
  // listing.
  std::filesystem::create_directories(dir_ / "帐");
  std::filesystem::create_directories(dir_ / "xyz");
  try {
    ListLabelledImages(dir_);
    FAIL() << "expected SampleError";
  } catch (const SampleError& e) {
    EXPECT_NE(std::string(e.what()).find("xyz"), std::string::npos) << e.what();
  }
}

TEST_F(SampleImagesTest, ListFileNamesPathsRelativeToItself) {
  std::filesystem::create_directories(dir_ / "img");
  WriteBitmapImage(Figure(), dir_ / "img" / "one.png", ImageFormat::Png);
  WriteBitmapImage(Figure(), dir_ / "img" / "two words.png", ImageFormat::Png);
  // The second path contains a space, so the character has to be taken from the end of the line.
  // The comment and the blank line yield no entries.
  std::ofstream(dir_ / "list.txt") << "# path and character\nimg/one.png\t金\n\nimg/two words.png -\n";
  const auto images = ListLabelledImages(dir_ / "list.txt");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].input.path, dir_ / "img" / "one.png");
  EXPECT_EQ(images[0].label, 4);
  EXPECT_EQ(images[1].input.path, dir_ / "img" / "two words.png");
  EXPECT_EQ(images[1].label, 32);
}

TEST_F(SampleImagesTest, ListFileErrorsNameTheLine) {
  WriteBitmapImage(Figure(), dir_ / "one.png", ImageFormat::Png);
  struct Case {
    const char* text;
    const char* expected;
  };
  for (const Case& c : {Case{"one.png 金\none.png Q\n", "list.txt:2"}, Case{"missing.png 金\n", "missing.png"},
                        Case{"one.png\n", "list.txt:1"}}) {
    SCOPED_TRACE(c.text);
    // Opening the stream truncates the previous case's list, and the temporary closes at the end
    // of the statement, so the text is on disk before it is read.
    std::ofstream(dir_ / "list.txt") << c.text;
    try {
      ListLabelledImages(dir_ / "list.txt");
      FAIL() << "expected SampleError";
    } catch (const SampleError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace zuraru::training
