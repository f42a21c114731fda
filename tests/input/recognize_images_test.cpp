// Many inputs of every kind on the parallel runner against RecognizeImage
// one by one: the same result for each input on every thread count, handed
// over in input order, and a run that stops when asked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "golden/golden_models.hpp"
#include "zuraru/image.hpp"

namespace zuraru {
namespace {

// A file that cannot be opened gives an empty vector and no error, so SetUp asserts that the bytes
// of hyphen.png are there.
std::vector<std::uint8_t> FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// White paper with a dark bar wider than a bitmap, so that it is scaled
// down (the text height then differs between the image and the bitmap),
// or blank paper when `ink` is false.
struct GrayPage {
  int width, height;
  std::vector<std::uint8_t> pixels;

  // The bar covers rows h / 2 - 12 to h / 2 + 11 and leaves 30 columns free on each side. For a
  // 300 x 60 page it is 240 x 24 pixels, and 240 is over the 128 that fit.
  GrayPage(int w, int h, bool ink) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 255) {
    if (!ink) return;
    for (int y = h / 2 - 12; y < h / 2 + 12; ++y)
      for (int x = 30; x < w - 30; ++x) pixels[static_cast<std::size_t>(y) * w + x] = 10;
  }
  // Points into pixels and copies nothing, so the page must outlive the use of the view. As
  // fixture members, bar_ and blank_ last for the whole test.
  ImageView View() const { return {pixels.data(), width, height, width, PixelFormat::Gray8}; }
};

// Puts a result into one string, so that a single EXPECT_EQ compares two results and shows the
// difference. Only what is written here is compared: a change in a field left out, such as the
// confidence, goes unnoticed.
std::string Describe(const ImageRecognition& r) {
  std::string text;
  if (r.error) text += "error " + std::string(KindId(r.error->kind)) + ": " + r.error->detail;
  if (r.recognition) {
    for (const auto byte : r.recognition->record) text += std::to_string(byte) + ' ';
    text += std::string(VerdictName(r.recognition->verdict)) + ' ' + std::to_string(r.recognition->rejection_score);
  }
  for (const auto& warning : r.warnings) text += " [" + std::string(warning.id()) + ": " + warning.detail + ']';
  return text;
}

class RecognizeImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("ZURARU_SOURCE_DIR");
    // Without the variable each test is skipped and not failed: after GTEST_SKIP in SetUp the test
    // body does not run.
    if (!source) GTEST_SKIP() << "ZURARU_SOURCE_DIR names the source tree";
    source_ = source;
    model_ = golden::ShippedModel(source);
    const auto samples = source_ / "samples";
    // The order matters: tests below pick files_[0], R.png, and files_[3], hyphen.png, by index.
    for (const char* name : {"R.png", "e.pbm", "hao.tif", "hyphen.png", "jin-colour.png", "zhang.png"})
      files_.push_back(samples / name);
    // Read with warnings: light ink, a speck removed.
    for (const char* name : {"negative.png", "far-dot.png"}) files_.push_back(source_ / "tests/fixtures/scans" / name);
    hyphen_bytes_ = FileBytes(samples / "hyphen.png");
    readme_bytes_ = FileBytes(samples / "README.md");
    ASSERT_FALSE(hyphen_bytes_.empty());
    const auto read = ReadImage(samples / "zhang.png");
    ASSERT_TRUE(read.ok());
    bitmap_ = read.bitmap().bits;
  }

  // Every kind of input, some of them failing, each with what one-by-one
  // recognition gives for it.
  void Table(const RecognizeOptions& recognize, std::vector<ImageSource>& inputs,
             std::vector<ImageRecognition>& expected) {
    // Adds an input and its expected result together, so that index i means the same input in both
    // vectors.
    const auto add = [&](ImageSource source, ImageRecognition result) {
      inputs.push_back(std::move(source));
      expected.push_back(std::move(result));
    };
    for (const auto& file : files_) add(file, RecognizeImage(model_, file, {}, recognize));
    add(source_ / "samples" / "missing.png",
        RecognizeImage(model_, source_ / "samples" / "missing.png", {}, recognize));
    add(source_ / "samples" / "README.md", RecognizeImage(model_, source_ / "samples" / "README.md", {}, recognize));
    add(source_ / "samples", RecognizeImage(model_, source_ / "samples", {}, recognize));
    add(ImageBytes{hyphen_bytes_}, RecognizeImage(model_, DecodeImage(hyphen_bytes_), recognize));
    add(ImageBytes{readme_bytes_}, RecognizeImage(model_, DecodeImage(readme_bytes_), recognize));
    add(ImageBytes{}, RecognizeImage(model_, DecodeImage({}), recognize));
    add(bar_.View(), RecognizeImage(model_, bar_.View(), {}, recognize));
    add(blank_.View(), RecognizeImage(model_, blank_.View(), {}, recognize));
    // A finished bitmap needs no reading step, so its expected result is built from Recognize
    // directly, with no error and no warnings.
    add(Bitmap(bitmap_), ImageRecognition{Recognize(model_, bitmap_, recognize), std::nullopt, {}});
  }

  std::filesystem::path source_;
  Model model_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::uint8_t> hyphen_bytes_, readme_bytes_;
  GrayPage bar_{300, 60, true}, blank_{50, 50, false};
  PackedBitmap bitmap_;
};

TEST_F(RecognizeImagesTest, GivesEachInputWhatRecognizeImageGivesOnEveryThreadCount) {
  for (const RecognizeOptions& recognize : {RecognizeOptions{}, RecognizeOptions{230.0f, 1.5f}}) {
    std::vector<ImageSource> inputs;
    std::vector<ImageRecognition> expected;
    Table(recognize, inputs, expected);
    // Repeated, so that the inputs span several chunks of every size.
    for (int copy = 0; copy < 3; ++copy)
      for (std::size_t i = 0; i < 19; ++i) {
        inputs.push_back(inputs[i]);
        expected.push_back(expected[i]);
      }
    std::size_t failures = 0, warnings = 0;
    for (const auto& e : expected) failures += e.error ? 1 : 0, warnings += e.warnings.empty() ? 0 : 1;
    // Equal results would say little about errors and warnings if the table had lost the inputs
    // that cause them, so both kinds must be present.
    ASSERT_GE(failures, 5u);
    ASSERT_GE(warnings, 1u);
    for (const int threads : {1, 2, 3, 4, 8, 0}) {
      const auto results = RecognizeImages(model_, inputs, {}, recognize, threads);
      ASSERT_EQ(results.size(), inputs.size());
      for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(Describe(results[i]), Describe(expected[i])) << "input " << i << ", " << threads << " threads";
    }
  }
}

TEST_F(RecognizeImagesTest, HandsTheResultsOverInInputOrderOnTheCallingThread) {
  std::vector<ImageSource> inputs(200, files_[3]);
  const auto caller = std::this_thread::get_id();
  std::vector<std::size_t> order;
  ImageBatchOptions options;
  options.threads = 4;
  // order is filled without a lock, which is correct only while deliver runs on the calling
  // thread; the first check holds it to that.
  options.deliver = [&](std::size_t index, ImageRecognition&& result) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_TRUE(result.recognition);
    order.push_back(index);
  };
  EXPECT_TRUE(RecognizeImages(model_, inputs, options));
  ASSERT_EQ(order.size(), inputs.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
}

TEST_F(RecognizeImagesTest, StopsWhenAskedAndDeliversNothingAfter) {
  std::vector<ImageSource> inputs(5000, files_[0]);
  std::size_t delivered = 0;
  ImageBatchOptions options;
  options.threads = 2;
  // Checks the order and counts in one step: the first call must carry index 0, the next index 1,
  // and so on.
  options.deliver = [&](std::size_t index, ImageRecognition&&) { EXPECT_EQ(index, delivered++); };
  options.keep_going = [&] { return delivered < 20; };
  EXPECT_FALSE(RecognizeImages(model_, inputs, options));
  // keep_going turns false after the 20th delivery. The test allows further results after that,
  // hence at least 20 and not exactly 20, but the run must end before all 5000 inputs are through.
  EXPECT_GE(delivered, 20u);
  EXPECT_LT(delivered, inputs.size());
}

TEST_F(RecognizeImagesTest, RefusesOptionsAndViewsThatCannotBeMetBeforeReadingAnything) {
  std::atomic<int> delivered = 0;
  ImageBatchOptions options;
  options.deliver = [&](std::size_t, ImageRecognition&&) { ++delivered; };
  const std::vector<ImageSource> files(3, files_[0]);
  std::vector<ImageSource> with_bad_view = files;
  // The bad view comes last, behind three image files. As delivered must still be 0 at the end,
  // the views have to be checked before the first result is handed over.
  with_bad_view.push_back(ImageView{nullptr, 10, 10, 10, PixelFormat::Gray8});
  EXPECT_THROW(RecognizeImages(model_, with_bad_view, options), std::invalid_argument);
  ImageBatchOptions bad_level = options;
  // WithLevel(0) stands outside EXPECT_THROW, so it has to accept the value; the refusal must come
  // from RecognizeImages.
  bad_level.read = WithLevel(0);
  EXPECT_THROW(RecognizeImages(model_, files, bad_level), std::invalid_argument);
  ImageBatchOptions bad_height = options;
  bad_height.recognize.text_height = -1.0f;
  EXPECT_THROW(RecognizeImages(model_, files, bad_height), std::invalid_argument);
  EXPECT_EQ(delivered.load(), 0);
  // An empty list is no error: the run counts as completed and returns true.
  EXPECT_TRUE(RecognizeImages(model_, {}, options));
}

TEST_F(RecognizeImagesTest, RethrowsWhatTheDeliveryThrows) {
  const std::vector<ImageSource> inputs(40, files_[0]);
  ImageBatchOptions options;
  options.threads = 3;
  options.deliver = [](std::size_t index, ImageRecognition&&) {
    // Thrown with 32 of the 40 inputs still to be delivered, so the exception has to reach the
    // caller from the middle of a run on three threads.
    if (index == 7) throw std::runtime_error("full disk");
  };
  EXPECT_THROW(RecognizeImages(model_, inputs, options), std::runtime_error);
}

}  // namespace
}  // namespace zuraru
