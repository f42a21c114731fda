// What the segmenter's costs make of a join, on atoms laid out by hand.
#include "field/join_cost.hpp"

#include <gtest/gtest.h>

namespace zuraru::field {
namespace {

constexpr double Height = 40;

// A character 32 pixels wide and 40 high with a bar at its left end, cut from it
// through ink, in the rows where only a hyphen sits; the join of the two,
// read as the character.
struct BarAtAnEnd {
  Atoms atoms;
  FieldValues values;
  LineContext line;
  Candidate join;

  explicit BarAtAnEnd(int bar_length) {
    const InkBox bar{0, 24, bar_length, 2};
    const InkBox character{bar_length, 0, 32, 40};
    atoms.atoms = {{bar, false, false, false}, {character, true, false, false}};
    line.height = Height;
    line.body_top = 0, line.body_bottom = 40;
    line.atoms = &atoms;
    line.values = &values;
    line.alone.resize(atoms.atoms.size());
    join.first = 0, join.last = 1;
    join.box = Union(bar, character);
    join.fitted = true;
    join.recognition.verdict = Verdict::Accepted;
    join.recognition.classes = {ClassOfText("开"), ClassOfText("卡"), 0, 0, 0};
    join.recognition.rejection_score = -10;
  }
  double Cost() const { return JoinCost(join, line, 0); }
};

// The end of the character's own stroke that the cut leaves (开's beyond
// its upright) is shorter than any hyphen: the character has swallowed
// no hyphen there, and costs what it costs without that end.
TEST(SwallowedBar, TheEndOfACharactersOwnStrokeIsNoHyphen) {
  const double stub = BarAtAnEnd(7).Cost();  // 0.18 of the text height
  const double hyphen = BarAtAnEnd(10).Cost();
  EXPECT_LT(stub + 0.9 * FieldCosts{}.swallowed_bar, hyphen);
}

}  // namespace
}  // namespace zuraru::field
