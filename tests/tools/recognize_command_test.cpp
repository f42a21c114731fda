// zuraru recognize, run as the built program on files written by Leptonica.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>

#include "imageio/image_files.hpp"
#include "tools/shapes.hpp"
#include "tools/tool_runner.hpp"
#include "zuraru/second.hpp"

namespace zuraru::test {
namespace {

// Runs the built recognize command on small shapes drawn into image files, against a model made of
// those same shapes, and compares its text, JSON, messages and exit status with answers computed
// in this process. SetUp saves the model into the test's own folder; Image and Bytes add good and
// bad inputs there, and Recognize runs the tool with that model at the exact stage. Tests of the
// default stage, the shipped model or a broken model call RunTool directly. Across the tests,
// status 1 stands for failed images in a completed run and status 2 for a run that could not
// start.
class RecognizeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTempDir("recognize");
    model_ = ModelOfShapes();
    model_file_ = (dir_ / "shapes.lib").string();
    model_.Save(model_file_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The name may hold subfolders, which are made on the way. The format is given apart from the
  // name, so the two have to be kept in step by the caller. Left and top move the shape within the
  // image.
  std::string Image(const Shape& shape, const std::string& name, l_int32 format, int left = 5, int top = 7) {
    const auto file = dir_ / name;
    std::filesystem::create_directories(file.parent_path());
    Write(ShapeImage(shape, left, top).get(), file, format);
    return file.string();
  }
  // Writes the bytes unchanged, for files that no encoder would produce, such as empty or cut
  // ones.
  std::string Bytes(const std::string& name, const std::string& bytes) {
    const auto file = dir_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }
  ToolRun Recognize(std::vector<std::string> arguments, const std::string& standard_input = {}) {
    // The shapes model has no second recognizer: the exact pipeline answers.
    arguments.insert(arguments.begin(), {"recognize", "--model", model_file_, "--stage", "exact"});
    return RunTool(arguments, {}, standard_input);
  }

  std::filesystem::path dir_;
  Model model_;
  std::string model_file_;
};

TEST_F(RecognizeCommandTest, PrintsClassesConfidenceAndDistancesOfEachImage) {
  const auto square = Image(kSquare, "square.png", IFF_PNG);
  // The ring stands at another place in its image than the rest, yet ExpectedLine is told nothing
  // of it: the answer must not depend on the margins, nor on the file format.
  const auto ring = Image(kRing, "ring_g4.tif", IFF_TIFF_G4, 30, 2);
  const auto cross = Image(kCross, "cross.pbm", IFF_PNM);
  const auto corner = Image(kCorner, "corner.bmp", IFF_BMP);
  const auto run = Recognize({square, ring, cross, corner});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0], ExpectedLine(square, model_, kSquare));
  EXPECT_EQ(lines[1], ExpectedLine(ring, model_, kRing));
  EXPECT_EQ(lines[2], ExpectedLine(cross, model_, kCross));
  EXPECT_EQ(lines[3], ExpectedLine(corner, model_, kCorner));
}

TEST_F(RecognizeCommandTest, ShapesComeOutAsTheirClassesWithTheExactMatchConfidence) {
  // Independent of the library's bytes: each shape is at distance 0 from its
  // own class, so it comes first with the confidence of an exact match, and
  // the five are the four shapes and the first class without a shape (号).
  for (const Shape* shape : kShapes) {
    SCOPED_TRACE(shape->name);
    const auto run = Recognize({Image(*shape, std::string(shape->name) + ".png", IFF_PNG)});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto fields = Lines(run.out).at(0);
    // The line is path, classes, confidence and further columns, with tabs between them; the
    // classes are what lies between the first two tabs.
    const auto first_tab = fields.find('\t');
    const auto second_tab = fields.find('\t', first_tab + 1);
    const std::string classes = fields.substr(first_tab + 1, second_tab - first_tab - 1);
    EXPECT_EQ(classes.substr(0, classes.find(' ')), shape->character);
    std::set<std::string> five;
    // Splits the classes at spaces. After the last one find gives npos, which min turns into the
    // end of the text, and the next start then lies past it and ends the loop. For "帐 一", 7 bytes
    // long, the pieces start at 0 and 4, and the next start is 8.
    for (std::size_t at = 0; at <= classes.size();) {
      const auto space = std::min(classes.find(' ', at), classes.size());
      five.insert(classes.substr(at, space - at));
      at = space + 1;
    }
    EXPECT_EQ(five, (std::set<std::string>{"帐", "一", "R", "卡", "号"}));
    // Takes the tab along with the number, so that a longer number beginning with the same digits
    // does not pass.
    EXPECT_EQ(fields.substr(second_tab + 1, 4), std::to_string(kExactMatchConfidence) + "\t");
  }
}

TEST_F(RecognizeCommandTest, ReadsGrayAndColourImagesThroughTheThreshold) {
  const auto gray = (dir_ / "gray.png").string();
  Write(Gray(60, 64, 220, 90, Shifted(kRing, 5, 7)).get(), gray, IFF_PNG);
  const auto colour = (dir_ / "colour.png").string();
  Write(Colour(86, 68, 0xfff0c000, 0x10208000, Shifted(kCross, 19, 10)).get(), colour, IFF_PNG);

  // Without a threshold option the tool has to find one for each image. The answers must equal
  // those of the plain black and white shapes.
  const auto otsu = Recognize({gray, colour});
  EXPECT_EQ(otsu.status, 0) << otsu.err;
  EXPECT_EQ(otsu.out, ExpectedLine(gray, model_, kRing) + "\n" + ExpectedLine(colour, model_, kCross) + "\n");

  const auto at_ink = Recognize({"--threshold", "90", gray});  // ink is not below 90
  EXPECT_EQ(at_ink.status, 1);
  EXPECT_EQ(at_ink.out, gray + "\terror\tno-ink\n");
  EXPECT_NE(at_ink.err.find(gray + ": no ink"), std::string::npos) << at_ink.err;

  // One level higher, the ink value 90 is below the threshold 91, so the same pixels become ink
  // and the answer is that of the run without an option.
  const auto above_ink = Recognize({"--threshold", "91", gray});
  EXPECT_EQ(above_ink.status, 0) << above_ink.err;
  EXPECT_EQ(above_ink.out, ExpectedLine(gray, model_, kRing) + "\n");
}

struct BadFile {
  std::string name;
  std::string bytes;
  std::string reason;  // as the message names it
  std::string kind;    // as the output line names it
};

TEST_F(RecognizeCommandTest, NamesEachBadFileWithItsReasonAndRecognisesTheRest) {
  // Real encoded images. The PNG is later cut in half, which leaves its signature whole: it is
  // known as a PNG and fails only in decoding, so it is "unreadable" and not "not an image".
  const auto png = Encode(ShapeImage(kSquare).get(), IFF_PNG);
  const auto jp2 = Encode(ShapeImage(kRing).get(), IFF_JP2);
  // The huge file is a header without pixels that claims 100000 by 100000, or 10 billion of them.
  // It must be refused for its size and not for the lack of data, so the size has to be checked
  // before the pixels are read.
  const std::vector<BadFile> bad = {
      {"empty.png", "", "not an image", "not-an-image"},
      {"text.png", "hello, I am not a picture\n", "not an image", "not-an-image"},
      {"cut.png", std::string(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)), "unreadable",
       "unreadable"},
      {"huge.pbm", "P4\n100000 100000\n", "too large to decode safely", "too-large"},
      {"white.pgm", "P5\n4 4\n255\n" + std::string(16, '\xff'), "no ink", "no-ink"},
      {"photo.jp2", std::string(jp2.begin(), jp2.end()), "unsupported format", "unsupported-format"},
  };
  // Good images stand first and last with the bad ones between them, so a run that stopped at a
  // failure would lack the last answer.
  std::vector<std::string> arguments = {Image(kSquare, "first.png", IFF_PNG)};
  for (const auto& b : bad) arguments.push_back(Bytes(b.name, b.bytes));
  arguments.push_back((dir_ / "missing.png").string());
  arguments.push_back(Image(kRing, "last.tif", IFF_TIFF_G4));

  const auto run = Recognize(arguments);
  EXPECT_EQ(run.status, 1);
  // Every input has its line, in order, so that the output pastes beside a list of labels.
  std::string expected = ExpectedLine(arguments.front(), model_, kSquare) + "\n";
  for (const auto& b : bad) expected += (dir_ / b.name).string() + "\terror\t" + b.kind + "\n";
  expected += (dir_ / "missing.png").string() + "\terror\tunreadable\n";
  expected += ExpectedLine(arguments.back(), model_, kRing) + "\n";
  EXPECT_EQ(run.out, expected);
  const auto errors = Lines(run.err);
  // One message for each bad file and one for the file that does not exist; the two good images
  // cause none.
  ASSERT_EQ(errors.size(), bad.size() + 1) << run.err;
  // Searching backwards from position 0 can match only at the start, so this checks how each
  // message begins and leaves the detail after the reason open.
  for (std::size_t i = 0; i < bad.size(); ++i)
    EXPECT_EQ(errors[i].rfind("zuraru recognize: " + (dir_ / bad[i].name).string() + ": " + bad[i].reason + ": ", 0),
              0u)
        << errors[i];
  EXPECT_EQ(errors.back(),
            "zuraru recognize: " + (dir_ / "missing.png").string() + ": unreadable: No such file or directory");
}

TEST_F(RecognizeCommandTest, JsonHasOneCompleteObjectPerImage) {
  const auto square = Image(kSquare, "square.png", IFF_PNG);
  const auto broken = Bytes("broken.tif", "II*\0garbage");
  const auto corner = Image(kCorner, "corner.tif", IFF_TIFF_G3);
  const auto run = Recognize({"--json", square, broken, corner});
  EXPECT_EQ(run.status, 1);
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;

  const std::vector<std::pair<std::string, const Shape*>> good = {{square, &kSquare}, {corner, &kCorner}};
  for (const auto& [path, shape] : good) {
    SCOPED_TRACE(path);
    const auto line = nlohmann::json::parse(lines[path == square ? 0 : 2]);
    const auto bitmap = ShapeBitmap(*shape);
    // The namespace is needed here, because the fixture's own Recognize hides the library's
    // function of that name.
    const auto expected = zuraru::Recognize(model_, Bitmap(bitmap.bytes()));
    // The test model has no rejection data: its verdict is unknown, with no score.
    ASSERT_EQ(line.size(), 9u) << line.dump();
    // Stage, verdict, exact, probabilities, warnings, path, classes, confidence and distances are
    // the nine keys counted above. A key added to the output fails that count and has to be given
    // a check here.
    EXPECT_EQ(line.at("stage"), "exact");
    EXPECT_EQ(line.at("verdict"), "unknown");
    const auto& exact = line.at("exact");
    // The nested object repeats the outer answer, since the exact pipeline gave both. It has no
    // rejection score either, for the same lack of rejection data.
    EXPECT_EQ(exact.size(), 4u) << exact.dump();
    for (const char* key : {"classes", "confidence", "distances", "verdict"}) EXPECT_EQ(exact.at(key), line.at(key));
    EXPECT_EQ(line.at("probabilities").size(), 5u);
    EXPECT_EQ(line.at("probabilities")[0], expected.probabilities[0]);
    EXPECT_EQ(line.at("warnings"), nlohmann::json::array());
    EXPECT_EQ(line.at("path"), path);
    ASSERT_EQ(line.at("classes").size(), 5u);
    for (int s = 0; s < 5; ++s) EXPECT_EQ(line["classes"][s], std::string(ClassText(expected.codes[s])));
    EXPECT_EQ(line.at("classes")[0], shape->character);
    EXPECT_EQ(line.at("confidence"), expected.confidence);
    ASSERT_EQ(line.at("distances").size(), 4u);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(line["distances"][s], expected.distances[s]);
  }
  const auto failed = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(failed.at("path"), broken);
  EXPECT_EQ(failed.at("error"), "unreadable");
  // A failed image keeps its place with its path, the short kind under "error" and the full
  // sentence under "message", which starts with the same reason.
  EXPECT_EQ(failed.at("message").get<std::string>().rfind("unreadable: ", 0), 0u);
  EXPECT_NE(run.err.find(broken), std::string::npos);
}

// A model without second recognizer's data answers by the exact pipeline
// at the default stage, and the run says so once, whatever the number of
// images and threads; asked for the exact stage, it says nothing.
TEST_F(RecognizeCommandTest, AModelWithoutSecondDataIsSaidOnceAndAnswersAsTheExactStage) {
  const std::vector<std::string> images = {Image(kSquare, "square.png", IFF_PNG), Image(kRing, "ring.png", IFF_PNG),
                                           Image(kCross, "cross.png", IFF_PNG)};
  // No stage is named here, unlike in Recognize, so the tool starts from its default and has to
  // fall back.
  std::vector<std::string> arguments = {"recognize", "--model", model_file_, "-j", "3"};
  arguments.insert(arguments.end(), images.begin(), images.end());
  const auto by_default = RunTool(arguments);
  const auto exact = Recognize({"-j", "3", images[0], images[1], images[2]});
  EXPECT_EQ(by_default.status, 0);
  EXPECT_EQ(by_default.out, exact.out);
  EXPECT_EQ(exact.err, "");
  // The whole error output is compared, so a second copy of the warning from another image or
  // thread would fail.
  EXPECT_EQ(by_default.err, "zuraru recognize: warning: the model has no second recognizer's data beside it (no file " +
                                SecondPathOf(model_file_).string() + "): the exact pipeline answers\n");
  // Goes in behind the subcommand, which has to stay the first argument.
  arguments.insert(arguments.begin() + 1, "--json");
  for (const std::string& line : Lines(RunTool(arguments).out))
    EXPECT_EQ(nlohmann::json::parse(line).at("stage"), "exact") << line;
}

// The shipped model answers by its second recognizer; the exact stage, and
// the JSON's "exact", are the exact pipeline's answer.
TEST_F(RecognizeCommandTest, TheShippedModelAnswersByTheSecondStageWithTheExactBeside) {
  const auto square = Image(kSquare, "square.png", IFF_PNG);
  // No model option, so the tool takes the shipped model. Each run has one image, and its output
  // can be parsed as a single JSON object.
  const auto second = RunTool({"recognize", "--json", square});
  const auto exact = RunTool({"recognize", "--json", "--stage", "exact", square});
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(exact.status, 0) << exact.err;
  EXPECT_EQ(second.err, "");
  const auto answer = nlohmann::json::parse(second.out), alone = nlohmann::json::parse(exact.out);
  EXPECT_EQ(answer.at("stage"), "second");
  EXPECT_EQ(alone.at("stage"), "exact");
  for (const char* key : {"classes", "confidence", "distances", "verdict", "rejection_score"})
    EXPECT_EQ(answer.at("exact").at(key), alone.at(key)) << key;
  // Equality of the whole objects also rules out a key that only one of them has, which the loop
  // above would not notice.
  EXPECT_EQ(answer.at("exact"), alone.at("exact"));
  // None of the 33 shares the softmax with the classes, at the second stage alone.
  EXPECT_FALSE(alone.contains("none_probability"));
  const double none = answer.at("none_probability").get<double>();
  EXPECT_GE(none, 0.0);
  double sum = none;
  for (const auto& p : answer.at("probabilities")) sum += p.get<double>();
  // Only the first five classes are listed, so the sum may fall short of 1 but not pass it, apart
  // from rounding in the single precision values.
  EXPECT_LE(sum, 1.0 + 1e-5);
  // The confidence is the best probability times 255 with the fraction cut off: 0.5 gives 127.5
  // and so 127. The value goes back to float first, so that the product is taken from the same
  // number and does not land on the other side of a whole one.
  EXPECT_EQ(answer.at("confidence").get<int>(),
            static_cast<int>(static_cast<float>(answer.at("probabilities")[0].get<double>()) * 255.0));
  // The text line keeps its columns at either stage.
  const std::string text = RunTool({"recognize", square}).out;
  const std::string exact_text = RunTool({"recognize", "--stage", "exact", square}).out;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), std::count(exact_text.begin(), exact_text.end(), '\t'));
  // Four tabs make five columns, so a script that splits the line works at both stages.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 4) << text;
}

// Second recognizer's data beside a model that cannot serve it ends the
// run, naming both files.
TEST_F(RecognizeCommandTest, BadSecondDataBesideTheModelEndsTheRunWithStatusTwo) {
  const auto square = Image(kSquare, "square.png", IFF_PNG);
  // This has to be the name that SecondPathOf gives for shapes.lib, or the tool would not find the
  // file and would only warn.
  const auto second_file = (dir_ / "shapes.second").string();
  const std::filesystem::path shipped = SecondPathOf(DefaultModelPath());
  // The shipped data is complete and well formed but belongs to another model, while its first 100
  // bytes alone are too short. The two must be told apart by their messages.
  std::vector<std::byte> foreign(std::filesystem::file_size(shipped));
  std::ifstream(shipped, std::ios::binary).read(reinterpret_cast<char*>(foreign.data()), foreign.size());
  std::vector<std::byte> cut(foreign.begin(), foreign.begin() + 100);
  for (const auto& [bytes, reason] : {std::pair{foreign, "made for another model"}, std::pair{cut, "cut short"}}) {
    WriteFile(second_file, bytes);
    // The exact stage does not use this data, yet it refuses it as well: a bad file beside the
    // model ends the run whichever stage is asked for.
    for (const char* stage : {"second", "exact"}) {
      const auto run = RunTool({"recognize", "--model", model_file_, "--stage", stage, square});
      EXPECT_EQ(run.status, 2) << reason;
      // Nothing is printed, not even for the good image, so the files are checked before the first
      // answer goes out.
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find(second_file), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("model file '" + model_file_ + "'"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    }
  }
}

TEST_F(RecognizeCommandTest, WalksFoldersRecursivelyInSortedOrder) {
  const auto folder = dir_ / "scans";
  const auto b = Image(kRing, "scans/b.png", IFF_PNG);
  const auto ac = Image(kCross, "scans/a/c.tif", IFF_TIFF_G4);
  const auto ab = Image(kCorner, "scans/a/b.PNG", IFF_PNG);
  // The name tells an order by level from an order by whole path. "-" sorts before "/", so whole
  // paths would put a-z.pbm ahead of a/b.PNG, whereas by level the folder "a" comes first as the
  // shorter name.
  const auto a_dash = Image(kSquare, "scans/a-z.pbm", IFF_PNM);
  // The hidden file and the one in the hidden folder are real images, so they would give extra
  // lines if the walk took them. The text file and the empty folder must not turn the status to 1
  // either.
  Image(kSquare, "scans/.hidden.png", IFF_PNG);
  Image(kSquare, "scans/.cache/x.png", IFF_PNG);
  Bytes("scans/notes.txt", "not an image, and not named like one");
  std::filesystem::create_directories(folder / "empty");

  const auto run = Recognize({folder.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // Each level in byte order of the names: "a" before "a-z.pbm" before "b.png".
  EXPECT_EQ(run.out, ExpectedLine(ab, model_, kCorner) + "\n" + ExpectedLine(ac, model_, kCross) + "\n" +
                         ExpectedLine(a_dash, model_, kSquare) + "\n" + ExpectedLine(b, model_, kRing) + "\n");
}

TEST_F(RecognizeCommandTest, ReportsAnUnreadableFolderEntryAndGoesOn) {
  const auto folder = dir_ / "scans";
  const auto a = Image(kRing, "scans/a.png", IFF_PNG);
  // A link to nothing, named like an image. It is listed in its sorted place and fails when
  // opened, and the image behind it must still be answered.
  std::filesystem::create_symlink(dir_ / "nowhere.png", folder / "b_gone.png");
  const auto c = Image(kSquare, "scans/c.png", IFF_PNG);
  const auto run = Recognize({folder.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, ExpectedLine(a, model_, kRing) + "\n" + (folder / "b_gone.png").string() +
                         "\terror\tunreadable\n" + ExpectedLine(c, model_, kSquare) + "\n");
  EXPECT_EQ(run.err,
            "zuraru recognize: " + (folder / "b_gone.png").string() + ": unreadable: No such file or directory\n");
}

TEST_F(RecognizeCommandTest, AFolderWithoutImagesIsAFailure) {
  Bytes("nothing/readme.txt", "no images here");
  const auto square = Image(kSquare, "square.png", IFF_PNG);
  // A named folder in which the walk finds no image gets one failure line under its own path, so
  // each argument leaves a trace in the output. An empty folder inside one that has images is
  // passed over, as the walk in sorted order shows.
  const auto run = Recognize({(dir_ / "nothing").string(), square});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            (dir_ / "nothing").string() + "\terror\tnot-an-image\n" + ExpectedLine(square, model_, kSquare) + "\n");
  EXPECT_NE(run.err.find((dir_ / "nothing").string() + ": not an image: the folder holds no"), std::string::npos)
      << run.err;
}

// Many images of different shapes and sizes, some bad, in nested folders.
class RecognizeParallelTest : public RecognizeCommandTest {
 protected:
  void SetUp() override {
    // Must come first, since it makes the folder and the model that the images and runs below rely
    // on.
    RecognizeCommandTest::SetUp();
    const l_int32 formats[] = {IFF_PNG, IFF_TIFF_G4, IFF_PNM, IFF_BMP};
    for (int i = 0; i < 48; ++i) {
      const Shape& shape = *kShapes[i % kShapes.size()];
      // Spreads the images over three folders. Image 5, for example, goes to batch/2 as img5 with
      // formats[1], a TIFF, and gets the extension .tif.
      const auto name = "batch/" + std::to_string(i % 3) + "/img" + std::to_string(i) + ".png";
      const l_int32 format = formats[i % 4];
      const auto extension = format == IFF_PNG       ? ".png"
                             : format == IFF_TIFF_G4 ? ".tif"
                             : format == IFF_PNM     ? ".pbm"
                                                     : ".bmp";
      // Different margins and a scaled copy of the shape give different features.
      Shape scaled = shape;
      // Works on the copy, so the shared shape stays as it is. The rectangles and the overall size
      // must grow by the same factors or the shape would no longer fit its frame; image 5 is
      // doubled in width and tripled in height.
      for (auto& r : scaled.rects)
        r = {r.left * (1 + i % 2), r.top * (1 + i % 3), r.width * (1 + i % 2), r.height * (1 + i % 3)};
      scaled.width *= 1 + i % 2;
      scaled.height *= 1 + i % 3;
      // Cuts the four characters of ".png" from the name and puts the extension of the real format
      // in their place. Image 5 gets a left margin of 8 and a top margin of 2.
      Image(scaled, name.substr(0, name.size() - 4) + extension, format, 3 + i, 2 + i % 5);
    }
    Bytes("batch/1/bad.png", "not a png");
    Bytes("batch/2/empty.bmp", "");
  }
};

TEST_F(RecognizeParallelTest, OutputIsTheSameForEveryNumberOfThreads) {
  const auto folder = (dir_ / "batch").string();
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> base;
    if (json) base.push_back("--json");
    // Puts the shared options first, then those of the call, then the folder, as in "--json -j 4
    // folder".
    auto with = [&](std::vector<std::string> extra) {
      extra.insert(extra.begin(), base.begin(), base.end());
      extra.push_back(folder);
      return Recognize(extra);
    };
    const auto one = with({"-j", "1"});
    EXPECT_EQ(one.status, 1);
    // The 48 images and the 2 bad files, each with a line of its own. The bad ones also account
    // for the status 1 and the two messages.
    EXPECT_EQ(Lines(one.out).size(), 50u);
    EXPECT_EQ(Lines(one.err).size(), 2u) << one.err;
    // The run with one thread is the reference. The messages have to keep their order too, so they
    // cannot simply be written by whichever thread meets a bad file first. The value 0 is accepted
    // here, whereas -1 is a usage error.
    for (const auto& jobs : {"4", "7", "0"}) {
      SCOPED_TRACE(jobs);
      const auto many = with({"-j", jobs});
      EXPECT_EQ(many.status, one.status);
      EXPECT_EQ(many.out, one.out);
      EXPECT_EQ(many.err, one.err);
    }
  }
}

TEST_F(RecognizeCommandTest, AMissingTruncatedOrUnusableModelEndsTheRunWithStatusTwo) {
  const auto square = Image(kSquare, "square.png", IFF_PNG);
  const auto missing = (dir_ / "absent.lib").string();
  const auto run_missing = RunTool({"recognize", "--model", missing, square});
  EXPECT_EQ(run_missing.status, 2);
  EXPECT_EQ(run_missing.out, "");
  EXPECT_EQ(run_missing.err, "zuraru recognize: cannot open model file '" + missing + "': No such file or directory\n");

  const auto truncated = (dir_ / "short.lib").string();
  auto bytes = model_.ToBytes();
  // Four bytes short of a whole model, which gives the 495200 of 495204 in the message.
  bytes.resize(ModelFileBytes - 4);
  WriteFile(truncated, bytes);
  const auto run_short = RunTool({"recognize", "--model", truncated, square});
  EXPECT_EQ(run_short.status, 2);
  EXPECT_EQ(run_short.out, "");
  EXPECT_NE(run_short.err.find("'" + truncated + "' is incomplete: 495200 of 495204 bytes"), std::string::npos)
      << run_short.err;

  // Whole files whose values cannot be a model: zero bytes, random bytes.
  const auto zero = (dir_ / "zero.lib").string();
  // These files have the right length, so they pass the check that stopped the short one and have
  // to be refused for their values.
  WriteFile(zero, std::vector<std::byte>(ModelFileBytes));
  const auto noise = (dir_ / "noise.lib").string();
  std::vector<std::byte> noise_bytes(ModelFileBytes);
  std::uint32_t state = 12345;
  // A linear congruential generator with a fixed start, so the noise is the same in each run. The
  // unsigned state wraps around by definition, and the top byte is taken because the low bits of
  // such a generator repeat after short periods.
  for (std::byte& b : noise_bytes) b = static_cast<std::byte>((state = state * 1103515245u + 12345u) >> 24);
  WriteFile(noise, noise_bytes);
  for (const auto& [file, reason] : {std::pair{zero, "every value is zero"}, std::pair{noise, "not a usable model"}}) {
    const auto run = RunTool({"recognize", "--model", file, square});
    EXPECT_EQ(run.status, 2) << file;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("'" + file + "' is not a usable model"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
  }
}

TEST_F(RecognizeCommandTest, TakesTheDefaultModelFromTheEnvironment) {
  const auto square = Image(kSquare, "square.png", IFF_PNG);
  // The variable is set for the tool's process and replaces the default model. No stage is given,
  // so this model without second data warns on the error output, which is why only the status and
  // the output are compared.
  const auto run = RunTool({"recognize", square}, {{"ZURARU_MODEL", model_file_}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, ExpectedLine(square, model_, kSquare) + "\n");

  const auto absent = (dir_ / "absent.lib").string();
  const auto missing = RunTool({"recognize", square}, {{"ZURARU_MODEL", absent}});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find(absent), std::string::npos);
  // The message says that the path is that of the default model, as the user did not type it on
  // the command line.
  EXPECT_NE(missing.err.find("the default model"), std::string::npos);
}

TEST_F(RecognizeCommandTest, UsageErrorsExitWithStatusTwo) {
  const auto square = Image(kSquare, "square.png", IFF_PNG);
  // Each case has one thing wrong. 1e39 is a valid number but above the largest float, about
  // 3.4e38, so it is refused like nan. The last case is the tool called without a subcommand.
  const std::vector<std::vector<std::string>> cases = {
      {"recognize"},
      {"recognize", "--threshold", "0", square},
      {"recognize", "--threshold", "256", square},
      {"recognize", "-j", "-1", square},
      {"recognize", "--rejection-level", "nan", square},
      {"recognize", "--rejection-level", "1e39", square},
      {"recognize", "--rejection-level", "high", square},
      {"recognize", "--no-such-option", square},
      {},
  };
  for (const auto& arguments : cases) {
    const auto run = RunTool(arguments);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments);
    EXPECT_EQ(run.out.find("帐"), std::string::npos);
  }
}

// What the library refuses, with the library's words, in both commands
// that take a height or a rejection level.
TEST_F(RecognizeCommandTest, RefusesTextHeightsAndLevelsAsTheLibraryDoes) {
  const auto square = Image(kSquare, "square.png", IFF_PNG);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--text-height", "nan"},     {"--text-height", "inf"},     {"--text-height", "-inf"},
      {"--text-height", "0"},       {"--text-height", "-0"},      {"--text-height", "-1"},
      {"--rejection-level", "nan"}, {"--rejection-level", "inf"}, {"--rejection-level", "-inf"},
  };
  for (const auto& [option, value] : cases) {
    SCOPED_TRACE(option + " " + value);
    // Gives the library the same value as the tool, so the expected words are taken from
    // CheckRecognizeOptions and are not repeated here. "-0" is among the cases because it equals 0
    // and so is not a positive height either.
    RecognizeOptions options;
    if (option == "--text-height")
      options.text_height = std::stof(value);
    else
      options.rejection_level = std::stof(value);
    std::string message;
    try {
      CheckRecognizeOptions(options);
    } catch (const std::invalid_argument& e) {
      message = e.what();
    }
    // The library must have refused the value. With an empty message the search below would accept
    // any text that follows the option's name.
    ASSERT_NE(message, "");
    // The eval command gets a single image where it takes a dataset, and must still complain about
    // the option.
    for (const std::string command : {"recognize", "eval"}) {
      const auto run = RunTool({command, "--model", model_file_, option, value, square});
      EXPECT_EQ(run.status, 2) << command;
      EXPECT_EQ(run.out, "") << command;
      EXPECT_NE(run.err.find(option + ": " + message), std::string::npos) << run.err;
    }
  }
  // A word is no number at all, so it has a message of its own and not the library's. The small
  // height after it is positive and has to be accepted.
  const auto word = Recognize({"--text-height", "high", square});
  EXPECT_EQ(word.status, 2);
  EXPECT_NE(word.err.find("a number is needed, not high"), std::string::npos) << word.err;
  const auto given = Recognize({"--text-height", "1e-3", square});
  EXPECT_EQ(given.status, 0) << given.err;
}

TEST(ToolHelpTest, EverySubcommandHasHelp) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"--help"}, {"recognize", "eval"}},
      {{"recognize", "--help"}, {"--model", "--json", "--jobs", "--threshold", "Exit status"}},
      {{"eval", "--help"}, {"--model", "--report", "--jobs", "--threshold", "DATASET", "Exit status"}},
  };
  for (const auto& [arguments, mentions] : cases) {
    const auto run = RunTool(arguments);
    EXPECT_EQ(run.status, 0) << arguments[0];
    // Looks in the standard output: help that was asked for is an answer with status 0, not an
    // error message.
    for (const auto& m : mentions) EXPECT_NE(run.out.find(m), std::string::npos) << m;
  }
}

TEST_F(RecognizeCommandTest, NamesEachFileAFolderWalkSkips) {
  const auto image = Image(kCross, "mixed/cross.png", IFF_PNG);
  const auto folder = std::filesystem::path(image).parent_path();
  std::ofstream(folder / "notes.txt") << "not an image\n";
  // The content is plain text under an image's name. The file must be skipped by its name alone,
  // for opening it would make it a failed image and the status 1.
  std::ofstream(folder / ".hidden.png") << "hidden\n";
  const auto run = Recognize({folder.string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Lines(run.out).size(), 1u);
  // Both skips are reported in the order of the names, "." before "n". The list of extensions
  // comes from the image library, so this text follows when a format is added there.
  EXPECT_EQ(run.err, "zuraru recognize: skipped " + (folder / ".hidden.png").string() +
                         ": hidden: the name starts with '.'\nzuraru recognize: skipped " +
                         (folder / "notes.txt").string() + ": not named as an image (" +
                         imageio::ImageExtensionsText() + ")\n");
}

TEST_F(RecognizeCommandTest, ADashReadsOneImageFromStandardInput) {
  const auto ring = Image(kRing, "ring.png", IFF_PNG, 30, 2);
  const auto square = Image(kSquare, "square.tif", IFF_TIFF_G4);
  // The dash can stand among ordinary files, keeps its place in the order and is printed as the
  // path of its line.
  const auto run = Recognize({square, "-"}, Slurp(ring));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, ExpectedLine(square, model_, kSquare) + "\n" + ExpectedLine("-", model_, kRing) + "\n");

  // The first dash uses up the input, so the second cannot get the image again. It becomes a
  // failed image with a line of its own, while the first answer stands.
  const auto twice = Recognize({"--json", "-", "-"}, Slurp(ring));
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "zuraru recognize: -: unreadable: standard input is read once, and it was named before\n");
  const auto lines = Lines(twice.out);
  ASSERT_EQ(lines.size(), 2u) << twice.out;
  EXPECT_EQ(nlohmann::json::parse(lines[0]).at("classes").at(0), kRing.character);
  EXPECT_EQ(nlohmann::json::parse(lines[1]).at("error"), "unreadable");

  // Input from the pipe goes through the same check of the signature as a file, with the dash as
  // its name in the message.
  const auto not_an_image = Recognize({"-"}, "plain text\n");
  EXPECT_EQ(not_an_image.status, 1);
  EXPECT_EQ(not_an_image.err, "zuraru recognize: -: not an image: no known image signature\n");
}

}  // namespace
}  // namespace zuraru::test
