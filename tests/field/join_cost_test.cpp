// What the segmenter's costs make of a join, on atoms laid out by hand.
#include "field/join_cost.hpp"

#include <gtest/gtest.h>

namespace zuraru::field {
namespace {

constexpr double Height = 40;

// Two atoms on a line of text 40 pixels high, the right one cut from the
// left one through ink or not, and their join, read as `read` (accepted)
// with `next` second.
struct TwoAtoms {
  Atoms atoms;
  FieldValues values;
  LineContext line;
  Candidate join;

  TwoAtoms(const InkBox& left, const InkBox& right, bool cut, const char* read, const char* next) {
    atoms.atoms = {{left, false, false, false}, {right, cut, false, false}};
    line.height = Height;
    line.body_top = 0, line.body_bottom = 40;
    line.atoms = &atoms;
    line.values = &values;
    line.alone.resize(atoms.atoms.size());
    join.first = 0, join.last = 1;
    join.box = Union(left, right);
    join.fitted = true;
    join.recognition.verdict = Verdict::Accepted;
    join.recognition.classes = {ClassOfText(read), ClassOfText(next), 0, 0, 0};
    join.recognition.rejection_score = -10;
  }
  double Cost() const { return JoinCost(join, line, 0); }
};

// A character and a bar (in the rows where only a hyphen sits, for the
// most part) read together as the character.
TwoAtoms BarAndCharacter(const InkBox& bar, const InkBox& character, bool cut) {
  return bar.left < character.left ? TwoAtoms(bar, character, cut, "开", "卡")
                                   : TwoAtoms(character, bar, cut, "开", "卡");
}

// A bar at the left end of a character 32 pixels wide, cut from it.
TwoAtoms BarCutFromTheLeft(int bar_length) {
  return BarAndCharacter({0, 24, bar_length, 2}, {bar_length, 0, 32, 40}, true);
}

// The end of the character's own stroke that the cut leaves (开's beyond
// its upright) is shorter than any hyphen: the character has swallowed
// no hyphen there, and costs what it costs without that end.
TEST(SwallowedBar, TheEndOfACharactersOwnStrokeIsNoHyphen) {
  const double stub = BarCutFromTheLeft(7).Cost();  // 0.18 of the text height
  const double hyphen = BarCutFromTheLeft(10).Cost();
  EXPECT_LT(stub + 0.9 * FieldCosts{}.swallowed_bar, hyphen);
}

// A piece of a stroke broken off within the character's columns (存's,
// 本's) is the character's; a bar as long beside it is a hyphen it took.
TEST(SwallowedBar, APieceWithinTheCharacterIsNoHyphen) {
  const InkBox character{0, 0, 32, 40};
  const double within = BarAndCharacter({22, 24, 10, 2}, character, false).Cost();
  const double beside = BarAndCharacter({34, 24, 10, 2}, character, false).Cost();
  EXPECT_LT(within + 0.9 * FieldCosts{}.swallowed_bar, beside);
}

// A bar standing apart beside a character that it would make wider than
// any is a hyphen the character took, however high along the middle of
// the text the face sets its hyphen (TakaoGothic's where 一 sits).
TEST(SwallowedBar, AHyphenSetHighIsStillTaken) {
  const InkBox character{0, 0, 32, 40};
  const double high = BarAndCharacter({34, 17, 18, 2}, character, false).Cost();  // its middle at 0.45
  const double low = BarAndCharacter({34, 24, 18, 2}, character, false).Cost();   // at 0.62
  EXPECT_NEAR(high, low, 0.01);
}

// Two pieces at different rows that the recognizer reads as 一 are a bar
// and a piece of its neighbour (the tip of 号's hook before a hyphen); a
// 一 broken across keeps its row.
TEST(SteppedBar, IsNoBarOfOnePiece) {
  TwoAtoms stepped({0, 18, 5, 4}, {11, 24, 13, 2}, false, "一", "-");
  TwoAtoms level({0, 21, 5, 2}, {11, 21, 13, 2}, false, "一", "-");
  // Apart by more than a stroke's break: neither is one bar to the line.
  stepped.join.one_bar = level.join.one_bar = false;
  EXPECT_GT(stepped.Cost(), level.Cost() + 0.2);
}

// A bar read alone as - whose columns lie within the character before it
// is a piece of that character's stroke broken off (本's); one beside it
// may well be a hyphen.
TEST(BarWithin, APieceOfTheCharacterBeforeIsNoHyphen) {
  const InkBox character{0, 0, 32, 40};
  const auto bar_alone = [&](const InkBox& bar) {
    TwoAtoms line(character, bar, false, "-", "一");
    line.join.first = 1;
    line.join.box = bar;
    return line.Cost();
  };
  EXPECT_GT(bar_alone({20, 24, 10, 2}), bar_alone({34, 24, 10, 2}) + 0.2);
}

}  // namespace
}  // namespace zuraru::field
