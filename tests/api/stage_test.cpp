// The stage of the answer: the second recognizer's answer by default, the
// exact pipeline's ranking and record beside it, the bar rule on the
// second's bars, a model folder without the second recognizer's data, bad
// data beside a model, and the batch calls against one by one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "golden/golden_files.hpp"
#include "second/rejection.hpp"
#include "test_support.hpp"
#include "verdict/rejection.hpp"
#include "zuraru/image.hpp"
#include "zuraru/second.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru {
namespace {

std::filesystem::path SourceDir() {
  const char* source = std::getenv("ZURARU_SOURCE_DIR");
  return source ? std::filesystem::path(source) : std::filesystem::path();
}

std::filesystem::path ShippedModelFile() { return SourceDir() / "models" / "nondigit.lib"; }

const Model& ShippedModel() {
  static const Model model = Model::Load(ShippedModelFile());
  return model;
}

#define REQUIRE_SHIPPED_MODEL()                                                       \
  if (SourceDir().empty()) GTEST_SKIP() << "ZURARU_SOURCE_DIR names the source tree"; \
  ASSERT_NE(ShippedModel().second(), nullptr) << "the shipped model came without its second recognizer"

// A bar of `width` x `height` pixels in the middle of the bitmap.
test::TestBitmap Bar(int width, int height) {
  test::TestBitmap bar;
  const int left = (BitmapSide - width) / 2, top = (BitmapSide - height) / 2;
  return bar.Fill(top, left, top + height - 1, left + width - 1);
}

// The golden bitmaps (the samples as the tool reads them, edge cases and
// drawn shapes) and bars of several lengths.
std::vector<test::TestBitmap> FixtureBitmaps() {
  std::vector<test::TestBitmap> bitmaps;
  for (const golden::NamedBitmap& named : golden::ReadBitmaps(SourceDir() / "tests" / "golden" / "bitmaps.txt"))
    bitmaps.emplace_back(named.bits);
  for (const int width : {12, 30, 60, 100}) bitmaps.push_back(Bar(width, 6));
  return bitmaps;
}

test::TestBitmap GoldenBitmap(const std::string& name) {
  for (const golden::NamedBitmap& named : golden::ReadBitmaps(SourceDir() / "tests" / "golden" / "bitmaps.txt"))
    if (named.name == name) return test::TestBitmap(named.bits);
  ADD_FAILURE() << "no golden bitmap " << name;
  return {};
}

RecognizeOptions Options(Stage stage, std::optional<float> text_height = std::nullopt) {
  RecognizeOptions options;
  options.stage = stage;
  options.text_height = text_height;
  return options;
}

bool AreTheBars(int a, int b) { return (a == HyphenClass && b == OneClass) || (a == OneClass && b == HyphenClass); }

void ExpectSameExactRanking(const ExactRanking& a, const ExactRanking& b) {
  EXPECT_EQ(a.codes, b.codes);
  EXPECT_EQ(a.classes, b.classes);
  EXPECT_EQ(a.confidence, b.confidence);
  EXPECT_EQ(a.distances, b.distances);
  EXPECT_EQ(a.class_distances, b.class_distances);
  EXPECT_EQ(a.verdict, b.verdict);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.rejection_score), std::bit_cast<std::uint32_t>(b.rejection_score));
}

// Every field, the floats by their bits.
void ExpectSameRecognition(const Recognition& a, const Recognition& b) {
  EXPECT_EQ(a.stage, b.stage);
  EXPECT_EQ(a.codes, b.codes);
  EXPECT_EQ(a.classes, b.classes);
  EXPECT_EQ(a.confidence, b.confidence);
  EXPECT_EQ(a.distances, b.distances);
  EXPECT_EQ(a.record, b.record);
  EXPECT_EQ(a.class_distances, b.class_distances);
  EXPECT_EQ(a.probabilities, b.probabilities);
  EXPECT_EQ(a.verdict, b.verdict);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.rejection_score), std::bit_cast<std::uint32_t>(b.rejection_score));
  EXPECT_EQ(a.nearest_background, b.nearest_background);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.background_distance), std::bit_cast<std::uint64_t>(b.background_distance));
  ExpectSameExactRanking(a.exact, b.exact);
}

TEST(Stage, NamesReadBackAndOthersAreRefused) {
  for (const Stage stage : {Stage::Second, Stage::Exact}) EXPECT_EQ(StageOfName(StageName(stage)), stage);
  EXPECT_EQ(StageName(Stage::Second), "second");
  EXPECT_EQ(StageName(Stage::Exact), "exact");
  for (const char* name : {"", "Second", "EXACT", "both", "second "}) EXPECT_FALSE(StageOfName(name)) << name;
  EXPECT_EQ(RecognizeOptions{}.stage, Stage::Second);
  RecognizeOptions bad;
  bad.stage = static_cast<Stage>(7);
  EXPECT_THROW(CheckRecognizeOptions(bad), std::invalid_argument);
  EXPECT_THROW(Recognize(test::UniformModel(1, 0.5f), Bitmap(Bar(20, 4).bytes()), bad), std::invalid_argument);
}

// The exact stage is the exact pipeline's ranking; its probability is the
// confidence byte's, for the best class alone.
TEST(Stage, ExactAnswersWithTheExactRanking) {
  REQUIRE_SHIPPED_MODEL();
  for (const test::TestBitmap& bitmap : FixtureBitmaps()) {
    const Recognition r = Recognize(ShippedModel(), Bitmap(bitmap.bytes()), Options(Stage::Exact, 100));
    EXPECT_EQ(r.stage, Stage::Exact);
    ExpectSameExactRanking(
        r.exact, {r.codes, r.classes, r.confidence, r.distances, r.class_distances, r.verdict, r.rejection_score});
    EXPECT_EQ(r.probabilities[0], static_cast<float>(r.confidence / 255.0));
    for (int s = 1; s < RankedClasses; ++s) EXPECT_EQ(r.probabilities[s], 0.0f);
  }
}

// The shipped model with its second recognizer's data as older files have
// it: no bar rule of its own.
Model WithoutSecondBarRule() {
  SecondValues values = ShippedModel().second()->values();
  values.bars.reset();
  return ShippedModel().WithSecond(SecondRecognizer(values));
}

// The bar call the second stage makes of `second`'s bars: the data's own
// rule when it has one, the exact pipeline's otherwise.
BarCall ExpectedBarCall(const Model& model, const SecondRecognition& second, const InkFacts& ink, float height) {
  const BarCall exact = CallBar(*model.rejection(), ink, height);
  const SecondValues& values = model.second()->values();
  if (!values.bars) return exact;
  const int one = second.classes[0] == OneClass ? 0 : 1;
  const double margin = (static_cast<double>(second.distances[1 - one]) - second.distances[one]) / values.temperature;
  const double p = second::ProbabilityOfOne(*values.bars, static_cast<double>(ink.width) / height, margin,
                                            static_cast<double>(ink.height) / height);
  return {p > 0.5, std::max(p, 1 - p), exact.bar};
}

// The second stage gives RecognizeSecond's ranking, the bars told apart
// with a text height by the data's bar rule (or, without one, the rejection
// data's), a bar that the height accepts taking what the network gave to
// none of the classes, and keeps the exact pipeline's record, ranking and
// verdict.
TEST(Stage, SecondAnswersWithTheSecondRecognizersRankingAndTheBarRule) {
  REQUIRE_SHIPPED_MODEL();
  ASSERT_TRUE(ShippedModel().second()->values().bars) << "the shipped data has no bar rule of its own";
  ASSERT_GT(ShippedModel().rejection()->bar_spread, 0) << "the shipped rejection data has no bar rule";
  for (const Model& model : {ShippedModel(), WithoutSecondBarRule()}) {
    const std::optional<SecondBars>& own = model.second()->values().bars;
    int bars_told = 0;
    for (const test::TestBitmap& bitmap : FixtureBitmaps())
      for (const std::optional<float> height :
           {std::optional<float>(), std::optional<float>(40.0f), std::optional<float>(100.0f)}) {
        const Bitmap bits(bitmap.bytes());
        const Recognition exact = Recognize(model, bits, Options(Stage::Exact, height));
        const Recognition r = Recognize(model, bits, Options(Stage::Second, height));
        const SecondRecognition second = RecognizeSecond(*model.second(), bits);
        EXPECT_EQ(r.stage, Stage::Second);
        EXPECT_EQ(r.record, exact.record);
        ExpectSameExactRanking(r.exact, exact.exact);
        EXPECT_EQ(r.none_probability, second.none_probability);
        std::array<int, RankedClasses> classes = second.classes;
        std::array<float, RankedClasses> probabilities = second.probabilities;
        bool by_height = false;
        if (height && AreTheBars(classes[0], classes[1])) {
          const BarCall call = ExpectedBarCall(model, second, InkFactsOf(bitmap.data()), *height);
          if (classes[0] != (call.one ? OneClass : HyphenClass)) {
            std::swap(classes[0], classes[1]);
            std::swap(probabilities[0], probabilities[1]);
          }
          by_height = call.bar && (!own || second.none_probability < own->none_limit);
          // A bar that the height accepts takes the none share too.
          const double both =
              static_cast<double>(probabilities[0]) + probabilities[1] + (by_height ? second.none_probability : 0.0f);
          probabilities[0] = static_cast<float>(both * call.probability);
          probabilities[1] = static_cast<float>(both - probabilities[0]);
          ++bars_told;
        }
        EXPECT_EQ(r.classes, classes);
        EXPECT_EQ(r.probabilities, probabilities);
        for (int s = 0; s < RankedClasses; ++s) EXPECT_EQ(r.codes[s], ClassCodeTable[classes[s]]);
        EXPECT_EQ(r.confidence, static_cast<int>(probabilities[0] * 255.0));
        // The second stage's own rule, on the network's ranking before the
        // bars are told apart.
        const SecondRejection& judge = *model.second()->values().rejection;
        const float score = static_cast<float>(
            second::RejectionScoreOf(judge, exact.rejection_score, second.none_probability, second.probabilities[0]));
        EXPECT_EQ(r.rejection_score, score);
        EXPECT_EQ(r.verdict, by_height || !(score > 0) ? Verdict::Accepted : Verdict::Rejected);
        for (int s = 2; s < RankedClasses - 1; ++s) EXPECT_LE(r.distances[s - 1], r.distances[s]) << "slot " << s;
      }
    EXPECT_GE(bars_told, 4) << "no fixture whose second's best two are the bars";
  }
}

// Without a bar rule of the second recognizer's own, as in older data, the
// bars of the exact pipeline's golden cases are told apart the same way at
// both stages: the one bar rule decides for both, and accepts the same
// bars.
TEST(Stage, WithoutItsOwnBarRuleTheBarsGoTheSameWayAtBothStages) {
  REQUIRE_SHIPPED_MODEL();
  const Model model = WithoutSecondBarRule();
  int compared = 0;
  for (const test::TestBitmap& bitmap : FixtureBitmaps())
    for (const float height : {30.0f, 60.0f, 120.0f}) {
      const Bitmap bits(bitmap.bytes());
      const Recognition exact = Recognize(model, bits, Options(Stage::Exact, height));
      const Recognition second = Recognize(model, bits, Options(Stage::Second, height));
      if (!AreTheBars(exact.classes[0], exact.classes[1]) || !AreTheBars(second.classes[0], second.classes[1]))
        continue;
      EXPECT_EQ(second.classes[0], exact.classes[0]) << "at height " << height;
      if (CallBar(*model.rejection(), InkFactsOf(bitmap.data()), height).bar) {
        EXPECT_EQ(second.verdict, Verdict::Accepted) << "at height " << height;
        EXPECT_EQ(exact.verdict, Verdict::Accepted) << "at height " << height;
      }
      ++compared;
    }
  EXPECT_GE(compared, 3);
}

// A piece of a ruled line of a bar's length, shape and thickness is a bar
// to the height, and the exact pipeline accepts it so; the second stage
// accepts such a bar only when its network does not call it none, which
// it does of a rule's clean thin line but not of a hyphen. The data's none
// limit decides: at 1 every bar of a bar's shape is accepted, as before.
TEST(Stage, TheHeightAcceptsABarAtTheSecondStageOnlyWhenTheNetworkDoesNotCallItNone) {
  REQUIRE_SHIPPED_MODEL();
  ASSERT_TRUE(ShippedModel().second()->values().bars) << "the shipped data has no bar rule of its own";
  const float limit = ShippedModel().second()->values().bars->none_limit;
  const struct {
    const char* name;
    test::TestBitmap bitmap;
    float height;
    bool accepted;
  } cases[] = {
      {"a rule's piece, 100 x 3", Bar(100, 3), 100, false},
      {"a rule's piece, 110 x 4", Bar(110, 4), 100, false},
      {"a rule's piece, 80 x 3", Bar(80, 3), 100, false},
      // The sample hyphen, 41 pixels wide, at a hyphen's length for its line.
      {"the sample hyphen", GoldenBitmap("samples/hyphen.png"), 41 / 0.4f, true},
      {"a clean short hyphen", Bar(40, 8), 40 / 0.3f, true},
  };
  SecondValues lenient = ShippedModel().second()->values();
  lenient.bars->none_limit = 1;
  const Model before = ShippedModel().WithSecond(SecondRecognizer(lenient));
  for (const auto& c : cases) {
    const float height = c.height;
    const Bitmap bits(c.bitmap.bytes());
    ASSERT_TRUE(CallBar(*ShippedModel().rejection(), InkFactsOf(c.bitmap.data()), height).bar) << c.name;
    const Recognition second = Recognize(ShippedModel(), bits, Options(Stage::Second, height));
    const Recognition exact = Recognize(ShippedModel(), bits, Options(Stage::Exact, height));
    ASSERT_TRUE(AreTheBars(second.classes[0], second.classes[1])) << c.name;
    EXPECT_EQ(second.verdict, c.accepted ? Verdict::Accepted : Verdict::Rejected) << c.name;
    EXPECT_EQ(second.none_probability < limit, c.accepted) << c.name << ": none " << second.none_probability;
    EXPECT_EQ(exact.verdict, Verdict::Accepted) << c.name << ": the exact pipeline's override stays";
    EXPECT_EQ(Recognize(before, bits, Options(Stage::Second, height)).verdict, Verdict::Accepted) << c.name;
  }
}

// The chance of 一 grows with the bar's length against the text height,
// and a hyphen short for its line is a sure one.
TEST(Stage, TheSecondStagesBarProbabilityGrowsWithLengthAndIsSureOfAShortHyphen) {
  REQUIRE_SHIPPED_MODEL();
  ASSERT_TRUE(ShippedModel().second()->values().bars) << "the shipped data has no bar rule of its own";
  int accepted_short = 0;
  for (const int thickness : {6, 12}) {
    const test::TestBitmap bar = Bar(60, thickness);
    const Bitmap bits(bar.bytes());
    double last = -1;
    for (const double length : {0.25, 0.35, 0.5, 0.7, 0.9, 1.1}) {
      const Recognition r = Recognize(ShippedModel(), bits, Options(Stage::Second, static_cast<float>(60 / length)));
      ASSERT_TRUE(AreTheBars(r.classes[0], r.classes[1])) << length;
      const double one = r.classes[0] == OneClass ? r.probabilities[0] : r.probabilities[1];
      const double both = static_cast<double>(r.probabilities[0]) + r.probabilities[1];
      EXPECT_GE(one / both, last) << thickness << " thick, " << length << " of the height";
      last = one / both;
      if (length <= 0.35) {
        EXPECT_EQ(r.classes[0], HyphenClass) << length;
        EXPECT_LE(one / both, 0.01) << thickness << " thick, " << length << " of the height";
        // The bars' share is all but the whole when the height accepts it.
        if (r.verdict == Verdict::Accepted) {
          EXPECT_GE(r.probabilities[0], 0.99f) << thickness << " thick, " << length;
        }
        accepted_short += r.verdict == Verdict::Accepted;
      }
    }
  }
  EXPECT_GE(accepted_short, 1) << "no short bar that the height accepts";
  const SecondBars& rule = *ShippedModel().second()->values().bars;
  for (const double margin : {-30.0, 0.0, 30.0}) {
    double last = 0;
    for (double width = 0; width <= 2; width += 0.125) {
      const double one = second::ProbabilityOfOne(rule, width, margin, 0.1);
      EXPECT_GE(one, last) << width;
      last = one;
    }
  }
}

// The second stage's verdict weighs the network's none output with the
// exact pipeline's score: a bitmap the exact rule accepts but the network
// takes for none of the classes is Rejected there alone, and the host's
// rejection level moves the second stage's level by as much as the exact
// one's. Here the rule reads none's log-odds alone, so that which fixtures
// it rejects is known from their none probability.
TEST(Stage, TheSecondStageRejectsWhatTheNetworkCallsNoneThoughTheExactRuleAccepts) {
  REQUIRE_SHIPPED_MODEL();
  SecondValues values = ShippedModel().second()->values();
  ASSERT_TRUE(values.rejection.has_value()) << "the shipped data has no rejection rule";
  values.rejection = SecondRejection{{0.0f, 1.0f, 0.0f}, {}, 0.0f};
  const Model model = ShippedModel().WithSecond(SecondRecognizer(values));
  int told = 0;
  for (const test::TestBitmap& bitmap : FixtureBitmaps()) {
    const Bitmap bits(bitmap.bytes());
    const Recognition exact = Recognize(model, bits, Options(Stage::Exact));
    const Recognition second = Recognize(model, bits, Options(Stage::Second));
    if (exact.verdict != Verdict::Accepted || !(second.none_probability > 0.5f)) continue;
    ++told;
    EXPECT_EQ(second.verdict, Verdict::Rejected);
    EXPECT_GT(second.rejection_score, 0);
    EXPECT_EQ(second.exact.verdict, Verdict::Accepted) << "the exact pipeline's own verdict stays beside it";
    RecognizeOptions lenient = Options(Stage::Second);
    lenient.rejection_level = second.rejection_score;
    EXPECT_EQ(Recognize(model, bits, lenient).verdict, Verdict::Accepted) << "the level moves the second stage";
    lenient.rejection_level = std::nextafter(second.rejection_score, -INFINITY);
    EXPECT_EQ(Recognize(model, bits, lenient).verdict, Verdict::Rejected);
  }
  EXPECT_GE(told, 1) << "no fixture that the exact rule accepts and the network calls none";
  // The same data without its rule gives the exact pipeline's verdict.
  values.rejection.reset();
  values.bars.reset();
  const Model plain = ShippedModel().WithSecond(SecondRecognizer(values));
  for (const test::TestBitmap& bitmap : FixtureBitmaps()) {
    const Bitmap bits(bitmap.bytes());
    const Recognition exact = Recognize(plain, bits, Options(Stage::Exact));
    const Recognition second = Recognize(plain, bits, Options(Stage::Second));
    EXPECT_EQ(second.verdict, exact.verdict);
    EXPECT_EQ(second.rejection_score, exact.rejection_score);
  }
}

// The rule's inputs are the exact ranking's at either stage: the rule was
// fitted on it.
TEST(Stage, TheRejectionInputsComeFromTheExactRanking) {
  REQUIRE_SHIPPED_MODEL();
  int differing = 0;
  for (const test::TestBitmap& bitmap : FixtureBitmaps()) {
    const Bitmap bits(bitmap.bytes());
    const Recognition exact = Recognize(ShippedModel(), bits, Options(Stage::Exact));
    const Recognition second = Recognize(ShippedModel(), bits, Options(Stage::Second));
    differing += second.class_distances != exact.class_distances;
    EXPECT_EQ(RejectionInputsOf(second, bits), RejectionInputsOf(exact, bits));
  }
  EXPECT_GT(differing, 0);
}

// A folder with the model and its rejection data, and `second` bytes as
// its second recognizer's data when given.
std::filesystem::path ModelFolder(const std::string& name, const std::vector<std::byte>* second = nullptr) {
  const auto dir = test::FreshTempDir(name);
  const std::filesystem::path models = SourceDir() / "models";
  std::filesystem::copy_file(models / "nondigit.lib", dir / "nondigit.lib");
  std::filesystem::copy_file(models / "nondigit.rejection", dir / "nondigit.rejection");
  if (second != nullptr) test::WriteFile(dir / "nondigit.second", *second);
  return dir / "nondigit.lib";
}

std::vector<std::byte> FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

TEST(Stage, AModelWithoutSecondDataAnswersByTheExactPipelineAndSaysSo) {
  REQUIRE_SHIPPED_MODEL();
  const std::filesystem::path file = ModelFolder("stage-no-second");
  const Model model = Model::Load(file);
  std::filesystem::remove_all(file.parent_path());
  EXPECT_EQ(model.second(), nullptr);
  ASSERT_NE(model.rejection(), nullptr);
  const Model without = ShippedModel().WithoutSecond();
  EXPECT_EQ(without.second(), nullptr);
  for (const test::TestBitmap& bitmap : FixtureBitmaps()) {
    const Recognition exact = Recognize(ShippedModel(), Bitmap(bitmap.bytes()), Options(Stage::Exact, 60));
    ExpectSameRecognition(Recognize(model, Bitmap(bitmap.bytes()), Options(Stage::Second, 60)), exact);
    ExpectSameRecognition(Recognize(without, Bitmap(bitmap.bytes()), Options(Stage::Second, 60)), exact);
  }
}

TEST(Stage, LoadWithoutRejectionLeavesTheSecondDataToo) {
  REQUIRE_SHIPPED_MODEL();
  const Model model = Model::LoadWithoutRejection(ShippedModelFile());
  EXPECT_EQ(model.rejection(), nullptr);
  EXPECT_EQ(model.second(), nullptr);
  const Model with = model.WithSecond(*ShippedModel().second());
  EXPECT_EQ(Recognize(with, Bitmap(Bar(60, 6).bytes())).stage, Stage::Second);
}

// Damaged, cut or foreign data beside a model is a ModelError that names
// both files and what to do; a foreign recognizer is refused by WithSecond.
TEST(Stage, BadSecondDataBesideAModelIsAClearError) {
  REQUIRE_SHIPPED_MODEL();
  const std::vector<std::byte> good = FileBytes(SourceDir() / "models" / "nondigit.second");
  ASSERT_GT(good.size(), 1000u);
  std::vector<std::byte> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  std::vector<std::byte> damaged = good;
  damaged[good.size() / 2] ^= std::byte{0x10};
  SecondValues foreign_values = ShippedModel().second()->values();
  foreign_values.made_for = ModelFingerprint{};
  const std::vector<std::byte> foreign = EncodeSecond(foreign_values);
  const std::vector<std::byte> empty;
  const struct {
    const char* name;
    const std::vector<std::byte>& bytes;
    const char* reason;
  } cases[] = {{"cut", cut, "cut short"},
               {"damaged", damaged, "damaged"},
               {"empty", empty, "ends early"},
               {"foreign", foreign, "another model"}};
  for (const auto& c : cases) {
    const std::filesystem::path file = ModelFolder(std::string("stage-bad-second-") + c.name, &c.bytes);
    try {
      Model::Load(file);
      ADD_FAILURE() << c.name << " data was taken";
    } catch (const ModelError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(SecondPathOf(file).string()), std::string::npos) << message;
      EXPECT_NE(message.find("model file '" + file.string() + "'"), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      EXPECT_NE(message.find("train-second"), std::string::npos) << message;
    }
    std::filesystem::remove_all(file.parent_path());
  }
  EXPECT_THROW(ShippedModel().WithSecond(SecondRecognizer(foreign_values)), SecondError);
  EXPECT_THROW(test::UniformModel(1, 0.5f).WithSecond(*ShippedModel().second()), SecondError);
}

// Every batch call gives each bitmap Recognize's answer, on every thread
// count, with options of each bitmap's own.
TEST(Stage, BatchesEqualOneByOneOnEveryThreadCount) {
  REQUIRE_SHIPPED_MODEL();
  const std::vector<test::TestBitmap> bitmaps = FixtureBitmaps();
  std::vector<std::uint8_t> packed;
  std::vector<RecognizeOptions> options;
  std::vector<Recognition> expected;
  std::vector<ImageSource> sources;
  for (std::size_t i = 0; i < bitmaps.size(); ++i) {
    packed.insert(packed.end(), bitmaps[i].bytes().begin(), bitmaps[i].bytes().end());
    options.push_back(
        Options(i % 3 == 2 ? Stage::Exact : Stage::Second, i % 2 == 0 ? std::optional<float>(50.0f) : std::nullopt));
    expected.push_back(Recognize(ShippedModel(), Bitmap(bitmaps[i].bytes()), options.back()));
  }
  for (const test::TestBitmap& bitmap : bitmaps) sources.emplace_back(Bitmap(bitmap.bytes()));
  for (int threads = 1; threads <= 8; ++threads) {
    std::vector<Recognition> own(bitmaps.size()), shared(bitmaps.size());
    RecognizeBatch(ShippedModel(), packed, own, options, threads);
    RecognizeBatch(ShippedModel(), packed, shared, threads);
    const std::vector<ImageRecognition> images =
        RecognizeImages(ShippedModel(), sources, ReadOptions{}, RecognizeOptions{}, threads);
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
      SCOPED_TRACE("bitmap " + std::to_string(i) + " on " + std::to_string(threads) + " threads");
      ExpectSameRecognition(own[i], expected[i]);
      const Recognition alone = Recognize(ShippedModel(), Bitmap(bitmaps[i].bytes()));
      ExpectSameRecognition(shared[i], alone);
      ASSERT_TRUE(images[i].recognition);
      ExpectSameRecognition(*images[i].recognition, alone);
    }
  }
}

}  // namespace
}  // namespace zuraru
