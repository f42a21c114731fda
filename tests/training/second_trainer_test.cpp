// The second recognizer's trainer: data that goes with its model and
// recognises renderings it never drew, and refusals of fonts in two roles.
#include "training/second_trainer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "evaluation/classes.hpp"
#include "synthetic.hpp"
#include "test_support.hpp"
#include "training/font.hpp"
#include "training/renderer.hpp"
#include "training/sample_random.hpp"

namespace zuraru::training {
namespace {

SecondTrainingOptions TinyOptions(const std::filesystem::path& model_file) {
  SecondTrainingOptions options;
  options.model_file = model_file;
  options.fonts = {"WenQuanYi Zen Hei", "Noto Sans CJK SC"};
  options.choice_fonts = {"Noto Serif CJK SC"};
  options.samples_per_class = 12;
  options.choice_samples = 4;
  options.dim = 24;
  options.axes = 6;
  options.threads = 2;
  return options;
}

// The trainer always degrades its renderings; clean ones of a training
// face and of a face it never saw are new to it.
TEST(SecondTrainer, TinyDataGoesWithItsModelAndRecognisesFreshRenderings) {
  const auto dir = test::FreshTempDir("second_trainer");
  const Model model = test::GridShapeModel();
  model.Save(dir / "m.lib");
  const SecondTrainingResult result = TrainSecond(TinyOptions(dir / "m.lib"));
  EXPECT_EQ(result.values.made_for, model.Fingerprint());
  EXPECT_GT(result.values.temperature, 0);
  SaveSecond(result.values, SecondPathOf(dir / "m.lib"));
  const SecondRecognizer recognizer = SecondRecognizer::Load(SecondPathOf(dir / "m.lib"), model);
  EXPECT_EQ(recognizer.dim(), 24);
  for (const char* font : {"Noto Sans CJK SC", "AR PL UMing CN"}) {
    const FontFace face(FindFont(font));
    int right = 0;
    double probability_of_right = 0;
    for (int c = 0; c < ClassCount; ++c) {
      const SecondRecognition r =
          RecognizeSecond(recognizer, RenderCharacter(face, ClassCodePoint(c), CleanRendering(90)));
      right += evaluation::SameMerged(r.classes[0], c);
      if (r.classes[0] == c) probability_of_right += r.probabilities[0];
    }
    EXPECT_GE(right, 30) << font;
    EXPECT_GT(probability_of_right / right, 0.5) << font << ": the right answers are the probable ones";
  }
  EXPECT_EQ(result.report.rfind("Second recognizer", 0), 0u);
  EXPECT_NE(result.summary.find("no held-out faces"), std::string::npos) << result.summary;
}

TEST(SecondTrainer, RefusesAFontInTwoRolesAndSizesThatDoNotAgree) {
  const auto dir = test::FreshTempDir("second_trainer_refusals");
  test::GridShapeModel().Save(dir / "m.lib");
  SecondTrainingOptions options = TinyOptions(dir / "m.lib");
  options.held_out_fonts = {"Noto Sans CJK SC"};
  EXPECT_THROW(TrainSecond(options), std::invalid_argument);
  options = TinyOptions(dir / "m.lib");
  options.choice_fonts.clear();
  EXPECT_THROW(TrainSecond(options), std::invalid_argument);
  options = TinyOptions(dir / "m.lib");
  options.axes = options.dim + 1;
  EXPECT_THROW(TrainSecond(options), std::invalid_argument);
  options = TinyOptions(dir / "none.lib");
  EXPECT_THROW(TrainSecond(options), ModelError);
}

// A record holds the rendering's image and both recognizers' answers to
// it: training sample N of a class is the trainer's (and render's) sample
// N for the same font name and seed; another role renders other samples.
TEST(SecondInputRecords, HoldEachSamplesImageAndBothAnswers) {
  const auto dir = test::FreshTempDir("second_input_records");
  const Model model = test::GridShapeModel();
  model.Save(dir / "m.lib");
  const SecondTrainingResult trained = TrainSecond(TinyOptions(dir / "m.lib"));
  SaveSecond(trained.values, dir / "m.second");
  SecondInputOptions options;
  options.model_file = dir / "m.lib";
  options.second_file = dir / "m.second";
  options.fonts = {"AR PL UMing CN", "Noto Sans CJK SC"};
  options.samples_per_class = 2;
  options.seed = 5;
  options.threads = 3;
  const std::vector<std::byte> records = SecondInputRecords(options);
  ASSERT_EQ(records.size(), 2 * 2 * ClassCount * SecondInputRecordBytes);

  const SecondRecognizer recognizer(trained.values);
  const FontFace face(FindFont("Noto Sans CJK SC"));
  for (const int c : {0, 21, ClassCount - 1}) {
    const std::size_t index = (ClassCount + c) * 2 + 1;  // font 1, class c, sample 1
    const std::byte* record = records.data() + index * SecondInputRecordBytes;
    EXPECT_EQ(static_cast<int>(record[0]), c);
    EXPECT_EQ(static_cast<int>(record[1]), 1) << "the font";
    EXPECT_EQ(static_cast<int>(record[2]), 1) << "the sample number";
    SampleRandom random(5, NameKey("Noto Sans CJK SC"), c, 1);
    const PackedBitmap bitmap = RenderCharacter(face, ClassCodePoint(c), DrawDegradation(random));
    const SecondImage image = ExtractSecondImage(bitmap);
    SecondImage recorded;
    const std::byte* at = record + 3;
    std::memcpy(recorded.gray.data(), at, recorded.gray.size());
    std::memcpy(recorded.size.data(), at + recorded.gray.size(), sizeof recorded.size);
    EXPECT_EQ(recorded.gray, image.gray) << c;
    EXPECT_EQ(recorded.size, image.size) << c;
    at += recorded.gray.size() + sizeof recorded.size;
    const Recognition exact = Recognize(model, bitmap);
    for (int k = 0; k < RankedClasses; ++k) EXPECT_EQ(static_cast<int>(at[k]), exact.classes[k]) << c;
    EXPECT_EQ(static_cast<int>(at[RankedClasses]), exact.confidence) << c;
    at += RankedClasses + 1;
    const SecondRecognition second = RecognizeSecond(recognizer, bitmap);
    std::array<float, RankedClasses> probabilities{};
    std::memcpy(probabilities.data(), at + RankedClasses, sizeof probabilities);
    for (int k = 0; k < RankedClasses; ++k) EXPECT_EQ(static_cast<int>(at[k]), second.classes[k]) << c;
    EXPECT_EQ(probabilities, second.probabilities) << c;
    // The answers given the height the sample was drawn against.
    SampleRandom again(5, NameKey("Noto Sans CJK SC"), c, 1);
    float height = 0;
    std::memcpy(&height, record + SecondInputAnswersAt, sizeof height);
    EXPECT_EQ(height, static_cast<float>(DrawDegradation(again).ink_size)) << c;
    RecognizeOptions with_height;
    with_height.text_height = height;
    const Recognition answer = Recognize(model.WithSecond(recognizer), bitmap, with_height);
    const std::byte* answers = record + SecondInputAnswersAt + 4 + 4 + 1 + 1;
    EXPECT_EQ(static_cast<int>(answers[0]), answer.classes[0]) << c;
    float probability = 0;
    std::memcpy(&probability, answers + 1, sizeof probability);
    EXPECT_EQ(probability, answer.probabilities[0]) << c;
  }

  options.threads = 1;
  EXPECT_EQ(SecondInputRecords(options), records);
  options.role = SecondSampleRole::HeldOut;
  EXPECT_NE(SecondInputRecords(options), records);
  options.role = SecondSampleRole::Training;
  options.second_file.clear();
  const std::vector<std::byte> without = SecondInputRecords(options);
  const auto last = without.end() - SecondInputRecordBytes;
  EXPECT_TRUE(std::all_of(last + SecondInputKindAt - 4 * RankedClasses, last + SecondInputKindAt, [](std::byte b) {
    return b == std::byte{0};
  })) << "no second recognizer, no probabilities";
  EXPECT_TRUE(std::all_of(last + SecondInputAnswersAt + 4 + 4 + 1 + 1, without.end(), [](std::byte b) {
    return b == std::byte{0};
  })) << "no second recognizer, no second stage's answer";
  options.fonts.clear();
  EXPECT_THROW(SecondInputRecords(options), std::invalid_argument);
}

// The background follows the classes' samples, which it leaves as they
// were: per face, the asked number of each kind of character the face has
// and of each kind of noise, all of class SecondNoneClass, each with its kind.
TEST(SecondInputRecords, FollowTheClassesWithTheBackgroundOfEachKind) {
  const auto dir = test::FreshTempDir("second_input_background");
  const Model model = test::GridShapeModel();
  model.Save(dir / "m.lib");
  SecondInputOptions options;
  options.model_file = dir / "m.lib";
  options.fonts = {"AR PL UMing CN", "DejaVu Sans"};  // the second has no Chinese character
  options.samples_per_class = 1;
  options.threads = 3;
  const std::vector<std::byte> classes = SecondInputRecords(options);
  options.background_samples = 3;
  const std::vector<std::byte> records = SecondInputRecords(options);
  ASSERT_GT(records.size(), classes.size());
  EXPECT_TRUE(std::equal(classes.begin(), classes.end(), records.begin())) << "the classes' samples are unchanged";

  const std::size_t first = classes.size() / SecondInputRecordBytes;
  const std::size_t count = (records.size() - classes.size()) / SecondInputRecordBytes;
  ASSERT_EQ(count, 3u * (9 + 8)) << "9 kinds in the Chinese face, 8 in the Latin one";
  std::array<int, 10> per_kind{};
  for (std::size_t i = 0; i < first + count; ++i) {
    const std::byte* record = records.data() + i * SecondInputRecordBytes;
    const int kind = static_cast<int>(record[SecondInputKindAt]);
    ASSERT_LE(kind, 9);
    EXPECT_EQ(kind == 0, i < first) << "record " << i;
    if (i < first) continue;
    ++per_kind[kind];
    EXPECT_EQ(static_cast<int>(record[0]), SecondNoneClass);
    EXPECT_EQ(static_cast<int>(record[1]), i < first + 27 ? 0 : 1) << "the font of record " << i;
    EXPECT_LT(static_cast<int>(record[2]), 3) << "the sample number";
    const auto gray = record + 3;
    if (kind <= 4) {
      EXPECT_TRUE(std::any_of(gray, gray + SecondGrid * SecondGrid, [](std::byte b) { return b != std::byte{0}; }))
          << "a character has ink, record " << i;
    }
  }
  EXPECT_EQ(per_kind[4], 3) << "Chinese from the Chinese face alone";
  for (int kind : {1, 2, 3, 5, 6, 7, 8, 9}) EXPECT_EQ(per_kind[kind], 6) << kind;

  options.threads = 1;
  EXPECT_EQ(SecondInputRecords(options), records);
  options.role = SecondSampleRole::Choice;
  const std::vector<std::byte> choice = SecondInputRecords(options);
  EXPECT_EQ(choice.size(), records.size());
  EXPECT_NE(choice, records);
}

}  // namespace
}  // namespace zuraru::training
