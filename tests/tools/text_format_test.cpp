/*
 * Pins the exact strings that the percentage and padding helpers return.
 */
#include <gtest/gtest.h>

#include "text/format.hpp"

namespace zuraru::text {
namespace {

TEST(TextFormat, PercentRoundsLikeTheReportsAlwaysHave) {
  EXPECT_EQ(Percent(1, 3), "33.33%");
  EXPECT_EQ(Percent(2, 3), "66.67%");
  EXPECT_EQ(Percent(1, 8, 2), "12.50%");
  EXPECT_EQ(Percent(1, 800, 1), "0.1%");  // 0.125 is a tie, to even
  EXPECT_EQ(Percent(3, 800, 1), "0.4%");  // 0.375, to even
  EXPECT_EQ(Percent(7, 7, 3, " "), "100.000 %");
  EXPECT_EQ(Percent(0, 5, 0), "0%");
}

// A total of zero has no ratio, so the mark stands alone, without digits or a percent sign.
TEST(TextFormat, PercentOfNothingIsTheGivenMark) {
  EXPECT_EQ(Percent(0, 0), "-");
  EXPECT_EQ(Percent(0, 0, 2, "", "–"), "–");
}

TEST(TextFormat, PaddingCountsBytes) {
  EXPECT_EQ(PadLeft("12", 5), "   12");
  EXPECT_EQ(PadRight("12", 5), "12   ");
  // Text wider than the field comes back whole: padding adds and does not cut.
  EXPECT_EQ(PadLeft("toolong", 3), "toolong");
  EXPECT_EQ(PadRight("帐", 5), "帐  ");  // three bytes
}

}  // namespace
}  // namespace zuraru::text
