// The bar rule on a ranking, before the record is encoded: which bar goes
// first, what moves with it, and when the rule stays out.
#include "verdict/verdict.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zuraru {
namespace {

// The two bars on top, 一 first, and three other classes.
Ranking BarsRanking() { return Ranking{{OneClass, HyphenClass, 3, 4, 5}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 17}; }

RejectionValues BarRule() {
  RejectionValues rule;
  rule.bar_threshold = 0.75f;  // 一 from 3/4 of the text height on
  rule.bar_spread = 0.05f;
  return rule;
}

// A bar 40 pixels long and 8 high, filled.
constexpr InkFacts kBar{40, 8, 320};

TEST(TellBarsApart, PutsTheBarOfTheRuleFirstWithItsDistance) {
  const struct {
    float text_height;
    int first, second;
    float first_distance;
  } cases[] = {
      {45, OneClass, HyphenClass, 0.1f},   // long for the line: 一 stays first
      {100, HyphenClass, OneClass, 0.2f},  // short for it: - goes first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text_height);
    Ranking ranking = BarsRanking();
    const std::optional<BarCall> call = TellBarsApart(BarRule(), ranking, kBar, RecognizeOptions{c.text_height});
    ASSERT_TRUE(call);
    EXPECT_EQ(call->one, c.first == OneClass);
    EXPECT_EQ(ranking.classes[0], c.first);
    EXPECT_EQ(ranking.classes[1], c.second);
    EXPECT_EQ(ranking.distances[0], c.first_distance);
    EXPECT_EQ(ranking.distances[2], 0.3f) << "the rest stays";
    EXPECT_EQ(ranking.confidence_index, 17);
    // The record carries the rule's confidence in place of the table's.
    const Record record = EncodeRecord(ranking, BarConfidence(*call));
    EXPECT_EQ(record[0] | record[1] << 8, ClassCodeTable[c.first]);
    EXPECT_EQ(record[10], BarConfidence(*call));
    EXPECT_GT(BarConfidence(*call), 127);
  }
}

TEST(TellBarsApart, LeavesTheRankingAloneWithoutHeightRuleOrBarsOnTop) {
  Ranking others = BarsRanking();
  others.classes = {3, HyphenClass, OneClass, 4, 5};
  RejectionValues no_rule = BarRule();
  no_rule.bar_spread = 0;
  const struct {
    const char* what;
    RejectionValues rule;
    Ranking ranking;
    std::optional<float> text_height;
  } cases[] = {
      {"no text height", BarRule(), BarsRanking(), std::nullopt},
      {"no bar rule", no_rule, BarsRanking(), 100.0f},
      {"the bars not the best two", BarRule(), others, 100.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ranking ranking = c.ranking;
    EXPECT_FALSE(TellBarsApart(c.rule, ranking, kBar, RecognizeOptions{c.text_height}));
    EXPECT_EQ(ranking.classes, c.ranking.classes);
    EXPECT_EQ(ranking.distances, c.ranking.distances);
  }
}

}  // namespace
}  // namespace zuraru
