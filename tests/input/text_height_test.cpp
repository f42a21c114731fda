// The text height of an image in the image's own pixels: a bar of a scan at
// a high resolution, scaled down to fit the bitmap, is judged against the
// line's height as measured in the scan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "golden/golden_models.hpp"
#include "zuraru/image.hpp"

namespace zuraru {
namespace {

// White paper with one black bar of `width` x `thickness` pixels.
struct BarScan {
  int width, height;
  std::vector<std::uint8_t> pixels;

  BarScan(int bar_width, int thickness) : width(bar_width + 60), height(thickness + 60) {
    pixels.assign(static_cast<std::size_t>(width) * height, 255);
    for (int y = 30; y < 30 + thickness; ++y)
      for (int x = 30; x < 30 + bar_width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = 0;
  }
  ImageView View() const { return {pixels.data(), width, height, width, PixelFormat::Gray8}; }
  std::filesystem::path WritePgm(const std::string& name) const {
    const auto file = std::filesystem::temp_directory_path() / name;
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << width << ' ' << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    return file;
  }
};

class TextHeightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("ZURARU_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "ZURARU_SOURCE_DIR names the source tree";
    model_ = golden::ShippedModel(source);
    ASSERT_NE(model_.rejection(), nullptr);
  }
  Model model_;
};

TEST_F(TextHeightTest, ABarScaledDownIsJudgedAgainstTheScansLineHeight) {
  // A clean 一 239 pixels long in a line 230 high: in the bitmap, 128 long
  // in a line of 230 * 128 / 239.
  const BarScan one(239, 24);
  const auto read = PrepareImage(one.View());
  ASSERT_TRUE(read.ok());
  EXPECT_DOUBLE_EQ(read.bitmap().scale(), 128.0 / 239);
  EXPECT_FLOAT_EQ(*OptionsInBitmapPixels(RecognizeOptions{230.0f}, read.bitmap().scale()).text_height,
                  static_cast<float>(230.0 * 128 / 239));
  const auto file = one.WritePgm("zuraru-text-height-one.pgm");
  const ImageRecognition from_view = RecognizeImage(model_, one.View(), {}, RecognizeOptions{230.0f});
  const ImageRecognition from_file = RecognizeImage(model_, file, {}, RecognizeOptions{230.0f});
  std::filesystem::remove(file);
  for (const ImageRecognition* r : {&from_view, &from_file}) {
    ASSERT_TRUE(r->recognition);
    EXPECT_EQ(ClassText(r->recognition->codes[0]), "一");
    EXPECT_GE(r->recognition->confidence, 200);
    EXPECT_EQ(r->recognition->verdict, Verdict::Accepted);
  }
  // A hyphen of the same line fits unscaled: its height stays as it is. A
  // clean filled rectangle is as much a piece of a ruled line: the exact
  // pipeline accepts it by the height.
  RecognizeOptions exact{230.0f};
  exact.stage = Stage::Exact;
  const ImageRecognition hyphen = RecognizeImage(model_, BarScan(100, 20).View(), {}, exact);
  ASSERT_TRUE(hyphen.recognition);
  EXPECT_EQ(ClassText(hyphen.recognition->codes[0]), "-");
  EXPECT_EQ(hyphen.recognition->verdict, Verdict::Accepted);
  // The height moves the verdict, never the score.
  const ImageRecognition unknown = RecognizeImage(model_, one.View());
  ASSERT_TRUE(unknown.recognition);
  EXPECT_EQ(unknown.recognition->rejection_score, from_view.recognition->rejection_score);
}

TEST_F(TextHeightTest, ABadHeightIsRefusedBeforeAnythingIsRead) {
  const BarScan one(239, 24);
  for (const float height : {NAN, INFINITY, 0.0f, -230.0f}) {
    RecognizeOptions options;
    options.text_height = height;
    EXPECT_THROW(RecognizeImage(model_, std::filesystem::path("no-such-image.png"), {}, options), std::invalid_argument)
        << height;
    EXPECT_THROW(RecognizeImage(model_, one.View(), {}, options), std::invalid_argument) << height;
    EXPECT_THROW(OptionsInBitmapPixels(options, 1.0), std::invalid_argument) << height;
  }
}

}  // namespace
}  // namespace zuraru
