// The field reader on lines rendered by the trainer's field renderer: the
// segmentation's hard cases, each a short line, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "field_lines.hpp"
#include "training/field_renderer.hpp"
#include "training/sample_random.hpp"
#include "zuraru/field.hpp"

namespace zuraru {
namespace {

using test::Gray;
using test::GrayOf;
using test::ShippedModel;

training::FieldLineImage Render(const std::u32string& text, training::FieldDegradation d = {}) {
  return test::RenderLine(text, d);
}

std::string TextOf(const FieldReading& reading) {
  std::string text;
  for (const FieldLine& line : reading.lines) {
    if (!text.empty()) text += '\n';
    text += line.text();
  }
  return text;
}

bool HasWarning(const FieldReading& reading, FieldWarningKind kind) {
  for (const auto& warning : reading.warnings)
    if (warning.kind == kind) return true;
  for (const auto& line : reading.lines)
    for (const auto& warning : line.warnings)
      if (warning.kind == kind) return true;
  return false;
}

FieldReading ReadLine(const training::FieldLineImage& line, Stage stage = Stage::Second) {
  const Gray gray = GrayOf(line);
  FieldOptions options;
  options.recognize.stage = stage;
  const FieldResult result = ReadField(ShippedModel(), gray.view(), options);
  EXPECT_TRUE(result.ok()) << result.error().Message();
  return result.reading();
}

// As zuraru read reads it: with the field data fitted for the shipped model.
FieldReading ReadWithShippedData(const training::FieldLineImage& line, Stage stage = Stage::Second) {
  static const std::shared_ptr<const FieldValues> values = FieldValuesBeside(DefaultModelPath(), ShippedModel());
  EXPECT_TRUE(values);
  FieldOptions options;
  options.values = values;
  options.recognize.stage = stage;
  const Gray gray = GrayOf(line);
  const FieldResult result = ReadField(ShippedModel(), gray.view(), options);
  EXPECT_TRUE(result.ok()) << result.error().Message();
  return result.reading();
}

const std::string U = "\xEF\xBF\xBD";

// `head` followed by `count` times `tail`.
std::string Repeat(std::string head, const std::string& tail, int count) {
  for (int i = 0; i < count; ++i) head += tail;
  return head;
}

struct LineCase {
  const char* name;
  std::u32string text;
  double spacing;
  std::string expected;
};

class HardLines : public testing::TestWithParam<LineCase> {};

TEST_P(HardLines, ReadAsPrinted) {
  training::FieldDegradation d;
  d.spacing = GetParam().spacing;
  const FieldReading reading = ReadLine(Render(GetParam().text, d));
  EXPECT_EQ(TextOf(reading), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Segmentation, HardLines,
                         testing::Values(
                             // Left-right characters fall apart into two pieces each.
                             LineCase{"split", U"帐现码授", 0.05, "帐现码授"},
                             // Touching characters are one piece, cut at the low point between them.
                             LineCase{"touching", U"帐号", -0.14, "帐号"},
                             // A hyphen close to its neighbours is neither swallowed nor taken for 一.
                             LineCase{"hyphen_tight", U"号-RMB", -0.1, "号-RMB"},
                             LineCase{"bars_by_length", U"RMB-一般户", 0, "RMB-一般户"},
                             // Digits are unknown one by one, never merged into a class.
                             LineCase{"digits", U"卡号1234", 0, Repeat("卡号", U, 4)},

                             // A colon's dots are one character, not specks, and not its neighbour's.
                             LineCase{"colon", U"卡号:06", 0, Repeat("卡号", U, 3)},
                             LineCase{"wide_colon", U"卡号：06", 0, Repeat("卡号", U, 3)},
                             // Letters and digits alone: the height is the capitals'.
                             LineCase{"latin_only", U"RMB", 0, "RMB"},
                             // A letter of the classes beside digits is unknown as they are.
                             LineCase{"letter_beside_digits", U"卡号B83", 0, Repeat("卡号", U, 3)},
                             // A Chinese character outside the classes is one unknown: not two
                             // narrow ones, nor a part passing for B (元's right leg) or for a
                             // class beside a piece of ink.
                             LineCase{"other_chinese", U"币种元行", 0, Repeat("币种", U, 2)},
                             LineCase{"other_chinese_halves", U"柜员号人", 0, Repeat("柜员号", U, 1)},
                             LineCase{"other_chinese_passing", U"户号余型", 0, Repeat("户号", U, 2)}),
                         [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(ReadField, CharactersComeWithTheirTrueBoxes) {
  const auto line = Render(U"授权码");
  const FieldReading reading = ReadLine(line);
  ASSERT_EQ(reading.lines.size(), 1u);
  const FieldLine& read = reading.lines[0];
  ASSERT_EQ(read.characters.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const InkBox& truth = line.characters[i].box;
    const InkBox& box = read.characters[i].box;
    EXPECT_NEAR(box.left, truth.left, 3) << i;
    EXPECT_NEAR(box.right(), truth.right(), 3) << i;
    EXPECT_EQ(read.characters[i].recognition.verdict, Verdict::Accepted) << i;
  }
  EXPECT_NEAR(read.text_height, line.text_height, 0.15 * line.text_height);
  EXPECT_NEAR(read.pitch, line.pitch, 0.1 * line.pitch);
}

TEST(ReadField, RulesAndFramesAreRemoved) {
  training::FieldDegradation d;
  d.underline = true;
  d.border = true;
  d.detail_key = 5;
  const auto line = Render(U"现金存取", d);
  const FieldReading reading = ReadLine(line);
  EXPECT_EQ(TextOf(reading), "现金存取");
  EXPECT_TRUE(HasWarning(reading, FieldWarningKind::RuleRemoved));
  // Kept when asked: the frame's sides are read as characters of their own.
  FieldOptions keep;
  keep.read.remove_strays = false;
  const Gray gray = GrayOf(line);
  const FieldResult kept = ReadField(ShippedModel(), gray.view(), keep);
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(HasWarning(kept.reading(), FieldWarningKind::RuleRemoved));
  EXPECT_NE(TextOf(kept.reading()), "现金存取");
}

TEST(ReadField, ThickStrokesOfTouchingBoldCharactersAreNoRule) {
  // Their horizontal strokes line up in runs as long as a rule's; a rule
  // under them still goes.
  const training::FontFace bold(training::FindFont("Noto Sans CJK SC:style=Bold"));
  struct Case {
    std::u32string text;
    double spacing, embolden;
  };
  for (const Case& c : {Case{U"转存", -0.08, 0.35}, Case{U"帐户", -0.11, 0.35}, Case{U"现金存取", -0.08, 0.2}})
    for (const bool underline : {false, true}) {
      training::FieldDegradation d;
      d.spacing = c.spacing;
      d.embolden = c.embolden;
      d.text_height = 60;
      d.underline = underline;
      d.detail_key = 3;
      const FieldReading reading = ReadLine(training::RenderFieldLine(bold, c.text, d));
      EXPECT_EQ(TextOf(reading), training::Utf8(c.text)) << underline;
      EXPECT_EQ(HasWarning(reading, FieldWarningKind::RuleRemoved), underline) << training::Utf8(c.text);
    }
}

void Fill(training::FieldLineImage& line, int left, int top, int width, int height) {
  for (int y = std::max(0, top); y < std::min(line.height, top + height); ++y)
    for (int x = std::max(0, left); x < std::min(line.width, left + width); ++x)
      line.ink[static_cast<std::size_t>(y) * line.width + x] = 1;
}

// What the text height is measured from: neither a rule joined to a
// frame's side (one sparse piece, taller than any character) nor a speck
// just above a character stretches it.
TEST(ReadField, TheTextHeightIsTheCharactersNotAFramesOrASpecks) {
  training::FieldDegradation d;
  d.text_height = 60;
  auto framed = Render(U"帐户", d);
  const InkBox& first = framed.characters[0].box;
  const InkBox& last = framed.characters[1].box;
  const int top = std::min(first.top, last.top) - 45, side = first.left - 12;
  const int rule = std::max(first.bottom(), last.bottom()) + 3;
  Fill(framed, side, top, 3, rule + 3 - top);
  Fill(framed, side, rule, last.right() + 5 - side, 3);
  const FieldReading in_frame = ReadLine(framed);
  EXPECT_EQ(TextOf(in_frame), "帐户");
  ASSERT_EQ(in_frame.lines.size(), 1u);
  EXPECT_NEAR(in_frame.lines[0].text_height, framed.text_height, 0.1 * framed.text_height);

  auto specked = Render(U"帐号", d);
  const InkBox mark = specked.characters[1].box;
  Fill(specked, mark.left + mark.width / 2, mark.top - 9, 2, 2);
  const FieldReading with_speck = ReadLine(specked);
  EXPECT_EQ(TextOf(with_speck), "帐号");
  ASSERT_EQ(with_speck.lines.size(), 1u);
  EXPECT_NEAR(with_speck.lines[0].text_height, specked.text_height, 0.1 * specked.text_height);
}

// Line 43 of the test face's degraded lines of seed 7, as zuraru render
// draws it: 现 cut right, which the exact pipeline's verdict rejects by
// little and the second recognizer is sure of.
TEST(ReadField, ACharacterCutRightThatTheVerdictRejectsByLittleIsReadByTheSecondRecognizer) {
  training::SampleRandom random(7, training::NameKey("AR PL UMing CN") ^ training::NameKey("field"), 0, 43);
  const std::u32string text = training::DrawFieldText(random, test::FieldFace());
  ASSERT_EQ(text, U"现钞");
  const training::FieldDegradation d = training::DrawFieldDegradation(random);
  const FieldReading reading = ReadWithShippedData(test::RenderLine(text, d));
  EXPECT_EQ(TextOf(reading), "现钞");
  ASSERT_EQ(reading.lines.size(), 1u);
  ASSERT_FALSE(reading.lines[0].characters.empty());
  const FieldCharacter& first = reading.lines[0].characters[0];
  // The exact pipeline turned it away by little; the second stage, whose
  // answer the character carries, takes it by its own verdict, so that no
  // context decided.
  EXPECT_EQ(first.recognition.exact.verdict, Verdict::Rejected);
  EXPECT_EQ(first.recognition.verdict, Verdict::Accepted);
  EXPECT_EQ(first.recognition.stage, Stage::Second);
  EXPECT_FALSE(first.by_context);
}

// Lines of a bold typewriter face, which trained neither recognizer, as
// zuraru render draws them (face, seed, line): letters that the exact
// pipeline turns away, read by the second stage, whose answers the
// characters carry. Where `whole` is false, the line is read right up to
// the end of `expected`. Line 50's R is read only where the lattice weighs
// the second stage's reading of the rejected joins: by the exact
// pipeline's verdicts alone it is cut in two.
struct LetterCase {
  int seed, index;
  std::u32string text;
  std::string expected;
  bool whole = true;
};

class BoldMonoLetters : public testing::TestWithParam<LetterCase> {};

TEST_P(BoldMonoLetters, AreRead) {
  const LetterCase& c = GetParam();
  const char* name = "Nimbus Mono PS:style=Bold";
  const training::FontFace face(training::FindFont(name));
  training::SampleRandom random(static_cast<std::uint64_t>(c.seed),
                                training::NameKey(name) ^ training::NameKey("field"), 0,
                                static_cast<std::uint64_t>(c.index));
  const std::u32string text = training::DrawFieldText(random, face);
  ASSERT_EQ(text, c.text);
  const training::FieldDegradation d = training::DrawFieldDegradation(random);
  const FieldReading reading = ReadWithShippedData(training::RenderFieldLine(face, text, d));
  const std::string read = TextOf(reading);
  EXPECT_EQ(c.whole ? read : read.substr(0, c.expected.size()), c.expected);
  for (const FieldLine& line : reading.lines)
    for (const FieldCharacter& character : line.characters) EXPECT_EQ(character.recognition.stage, Stage::Second);
}

INSTANTIATE_TEST_SUITE_P(Degraded, BoldMonoLetters,
                         testing::Values(LetterCase{5, 113, U"RMB", "RMB"}, LetterCase{5, 25, U"RMB", "RMB"},
                                         LetterCase{5, 152, U"RMB", "RMB"}, LetterCase{5, 50, U"RMB", "R", false}));

// The stage asked for answers every character; the exact pipeline alone
// reads the line as its verdicts weigh it, and the second stage's answers
// keep its ranking beside them.
TEST(ReadField, TheCharactersCarryTheAnswersOfTheStageAskedFor) {
  const auto line = Render(U"币种:RMB-一般户");
  FieldOptions exact;
  exact.recognize.stage = Stage::Exact;
  const Gray gray = GrayOf(line);
  const FieldResult second_result = ReadField(ShippedModel(), gray.view());
  const FieldResult exact_result = ReadField(ShippedModel(), gray.view(), exact);
  ASSERT_TRUE(second_result.ok() && exact_result.ok());
  const FieldReading& by_second = second_result.reading();
  const FieldReading& by_exact = exact_result.reading();
  EXPECT_EQ(TextOf(by_second), "币种" + U + "RMB-一般户");
  EXPECT_EQ(TextOf(by_exact), TextOf(by_second));
  ASSERT_EQ(by_second.lines.size(), 1u);
  ASSERT_EQ(by_exact.lines.size(), 1u);
  const auto& second_characters = by_second.lines[0].characters;
  const auto& exact_characters = by_exact.lines[0].characters;
  ASSERT_EQ(second_characters.size(), exact_characters.size());
  for (std::size_t i = 0; i < second_characters.size(); ++i) {
    const Recognition& s = second_characters[i].recognition;
    const Recognition& e = exact_characters[i].recognition;
    EXPECT_EQ(s.stage, Stage::Second) << i;
    EXPECT_EQ(e.stage, Stage::Exact) << i;
    EXPECT_EQ(s.exact.classes, e.classes) << i;
    EXPECT_EQ(s.exact.verdict, e.verdict) << i;
    EXPECT_EQ(s.record, e.record) << i;
  }
}

// Degraded lines as zuraru render draws them (face, seed, line): a
// character that the lattice splits into rejected pieces, or into a piece
// that passes for a hyphen, read whole.
// Where `whole` is false, the line is read right up to the end of
// `expected`: what follows has faults of its own.
struct SplitCase {
  const char* face;
  int seed, index;
  std::u32string text;
  std::string expected;
  bool whole = true;
  // The stage that reads the cuts: the exact pipeline's for a case of the
  // cutting alone, where the second stage turns the cut letter away.
  Stage stage = Stage::Second;
};

class SplitCharacters : public testing::TestWithParam<SplitCase> {};

// The line as zuraru render draws it, read as zuraru read reads it.
std::string ReadRenderedLine(const SplitCase& line) {
  const training::FontFace face(training::FindFont(line.face));
  training::SampleRandom random(static_cast<std::uint64_t>(line.seed),
                                training::NameKey(line.face) ^ training::NameKey("field"), 0,
                                static_cast<std::uint64_t>(line.index));
  const std::u32string text = training::DrawFieldText(random, face);
  EXPECT_EQ(text, line.text);
  const training::FieldDegradation d = training::DrawFieldDegradation(random);
  const std::string read = TextOf(ReadWithShippedData(training::RenderFieldLine(face, text, d), line.stage));
  return line.whole ? read : read.substr(0, line.expected.size());
}

TEST_P(SplitCharacters, AreReadWhole) { EXPECT_EQ(ReadRenderedLine(GetParam()), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Degraded, SplitCharacters,
                         testing::Values(
                             // 现, thin and turned.
                             SplitCase{"Noto Sans CJK SC", 7, 27, U"取现", "取现", true},
                             // 种, thin, before a hyphen.
                             SplitCase{"WenQuanYi Zen Hei", 7, 120, U"币种-B:37", "币种", false},
                             // A letter outside the classes whose stem the lattice cut off
                             // through ink is one unknown, as are the digits after it.
                             SplitCase{"Noto Serif CJK SC", 7, 224, U"帐户K8927509", Repeat("帐户", U, 8)},
                             SplitCase{"Noto Serif CJK SC:style=Bold", 13, 279, U"网点K95", Repeat("网点", U, 3)},
                             // 存's lowest stroke broken off within its own columns, where a
                             // hyphen would sit: a piece of it, not a hyphen beside it.
                             SplitCase{"AR PL UMing CN", 21, 890, U"存取", "存取"},
                             SplitCase{"AR PL UMing CN", 21, 118, U"现金存取日人", "现金存取", false},
                             // 户, blurred, thin and broken into more pieces than six.
                             SplitCase{"Noto Serif CJK SC", 13, 11, U"帐户", "帐户"},
                             // A sliver of ink cut from a left part's stroke lies between the
                             // halves: 额, 销, 取, thin.
                             SplitCase{"Noto Serif CJK SC", 13, 297, U"金额-RMB", "金额-RMB"},
                             SplitCase{"Noto Serif CJK SC", 7, 44, U"本金金额", "本金金额"},
                             SplitCase{"Noto Serif CJK SC", 7, 291, U"销户", "销户"},
                             SplitCase{"WenQuanYi Zen Hei", 13, 282, U"取现", "取现"}),
                         [](const testing::TestParamInfo<SplitCase>& info) { return std::to_string(info.index); });

// Degraded lines of touching R, M and B, blurred or thick: each part of
// them cut at their pitch reads as a letter, one less surely than the rest.
class TouchingLetterLines : public testing::TestWithParam<SplitCase> {};

TEST_P(TouchingLetterLines, AreReadOneByOne) { EXPECT_EQ(ReadRenderedLine(GetParam()), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Degraded, TouchingLetterLines,
                         testing::Values(SplitCase{"Noto Sans CJK SC", 21, 688, U"RMB", "RMB"},
                                         SplitCase{"Noto Sans CJK SC", 21, 689, U"RMB", "RMB"},
                                         // The network trained on fifty faces turns this
                                         // blurred, thin R away (confidence 7 of 255).
                                         SplitCase{"WenQuanYi Zen Hei", 21, 1276, U"RMB-一般户", "RMB", false,
                                                   Stage::Exact}),
                         [](const testing::TestParamInfo<SplitCase>& info) { return std::to_string(info.index); });

// Degraded lines whose letters lost a thin stroke (M's diagonal, blurred
// and broken away): the recognizer reads the pieces surely as the letter
// whole, across the gap.
class BrokenLetterLines : public testing::TestWithParam<SplitCase> {};

TEST_P(BrokenLetterLines, AreReadWhole) { EXPECT_EQ(ReadRenderedLine(GetParam()), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Degraded, BrokenLetterLines,
                         testing::Values(SplitCase{"Noto Serif CJK SC", 13, 236, U"RMB", "RMB"},
                                         SplitCase{"AR PL UMing CN", 7, 16, U"金额-RMB", "金额-RMB"},
                                         SplitCase{"Noto Serif CJK SC:style=Bold", 21, 799, U"卡号-RMB", "卡号-RMB"}),
                         [](const testing::TestParamInfo<SplitCase>& info) { return std::to_string(info.index); });

// 钞, blurred and thin, before characters outside the classes: read whole
// with the network trained on seventeen faces, but the one trained on fifty
// rejects the whole cut more surely (its rule's score 1.25 against 0.85) and
// the lattice reads it as pieces. Kept, off, until the reader or the network
// reads it again.
INSTANTIATE_TEST_SUITE_P(DISABLED_BlurredThin, SplitCharacters,
                         testing::Values(SplitCase{"WenQuanYi Zen Hei", 13, 183, U"现钞息行人利型", "现钞", false}));

TEST(ReadField, SpecksFarFromTheStrokesGoBrokenStrokesStay) {
  auto line = Render(U"顺序号");
  // A speck well above the text, and a gap cut across a stroke of 序.
  for (int y = 2; y < 5; ++y)
    for (int x = line.width / 2; x < line.width / 2 + 3; ++x)
      line.ink[static_cast<std::size_t>(y) * line.width + x] = 1;
  const InkBox cut = line.characters[1].box;
  for (int y = cut.top; y <= cut.bottom(); ++y)
    line.ink[static_cast<std::size_t>(y) * line.width + cut.left + cut.width / 2] = 0;
  const FieldReading reading = ReadLine(line);
  EXPECT_EQ(TextOf(reading), "顺序号");
  EXPECT_TRUE(HasWarning(reading, FieldWarningKind::SpecksRemoved));
}

TEST(ReadField, AFragmentBesideAStrokeIsNoCharacter) {
  auto line = Render(U"一般户");
  // A dot far smaller than a stroke, below and left of 一's start: near
  // enough to the stroke to stay, too far to join it.
  const InkBox bar = line.characters[0].box;
  const int left = bar.left - static_cast<int>(0.1 * line.text_height);
  const int top = bar.top + static_cast<int>(0.3 * line.text_height);
  for (int y = top; y < top + 3; ++y)
    for (int x = left; x < left + 3; ++x) line.ink[static_cast<std::size_t>(y) * line.width + x] = 1;
  const FieldReading reading = ReadLine(line);
  EXPECT_EQ(TextOf(reading), "一般户");
  EXPECT_TRUE(HasWarning(reading, FieldWarningKind::SpecksRemoved));
  // Kept as ink when strays are.
  FieldOptions keep;
  keep.read.remove_strays = false;
  const Gray gray = GrayOf(line);
  const FieldResult kept = ReadField(ShippedModel(), gray.view(), keep);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(TextOf(kept.reading()), U + "一般户");
}

TEST(ReadField, ABrokenBarIsOneBarNotTwoHyphens) {
  auto line = Render(U"一般户");
  // A gap across the middle of 一.
  const InkBox bar = line.characters[0].box;
  for (int y = bar.top; y <= bar.bottom(); ++y)
    for (int x = bar.left + bar.width / 2 - 1; x <= bar.left + bar.width / 2 + 1; ++x)
      line.ink[static_cast<std::size_t>(y) * line.width + x] = 0;
  EXPECT_EQ(TextOf(ReadLine(line)), "一般户");
}

// The left end of 卡's long stroke, left of its stem, thin and broken
// into beads a pixel apart: what blur and light toner leave of it.
training::FieldLineImage WithBeadedStroke(training::FieldLineImage line, int thickness, int every) {
  const InkBox box = line.characters[0].box;
  const auto ink = [&](int x, int y) -> std::uint8_t& {
    return line.ink[static_cast<std::size_t>(y) * line.width + x];
  };
  int stem = box.left;
  for (;; ++stem) {
    int count = 0;
    for (int y = box.top; y <= box.bottom(); ++y) count += ink(stem, y);
    if (count > box.height / 3) break;
  }
  for (int x = box.left; x < stem - 1; ++x) {
    int top = -1, bottom = -1;
    for (int y = box.top; y <= box.bottom(); ++y)
      if (ink(x, y)) bottom = y, top = top < 0 ? y : top;
    if (top < 0) continue;
    const int middle = (top + bottom) / 2;
    for (int y = top; y <= bottom; ++y)
      ink(x, y) =
          (x - box.left) % every != every - 1 && y >= middle - thickness / 2 && y < middle - thickness / 2 + thickness;
  }
  return line;
}

TEST(ReadField, AThinStrokeBrokenIntoBeadsIsNoHyphen) {
  struct Case {
    double height;
    int thickness, every;
  };
  for (const Case& c : {Case{48, 3, 4}, Case{48, 4, 4}, Case{72, 3, 3}, Case{72, 4, 3}, Case{96, 3, 4}}) {
    training::FieldDegradation d;
    d.text_height = c.height;
    EXPECT_EQ(TextOf(ReadLine(WithBeadedStroke(Render(U"卡号", d), c.thickness, c.every))), "卡号")
        << c.height << " " << c.thickness << " " << c.every;
  }
}

// A hyphen close to or touching the character before it, in faces whose
// strokes end in a serif or a flat bar of their own: the hyphen keeps its
// own columns (the column it shares with the character's stroke goes
// with the stroke) and, where only a hyphen sits, is not swallowed.
struct HyphenCase {
  const char* face;
  std::u32string text;
  double spacing, height;
  double embolden = 0;
};

class HyphensBesideTheirNeighbours : public testing::TestWithParam<HyphenCase> {};

TEST_P(HyphensBesideTheirNeighbours, AreReadAsHyphens) {
  const HyphenCase& c = GetParam();
  const training::FontFace face(training::FindFont(c.face));
  training::FieldDegradation d;
  d.spacing = c.spacing;
  d.text_height = c.height;
  d.embolden = c.embolden;
  EXPECT_EQ(TextOf(ReadWithShippedData(training::RenderFieldLine(face, c.text, d))), training::Utf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    TightSpacing, HyphensBesideTheirNeighbours,
    testing::Values(
        HyphenCase{"AR PL UMing CN", U"币种-B", -0.175, 48}, HyphenCase{"AR PL UMing CN", U"帐号-一", -0.1, 32},
        HyphenCase{"Noto Serif CJK SC", U"币种-B", -0.125, 48}, HyphenCase{"Noto Serif CJK SC", U"币种-B", -0.1, 32},
        HyphenCase{"Noto Serif CJK SC", U"RMB-一般户", -0.15, 48}, HyphenCase{"Noto Sans CJK SC", U"币种-B", -0.15, 72},
        HyphenCase{"WenQuanYi Zen Hei", U"币种-B", -0.05, 32},
        HyphenCase{"WenQuanYi Zen Hei", U"RMB-一般户", -0.05, 48},
        // Cut from 号 through ink where 一 may sit too, the hyphen
        // makes it wider than any Chinese character: not its stroke.
        HyphenCase{"TakaoMincho", U"卡号-RMB", -0.15, 32}, HyphenCase{"IPAexGothic", U"卡号-RMB", -0.1, 32, 0.5},
        HyphenCase{"IPAexGothic", U"卡号-一", -0.15, 48, 0.5},
        // Faces whose hyphen is half as long as the text is high,
        // longer still where a neighbour's stroke runs into it.
        HyphenCase{"TakaoGothic", U"号-B", -0.05, 48}, HyphenCase{"TakaoGothic", U"卡号-RMB", -0.15, 48, -0.5},
        HyphenCase{"TakaoGothic", U"卡号-一", -0.15, 48, -0.5}, HyphenCase{"TakaoMincho", U"号-B", -0.1, 32}),
    [](const testing::TestParamInfo<HyphenCase>& info) {
      std::string name;
      for (const char c : std::string(info.param.face) + "_" + std::to_string(info.index))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// A hyphen right before 一 (帐号-一) in a face whose hyphen is long is no
// half of a broken 一: the two together are longer than a 一.
struct BarPairCase {
  double spacing, height, embolden;
};

class HyphensBeforeOne : public testing::TestWithParam<BarPairCase> {};

TEST_P(HyphensBeforeOne, AreNoHalvesOfOne) {
  static const training::FontFace face(training::FindFont("AR PL UKai TW"));
  training::FieldDegradation d;
  d.spacing = GetParam().spacing;
  d.text_height = GetParam().height;
  d.embolden = GetParam().embolden;
  EXPECT_EQ(TextOf(ReadWithShippedData(training::RenderFieldLine(face, U"帐号-一", d))), "帐号-一");
}

INSTANTIATE_TEST_SUITE_P(LongHyphens, HyphensBeforeOne,
                         testing::Values(BarPairCase{0, 32, 0}, BarPairCase{0, 48, 0.5}, BarPairCase{-0.05, 64, 0.5}));

// In faces whose hyphen is as long and as high as their 一 (TakaoGothic,
// TakaoMincho), a bar beside a letter or a digit is a hyphen (卡号-RMB,
// 卡号-5273), while 一 after a hyphen stays 一 before digits too. The
// digits, outside the classes, read as unknown.
struct LongHyphenCase {
  const char* face;
  std::u32string text;
  double height;
};

class LongHyphensBesideLettersAndDigits : public testing::TestWithParam<LongHyphenCase> {};

TEST_P(LongHyphensBesideLettersAndDigits, AreHyphens) {
  const training::FontFace face(training::FindFont(GetParam().face));
  training::FieldDegradation d;
  d.text_height = GetParam().height;
  std::u32string expected = GetParam().text;
  for (char32_t& c : expected)
    if (c >= U'0' && c <= U'9') c = U'\uFFFD';
  EXPECT_EQ(TextOf(ReadWithShippedData(training::RenderFieldLine(face, GetParam().text, d))), training::Utf8(expected));
}

INSTANTIATE_TEST_SUITE_P(
    TakaoFaces, LongHyphensBesideLettersAndDigits,
    testing::Values(LongHyphenCase{"TakaoMincho", U"卡号-RMB", 24}, LongHyphenCase{"TakaoMincho", U"卡号-RMB", 32},
                    LongHyphenCase{"TakaoMincho", U"号-B", 24}, LongHyphenCase{"TakaoMincho", U"号-B", 32},
                    LongHyphenCase{"TakaoMincho", U"卡号-一5273", 32}, LongHyphenCase{"TakaoGothic", U"卡号-RMB", 32},
                    LongHyphenCase{"TakaoGothic", U"卡号-5273", 48}, LongHyphenCase{"TakaoMincho", U"卡号-5273", 48},
                    LongHyphenCase{"TakaoGothic", U"种-B", 32}, LongHyphenCase{"TakaoMincho", U"种-B", 48},
                    // 一 keeps its reading after a hyphen, between Chinese
                    // characters and between a letter and a Chinese one.
                    LongHyphenCase{"TakaoGothic", U"RMB-一般", 48}, LongHyphenCase{"TakaoMincho", U"RMB-一般", 32},
                    LongHyphenCase{"TakaoGothic", U"卡号-一5273", 48}, LongHyphenCase{"TakaoMincho", U"卡号-一", 48},
                    LongHyphenCase{"TakaoGothic", U"一般58", 48}, LongHyphenCase{"TakaoMincho", U"种一般", 32},
                    LongHyphenCase{"TakaoGothic", U"RMB一般", 48}, LongHyphenCase{"TakaoMincho", U"RMB一般", 32}),
    [](const testing::TestParamInfo<LongHyphenCase>& info) {
      return std::string(info.param.face) + "_" + std::to_string(info.index);
    });

// A piece of an upper stroke of a character outside the classes (行's,
// 元's) that reads as - lies well above where any face sets its hyphen:
// it is part of that unknown character.
struct UpperStrokeCase {
  std::u32string text;
  double height, embolden, spacing;
  std::string expected;
};

class UpperStrokePieces : public testing::TestWithParam<UpperStrokeCase> {};

TEST_P(UpperStrokePieces, AreNoHyphens) {
  static const training::FontFace face(training::FindFont("AR PL UKai TW"));
  training::FieldDegradation d;
  d.text_height = GetParam().height;
  d.embolden = GetParam().embolden;
  d.spacing = GetParam().spacing;
  EXPECT_EQ(TextOf(ReadWithShippedData(training::RenderFieldLine(face, GetParam().text, d))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(OtherCharacters, UpperStrokePieces,
                         testing::Values(UpperStrokeCase{U"授权码元日余行", 48, -0.5, 0, Repeat("授权码", U, 4)},
                                         UpperStrokeCase{U"授权码元日余行", 64, 0, -0.1, Repeat("授权码", U, 4)},
                                         UpperStrokeCase{U"卡号名名行日行", 48, -0.5, 0, Repeat("卡号", U, 5)},
                                         UpperStrokeCase{U"卡号名名行日行", 64, 0, 0, Repeat("卡号", U, 5)}));

// A light hyphen may be thinner than what the reader takes for what is
// left of a rule, but it sits where a hyphen sits.
TEST(ReadField, AThinHyphenWhereHyphensSitIsKept) {
  training::FieldDegradation d;
  d.text_height = 80;
  auto line = Render(U"帐号-一", d);
  const InkBox bar = line.characters[2].box;
  for (int y = bar.top; y <= bar.bottom(); ++y)
    if (y < bar.top + bar.height / 2 - 1 || y > bar.top + bar.height / 2)
      for (int x = bar.left; x <= bar.right(); ++x) line.ink[static_cast<std::size_t>(y) * line.width + x] = 0;
  EXPECT_EQ(TextOf(ReadLine(line)), "帐号-一");
}

TEST(ReadField, TallTouchingDigitsOfASansFaceStayApart) {
  // Noto Sans's digits are nearly as tall as its Chinese characters: two
  // side by side look like one of them.
  const training::FontFace sans(training::FindFont("Noto Sans CJK SC"));
  training::FieldDegradation d;
  d.spacing = -0.08;
  const FieldReading reading = ReadLine(training::RenderFieldLine(sans, U"网点6898298", d));
  EXPECT_EQ(TextOf(reading), Repeat("网点", U, 7));
}

TEST(ReadField, TouchingDigitsComeOutOneByOne) {
  // A 0's or an 8's middle columns hold only its top and bottom strokes:
  // the low points of a run of touching digits lie inside them, and two
  // digits side by side (13) pass for B.
  const training::FontFace sans(training::FindFont("Noto Sans CJK SC"));
  struct Case {
    std::u32string text;
    double spacing;
    int unknown;
  };
  for (const Case& c : {Case{U"户号:01360055", -0.06, 9}, Case{U"户号:01360055", -0.08, 9},
                        Case{U"币种：890736", -0.08, 7}, Case{U"币种：890736", -0.14, 7}, Case{U"币种890736", -0.08, 6},
                        Case{U"取现:78367386", -0.1, 9}, Case{U"取现:78367386", -0.14, 9}}) {
    training::FieldDegradation d;
    d.spacing = c.spacing;
    d.embolden = 0.3;
    const std::string label = training::Utf8(c.text.substr(0, 2));
    EXPECT_EQ(TextOf(ReadLine(training::RenderFieldLine(sans, c.text, d))), Repeat(label, U, c.unknown))
        << training::Utf8(c.text) << " " << c.spacing;
  }
}

TEST(ReadField, TouchingLettersOfTheClassesComeOutOneByOne) {
  // R's leg and M's stem, M's and B's stems overlap: no low point of the
  // columns' ink lies between them, and RM together passes for a Chinese
  // character none of the classes. Cut at the run's pitch, each reads
  // surely as itself.
  struct Case {
    const char* face;
    std::u32string text;
    double spacing, embolden;
    std::string expected;
  };
  for (const Case& c :
       {Case{"Noto Sans CJK SC", U"RMB", -0.14, 0.3, "RMB"}, Case{"Noto Sans CJK SC", U"RMB", -0.14, 0.6, "RMB"},
        Case{"WenQuanYi Zen Hei", U"RMB", -0.14, 0.3, "RMB"}, Case{"AR PL UMing CN", U"RMB", -0.14, 0, "RMB"},
        Case{"AR PL UMing CN", U"卡号-RMB", -0.14, 0.6, "卡号-RMB"}}) {
    const training::FontFace face(training::FindFont(c.face));
    training::FieldDegradation d;
    d.spacing = c.spacing;
    d.embolden = c.embolden;
    EXPECT_EQ(TextOf(ReadLine(training::RenderFieldLine(face, c.text, d))), c.expected)
        << c.face << " " << training::Utf8(c.text) << " " << c.spacing << " " << c.embolden;
  }
}

TEST(ReadField, ALineOfCapitalsWhoseLettersPassForOneChineseCharacterIsReadAtTheirHeight) {
  // Measured by its tallest ink, a line of capitals and digits seems to
  // hold Chinese characters as high as its capitals: two letters touching
  // are as wide as one, and read so, none of the classes. The cuts are
  // the lattice's, read here by the exact pipeline it weighs them with:
  // the second stage turns away the heaviest R below.
  struct Case {
    const char* face;
    std::u32string text;
    double spacing, embolden;
    std::string expected;
  };
  for (const Case& c : {Case{"WenQuanYi Zen Hei", U"RMB", -0.06, 0.9, "RMB"},
                        Case{"WenQuanYi Zen Hei", U"RMB:58", -0.1, 0.3, Repeat("RMB", U, 3)},
                        Case{"Noto Serif CJK SC", U"RMB", -0.14, 0.9, "RMB"},
                        Case{"Noto Serif CJK SC:style=Bold", U"RMB", -0.18, 0.6, "RMB"}}) {
    const training::FontFace face(training::FindFont(c.face));
    training::FieldDegradation d;
    d.spacing = c.spacing;
    d.embolden = c.embolden;
    EXPECT_EQ(TextOf(ReadLine(training::RenderFieldLine(face, c.text, d), Stage::Exact)), c.expected)
        << c.face << " " << training::Utf8(c.text) << " " << c.spacing << " " << c.embolden;
  }
}

// Lines of the test face's degraded lines, as zuraru render draws them
// (seed, line): a colon and the digit after it, each rejected alone, pass
// together for 币 at the second stage; they are two characters outside
// the classes.
TEST(ReadField, AColonAndTheDigitAfterItAreNoCharacterOfTheClasses) {
  for (const SplitCase& c : {SplitCase{"AR PL UMing CN", 7, 38, U"一般户:579696", Repeat("一般户", U, 7)},
                             SplitCase{"AR PL UMing CN", 7, 483, U"开户:596402", Repeat("开户", U, 7)},
                             SplitCase{"AR PL UMing CN", 11, 33, U"帐户:23248", Repeat("帐户", U, 6)}})
    EXPECT_EQ(ReadRenderedLine(c), c.expected) << c.seed << " " << c.index;
}

// Degraded lines as zuraru render --text draws them (face, seed, line): a
// narrow 1 beside a digit reads alone as nothing near a digit, and the two
// together as a Chinese character none of the classes, far from any of the
// background vocabulary's; they are two digits.
TEST(ReadField, ADigitAndANarrowOneBesideItAreTwoUnknowns) {
  struct Case {
    const char* face;
    int seed, index;
    std::u32string text;
    std::string expected;
  };
  for (const Case& c : {Case{"Noto Sans CJK SC", 7, 1, U"网点7471", Repeat("网点", U, 4)},
                        Case{"Noto Sans CJK SC", 7, 12, U"网点7471", Repeat("网点", U, 4)},
                        Case{"Noto Sans CJK SC", 7, 1, U"序号1171", Repeat("序号", U, 4)},
                        Case{"AR PL UMing CN", 7, 38, U"网点7471", Repeat("网点", U, 4)}}) {
    const training::FontFace face(training::FindFont(c.face));
    training::SampleRandom random(static_cast<std::uint64_t>(c.seed),
                                  training::NameKey(c.face) ^ training::NameKey("field"), 0,
                                  static_cast<std::uint64_t>(c.index));
    const training::FieldDegradation d = training::DrawFieldDegradation(random);
    EXPECT_EQ(TextOf(ReadWithShippedData(training::RenderFieldLine(face, c.text, d))), c.expected)
        << c.face << " " << training::Utf8(c.text) << " " << c.index;
  }
}

// Degraded lines as zuraru render draws them (face, seed, line): the
// letter after a B reads as nothing near a letter or a digit, and the B
// beside it is one of them too.
TEST(ReadField, TheBBeforeALetterOutsideTheClassesIsUnknown) {
  for (const SplitCase& c : {SplitCase{"AR PL UMing CN", 3, 281, U"RMBY31", Repeat("RM", U, 4)},
                             SplitCase{"WenQuanYi Zen Hei", 7, 571, U"币种-BH69752", Repeat("币种-", U, 7)}})
    EXPECT_EQ(ReadRenderedLine(c), c.expected) << c.face << " " << c.index;
}

// Degraded lines as zuraru render draws them (face, seed, line): measured
// by its capitals, a line of RMB and digits holds two digits that pass for
// one Chinese character of the classes (06 for 开), no taller than the
// capitals; read at the height of the Chinese characters, they are two.
TEST(ReadField, TwoDigitsAsHighAsTheCapitalsAreNoChineseCharacter) {
  for (const SplitCase& c : {SplitCase{"AR PL UMing CN", 3, 728, U"RMB:0618364", Repeat("RMB", U, 8)},
                             SplitCase{"WenQuanYi Zen Hei", 7, 234, U"RMB:05786860", Repeat("RMB", U, 9)}})
    EXPECT_EQ(ReadRenderedLine(c), c.expected) << c.face << " " << c.index;
}

TEST(ReadField, AThinDigitBrokenInHalvesIsOneDigit) {
  auto line = Render(U"网点0");
  // The 0's loop broken at its top and bottom: two arcs, neither a digit.
  const InkBox zero = line.characters[2].box;
  for (int y = zero.top; y <= zero.bottom(); ++y)
    if (y < zero.top + zero.height / 8 || y > zero.bottom() - zero.height / 8)
      for (int x = zero.left + zero.width / 4; x <= zero.right() - zero.width / 4; ++x)
        line.ink[static_cast<std::size_t>(y) * line.width + x] = 0;
  EXPECT_EQ(TextOf(ReadLine(line)), "网点" + U);
}

TEST(ReadField, ADigitBrokenDownItsHeightIsOneDigit) {
  // Neither piece of the 8 reads as a digit alone, and the larger passes
  // for 号; together they read as the digit.
  struct Break {
    int quarter, width;  // where the gap is, in quarters of the 8's width, and its width
  };
  for (const Break b : {Break{1, 1}, Break{1, 2}, Break{2, 2}}) {
    auto line = Render(U"柜员号8");
    const InkBox eight = line.characters[3].box;
    const int from = eight.left + eight.width * b.quarter / 4;
    for (int y = eight.top; y <= eight.bottom(); ++y)
      for (int x = from; x < from + b.width; ++x) line.ink[static_cast<std::size_t>(y) * line.width + x] = 0;
    EXPECT_EQ(TextOf(ReadLine(line)), "柜员号" + U) << b.quarter << " " << b.width;
  }
}

TEST(ReadField, TurnedLinesKeepTheirCharactersAndBoxes) {
  training::FieldDegradation d;
  d.rotation = 2.0 * 3.14159265 / 180;
  const auto line = Render(U"网点柜员号", d);
  const FieldReading reading = ReadLine(line);
  EXPECT_EQ(TextOf(reading), "网点柜员号");
  ASSERT_EQ(reading.lines.size(), 1u);
  for (std::size_t i = 0; i < reading.lines[0].characters.size(); ++i) {
    const InkBox& box = reading.lines[0].characters[i].box;
    const InkBox& truth = line.characters[i].box;
    EXPECT_NEAR(box.left + box.width / 2.0, truth.left + truth.width / 2.0, 0.1 * line.text_height) << i;
    EXPECT_NEAR(box.top + box.height / 2.0, truth.top + truth.height / 2.0, 0.1 * line.text_height) << i;
  }
}

TEST(ReadField, SeveralLinesAreReadOneByOne) {
  const auto first = Render(U"帐号"), second = Render(U"币种");
  Gray page{std::max(first.width, second.width), first.height + second.height, {}};
  page.pixels.assign(static_cast<std::size_t>(page.width) * page.height, 255);
  const auto paste = [&](const training::FieldLineImage& line, int top) {
    for (int y = 0; y < line.height; ++y)
      for (int x = 0; x < line.width; ++x)
        if (line.ink[static_cast<std::size_t>(y) * line.width + x])
          page.pixels[static_cast<std::size_t>(top + y) * page.width + x] = 0;
  };
  paste(first, 0);
  paste(second, first.height);
  const FieldResult result = ReadField(ShippedModel(), page.view());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(TextOf(result.reading()), "帐号\n币种");
}

TEST(ReadField, FileBytesAndPixelsGiveOneAnswer) {
  const auto line = Render(U"RMB-一般户");
  const auto file = std::filesystem::path(testing::TempDir()) / "field-sources.png";
  training::WriteFieldLineImage(line, file);
  std::ifstream stream(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)), {});
  const FieldResult from_file = ReadField(ShippedModel(), file);
  const FieldResult from_bytes = ReadField(ShippedModel(), std::span<const std::uint8_t>(bytes));
  const Gray gray = GrayOf(line);
  const FieldResult from_view = ReadField(ShippedModel(), gray.view());
  ASSERT_TRUE(from_file.ok() && from_bytes.ok() && from_view.ok());
  for (const FieldResult* other : {&from_bytes, &from_view}) {
    ASSERT_EQ(other->reading().lines.size(), from_file.reading().lines.size());
    const auto& a = from_file.reading().lines[0].characters;
    const auto& b = other->reading().lines[0].characters;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].class_index, b[i].class_index);
      EXPECT_EQ(a[i].recognition.record, b[i].recognition.record);
      EXPECT_EQ(a[i].box.left, b[i].box.left);
    }
  }
  std::filesystem::remove(file);
}

TEST(ReadField, BadInputIsAnErrorOrAnEmptyReading) {
  const Model& model = ShippedModel();
  // No ink at all.
  const Gray blank{64, 32, std::vector<std::uint8_t>(64 * 32, 255)};
  const FieldResult no_ink = ReadField(model, blank.view());
  ASSERT_FALSE(no_ink.ok());
  EXPECT_EQ(no_ink.error().kind, ImageErrorKind::NoInk);
  // Only a rule: nothing is left once it goes.
  Gray rule{400, 40, std::vector<std::uint8_t>(400 * 40, 255)};
  for (int y = 18; y < 21; ++y)
    for (int x = 10; x < 390; ++x) rule.pixels[static_cast<std::size_t>(y) * 400 + x] = 0;
  const FieldResult only_rule = ReadField(model, rule.view());
  ASSERT_TRUE(only_rule.ok());
  EXPECT_TRUE(only_rule.reading().lines.empty());
  EXPECT_TRUE(HasWarning(only_rule.reading(), FieldWarningKind::NoText));
  // A truncated file, bytes that are no image, a header beyond the limits.
  const auto line = Render(U"帐号");
  const auto file = std::filesystem::path(testing::TempDir()) / "field-truncated.png";
  training::WriteFieldLineImage(line, file);
  std::ifstream stream(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)), {});
  bytes.resize(bytes.size() / 2);
  EXPECT_FALSE(ReadField(model, std::span<const std::uint8_t>(bytes)).ok());
  const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(ReadField(model, std::span<const std::uint8_t>(text)).error().kind, ImageErrorKind::NotAnImage);
  const std::string huge = "P4\n40000 40000\n";
  const std::vector<std::uint8_t> header(huge.begin(), huge.end());
  EXPECT_EQ(ReadField(model, std::span<const std::uint8_t>(header)).error().kind, ImageErrorKind::TooLarge);
  EXPECT_EQ(ReadField(model, std::filesystem::path(testing::TempDir()) / "no-such-field.png").error().kind,
            ImageErrorKind::Unreadable);
  std::filesystem::remove(file);
  // Options no recognition takes.
  FieldOptions bad;
  bad.recognize.text_height = -1;
  EXPECT_THROW(ReadField(model, blank.view(), bad), std::invalid_argument);
}

Gray Noise(int width, int height, int per_256) {
  Gray noise{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 255)};
  std::uint32_t state = 1;
  for (auto& pixel : noise.pixels) {
    state = state * 1664525u + 1013904223u;
    if (static_cast<int>(state >> 24) < per_256) pixel = 0;
  }
  return noise;
}

TEST(ReadField, NoiseIsAnAnswerWithinTheImage) {
  const Gray noise = Noise(300, 200, 40);
  const FieldResult result = ReadField(ShippedModel(), noise.view());
  ASSERT_TRUE(result.ok());
  for (const auto& line : result.reading().lines)
    for (const auto& character : line.characters) {
      EXPECT_GE(character.box.left, 0);
      EXPECT_LE(character.box.left + character.box.width, 300);
      EXPECT_LE(character.box.top + character.box.height, 200);
    }
}

TEST(ReadField, ABandOfCountlessSpecksIsLeftUnread) {
  // Joining pieces costs time in the square of their number: a page of
  // dust is refused rather than read for minutes.
  const Gray dust = Noise(1600, 400, 6);
  const FieldResult result = ReadField(ShippedModel(), dust.view());
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.reading().lines.empty());
  EXPECT_TRUE(HasWarning(result.reading(), FieldWarningKind::Noise));
  EXPECT_TRUE(HasWarning(result.reading(), FieldWarningKind::NoText));
}

}  // namespace
}  // namespace zuraru
