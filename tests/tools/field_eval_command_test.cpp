// zuraru eval on a folder of field lines, run as the built program: the
// truth found by itself, the figures, the worst lines of the report in
// order, and the folders it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "test_support.hpp"
#include "tools/tool_runner.hpp"
#include "training/field_renderer.hpp"

namespace zuraru::test {
namespace {

class FieldEvalCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = FreshTempDir("field-eval"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A clean line of `drawn` whose truth row says `said`, with the drawn
  // characters' boxes: the reader reads what is drawn, so each character
  // where the two differ is read wrong.
  void Line(const std::string& name, const std::u32string& drawn, const std::u32string& said) {
    static const training::FontFace face(training::FindFont("AR PL UMing CN"));
    training::FieldLineImage line = training::RenderFieldLine(face, drawn, {});
    training::WriteFieldLineImage(line, dir_ / name);
    line.text = said;
    for (std::size_t i = 0; i < said.size(); ++i) line.characters[i].code_point = said[i];
    truth_ += training::FieldTruthLine(name, line, {}) + "\n";
  }

  void WriteTruth() { std::ofstream(dir_ / "fields.tsv", std::ios::binary) << truth_; }

  // The shipped model alone in a folder of its own, none of its data beside.
  std::filesystem::path ModelAlone() const {
    const auto models = dir_ / "model";
    std::filesystem::create_directory(models);
    std::filesystem::copy_file(DefaultModelPath(), models / "nondigit.lib");
    return models / "nondigit.lib";
  }

  std::filesystem::path dir_;
  std::string truth_;
};

TEST_F(FieldEvalCommandTest, MeasuresTheFolderAndShowsTheWorstLinesFirst) {
  Line("perfect.png", U"帐号", U"帐号");
  Line("one.png", U"帐号", U"帐码");
  Line("two.png", U"金额", U"帐码");
  WriteTruth();
  const auto report = dir_ / "report.html";
  const auto run = RunTool({"eval", "--report", report.string(), dir_.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("lines 3: fields exactly right 1 (33.33 %)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("in-set characters 6: errors 3 (50.00 %): wrong 3, rejected 0, dropped 0, inserted 0"),
            std::string::npos)
      << run.out;

  const std::string html = Slurp(report);
  const auto two = html.find("two.png"), one = html.find("one.png");
  ASSERT_NE(two, std::string::npos);
  ASSERT_NE(one, std::string::npos);
  EXPECT_LT(two, one);
  EXPECT_EQ(html.find("perfect.png"), std::string::npos);
  EXPECT_NE(html.find("data:image/png;base64,iVBORw0KGgo"), std::string::npos);

  const auto worst = RunTool({"eval", "--json", "--worst", "1", dir_.string()});
  ASSERT_EQ(worst.status, 0) << worst.err;
  const auto json = nlohmann::json::parse(worst.out);
  EXPECT_EQ(json["figures"]["wrong"], 3);
  EXPECT_EQ(json["by_spacing"]["normal"]["lines"], 3);
  EXPECT_EQ(json["by_defect"]["clean"]["lines"], 3);
  ASSERT_EQ(json["worst"].size(), 1u);
  EXPECT_EQ(json["worst"][0]["file"], "two.png");
  EXPECT_EQ(json["worst"][0]["read"], "金额");
  EXPECT_EQ(json["worst"][0]["mistakes"], 2);
}

// The lines are read with the field data beside the model, as zuraru read
// reads them: data that cannot be used is refused, not passed over.
TEST_F(FieldEvalCommandTest, ReadsWithTheFieldDataBesideTheModel) {
  Line("a.png", U"帐号", U"帐号");
  WriteTruth();
  const auto model = ModelAlone();
  const auto alone = RunTool({"eval", "--model", model.string(), dir_.string()});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_NE(alone.err.find("no field data beside the model"), std::string::npos) << alone.err;

  std::ofstream(model.parent_path() / "nondigit.field", std::ios::binary) << "not field data";
  const auto broken = RunTool({"eval", "--model", model.string(), dir_.string()});
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.err.find("nondigit.field"), std::string::npos) << broken.err;
  EXPECT_TRUE(broken.out.empty());
}

// The stage reaches the reader: the second one, asked of a model without
// its data, is said to be answered by the exact pipeline, in zuraru eval on
// lines as in zuraru read.
TEST_F(FieldEvalCommandTest, ReadsAtTheStageAskedFor) {
  Line("a.png", U"帐号", U"帐号");
  WriteTruth();
  const std::string model = ModelAlone().string();
  for (const char* command : {"eval", "read"}) {
    const std::string input = command == std::string("eval") ? dir_.string() : (dir_ / "a.png").string();
    const auto second = RunTool({command, "--model", model, input});
    ASSERT_EQ(second.status, 0) << command << second.err;
    EXPECT_NE(second.err.find("no second recognizer's data"), std::string::npos) << command << second.err;
    const auto exact = RunTool({command, "--model", model, "--stage", "exact", input});
    ASSERT_EQ(exact.status, 0) << command << exact.err;
    EXPECT_EQ(exact.err.find("second recognizer"), std::string::npos) << command << exact.err;
    EXPECT_EQ(exact.out, second.out) << command;
    const auto bad = RunTool({command, "--stage", "both", input});
    EXPECT_EQ(bad.status, 2) << command;
    EXPECT_NE(bad.err.find("--stage"), std::string::npos) << command << bad.err;
  }
}

TEST_F(FieldEvalCommandTest, RefusesAFolderWithoutItsTruth) {
  Line("a.png", U"帐号", U"帐号");
  const auto run = RunTool({"eval", "--lines", dir_.string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("holds no fields.tsv"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty());
}

TEST_F(FieldEvalCommandTest, RefusesATruthThatDoesNotMatchItsImages) {
  Line("a.png", U"帐号", U"帐号");
  truth_ += "b.png\t号\t48\t50\t0\tclean\t0,0,40,40\n";
  WriteTruth();
  const auto missing = RunTool({"eval", dir_.string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("names 1 images that"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("b.png"), std::string::npos) << missing.err;

  truth_ = "a.png\t号\t48\t50\t0\tclean\t5000,0,40,40\n";
  WriteTruth();
  const auto outside = RunTool({"eval", dir_.string()});
  EXPECT_EQ(outside.status, 2);
  EXPECT_NE(outside.err.find("does not match its images"), std::string::npos) << outside.err;
  EXPECT_TRUE(outside.out.empty());
}

}  // namespace
}  // namespace zuraru::test
