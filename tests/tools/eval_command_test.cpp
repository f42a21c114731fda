// zuraru eval, run as the built program on a small dataset whose figures
// follow from its construction.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "cli/eval_report.hpp"
#include "imageio/image_files.hpp"
#include "tools/shapes.hpp"
#include "tools/tool_runner.hpp"

namespace zuraru::test {
namespace {

// Six images against the shape model: two squares filed as 帐, two rings as
// 一, a cross as R and, deliberately, a ring also filed as R. So 5 of 6 are
// right at top 1; the mislabelled ring has R (a shape, distance <= 4 against
// >= 81 for the classes without one) among its five, so 6 of 6 at top 5.
// Every image matches its shape exactly: confidence byte 229 for all.
class EvalCommandTest : public ::testing::Test {
 protected:
  // Gives each test its own folder, with the model beside data/ and not inside it, so that the
  // dataset holds class folders only. data_ must be set before the first call of Image, which
  // builds its paths from it. Formats and margins vary while the shapes stay the same, so the
  // figures may depend on neither.
  void SetUp() override {
    dir_ = FreshTempDir("eval");
    ModelOfShapes().Save(dir_ / "shapes.lib");
    data_ = dir_ / "data";
    Image(kSquare, "帐/a.png", IFF_PNG, 5, 7);
    Image(kSquare, "帐/b.tif", IFF_TIFF_G4, 20, 3);
    Image(kRing, "一/a.pbm", IFF_PNM, 5, 7);
    Image(kRing, "一/b.bmp", IFF_BMP, 9, 1);
    Image(kCross, "R/cross.png", IFF_PNG, 5, 7);
    Image(kRing, "R/mislabelled ring.png", IFF_PNG, 5, 7);
  }
  // Also runs after a failed assertion, and takes lists, reports and rejection data along, since
  // the tests write them under dir_.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The name is relative to data/, and its folder part is the label the image is filed under; that
  // folder is made on demand. The format is passed apart from the extension, so a caller has to
  // keep the two in step.
  void Image(const Shape& shape, const std::string& name, l_int32 format, int left, int top) {
    const auto file = data_ / name;
    std::filesystem::create_directories(file.parent_path());
    Write(ShapeImage(shape, left, top).get(), file, format);
  }
  // Puts the subcommand, the model and the stage in front of what a test passes. The vector is
  // taken by value, so the insertion leaves the caller's copy alone.
  ToolRun Eval(std::vector<std::string> arguments, const std::string& standard_input = {}) {
    // The shapes model has no second recognizer: the exact pipeline answers.
    arguments.insert(arguments.begin(), {"eval", "--model", (dir_ / "shapes.lib").string(), "--stage", "exact"});
    return RunTool(arguments, {}, standard_input);
  }
  nlohmann::json EvalJson(const std::string& dataset, int expected_status = 0) {
    const auto run = Eval({"--json", dataset});
    // EXPECT and not ASSERT, because a fatal assertion cannot leave a function that returns a
    // value. Output that is not JSON makes parse throw, which fails the test.
    EXPECT_EQ(run.status, expected_status) << run.err;
    return nlohmann::json::parse(run.out);
  }

  std::filesystem::path dir_;
  std::filesystem::path data_;
};

// Holds the figures once for the folder, the list file and standard input, which must agree. The
// path of the mislabelled ring is a parameter because it depends on how the dataset was given.
void ExpectKnownFigures(const nlohmann::json& f, const std::string& mislabelled_path) {
  EXPECT_EQ(f.at("images"), 6);
  EXPECT_EQ(f.at("failed"), 0);
  EXPECT_EQ(f.at("top1").at("correct"), 5);
  EXPECT_DOUBLE_EQ(f.at("top1").at("accuracy").get<double>(), 5.0 / 6.0);
  EXPECT_EQ(f.at("top5").at("correct"), 6);
  EXPECT_DOUBLE_EQ(f.at("top5").at("accuracy").get<double>(), 1.0);

  // Classes in class order: 帐 (0), 一 (22), R (29).
  const auto& classes = f.at("classes");
  // Only classes that have images are listed: 3, not 33. A failed ASSERT here leaves this helper,
  // not the test that called it.
  ASSERT_EQ(classes.size(), 3u);
  const std::vector<std::tuple<std::string, int, int, int>> expected_classes = {
      {"帐", 2, 2, 2}, {"一", 2, 2, 2}, {"R", 2, 1, 2}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [name, images, top1, top5] = expected_classes[i];
    EXPECT_EQ(classes[i].at("class"), name);
    EXPECT_EQ(classes[i].at("images"), images);
    EXPECT_EQ(classes[i].at("top1"), top1);
    EXPECT_EQ(classes[i].at("top5"), top5);
  }

  const auto& confusions = f.at("confusions");
  // The ring filed as R is the only wrong answer, so there is a single pair: 1 of the 2 images of
  // R, read as 一.
  ASSERT_EQ(confusions.size(), 1u);
  EXPECT_EQ(confusions[0].at("class"), "R");
  EXPECT_EQ(confusions[0].at("recognised_as"), "一");
  EXPECT_EQ(confusions[0].at("count"), 1);
  EXPECT_EQ(confusions[0].at("of"), 2);
  EXPECT_EQ(confusions[0].at("examples"), nlohmann::json::array({mislabelled_path}));

  // The row is the labelled class and the column the answer: [29][22] counts the R read as 一. The
  // four cells add up to the 6 images.
  const auto& matrix = f.at("matrix").at("counts");
  EXPECT_EQ(matrix[0][0], 2);
  EXPECT_EQ(matrix[22][22], 2);
  EXPECT_EQ(matrix[29][29], 1);
  EXPECT_EQ(matrix[29][22], 1);
  EXPECT_EQ(f.at("matrix").at("labels")[22], "一");

  const auto& calibration = f.at("calibration");
  ASSERT_EQ(calibration.size(), 8u);
  // Eight bins of 32 confidence values each, with both ends included: bin 7 runs from 224 to 255,
  // and 229 / 32 gives 7.
  for (int b = 0; b < 8; ++b) {
    EXPECT_EQ(calibration[b].at("low"), 32 * b);
    EXPECT_EQ(calibration[b].at("high"), 32 * b + 31);
    EXPECT_EQ(calibration[b].at("images"), b == 7 ? 6 : 0) << b;  // 229 lies in 224-255
  }
  EXPECT_EQ(calibration[7].at("correct"), 5);
  EXPECT_DOUBLE_EQ(calibration[7].at("mean_confidence").get<double>(), kExactMatchConfidence / 255.0);
  // A bin without images has no accuracy to give: it is null, which a reader can tell from an
  // accuracy of 0.
  EXPECT_TRUE(calibration[0].at("accuracy").is_null());
  // With all images in one bin the weighted sum has a single term, the gap between accuracy and
  // mean confidence: |0.8333 - 0.8980| is about 0.0647.
  EXPECT_NEAR(f.at("expected_calibration_error").get<double>(), std::abs(5.0 / 6.0 - kExactMatchConfidence / 255.0),
              1e-12);
}

TEST_F(EvalCommandTest, FolderDatasetGivesTheKnownFigures) {
  ExpectKnownFigures(EvalJson(data_.string()), (data_ / "R" / "mislabelled ring.png").string());
}

// The answer's figures beside the exact pipeline's: the same at the exact
// stage; at the default stage, with the shipped model, the second
// recognizer's against the exact pipeline's, in the text and the JSON.
TEST_F(EvalCommandTest, SetsTheAnswerBesideTheExactPipeline) {
  const auto stages = EvalJson(data_.string()).at("stages");
  EXPECT_EQ(stages.at("stage"), "exact");
  // At the exact stage no second recognizer takes part, so both halves must be equal as whole
  // objects, not just in the counts checked next.
  EXPECT_EQ(stages.at("answer"), stages.at("exact"));
  EXPECT_EQ(stages.at("exact").at("images"), 6);
  EXPECT_EQ(stages.at("exact").at("top1"), 5);
  EXPECT_EQ(stages.at("exact").at("top5"), 6);

  // Calls RunTool directly, since Eval would force the shapes model and the exact stage. What the
  // shipped model makes of these shapes is not fixed here; only relations between its figures are
  // checked.
  const auto shipped = RunTool({"eval", "--json", data_.string()});
  ASSERT_EQ(shipped.status, 0) << shipped.err;
  const auto second = nlohmann::json::parse(shipped.out);
  EXPECT_EQ(second.at("stages").at("stage"), "second");
  const auto alone = nlohmann::json::parse(RunTool({"eval", "--json", "--stage", "exact", data_.string()}).out);
  // The exact figures reported beside the second stage must equal those of a run that stops at the
  // exact stage.
  EXPECT_EQ(second.at("stages").at("exact"), alone.at("stages").at("exact"));
  EXPECT_EQ(second.at("top1").at("correct"), second.at("stages").at("answer").at("top1"));
  const auto text = RunTool({"eval", data_.string()}).out;
  EXPECT_NE(text.find("The answer (second stage) beside the exact pipeline"), std::string::npos) << text;
  EXPECT_NE(text.find("  exact pipeline "), std::string::npos) << text;
}

TEST_F(EvalCommandTest, ListFileGivesTheSameFigures) {
  // Tabs and spaces, a path with a space, a comment, a blank line, CRLF.
  const auto list = data_ / "list.txt";
  // Binary mode keeps the CRLF endings as written. The byte order mark stands before the '#', so
  // it has to be skipped for the first line to count as a comment. The stream is a temporary,
  // closed at the end of the statement and so before the program reads the file. Paths in the list
  // are relative to the folder it lies in.
  std::ofstream(list, std::ios::binary) << "\xEF\xBB\xBF# path and character\r\n"
                                           "帐/a.png\t帐\r\n"
                                           "帐/b.tif   帐\r\n"
                                           "\r\n"
                                           "一/a.pbm 一\n"
                                           "一/b.bmp\t \t一\n"
                                           "R/cross.png R\n"
                                           "R/mislabelled ring.png\tR\n";
  ExpectKnownFigures(EvalJson(list.string()), (data_ / "R/mislabelled ring.png").string());
}

TEST_F(EvalCommandTest, ADashReadsTheListFromStandardInput) {
  std::string list;
  // A list from standard input has no folder of its own, so the paths are written out from data_.
  for (const auto* line :
       {"帐/a.png 帐", "帐/b.tif 帐", "一/a.pbm 一", "一/b.bmp 一", "R/cross.png R", "R/mislabelled ring.png R"})
    list += (data_ / line).string() + "\n";
  const auto run = Eval({"--json", "-"}, list);
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectKnownFigures(nlohmann::json::parse(run.out), (data_ / "R/mislabelled ring.png").string());

  const auto bad = Eval({"-"}, "帐/a.png Q\n");
  EXPECT_EQ(bad.status, 2);
  // Standard input takes the place of the file name in the message, followed by the line number,
  // here 1.
  EXPECT_EQ(bad.err, "zuraru eval: standard input:1: 'Q' is not one of the 33 class characters nor 'none'\n");
}

TEST_F(EvalCommandTest, NamesEachFileOfTheDatasetFolderItSkips) {
  std::ofstream(data_ / "README") << "about the data\n";
  std::ofstream(data_ / "帐" / "notes.txt") << "not an image\n";
  std::filesystem::create_directories(data_ / ".cache");
  const auto run = Eval({"--json", data_.string()});
  EXPECT_EQ(run.status, 0);
  // The whole of standard error is compared, so the order of the three messages counts too.
  // Skipping leaves the status at 0. The extensions come from the library's own text, so
  // supporting another format does not break this test.
  EXPECT_EQ(run.err, "zuraru eval: skipped " + (data_ / ".cache").string() +
                         ": hidden: the name starts with '.'\n"
                         "zuraru eval: skipped " +
                         (data_ / "README").string() +
                         ": not a class folder: images of a dataset folder lie in its class folders\n"
                         "zuraru eval: skipped " +
                         (data_ / "帐" / "notes.txt").string() + ": not named as an image (" +
                         imageio::ImageExtensionsText() + ")\n");
  ExpectKnownFigures(nlohmann::json::parse(run.out), (data_ / "R/mislabelled ring.png").string());
}

TEST_F(EvalCommandTest, TextOutputShowsTheFigures) {
  const auto run = Eval({data_.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The column spacing is part of these texts. The figures are the known ones rounded: 229 / 255
  // gives 0.898 and the gap of 0.0647 gives 0.065.
  for (const auto& expected :
       {"images      6 recognised, 0 failed", "top-1     83.33%  (5 of 6)", "top-5    100.00%  (6 of 6)",
        "R           2    50.00%   100.00%", "R  -> 一     1 of 2    50.00%   e.g. ",
        "224-255       6    83.33%            0.898", "expected calibration error 0.065"})
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
}

TEST_F(EvalCommandTest, ImagesThatFailAreNamedAndLeftOutOfTheFigures) {
  // The eight bytes of the PNG signature are right and what follows is not a header, so the file
  // is taken for a PNG and then fails to decode.
  std::ofstream(data_ / "帐" / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\nnot really";
  const auto run = Eval({"--json", data_.string()});
  // Status 1 means that the figures were made but an image failed; status 2 is kept for runs that
  // refuse their input. The failed image is counted apart, so top-1 stays 5 of 6.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zuraru eval: " + (data_ / "帐" / "broken.png").string() + ": unreadable: damaged PNG header\n");
  const auto figures = nlohmann::json::parse(run.out);
  EXPECT_EQ(figures.at("images"), 6);
  EXPECT_EQ(figures.at("failed"), 1);
  EXPECT_EQ(figures.at("top1").at("correct"), 5);
}

// A case sets either list or folder: a list becomes the dataset itself, while a folder is added to
// data/, which then is the dataset. The message is a part of standard error, not all of it.
struct DatasetCase {
  const char* name;
  std::string list;    // written as data/list.txt when not empty
  const char* folder;  // created inside data/ when not empty
  std::string message;
};

TEST_F(EvalCommandTest, RefusesADatasetItCannotUse) {
  const std::vector<DatasetCase> cases = {
      {"unknown class folder", "", "xyz", (data_ / "xyz").string() + "' is not named by one of the 33"},
      {"unknown character", "帐/a.png 帐\n一/a.pbm 一\nR/cross.png Q\n", "", ":3: 'Q' is not one of the 33"},
      {"no character", "帐/a.png 帐\n帐/b.tif\n", "", ":2: expected a path and a character"},
      {"only comments", "# nothing\n\n", "", "names no images"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path dataset = data_;
    if (!c.list.empty()) {
      dataset = data_ / "list.txt";
      std::ofstream(dataset, std::ios::binary) << c.list;
    }
    if (*c.folder) std::filesystem::create_directories(data_ / c.folder);
    const auto run = Eval({dataset.string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Restores data/ for the next case. The checks before it are EXPECTs, so a failure does not
    // jump over this line.
    if (*c.folder) std::filesystem::remove_all(data_ / c.folder);
  }
  const auto missing = Eval({(dir_ / "absent").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("not found"), std::string::npos) << missing.err;
}

TEST_F(EvalCommandTest, ReportIsOneSelfContainedPage) {
  // A dataset folder whose name needs escaping in HTML.
  const auto odd = dir_ / "set <&> \"quoted\"";
  // From here on data_ names nothing, and the test has to use odd. The new name still lies under
  // dir_, so TearDown removes it.
  std::filesystem::rename(data_, odd);
  const auto report = dir_ / "report.html";
  const auto run = Eval({"--report", report.string(), odd.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto html = Slurp(report);
  // rfind with position 0 can match only at the very start, which makes this a "begins with" test.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(html.find("<svg class=\"matrix\""), std::string::npos);
  EXPECT_NE(html.find("<svg class=\"reliability\""), std::string::npos);
  EXPECT_NE(html.find("set &lt;&amp;&gt; &quot;quoted&quot;"), std::string::npos);
  EXPECT_EQ(html.find("set <&>"), std::string::npos);
  // Every class labels a row and a column of the heat map.
  for (const char* character : ClassTextTable) {
    // The label is matched with the '>' before it and the closing tag after it, so a character
    // inside a longer text, such as a tooltip, is not counted.
    std::string label(1, '>');
    label += tool::HtmlEscape(character);
    label += "</text>";
    std::size_t count = 0;
    for (auto at = html.find(label); at != std::string::npos; at = html.find(label, at + 1)) ++count;
    // Two is the least, one for the row and one for the column; the character may also stand alone
    // in a text elsewhere.
    EXPECT_GE(count, 2u) << character;
  }
  EXPECT_NE(html.find("<title>R → 一: 1 of 2</title>"), std::string::npos);
  // Nothing fetched from elsewhere.
  for (const char* external : {"http:", "https:", "src=", "href=", "<link", "<script", "url(", "@import", "<img"})
    EXPECT_EQ(html.find(external), std::string::npos) << external;
}

TEST_F(EvalCommandTest, AReportThatCannotBeWrittenIsAnError) {
  // The parent folders do not exist, and the program is expected to report that instead of
  // creating them.
  const auto run = Eval({"--report", (dir_ / "no" / "such" / "folder.html").string(), data_.string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cannot write the report"), std::string::npos) << run.err;
}

TEST_F(EvalCommandTest, ParallelFiguresAreTheSameAsSequential) {
  const auto one = Eval({"--json", "-j", "1", data_.string()});
  const auto four = Eval({"--json", "-j", "4", data_.string()});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(four.status, 0);
  // Compares the output as text, so neither the order of entries nor the last digit of a mean may
  // depend on which thread finishes first.
  EXPECT_EQ(four.out, one.out);
}

TEST(HtmlEscapeTest, EscapesTheFiveSpecialCharacters) {
  // The '&' of an entity just written must not be escaped again, and the bytes of 帐 pass through
  // unchanged.
  EXPECT_EQ(tool::HtmlEscape("<a href=\"x\">&'帐"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;帐");
  EXPECT_EQ(tool::HtmlEscape(""), "");
}

}  // namespace
}  // namespace zuraru::test

namespace zuraru::test {
namespace {

// Images labelled none count for the rejection figures only; the verdicts
// come from the rejection data beside the model (here a rule that rejects
// all, or none, by its bias alone).
TEST_F(EvalCommandTest, ImagesOfNoneOfTheClassesCountForTheRejection) {
  Image(kCross, "none/cross.png", IFF_PNG, 30, 30);
  const auto plain = Eval({data_.string()});
  EXPECT_EQ(plain.status, 0) << plain.err;
  // The added image is accepted under its folder none but does not raise the count of 6.
  EXPECT_NE(plain.out.find("images      6 recognised"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("the model has no rejection data"), std::string::npos) << plain.out;

  for (const float bias : {1.0f, -1.0f}) {
    SCOPED_TRACE(bias);
    RejectionValues rejection;
    rejection.classes.resize(1);
    rejection.classes[0].axes.resize(BackgroundAxes);
    rejection.classes[0].variances.assign(BackgroundAxes, 1.0f);
    rejection.bias = bias;
    // Ties the rejection data to this very model by its fingerprint. The model is loaded without
    // rejection because, in the second round, the file of the first round already lies beside it.
    rejection.made_for = Model::LoadWithoutRejection(dir_ / "shapes.lib").Fingerprint();
    SaveRejection(rejection, RejectionPathOf(dir_ / "shapes.lib"));
    const auto f = EvalJson(data_.string());
    EXPECT_EQ(f.at("images"), 6);
    const auto& r = f.at("rejection");
    EXPECT_EQ(r.at("none"), 1);
    // Only right answers count here, so the mislabelled ring is left out: 5, not 6. With bias 1
    // all 5 are rejected and the none image is not accepted; with bias -1 it is the other way
    // round.
    EXPECT_EQ(r.at("right"), 5);
    EXPECT_EQ(r.at("right_rejected"), bias > 0 ? 5 : 0);
    EXPECT_EQ(r.at("none_accepted"), bias > 0 ? 0 : 1);
    EXPECT_EQ(r.at("unknown"), 0);

    const auto report = dir_ / "report.html";
    ASSERT_EQ(Eval({"--report", report.string(), data_.string()}).status, 0);
    const std::string html = Slurp(report);
    EXPECT_NE(html.find(std::string("images of none of the classes accepted</td><td>") +
                        (bias > 0 ? "0.00% (0 of 1)" : "100.00% (1 of 1)")),
              std::string::npos)
        << html;
    EXPECT_NE(html.find(std::string("right answers rejected</td><td>") + (bias > 0 ? "100.00% (5" : "0.00% (0")),
              std::string::npos);

    // A level past the bias turns every verdict, and the figures say at
    // which level they were made.
    const auto moved = Eval({"--json", "--rejection-level", bias > 0 ? "2" : "-2", data_.string()});
    ASSERT_EQ(moved.status, 0) << moved.err;
    const nlohmann::json m = nlohmann::json::parse(moved.out).at("rejection");
    // An image is rejected while the bias lies above the level: 1 is not above 2, so nothing is
    // rejected any more, whereas -1 is above -2, so everything is.
    EXPECT_EQ(m.at("right_rejected"), bias > 0 ? 0 : 5);
    EXPECT_EQ(m.at("none_accepted"), bias > 0 ? 1 : 0);
    EXPECT_EQ(m.at("level"), bias > 0 ? 2.0 : -2.0);
    const auto text = Eval({"--rejection-level", bias > 0 ? "2" : "-2", data_.string()});
    // The text gives the level with its sign, a plus included.
    EXPECT_NE(text.out.find(bias > 0 ? "at the rejection level +2" : "at the rejection level -2"), std::string::npos)
        << text.out;
  }
}

}  // namespace
}  // namespace zuraru::test
