// The field reader's figures: the alignment of read characters to true ones
// on made-up lines where each kind of mistake shows, the counts and
// breakdowns over them, and the truth file they come from.
#include "evaluation/field_figures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "evaluation/field_truth.hpp"
#include "test_support.hpp"

namespace zuraru::evaluation {
namespace {

// Builds field lines by hand as a truth and a set of read characters, passes both through
// EvaluateField, and checks first the outcome of each pair and then the tallies FieldFigures
// gathers from those outcomes. Truth and Read place characters on the same slots, so an equal slot
// number is what makes a true and a read box coincide. The FieldTruthFile tests write truth rows
// to a temporary file and expect them back, or expect a refusal with its reason.
constexpr char32_t U = UnknownCharacter;

// Characters 40 pixels wide, one every 50 pixels: character i of a line
// stands at column 50 * i.
InkBox At(int slot) { return {50 * slot, 10, 40, 40}; }

// Gives each character of the text a box in its own slot, a space included. A test whose truth has
// a space must therefore replace the characters afterwards, as ReadsBackWhatIsWritten does.
FieldTruth Truth(const std::u32string& text, std::vector<std::string> defects = {}, double spacing = 0) {
  FieldTruth truth{"line.png", text, 40, 50, spacing, std::move(defects), {}};
  for (std::size_t i = 0; i < text.size(); ++i) truth.characters.push_back({text[i], At(static_cast<int>(i))});
  return truth;
}

// Read characters, each at the slot given beside it.
std::vector<ReadCharacter> Read(const std::u32string& text, const std::vector<int>& slots) {
  // The slots are indexed by the position in the text, so there must be at least as many slots as
  // characters. Two characters may share a slot: {0, 1, 1} puts an inserted character on the box
  // of its neighbour.
  std::vector<ReadCharacter> read;
  for (std::size_t i = 0; i < text.size(); ++i) read.push_back({text[i], At(slots[i])});
  return read;
}

std::vector<Outcome> Outcomes(const FieldOutcome& outcome) {
  std::vector<Outcome> outcomes;
  for (const auto& pair : outcome.pairs) outcomes.push_back(pair.outcome);
  return outcomes;
}

// Expected has one outcome per pair, not per true character. An insertion adds a pair of its own,
// so 帐号 read as 帐一号 expects three outcomes for two true characters.
struct AlignmentCase {
  const char* what;
  std::u32string truth;
  std::u32string read;
  std::vector<int> slots;
  std::vector<Outcome> expected;
};

using enum Outcome;

TEST(FieldAlignment, EachMistakeIsToldApart) {
  const std::vector<AlignmentCase> cases = {
      {"perfect", U"帐号", U"帐号", {0, 1}, {Right, Right}},
      {"wrong", U"帐号", U"帐码", {0, 1}, {Right, Wrong}},
      {"rejected", U"金额", {U'金', U}, {0, 1}, {Right, Rejected}},
      {"dropped", U"帐号", U"号", {1}, {Dropped, Right}},
      {"inserted", U"帐号", U"帐一号", {0, 1, 1}, {Right, Inserted, Right}},
      {"out of set flagged", U"卡号12", {U'卡', U'号', U, U}, {0, 1, 2, 3}, {Right, Right, Flagged, Flagged}},
      {"out of set read as a class",
       U"卡号12",
       {U'卡', U'号', U, U'一'},
       {0, 1, 2, 3},
       {Right, Right, Flagged, Missed}},
      {"out of set dropped", U"号：", U"号", {0}, {Right, Missed}},
      // A letter of the classes right beside a digit is to be unknown; the
      // others of RMB stay classes.
      {"letter beside a digit", U"RMB5", {U'R', U'M', U, U}, {0, 1, 2, 3}, {Right, Right, Flagged, Flagged}},
      {"letter beside a digit read as its class",
       U"RMB5",
       {U'R', U'M', U'B', U},
       {0, 1, 2, 3},
       {Right, Right, Missed, Flagged}},
      // As many edits either way: the read box says which true character
      // was read as another and which was dropped.
      {"tie broken at the first box", U"帐号", U"码", {0}, {Wrong, Dropped}},
      {"tie broken at the second box", U"帐号", U"码", {1}, {Dropped, Wrong}},
      {"repeated character dropped where its box is missing", U"号号", U"号", {1}, {Dropped, Right}},
      {"nothing read", U"帐号", U"", {}, {Dropped, Dropped}},
      {"nothing to read", U"", U"一", {0}, {Inserted}},
  };
  for (const auto& c : cases) {
    const FieldOutcome outcome = EvaluateField(Truth(c.truth), Read(c.read, c.slots));
    EXPECT_EQ(Outcomes(outcome), c.expected) << c.what;
    // A line is right when each character is either read as itself or, being outside the set,
    // flagged as unknown. So {Right, Right, Flagged, Flagged} is a right line, while {Right,
    // Missed} is not.
    const bool all_right =
        std::all_of(c.expected.begin(), c.expected.end(), [](Outcome o) { return o == Right || o == Flagged; });
    EXPECT_EQ(outcome.right(), all_right) << c.what;
  }
}

TEST(FieldAlignment, PairsPointAtTheirCharacters) {
  const FieldOutcome outcome = EvaluateField(Truth(U"帐号"), Read(U"帐一号", {0, 1, 1}));
  // Stops the test here on a wrong count, since the lines below index the pairs directly.
  ASSERT_EQ(outcome.pairs.size(), 3u);
  EXPECT_EQ(outcome.pairs[0].truth, 0u);
  EXPECT_EQ(outcome.pairs[0].read, 0u);
  // The inserted 一 has no true character, so its pair carries only the read index, and the 号 after
  // it pairs true index 1 with read index 2.
  EXPECT_FALSE(outcome.pairs[1].truth.has_value());
  EXPECT_EQ(outcome.pairs[1].read, 1u);
  EXPECT_EQ(outcome.pairs[2].truth, 1u);
  EXPECT_EQ(outcome.pairs[2].read, 2u);
  EXPECT_EQ(outcome.mistakes(), 1);
}

// One line of each kind, with the counts they must add up to.
TEST(FieldAlignment, ALineReadAsTwoIsTakenFromLeftToRight) {
  FieldReading reading;
  const auto character = [](int class_index, int slot) {
    FieldCharacter c;
    c.class_index = class_index;
    c.box = At(slot);
    return c;
  };
  const int r = ClassOfText("R"), m = ClassOfText("M"), b = ClassOfText("B");
  reading.lines.resize(2);
  // The two lines are given in the reverse of their place on the page: slots 2 and 3 come first,
  // then 0 and 1. Only an order by column turns B, unknown, R, M into R, M, B, unknown. The class
  // index -1 has to arrive as the unknown character for the ： to count as flagged.
  reading.lines[0].characters = {character(b, 2), character(-1, 3)};
  reading.lines[1].characters = {character(r, 0), character(m, 1)};
  const FieldOutcome outcome = EvaluateField(Truth(U"RMB："), ReadCharacters(reading));
  EXPECT_EQ(Outcomes(outcome), (std::vector<Outcome>{Right, Right, Right, Flagged}));
}

TEST(FieldFigures, CountEveryKindAndBreakThemDownByDefectAndSpacing) {
  FieldFigures figures;
  const auto add = [&](const FieldTruth& truth, const std::vector<ReadCharacter>& read) {
    figures.Add(truth, EvaluateField(truth, read));
  };
  add(Truth(U"帐号", {}, 0.1), Read(U"帐号", {0, 1}));                            // perfect, loose
  add(Truth(U"帐号", {"blur"}, -0.12), Read(U"帐码", {0, 1}));                    // wrong, touching
  add(Truth(U"金额", {"blur", "rule"}, -0.06), Read({U'金', U}, {0, 1}));         // rejected, tight
  // Slot 3, where the hyphen stands, is left out of the slots read, so the boxes as well as the
  // text say which character was dropped.
  add(Truth(U"RMB-一般户", {"specks"}), Read(U"RMB一般户", {0, 1, 2, 4, 5, 6}));  // - dropped, normal
  add(Truth(U"卡号12"), Read({U'卡', U'一', U'号', U, U'一'}, {0, 1, 1, 2, 3}));  // inserted, 2 missed one
  add(Truth(U"一般户"), Read(U"一般户", {0, 1, 2}));

  const FieldTally& all = figures.total();
  EXPECT_EQ(all.lines, 6);
  // Only the first and the last line are right. The line 卡号12 fails twice over, by its inserted 一
  // and by the 2 that was read as a class.
  EXPECT_EQ(all.lines_right, 2);
  // One term for each line. 卡号12 adds only 2, because its digits are outside the set and are
  // counted in out_of_set instead.
  EXPECT_EQ(all.in_set, 2 + 2 + 2 + 7 + 2 + 3);
  EXPECT_EQ(all.wrong, 1);
  EXPECT_EQ(all.rejected, 1);
  EXPECT_EQ(all.dropped, 1);
  EXPECT_EQ(all.inserted, 1);
  // One each of wrong, rejected, dropped and inserted. The missed digit is not among them; it
  // shows as the difference between out_of_set and flagged.
  EXPECT_EQ(all.errors(), 4);
  EXPECT_EQ(all.bars, 3);  // the - and 一 of RMB-一般户 and the 一 of 一般户
  // The dropped hyphen is the bar that is not right. The 一 inserted into 卡号12 does not count as a
  // bar, since bars are counted over the true characters.
  EXPECT_EQ(all.bars_right, 2);
  EXPECT_EQ(all.out_of_set, 2);
  EXPECT_EQ(all.flagged, 1);

  ASSERT_EQ(figures.by_defect().count("blur"), 1u);
  const FieldTally& blur = figures.by_defect().at("blur");
  // A line counts under each of its defects, so the line with both blur and rule is in both
  // tallies. The lines by defect add up to 7 here although only 6 were added.
  EXPECT_EQ(blur.lines, 2);
  EXPECT_EQ(blur.wrong, 1);
  EXPECT_EQ(blur.rejected, 1);
  EXPECT_EQ(figures.by_defect().at("rule").lines, 1);
  // Lines without defects are gathered under "clean".
  EXPECT_EQ(figures.by_defect().at("clean").lines, 3);
  EXPECT_EQ(figures.by_defect().at("specks").dropped, 1);

  EXPECT_EQ(figures.by_spacing().at("touching").wrong, 1);
  EXPECT_EQ(figures.by_spacing().at("tight").rejected, 1);
  EXPECT_EQ(figures.by_spacing().at("normal").lines, 3);
  EXPECT_EQ(figures.by_spacing().at("loose").lines_right, 1);
}

TEST(FieldFigures, SpacingBandsMeetAtTheirBounds) {
  // With the lines of the test above, these values close in on the bounds: touching ends between
  // -0.12 and -0.09, tight between -0.06 and -0.04, and normal between 0.0 and 0.05.
  EXPECT_EQ(SpacingBand(-0.14), "touching");
  EXPECT_EQ(SpacingBand(-0.09), "tight");
  EXPECT_EQ(SpacingBand(-0.04), "normal");
  EXPECT_EQ(SpacingBand(0.0), "normal");
  EXPECT_EQ(SpacingBand(0.05), "loose");
}

class FieldTruthFile : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::FreshTempDir("truth"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path Write(const std::string& text) {
    const auto file = dir_ / "fields.tsv";
    // Binary mode keeps "\r\n" as written. The stream is a temporary, so the file is closed and
    // complete before its path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  // Returns the words of the refusal. A row that is taken gives "accepted", which matches none of
  // the expected messages, and an exception of another type fails the test.
  std::string Refusal(const std::string& text) {
    try {
      ReadFieldTruth(Write(text));
    } catch (const FieldTruthError& e) {
      return e.what();
    }
    return "accepted";
  }

  std::filesystem::path dir_;
};

TEST_F(FieldTruthFile, ReadsBackWhatIsWritten) {
  FieldTruth spaced = Truth(U"帐 号", {"blur", "rule"}, -0.071);
  // The space gets no box but keeps its slot, so 号 stands at slot 2, column 100, and the row holds
  // two boxes for a text of three characters.
  spaced.characters = {{U'帐', At(0)}, {U'号', At(2)}};
  const FieldTruth clean = Truth(U"RMB-一般户");
  // The blank line between the rows and the carriage return after the last box must both be passed
  // over. The second row needs a file name of its own, because a repeated name is refused.
  const auto rows = ReadFieldTruth(Write(FieldTruthRow(spaced) + "\n\n" + [&] {
    FieldTruth other = clean;
    other.file = "other.png";
    return FieldTruthRow(other);
  }() + "\r\n"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, U"帐 号");
  EXPECT_DOUBLE_EQ(rows[0].spacing, -0.071);
  EXPECT_EQ(rows[0].defects, (std::vector<std::string>{"blur", "rule"}));
  ASSERT_EQ(rows[0].characters.size(), 2u);
  EXPECT_EQ(rows[0].characters[1].code_point, U'号');
  EXPECT_EQ(rows[0].characters[1].box.left, 100);
  EXPECT_EQ(rows[1].file, "other.png");
  EXPECT_TRUE(rows[1].defects.empty());
  EXPECT_EQ(rows[1].characters.size(), 7u);
}

TEST_F(FieldTruthFile, RefusesRowsThatAreNotTruth) {
  const struct {
    const char* row;
    const char* names;
  } cases[] = {
      {"a.png\t帐号\t40\t50\n", "fields.tsv:1: 4 columns"},
      // As render wrote it before the spacing and defects were kept.
      {"a.png\t帐号\t40.00\t50.00\t0,10,40,40\t50,10,40,40\n", "older zuraru render"},
      {"a.png\t帐号\t40\t50\t0\tclean\t0,10,40,40\n", "1 boxes for the 2 characters"},
      {"a.png\t帐\t40\t50\t0\tclean\t0,10,40,40\t50,10,40,40\n", "2 boxes for the 1 characters"},
      {"a.png\t帐\t40\t50\t0\tclean\t0,10,40\n", "is not a box"},
      {"a.png\t帐\t40\t50\t0\tclean\t0,10,0,40\n", "is not a box"},
      {"a.png\t帐\t40\t50\t0\tclean\t0,10,40,40\n\nb.png\t号\t40\t50\t0\tclean\t0,10,40,40\n"
       "a.png\t号\t40\t50\t0\tclean\t0,10,40,40\n",
       "fields.tsv:4: 'a.png' is named again (first on line 1)"},
  };
  for (const auto& c : cases) EXPECT_NE(Refusal(c.row).find(c.names), std::string::npos) << Refusal(c.row);
}

}  // namespace
}  // namespace zuraru::evaluation
