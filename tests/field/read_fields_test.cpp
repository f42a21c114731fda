// Many fields of every kind of input on the parallel runner against
// ReadField one by one: the same reading for each input on every thread
// count, handed over in input order, and a run that stops when asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "field_lines.hpp"
#include "training/field_renderer.hpp"
#include "zuraru/field.hpp"

namespace zuraru {
namespace {

using test::Gray;
using test::GrayOf;
using test::ShippedModel;

training::FieldLineImage Render(const std::u32string& text) { return test::RenderLine(text); }

// Reads the file raw: binary mode and stream buffer iterators keep whitespace and line-end bytes
// as they are. A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string BoxText(const InkBox& box) {
  return std::to_string(box.left) + ',' + std::to_string(box.top) + ',' + std::to_string(box.width) + ',' +
         std::to_string(box.height);
}

// Each warning brings its own leading space, so the result can be appended straight to a line, and
// a list without warnings adds nothing.
std::string WarningsText(const std::vector<FieldWarning>& warnings) {
  std::string text;
  for (const auto& warning : warnings) text += " [" + std::string(warning.id()) + ": " + warning.detail + ']';
  return text;
}

// Everything a reading holds, down to each character's record.
std::string Describe(const FieldResult& result) {
  // A failed result has no reading to describe, so it ends here. The kind comes right after "error
  // ", which lets the tests match the start of the text.
  if (!result.ok()) return "error " + std::string(KindId(result.error().kind)) + ": " + result.error().detail;
  const FieldReading& reading = result.reading();
  std::string text = reading.format + ' ' + std::to_string(reading.image_width) + 'x' +
                     std::to_string(reading.image_height) + " skew " + std::to_string(reading.skew_degrees) +
                     WarningsText(reading.warnings);
  for (const FieldLine& line : reading.lines) {
    text += "\n" + line.text() + ' ' + BoxText(line.box) + " h " + std::to_string(line.text_height) + " p " +
            std::to_string(line.pitch) + WarningsText(line.warnings);
    for (const FieldCharacter& c : line.characters) {
      text += "\n  " + std::to_string(c.class_index) + ' ' + BoxText(c.box) + (c.by_context ? " context" : "");
      // Adding a space first makes this string concatenation, and to_string widens the byte to
      // int, so a record byte of 10 shows as "10" and not as a line break.
      for (const auto byte : c.recognition.record) text += ' ' + std::to_string(byte);
      text +=
          ' ' + std::string(VerdictName(c.recognition.verdict)) + ' ' + std::to_string(c.recognition.rejection_score);
    }
  }
  return text;
}

// Inputs of every kind, failing ones among them, and each one's reading
// one by one.
class ReadFieldsTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test has its own file and table. The buffers are filled before
  // inputs_ is built, because the image views point into them; changing or resizing a buffer later
  // would break the views or make expected_ out of date.
  void SetUp() override {
    const auto line = Render(U"RMB-一般户");
    // A name of each test's and process's own: ctest runs the tests in
    // processes at once, and other builds' tests may run beside them.
    file_ = std::filesystem::path(testing::TempDir()) /
            (std::string("read-fields-") + testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
             std::to_string(getpid()) + ".png");
    training::WriteFieldLineImage(line, file_);
    bytes_ = FileBytes(file_);
    // Half of the encoded file, rounded down: it starts like the whole image and then breaks off.
    truncated_ = std::vector<std::uint8_t>(bytes_.begin(), bytes_.begin() + bytes_.size() / 2);
    account_ = GrayOf(Render(U"帐号"));
    currency_ = GrayOf(Render(U"币种"));
    blank_ = {64, 32, std::vector<std::uint8_t>(64 * 32, 255)};
    rule_ = {400, 40, std::vector<std::uint8_t>(400 * 40, 255)};
    // A solid bar three rows high (18 to 20) and 380 pixels wide (10 to 389) gives the image ink
    // but no characters. Pixels lie row by row, so the first one set is 18 * 400 + 10 = 7210.
    for (int y = 18; y < 21; ++y)
      for (int x = 10; x < 390; ++x) rule_.pixels[static_cast<std::size_t>(y) * 400 + x] = 0;
    for (int y = 40; y < 88; ++y)
      for (int x = 20; x < 108; ++x) bitmap_.set(x, y, true);

    // The tests pick inputs by position, so a new one belongs at the end or the indices must
    // follow. Positions 0 to 2 are a path, encoded bytes and a view; 3, 5 and 7 are expected to
    // fail; 8 is the bar; 9 is the bitmap. The file comes again at 10, so one run reads the same
    // path twice.
    inputs_ = {file_,
               ImageBytes{bytes_},
               account_.view(),
               std::filesystem::path(testing::TempDir()) / "no-such-field.png",
               ImageBytes{truncated_},
               ImageBytes{text_},
               currency_.view(),
               blank_.view(),
               rule_.view(),
               Bitmap(bitmap_),
               file_};
    // Built with ReadField and default options, never with ReadFields, so the batch results are
    // compared with an independent answer.
    for (const ImageSource& source : inputs_) expected_.push_back(Describe(OneByOne(source)));
  }
  void TearDown() override { std::filesystem::remove(file_); }

  // Picks the ReadField overload for the type the source holds. A Bitmap has none here and gets a
  // placeholder error, so its entry in expected_ must not be compared with a batch result.
  FieldResult OneByOne(const ImageSource& source) const {
    if (const auto* file = std::get_if<std::filesystem::path>(&source)) return ReadField(ShippedModel(), *file);
    if (const auto* bytes = std::get_if<ImageBytes>(&source)) return ReadField(ShippedModel(), bytes->bytes);
    if (const auto* view = std::get_if<ImageView>(&source)) return ReadField(ShippedModel(), *view);
    return ImageError{ImageErrorKind::UnsupportedFormat, "not read one by one"};
  }

  std::filesystem::path file_;
  std::vector<std::uint8_t> bytes_, truncated_, text_ = {'h', 'e', 'l', 'l', 'o'};
  // Members rather than locals of SetUp, because the views in inputs_ need these pixels for as
  // long as the test runs.
  Gray account_, currency_, blank_, rule_;
  PackedBitmap bitmap_{};
  std::vector<ImageSource> inputs_;
  std::vector<std::string> expected_;
};

TEST_F(ReadFieldsTest, GivesEachInputWhatReadFieldGivesOnEveryThreadCount) {
  // The table holds readings, errors of each kind and an empty reading.
  ASSERT_NE(expected_[0].find("RMB-一般户"), std::string::npos) << expected_[0];
  // rfind with position 0 can match only at the very start, so this checks a prefix: 0 on a match,
  // npos otherwise.
  EXPECT_EQ(expected_[3].rfind("error unreadable", 0), 0u) << expected_[3];
  EXPECT_EQ(expected_[5].rfind("error not-an-image", 0), 0u) << expected_[5];
  EXPECT_EQ(expected_[7].rfind("error no-ink", 0), 0u) << expected_[7];
  EXPECT_NE(expected_[8].find("no-text"), std::string::npos) << expected_[8];
  for (const int threads : {1, 2, 3, 8}) {
    const auto results = ReadFields(ShippedModel(), inputs_, {}, threads);
    // Must be an ASSERT, since the loop below indexes results by the positions of inputs_.
    ASSERT_EQ(results.size(), inputs_.size());
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      // The bitmap's table entry is only the placeholder, so its error is checked directly and the
      // comparison skipped.
      if (std::holds_alternative<Bitmap>(inputs_[i])) {
        ASSERT_FALSE(results[i].ok());
        EXPECT_EQ(results[i].error().kind, ImageErrorKind::UnsupportedFormat);
        EXPECT_NE(results[i].error().detail.find("one character"), std::string::npos);
        continue;
      }
      EXPECT_EQ(Describe(results[i]), expected_[i]) << "input " << i << " on " << threads << " threads";
    }
  }
}

TEST_F(ReadFieldsTest, TakesTheFieldOptionsForEveryInput) {
  FieldOptions options;
  options.recognize.text_height = 30;
  options.recognize.rejection_level = 0.5f;
  options.read = WithLevel(100);
  // The first three inputs cover a path, encoded bytes and a view, each compared below with the
  // ReadField overload given the same options.
  const auto results = ReadFields(ShippedModel(), std::span(inputs_).first(3), options, 3);
  EXPECT_EQ(Describe(results[0]), Describe(ReadField(ShippedModel(), file_, options)));
  EXPECT_EQ(Describe(results[1]), Describe(ReadField(ShippedModel(), std::span<const std::uint8_t>(bytes_), options)));
  EXPECT_EQ(Describe(results[2]), Describe(ReadField(ShippedModel(), account_.view(), options)));
}

TEST_F(ReadFieldsTest, HandsTheResultsOverInInputOrderOnTheCallingThread) {
  std::vector<std::size_t> order;
  const auto caller = std::this_thread::get_id();
  FieldBatchOptions options;
  options.threads = 4;
  // The callback appends to order without a lock, which holds only because delivery stays on the
  // calling thread, as the first check demands.
  options.deliver = [&](std::size_t index, FieldResult&& result) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(Describe(result), expected_[index]) << index;
    order.push_back(index);
  };
  // Takes positions 0 to 8, stopping before the bitmap, whose placeholder in expected_ would not
  // match what is delivered.
  std::vector<ImageSource> first(inputs_.begin(), inputs_.begin() + 9);
  EXPECT_TRUE(ReadFields(ShippedModel(), first, options));
  std::vector<std::size_t> expected(first.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST_F(ReadFieldsTest, StopsWhenAskedAndDeliversNothingAfter) {
  const std::vector<ImageSource> many(64, ImageSource(account_.view()));
  std::size_t delivered = 0;
  FieldBatchOptions options;
  options.threads = 2;
  options.deliver = [&](std::size_t, FieldResult&&) { ++delivered; };
  // Turns false once the third result is delivered, so a stopped run has delivered at least 3. The
  // upper check leaves room for a few more, but not for all 64.
  options.keep_going = [&] { return delivered < 3; };
  EXPECT_FALSE(ReadFields(ShippedModel(), many, options));
  EXPECT_GE(delivered, 3u);
  EXPECT_LT(delivered, many.size());
}

TEST_F(ReadFieldsTest, RefusesOptionsAndViewsThatCannotBeMetBeforeReadingAnything) {
  std::atomic<int> delivered = 0;
  FieldBatchOptions options;
  options.deliver = [&](std::size_t, FieldResult&&) { ++delivered; };
  std::vector<ImageSource> with_bad_view = inputs_;
  // The bad view goes last, behind eleven usable inputs, so a count still at zero shows that the
  // views are checked before the first delivery.
  with_bad_view.push_back(ImageView{nullptr, 10, 10, 10, PixelFormat::Gray8});
  EXPECT_THROW(ReadFields(ShippedModel(), with_bad_view, options), std::invalid_argument);
  // The copies keep the same callback, so all the refused runs count into one delivered, checked
  // once after them.
  FieldBatchOptions bad_level = options;
  bad_level.field.read = WithLevel(300);
  EXPECT_THROW(ReadFields(ShippedModel(), inputs_, bad_level), std::invalid_argument);
  FieldBatchOptions bad_height = options;
  bad_height.field.recognize.text_height = -1;
  EXPECT_THROW(ReadFields(ShippedModel(), inputs_, bad_height), std::invalid_argument);
  EXPECT_EQ(delivered, 0);
  // An empty input list is a finished run, not an error: it returns true.
  EXPECT_TRUE(ReadFields(ShippedModel(), {}, options));
}

TEST_F(ReadFieldsTest, RethrowsWhatTheDeliveryThrows) {
  FieldBatchOptions options;
  options.threads = 3;
  // Inputs 0 and 1 are delivered normally before the third throws, so the exception comes up in
  // the middle of a run with three threads and still has to reach the caller with its type.
  options.deliver = [](std::size_t index, FieldResult&&) {
    if (index == 2) throw std::runtime_error("host failed");
  };
  EXPECT_THROW(ReadFields(ShippedModel(), inputs_, options), std::runtime_error);
}

}  // namespace
}  // namespace zuraru
