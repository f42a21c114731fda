/*
 * Scores what the field reader read against what was rendered. EvaluateField turns the truth into
 * expected characters, aligns them with the read ones, gives each pair an outcome and counts the
 * outcomes in a tally; FieldFigures then sums the tallies of many fields. Characters the reader
 * should not name are expected as UnknownCharacter, so reading them as unknown costs the alignment
 * nothing. The pairs hold indices into the truth and read lists of the same outcome, so the three
 * belong together and their order must not change afterwards.
 */
#include "evaluation/field_figures.hpp"

#include <algorithm>
#include <array>

#include "text/utf8.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::evaluation {
namespace {

// Letters that are classes but also turn up inside ordinary words and codes, so ExpectedCharacters
// looks at their neighbours.
constexpr std::u32string_view ClassLetters = U"RMB";

bool IsClassLetter(char32_t c) { return ClassLetters.find(c) != std::u32string_view::npos; }
// Knows ASCII only, and leaves out R, M and B, so that these three standing side by side do not
// rule each other out.
bool IsOtherLetterOrDigit(char32_t c) {
  return ((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z')) && !IsClassLetter(c);
}

bool IsClass(char32_t c) { return ClassOfText(text::Utf8(std::u32string(1, c))) >= 0; }

// 1 - the overlap of the two boxes' column spans over their union: 0 for
// the same span, 1 for spans apart.
double ColumnMismatch(const InkBox& a, const InkBox& b) {
  // right() is the last column inside the box, hence the + 1. Columns 0..9 against 5..14 overlap
  // in 5 and span 15, which gives 1 - 5/15, about 0.67.
  const int overlap = std::min(a.right(), b.right()) - std::max(a.left, b.left) + 1;
  const int united = std::max(a.right(), b.right()) - std::min(a.left, b.left) + 1;
  // Boxes apart give a count of zero or less: 0..4 against 10..14 gives -5. Without this return
  // the mismatch would exceed 1.
  if (overlap <= 0 || united <= 0) return 1;
  return 1 - static_cast<double>(overlap) / united;
}

// Edits decide and the mismatch only breaks ties: {1, 0.9} is less than {2, 0}. Boxes can
// therefore never talk the alignment into an extra edit.
struct Cost {
  int edits = 0;
  double mismatch = 0;
  bool operator<(const Cost& other) const {
    return edits != other.edits ? edits < other.edits : mismatch < other.mismatch;
  }
};

// Pair uses up one character on both sides, Drop one of the truth, Insert one of the reading.
enum class Step : unsigned char { Pair, Drop, Insert };

Outcome PairOutcome(const ExpectedCharacter& truth, const ReadCharacter& read) {
  if (!truth.in_set()) return read.code_point == UnknownCharacter ? Outcome::Flagged : Outcome::Missed;
  if (read.code_point == truth.expected) return Outcome::Right;
  return read.code_point == UnknownCharacter ? Outcome::Rejected : Outcome::Wrong;
}

// Right and missed characters have no counter of their own: they are what remains of in_set after
// wrong, rejected and dropped, and of out_of_set after flagged. A null truth stands for a
// character that was read where none is.
void Count(const ExpectedCharacter* truth, Outcome outcome, FieldTally& tally) {
  if (truth == nullptr) {
    ++tally.inserted;
    return;
  }
  if (!truth->in_set()) {
    ++tally.out_of_set;
    tally.flagged += outcome == Outcome::Flagged;
    return;
  }
  ++tally.in_set;
  tally.wrong += outcome == Outcome::Wrong;
  tally.rejected += outcome == Outcome::Rejected;
  tally.dropped += outcome == Outcome::Dropped;
  // Bars are counted a second time, on top of the counts above: a - read as 一 adds one to in_set,
  // wrong and bars, but none to bars_right.
  if (truth->expected == U'-' || truth->expected == U'一') {
    ++tally.bars;
    tally.bars_right += outcome == Outcome::Right;
  }
}

constexpr std::array<std::string_view, 4> Bands = {"touching", "tight", "normal", "loose"};

}  // namespace

// Gives one entry per character of the truth, in the same order, so an index into the result is
// also an index into truth.characters.
std::vector<ExpectedCharacter> ExpectedCharacters(const FieldTruth& truth) {
  std::vector<ExpectedCharacter> expected;
  const auto& characters = truth.characters;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const char32_t c = characters[i].code_point;
    // Only direct neighbours count. In "RMB" all three letters stay classes, while in "ROOM" the R
    // and the M each stand beside an O and are expected as unknown.
    const bool beside_letter_or_digit =
        (i > 0 && IsOtherLetterOrDigit(characters[i - 1].code_point)) ||
        (i + 1 < characters.size() && IsOtherLetterOrDigit(characters[i + 1].code_point));
    const bool read_as_class = IsClass(c) && !(IsClassLetter(c) && beside_letter_or_digit);
    expected.push_back({c, read_as_class ? c : UnknownCharacter, characters[i].box});
  }
  return expected;
}

// Flattens the lines into the single sequence AlignField needs. An unknown character is mapped
// before its text is looked at; otherwise the first code point of the text is taken.
std::vector<ReadCharacter> ReadCharacters(const FieldReading& reading) {
  std::vector<ReadCharacter> read;
  for (const FieldLine& line : reading.lines)
    for (const FieldCharacter& c : line.characters)
      read.push_back({c.unknown() ? UnknownCharacter : text::Utf32(c.text()).front(), c.box});
  // Several lines are merged from left to right, since the truth is one sequence. The stable sort
  // keeps characters with the same left edge in line order; a single line keeps the reader's
  // order.
  if (reading.lines.size() > 1)
    std::stable_sort(read.begin(), read.end(),
                     [](const ReadCharacter& a, const ReadCharacter& b) { return a.box.left < b.box.left; });
  return read;
}

std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Right:
      return "right";
    case Outcome::Wrong:
      return "wrong";
    case Outcome::Rejected:
      return "rejected";
    case Outcome::Dropped:
      return "dropped";
    case Outcome::Inserted:
      return "inserted";
    case Outcome::Flagged:
      return "flagged";
    case Outcome::Missed:
      return "missed";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new outcome gets no name.
  return "";
}

// Edit distance by dynamic programming: cell (i, j), stored at i * stride + j, holds the least
// cost of aligning the first i characters of the truth with the first j read, and step remembers
// the last move that led there.
std::vector<AlignedPair> AlignField(std::span<const ExpectedCharacter> truth, std::span<const ReadCharacter> read) {
  const std::size_t n = truth.size(), m = read.size(), stride = m + 1;
  std::vector<Cost> cost((n + 1) * stride);
  std::vector<Step> step((n + 1) * stride, Step::Pair);
  // The borders have one way only: i characters against nothing read are i drops, and j read
  // against no truth are j inserts.
  for (std::size_t i = 1; i <= n; ++i) cost[i * stride] = {static_cast<int>(i), 0}, step[i * stride] = Step::Drop;
  for (std::size_t j = 1; j <= m; ++j) cost[j] = {static_cast<int>(j), 0}, step[j] = Step::Insert;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const Cost& diagonal = cost[(i - 1) * stride + j - 1];
      // Pairing costs an edit only if the characters differ, but adds the box mismatch either way.
      // With one true 一 at columns 0..9 and two read at 0..9 and 12..20, both pairings need one
      // edit, and the mismatch of 0 against 1 picks the first.
      Cost best{diagonal.edits + (truth[i - 1].expected != read[j - 1].code_point ? 1 : 0),
                diagonal.mismatch + ColumnMismatch(truth[i - 1].box, read[j - 1].box)};
      Step chosen = Step::Pair;
      const Cost drop{cost[(i - 1) * stride + j].edits + 1, cost[(i - 1) * stride + j].mismatch};
      // Strictly less, so a full tie keeps the pair over a drop and a drop over an insert, which
      // makes the result repeatable.
      if (drop < best) best = drop, chosen = Step::Drop;
      const Cost insert{cost[i * stride + j - 1].edits + 1, cost[i * stride + j - 1].mismatch};
      if (insert < best) best = insert, chosen = Step::Insert;
      cost[i * stride + j] = best;
      step[i * stride + j] = chosen;
    }
  }
  std::vector<AlignedPair> pairs;
  // Walks back from the last cell to (0, 0), where the loop ends before reading a step. Each index
  // is lowered before use because cell i stands for character i - 1.
  for (std::size_t i = n, j = m; i > 0 || j > 0;) {
    switch (step[i * stride + j]) {
      case Step::Pair:
        --i, --j;
        pairs.push_back({i, j, PairOutcome(truth[i], read[j])});
        break;
      case Step::Drop:
        --i;
        // An out-of-set character without a counterpart was not flagged, so it is missed; dropped
        // is kept for characters of the classes.
        pairs.push_back({i, std::nullopt, truth[i].in_set() ? Outcome::Dropped : Outcome::Missed});
        break;
      case Step::Insert:
        --j;
        pairs.push_back({std::nullopt, j, Outcome::Inserted});
        break;
    }
  }
  std::reverse(pairs.begin(), pairs.end());
  return pairs;
}

// A counter added to FieldTally needs its line here too, or the summed figures will leave it at
// zero.
void FieldTally::Add(const FieldTally& other) {
  lines += other.lines;
  lines_right += other.lines_right;
  in_set += other.in_set;
  wrong += other.wrong;
  rejected += other.rejected;
  dropped += other.dropped;
  inserted += other.inserted;
  bars += other.bars;
  bars_right += other.bars_right;
  out_of_set += other.out_of_set;
  flagged += other.flagged;
}

long FieldOutcome::mistakes() const {
  return static_cast<long>(std::count_if(pairs.begin(), pairs.end(), [](const AlignedPair& p) { return p.error(); }));
}

FieldOutcome EvaluateField(const FieldTruth& truth, std::vector<ReadCharacter> read) {
  FieldOutcome outcome;
  outcome.truth = ExpectedCharacters(truth);
  outcome.read = std::move(read);
  // Aligns the lists already stored in outcome, so the indices in pairs refer to its own truth and
  // read. The move above has to come first.
  outcome.pairs = AlignField(outcome.truth, outcome.read);
  outcome.tally.lines = 1;
  for (const AlignedPair& pair : outcome.pairs)
    Count(pair.truth ? &outcome.truth[*pair.truth] : nullptr, pair.outcome, outcome.tally);
  // One field counts as one line, right only without a single error, so sums of tallies give the
  // number of lines right. An empty field with nothing read has no pairs and counts as right.
  outcome.tally.lines_right = outcome.mistakes() == 0 ? 1 : 0;
  return outcome;
}

// Each limit belongs to the wider band: -0.09 is tight, -0.04 is normal and 0.05 is loose.
std::string_view SpacingBand(double spacing) {
  if (spacing < -0.09) return Bands[0];
  if (spacing < -0.04) return Bands[1];
  if (spacing < 0.05) return Bands[2];
  return Bands[3];
}

std::span<const std::string_view> SpacingBands() { return Bands; }

// A field with two defects is added in full under both, so the defect figures can sum to more than
// the total. Each field falls into exactly one spacing band, so those figures do sum to it.
void FieldFigures::Add(const FieldTruth& truth, const FieldOutcome& outcome) {
  total_.Add(outcome.tally);
  if (truth.defects.empty()) by_defect_[std::string(CleanLine)].Add(outcome.tally);
  for (const auto& defect : truth.defects) by_defect_[defect].Add(outcome.tally);
  by_spacing_[std::string(SpacingBand(truth.spacing))].Add(outcome.tally);
}

}  // namespace zuraru::evaluation
