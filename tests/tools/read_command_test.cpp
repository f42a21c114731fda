// zuraru read, run as the built program on field lines that the field
// renderer draws: the same answer as the library's, in text and JSON, in
// the order given whatever the thread count, and failures by exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tools/tool_runner.hpp"
#include "training/field_renderer.hpp"
#include "zuraru/field.hpp"

namespace zuraru::test {
namespace {

// Draws field lines as image files in a fresh folder, runs the built tool's read command on them,
// and compares its output with what ReadField returns in this process or with the text that was
// drawn. The tool is run without a model option where answers are compared, so it and the test
// must arrive at the same default model. Failures are checked through the output line, the message
// and the exit status together.
class ReadCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = FreshTempDir("read"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Line(const std::u32string& text, const std::string& name) {
    // Static, so the font is found and loaded once, at the first line drawn, and then shared by
    // the tests of this process.
    static const training::FontFace face(training::FindFont("AR PL UMing CN"));
    const auto file = dir_ / name;
    training::WriteFieldLineImage(training::RenderFieldLine(face, text, {}), file);
    return file.string();
  }

  std::filesystem::path dir_;
};

TEST_F(ReadCommandTest, PrintsEachLinesTextAsTheLibraryReadsIt) {
  const auto label = Line(U"RMB-一般户", "label.png");
  const auto digits = Line(U"卡号12", "digits.png");
  const auto run = RunTool({"read", label, digits});
  EXPECT_EQ(run.status, 0) << run.err;
  const Model model = Model::Load(DefaultModelPath());
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  // Compared twice: with the library's answer, and below with the text drawn, so that a mistake
  // made by both the tool and the library still shows.
  EXPECT_EQ(lines[0], label + "\t" + ReadField(model, std::filesystem::path(label)).reading().lines[0].text());
  EXPECT_EQ(lines[0], label + "\tRMB-一般户");
  // Digits are outside the classes, so each comes out as the replacement character U+FFFD, which
  // is the three bytes EF BF BD in UTF-8.
  EXPECT_EQ(lines[1], digits + "\t卡号\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(ReadCommandTest, JsonGivesCharactersWithBoxesClassesAndTheLinesMeasures) {
  const auto file = Line(U"授权码", "code.png");
  const auto run = RunTool({"read", "--json", file});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["path"], file);
  ASSERT_EQ(json["lines"].size(), 1u);
  const auto& line = json["lines"][0];
  EXPECT_EQ(line["text"], "授权码");
  // Only lower bounds, since the exact measures depend on the glyphs drawn.
  EXPECT_GT(line["text_height"].get<double>(), 40);
  EXPECT_GT(line["pitch"].get<double>(), 40);
  const FieldReading reading = ReadField(Model::Load(DefaultModelPath()), std::filesystem::path(file)).reading();
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(line["characters"].size(), reading.lines[0].characters.size());
  for (std::size_t i = 0; i < reading.lines[0].characters.size(); ++i) {
    const auto& c = line["characters"][i];
    const FieldCharacter& expected = reading.lines[0].characters[i];
    EXPECT_EQ(c["box"], nlohmann::json({expected.box.left, expected.box.top, expected.box.width, expected.box.height}));
    EXPECT_EQ(c["classes"][0], std::string(ClassText(expected.recognition.codes[0])));
    EXPECT_EQ(c["confidence"], expected.recognition.confidence);
    EXPECT_EQ(c["verdict"], "accepted");
    EXPECT_EQ(c["unknown"], false);
  }
}

TEST_F(ReadCommandTest, ParallelReadingKeepsTheOrderGiven) {
  std::vector<std::string> files;
  const std::u32string texts[] = {U"帐号", U"币种", U"金额", U"卡号", U"网点", U"顺序号", U"现钞", U"销户"};
  // Each line has a text and a name of its own, so two answers that changed places would change
  // the output.
  for (int i = 0; i < 8; ++i) files.push_back(Line(texts[i], "line" + std::to_string(i) + ".png"));
  std::vector<std::string> one = {"read", "-j", "1"}, four = {"read", "-j", "4"};
  one.insert(one.end(), files.begin(), files.end());
  four.insert(four.end(), files.begin(), files.end());
  const auto sequential = RunTool(one), parallel = RunTool(four);
  EXPECT_EQ(sequential.status, 0);
  EXPECT_EQ(parallel.out, sequential.out);
  EXPECT_EQ(Lines(parallel.out).size(), files.size());
}

TEST_F(ReadCommandTest, AFailedImageKeepsItsLineAndTheStatusSaysSo) {
  const auto good = Line(U"帐号", "good.png");
  const auto bad = (dir_ / "bad.png").string();
  std::ofstream(bad) << "not an image";
  const auto blank = (dir_ / "blank.pgm").string();
  // A valid 8 by 8 image with all 64 pixels white. It decodes, and so fails for want of ink rather
  // than as a file that is not an image.
  std::ofstream(blank, std::ios::binary) << "P5\n8 8\n255\n" << std::string(64, '\xff');
  const auto run = RunTool({"read", good, bad, blank});
  // Status 1 means that some images failed while the others were still answered. Status 2, at the
  // end of this test, is for a run that cannot be done at all: no model, or a text height below
  // zero.
  EXPECT_EQ(run.status, 1);
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], good + "\t帐号");
  EXPECT_EQ(lines[1], bad + "\terror\tnot-an-image");
  EXPECT_EQ(lines[2], blank + "\terror\tno-ink");
  EXPECT_NE(run.err.find("bad.png"), std::string::npos);
  EXPECT_EQ(RunTool({"read", "--model", (dir_ / "none.lib").string(), good}).status, 2);
  EXPECT_EQ(RunTool({"read", "--text-height", "-3", good}).status, 2);
}

}  // namespace
}  // namespace zuraru::test
