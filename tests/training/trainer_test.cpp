#include "training/trainer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.hpp"
#include "training/font.hpp"
#include "training/renderer.hpp"
#include "training/sample_images.hpp"

namespace zuraru::training {
namespace {

// Two faces with glyphs for every class keep this fast: each is held out
// once, and ten samples per class and face are enough for a usable model.
TrainingOptions TinyOptions() {
  TrainingOptions options;
  options.fonts = {"WenQuanYi Zen Hei", "Noto Sans CJK SC"};
  options.samples_per_class = 10;
  options.seed = 3;
  options.threads = 2;
  return options;
}

// How many classes a model recognises in clean renderings of `font`, which
// the trainer never draws (it always degrades).
int RecognisedClasses(const Model& model, const std::string& font) {
  const FontFace face(FindFont(font));
  int right = 0;
  for (int c = 0; c < ClassCount; ++c) {
    const PackedBitmap bitmap = RenderCharacter(face, ClassCodePoint(c), CleanRendering(90));
    right += Recognize(model, bitmap).classes[0] == c;
  }
  return right;
}

TEST(Trainer, TinyModelLoadsAndRecognisesFreshRenderings) {
  const TrainingResult result = Train(TinyOptions());
  const Model loaded = Model::FromBytes(result.model.ToBytes());
  const NonDigitModel& m = loaded.values();
  EXPECT_GT(m.ResidualVariance, 0.0f);
  for (int i = 0; i < ConfidenceEntries; ++i) {
    EXPECT_GT(m.ConfidenceTable[i], 0.0f);
    EXPECT_LT(m.ConfidenceTable[i], 1.0f);
    if (i > 0) {
      EXPECT_GE(m.ConfidenceTable[i], m.ConfidenceTable[i - 1]);
    }
  }
  // A bar is a bar: 一 and - may take each other's place, little else.
  EXPECT_GE(RecognisedClasses(loaded, "WenQuanYi Zen Hei"), 30);
  // On samples like the held-out ones (degraded, of a face the model has not
  // seen) the distance bytes of the runners-up say something: neither all
  // saturated at 255 nor all 0.
  const FontFace face(FindFont("AR PL UMing CN"));
  int saturated = 0, zero = 0;
  for (int c = 0; c < ClassCount; ++c) {
    SampleRandom random(1, 2, c, 3);
    const PackedBitmap bitmap = RenderCharacter(face, ClassCodePoint(c), DrawDegradation(random));
    const Recognition r = Recognize(loaded, bitmap);
    saturated += r.distances[0] == 255;
    zero += r.distances[0] == 0;
  }
  EXPECT_LT(saturated, ClassCount / 2);
  EXPECT_LT(zero, ClassCount / 2);
  EXPECT_GE(RecognisedClasses(loaded, "Noto Sans CJK SC"), 30);
  EXPECT_NE(result.report.find("each of the 2 sources held out in turn"), std::string::npos) << result.report;
  EXPECT_NE(result.report.find("top-1"), std::string::npos);
}

TEST(Trainer, TrainsOnLabelledImages) {
  const auto dir = test::FreshTempDir("train-images");
  const FontFace face(FindFont("Noto Sans CJK SC"));
  for (int c = 0; c < ClassCount; ++c) {
    const auto folder = dir / ClassTextTable[c];
    std::filesystem::create_directories(folder);
    for (int n = 0; n < 8; ++n) {
      SampleRandom random(9, 1, c, n);
      // (std::to_string(n) + ".png" trips a false -Wrestrict warning of GCC 12.)
      const std::filesystem::path file = folder / std::to_string(n);
      WriteBitmapImage(RenderCharacter(face, ClassCodePoint(c), DrawDegradation(random)), file.string() + ".png",
                       ImageFormat::Png);
    }
  }
  TrainingOptions options;
  options.sample_sets = {dir};
  const TrainingResult result = Train(options);
  EXPECT_NE(result.report.find("5 folds by sample number"), std::string::npos) << result.report;
  EXPECT_GE(RecognisedClasses(result.model, "Noto Sans CJK SC"), 28);
  std::filesystem::remove_all(dir);
}

TEST(Trainer, BadSampleImageStopsTrainingNamingTheFile) {
  const auto dir = test::FreshTempDir("train-bad");
  std::filesystem::create_directories(dir / "金");
  test::WriteFile(dir / "金" / "broken.png", std::vector<std::byte>(40, std::byte{7}));
  TrainingOptions options = TinyOptions();
  options.sample_sets = {dir};
  try {
    Train(options);
    FAIL() << "expected SampleError";
  } catch (const SampleError& e) {
    EXPECT_NE(std::string(e.what()).find("broken.png"), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(dir);
}

TEST(Trainer, ClassesWithoutSamplesAreNamed) {
  TrainingOptions options;
  options.fonts = {"DejaVu Sans"};  // R, M, B and - only
  options.samples_per_class = 5;
  try {
    Train(options);
    FAIL() << "expected an error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("帐 (0)"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("R ("), std::string::npos) << e.what();
  }
}

TEST(Trainer, NothingToTrainOnIsAnError) { EXPECT_THROW(Train(TrainingOptions{}), std::invalid_argument); }

TEST(Trainer, MissingFontIsAnError) {
  TrainingOptions options = TinyOptions();
  options.fonts.push_back("No Such Font Family Zuraru");
  EXPECT_THROW(Train(options), FontError);
}

}  // namespace
}  // namespace zuraru::training
