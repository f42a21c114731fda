// Rejection data beside a model through the zuraru program: a model trained
// over an old one takes no rejection data of another model with it, files
// of the older format are tied to their model by convert-rejection, and
// data beside the wrong model is the tool's model-file error.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tools/tool_runner.hpp"
#include "zuraru/rejection.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::test {
namespace {

RejectionValues SomeRejection() {
  RejectionValues values;
  values.classes.resize(2);
  for (BackgroundClass& c : values.classes) {
    c.axes.resize(BackgroundAxes);
    c.variances.assign(BackgroundAxes, 1.0f);
  }
  values.classes[1].mean[3] = 0.5f;
  values.bias = -0.25f;
  return values;
}

// The older format: the current fields without the model and the checksum.
std::vector<std::byte> UntiedFile(RejectionValues values) {
  values.made_for = ModelFingerprint{};
  const std::vector<std::byte> current = EncodeRejection(values);
  std::vector<std::byte> bytes(current.begin() + 32, current.end() - 32);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::byte>("ZRJ3"[i]);
  return bytes;
}

class RejectionCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTempDir("rejection-command");
    model_ = dir_ / "m.lib";
    rejection_ = RejectionPathOf(model_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ToolRun Train(int seed) {
    return RunTool({"train", "--font", "WenQuanYi Zen Hei", "-n", "3", "-j", "2", "--seed", std::to_string(seed),
                    "--out", model_.string(), "--report", (dir_ / "report.txt").string()});
  }

  std::filesystem::path dir_;
  std::filesystem::path model_;
  std::filesystem::path rejection_;
};

// Each kind of rejection file that cannot be the new model's is removed,
// and the removal said; data of the same model bytes stays.
TEST_F(RejectionCommandTest, TrainRemovesTheRejectionFileOfAnotherModelBesideItsOutput) {
  struct Case {
    const char* name;
    std::function<void()> write;
    const char* why;
  };
  const Case cases[] = {
      {"made for another model",
       [&] {
         RejectionValues values = SomeRejection();
         values.made_for = UniformModel(1.0f, 0.5f).Fingerprint();
         SaveRejection(values, rejection_);
       },
       "made for another model"},
      {"of the older format", [&] { WriteFile(rejection_, UntiedFile(SomeRejection())); }, "cannot be checked"},
      {"not rejection data", [&] { WriteFile(rejection_, std::vector<std::byte>(40)); }, "not rejection data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(model_);
    c.write();
    const ToolRun run = Train(1);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(std::filesystem::exists(rejection_));
    EXPECT_NE(run.err.find("zuraru train: removed " + rejection_.string() + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_EQ(Model::Load(model_).rejection(), nullptr);
  }

  // Made for the model the run writes: it stays.
  RejectionValues values = SomeRejection();
  values.made_for = Model::Load(model_).Fingerprint();
  SaveRejection(values, rejection_);
  std::filesystem::remove(model_);
  ToolRun run = Train(1);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("removed"), std::string::npos) << run.err;
  EXPECT_NE(Model::Load(model_).rejection(), nullptr);
  // Written over a model of the same bytes, the older format stays too.
  WriteFile(rejection_, UntiedFile(SomeRejection()));
  run = Train(1);
  EXPECT_EQ(run.err.find("removed"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::exists(rejection_));

  // Another seed, another model: the older data goes.
  run = Train(2);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(rejection_));
}

TEST_F(RejectionCommandTest, ConvertRejectionTiesOlderDataToItsModelAndNoOther) {
  const Model model = UniformModel(1.0f, 0.5f);
  model.Save(model_);
  WriteFile(rejection_, UntiedFile(SomeRejection()));
  ToolRun run = RunTool({"convert-rejection", "--model", model_.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find(rejection_.string() + " written in the current format"), std::string::npos) << run.err;
  RejectionValues expected = SomeRejection();
  expected.made_for = model.Fingerprint();
  const std::vector<std::byte> expected_bytes = EncodeRejection(expected);
  EXPECT_EQ(Slurp(rejection_), std::string(reinterpret_cast<const char*>(expected_bytes.data()), expected_bytes.size()))
      << "the same values, tied to the model";
  EXPECT_FALSE(std::filesystem::exists(rejection_.string() + ".partial"));

  run = RunTool({"convert-rejection", "--model", model_.string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("nothing to do"), std::string::npos) << run.err;

  // Tied to this model, the data is refused beside another, and not converted.
  const auto other = dir_ / "other.lib";
  UniformModel(2.0f, 0.5f).Save(other);
  run = RunTool({"convert-rejection", "--model", other.string(), "--rejection", rejection_.string(), "-o",
                 RejectionPathOf(other).string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("made for another model"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(RejectionPathOf(other)));
  run = RunTool({"convert-rejection", "--model", (dir_ / "missing.lib").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("missing.lib"), std::string::npos) << run.err;
}

// The tool's model-file error, exit status 2, naming both files.
TEST_F(RejectionCommandTest, RecognizeRefusesRejectionDataOfAnotherModel) {
  UniformModel(1.0f, 0.5f).Save(model_);
  RejectionValues values = SomeRejection();
  values.made_for = UniformModel(2.0f, 0.5f).Fingerprint();
  SaveRejection(values, rejection_);
  const ToolRun run = RunTool({"recognize", "--model", model_.string(), (dir_ / "any.png").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("rejection file '" + rejection_.string() + "' was made for another model than model file '" +
                         model_.string() + "'"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace zuraru::test
