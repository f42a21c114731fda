// The one counter of rejection figures that `zuraru eval` and the rejection
// trainer's report share, against counts made by hand.
#include "evaluation/rejection_figures.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zuraru::evaluation {
namespace {

// Every label comes out under the class or kind it went in as: a kind is
// counted apart from the others, and a class's right answer never as an
// out-of-set image.
TEST(RejectionFigures, EachLabelIsCountedUnderItsOwnClassOrKind) {
  for (int kind = 0; kind < 9; ++kind) {
    RejectionFigures f;
    f.Add(OutOfSetKind{kind}, false, false);
    for (int k = 0; k < 9; ++k) {
      EXPECT_EQ(f.out(k), k == kind ? 1 : 0) << kind << " " << k;
      EXPECT_EQ(f.out_accepted(k), k == kind ? 1 : 0) << kind << " " << k;
    }
    EXPECT_EQ(f.right(), 0);
  }
  for (const int cls : {0, 21, 32}) {
    RejectionFigures f;
    f.Add(InSet{cls}, cls, Verdict::Rejected);
    f.Add(InSet{cls}, (cls + 1) % 33, Verdict::Rejected);  // wrong: counts for neither figure
    EXPECT_EQ(f.right(), 1);
    EXPECT_EQ(f.right_rejected(), 1);
    EXPECT_EQ(f.out(), 0);
  }
  EXPECT_EQ(Label{InSet{3}}, Label{InSet{3}});
  EXPECT_NE(Label{InSet{3}}, Label{OutOfSetKind{3}});
  EXPECT_TRUE(IsInSet(InSet{0}));
  EXPECT_FALSE(IsInSet(OutOfSetKind{0}));
}

// A table of judged images and the figures counted from it by hand.
TEST(RejectionFigures, CountsAsATableCountedByHand) {
  struct Row {
    Label label;
    bool right;
    bool rejected;
    int times;
  };
  const std::vector<Row> table = {
      {InSet{4}, true, false, 7},          // right, accepted
      {InSet{4}, true, true, 2},           // right, rejected
      {InSet{9}, false, true, 5},          // wrong answers: neither figure
      {InSet{9}, false, false, 3},         //
      {OutOfSetKind{0}, false, false, 4},  // kind 0: 4 of 10 accepted
      {OutOfSetKind{0}, false, true, 6},   //
      {OutOfSetKind{3}, false, true, 8},   // kind 3: 0 of 8
      {OutOfSetKind{5}, true, false, 1},   // "right" means nothing out of the set
  };
  RejectionFigures f;
  for (const Row& row : table)
    for (int i = 0; i < row.times; ++i) f.Add(row.label, row.right, row.rejected);
  EXPECT_EQ(f.right(), 9);
  EXPECT_EQ(f.right_rejected(), 2);
  EXPECT_EQ(f.out(0), 10);
  EXPECT_EQ(f.out_accepted(0), 4);
  EXPECT_EQ(f.out(1), 0);
  EXPECT_EQ(f.out(3), 8);
  EXPECT_EQ(f.out_accepted(3), 0);
  EXPECT_EQ(f.out(5), 1);
  EXPECT_EQ(f.out_accepted(5), 1);
  EXPECT_EQ(f.out(6), 0);
  EXPECT_EQ(f.out(-1), 0);
  EXPECT_EQ(f.out(), 19);
  EXPECT_EQ(f.out_accepted(), 5);
  EXPECT_EQ(f.unknown(), 0);
}

// The library's verdicts: right is the best class being the label's, and a
// model without rejection data counts the dataset's out-of-set images but
// gives no figure.
TEST(RejectionFigures, CountsTheLibrarysVerdicts) {
  RejectionFigures f;
  f.Add(InSet{2}, 2, Verdict::Accepted);
  f.Add(InSet{2}, 2, Verdict::Rejected);
  f.Add(InSet{2}, 7, Verdict::Accepted);
  f.Add(OutOfSetKind{}, 2, Verdict::Accepted);
  f.Add(OutOfSetKind{}, 2, Verdict::Rejected);
  EXPECT_EQ(f.right(), 2);
  EXPECT_EQ(f.right_rejected(), 1);
  EXPECT_EQ(f.out(), 2);
  EXPECT_EQ(f.out_accepted(), 1);

  RejectionFigures unknown;
  unknown.Add(InSet{2}, 2, Verdict::Unknown);
  unknown.Add(OutOfSetKind{}, 2, Verdict::Unknown);
  EXPECT_EQ(unknown.unknown(), 2);
  EXPECT_EQ(unknown.right(), 0);
  EXPECT_EQ(unknown.out(), 1);
  EXPECT_EQ(unknown.out_accepted(), 0);
}

}  // namespace
}  // namespace zuraru::evaluation
