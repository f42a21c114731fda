// The second recognizer's trainer: data that goes with its model and
// recognises renderings it never drew, and refusals of fonts in two roles.
#include "training/second_trainer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "evaluation/classes.hpp"
#include "synthetic.hpp"
#include "test_support.hpp"
#include "training/font.hpp"
#include "training/renderer.hpp"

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

}  // namespace
}  // namespace zuraru::training
