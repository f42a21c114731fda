#include "field/segmenter.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "field/atoms.hpp"
#include "field/digit_runs.hpp"
#include "field/join_cost.hpp"
#include "verdict/verdict.hpp"
#include "zuraru/second.hpp"

namespace zuraru::field {
namespace {

// A join spans at most this many atoms: a character falls into a few
// pieces (帐's 巾 and 长, a broken stroke), a thin one blurred and broken
// into up to eight, so longer joins only cost time.
constexpr int MaxJoin = 8;

// The second recognizer looks again at a chosen join only when the exact
// pipeline rejects it by little (its rule's score at most this far above
// the level), and its class stands only at this probability or more:
// further above, most joins are none of the classes, which the second
// recognizer, knowing only the classes, cannot tell.
constexpr float MaxSecondLookScore = 2;
constexpr float SureProbability = 0.9f;
// A hyphen on the line no longer than this share of a bar's length shows
// the bar to be 一 by its length.
constexpr double ShortHyphenShare = 0.7;

std::string Count(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// Specks apart from the strokes, frames' sides and what is left of rules
// above or below the text go, with a warning each.
std::vector<Piece> WithoutStrays(const std::vector<Piece>& pieces, const LineContext& line, FieldLine& field) {
  int specks = 0, frames = 0;
  std::vector<Piece> kept;
  for (const Piece& piece : pieces) {
    const bool frame = Upright(piece.box) && (piece.box.height > 1.15 * line.height || line.Beyond(piece.box));
    if (IsSpeck(piece, pieces, line.height))
      ++specks;
    else if (frame || line.Apart(piece.box))
      ++frames;
    else
      kept.push_back(piece);
  }
  if (frames > 0)
    field.warnings.push_back(
        {FieldWarningKind::RuleRemoved,
         Count(frames, "piece", "pieces") + " of a rule or a box's frame beside the text removed"});
  if (specks > 0)
    field.warnings.push_back(
        {FieldWarningKind::SpecksRemoved, Count(specks, "speck", "specks") + " far from the strokes removed"});
  return kept;
}

// Every join that may be a character, recognised in one batch (each once),
// and for each atom the joins that end with it.
struct Joins {
  std::vector<Candidate> candidates;
  std::vector<std::vector<int>> ending;
  std::vector<std::uint8_t> packed;  // candidate i's bitmap from i * BitmapBytes on

  const std::uint8_t* BitmapAt(int index) const {
    return packed.data() + static_cast<std::ptrdiff_t>(index) * BitmapBytes;
  }
};

Joins RecognizedJoins(const Model& model, const Atoms& atoms, double height, float level) {
  const int count = static_cast<int>(atoms.atoms.size());
  Joins joins;
  joins.ending.resize(static_cast<std::size_t>(count));
  for (int last = 0; last < count; ++last)
    for (int first = last; first >= 0 && last - first < MaxJoin; --first) {
      Candidate candidate;
      candidate.first = first, candidate.last = last;
      // A join further left may still be one: a sliver cut from a stroke
      // (取's 耳) starts left of the gap that the stroke itself spans.
      if (!Joinable(atoms, candidate, height)) continue;
      candidate.index = static_cast<int>(joins.candidates.size());
      joins.ending[static_cast<std::size_t>(last)].push_back(candidate.index);
      joins.candidates.push_back(candidate);
    }
  std::vector<std::uint8_t>& packed = joins.packed;
  packed.resize(joins.candidates.size() * BitmapBytes);
  std::vector<RecognizeOptions> options(joins.candidates.size());
  for (std::size_t i = 0; i < joins.candidates.size(); ++i) {
    Candidate& candidate = joins.candidates[i];
    const PackedBitmap bits = BitmapOf(atoms, candidate, height);
    std::copy(bits.bytes().begin(), bits.bytes().end(), packed.begin() + static_cast<std::ptrdiff_t>(i * BitmapBytes));
    options[i].text_height = static_cast<float>(height * candidate.scale);
    options[i].rejection_level = level;
    // The lattice is scored by the exact pipeline's distances and verdicts,
    // which its costs were fitted on.
    options[i].stage = Stage::Exact;
  }
  std::vector<Recognition> results(joins.candidates.size());
  RecognizeBatch(model, packed, results, options, 1);
  for (std::size_t i = 0; i < joins.candidates.size(); ++i) joins.candidates[i].recognition = results[i];
  return joins;
}

// What each atom read alone is nearest to when the recognizer rejects it.
std::vector<std::optional<Background>> AtomsAlone(const Joins& joins, std::size_t count, double height) {
  std::vector<std::optional<Background>> alone(count);
  for (const Candidate& candidate : joins.candidates)
    if (candidate.first == candidate.last && candidate.fitted && candidate.recognition.verdict == Verdict::Rejected &&
        !BarShaped(candidate.box, height))
      alone[static_cast<std::size_t>(candidate.first)] = BackgroundOf(candidate.recognition);
  return alone;
}

// Whether each atom read alone is near a digit.
std::vector<bool> DigitsAlone(const Joins& joins, std::size_t count) {
  std::vector<bool> digits(count, false);
  for (const Candidate& candidate : joins.candidates)
    if (candidate.first == candidate.last && candidate.fitted && NearADigit(candidate.recognition))
      digits[static_cast<std::size_t>(candidate.first)] = true;
  return digits;
}

// The joins that read as a whole Chinese character outside the classes.
std::vector<std::pair<int, int>> ChineseJoins(const Joins& joins, const LineContext& line) {
  std::vector<std::pair<int, int>> found;
  for (const Candidate& candidate : joins.candidates)
    if (candidate.first < candidate.last && NearAChinese(candidate, line))
      found.emplace_back(candidate.first, candidate.last);
  return found;
}

// The cheapest run of joins through all the atoms, by dynamic programming
// over the atom after which each join ends; a fragment left out as noise
// (where strays go) is counted in `skipped`.
std::vector<const Candidate*> CheapestReading(const Joins& joins, const LineContext& line, float level,
                                              bool skip_fragments, int& skipped) {
  const std::size_t count = joins.ending.size();
  std::vector<double> best(count + 1, std::numeric_limits<double>::infinity());
  std::vector<int> via(count + 1, -1);
  std::vector<bool> skip(count + 1, false);
  best[0] = 0;
  for (std::size_t last = 0; last < count; ++last)
    for (const int c : joins.ending[last]) {
      const Candidate& candidate = joins.candidates[static_cast<std::size_t>(c)];
      const double before = best[static_cast<std::size_t>(candidate.first)];
      const double cost = before + JoinCost(candidate, line, level);
      if (cost < best[last + 1]) best[last + 1] = cost, via[last + 1] = c, skip[last + 1] = false;
      if (!skip_fragments) continue;
      const double left_out = before + SkipCost(candidate, line);
      if (left_out < best[last + 1]) best[last + 1] = left_out, via[last + 1] = c, skip[last + 1] = true;
    }
  std::vector<const Candidate*> chosen;
  skipped = 0;
  for (std::size_t end = count; end > 0;) {
    const Candidate& candidate = joins.candidates[static_cast<std::size_t>(via[end])];
    if (skip[end])
      ++skipped;
    else
      chosen.push_back(&candidate);
    end = static_cast<std::size_t>(candidate.first);
  }
  std::reverse(chosen.begin(), chosen.end());
  return chosen;
}

// Whether the second recognizer may look at a join that the exact
// pipeline rejects: R, M, B and the bars are where digits and rule pieces
// pass for classes, and a join nearest to a digit is most likely one, so
// the exact pipeline's best class must be a Chinese one, as the second's
// will; and rejected by little.
bool MayLookAgain(const Candidate& c, const LineContext& line, float level) {
  const Recognition& r = c.recognition;
  return ReadClass(r) < 0 && BarByContext(c, line) == NoBar && c.fitted &&
         r.rejection_score - level <= MaxSecondLookScore && !IsLatin(r.classes[0]) && !IsBarClass(r.classes[0]) &&
         BackgroundOf(r) != Background::Alphanumeric;
}

// The answers of `stage` for the bitmaps of `asked`, in one batch.
std::vector<Recognition> RecognizedAt(const Model& model, const Atoms& atoms, const LineContext& line, float level,
                                      const std::vector<Candidate*>& asked, Stage stage) {
  std::vector<std::uint8_t> packed(asked.size() * BitmapBytes);
  std::vector<RecognizeOptions> options(asked.size());
  for (std::size_t k = 0; k < asked.size(); ++k) {
    Candidate& c = *asked[k];
    const PackedBitmap bits = BitmapOf(atoms, c, line.height);
    std::copy(bits.bytes().begin(), bits.bytes().end(), packed.begin() + static_cast<std::ptrdiff_t>(k * BitmapBytes));
    options[k].text_height = static_cast<float>(line.height * c.scale);
    options[k].rejection_level = level;
    options[k].stage = stage;
  }
  std::vector<Recognition> results(asked.size());
  if (!asked.empty()) RecognizeBatch(model, packed, results, options, 1);
  return results;
}

// The second recognizer's answers on `asked`, in one batch: its class
// stands where it is sure of it and the exact pipeline ranked it first too.
void LookAgain(const Model& model, const Atoms& atoms, const LineContext& line, float level,
               const std::vector<Candidate*>& asked) {
  const std::vector<Recognition> results = RecognizedAt(model, atoms, line, level, asked, Stage::Second);
  for (std::size_t k = 0; k < asked.size(); ++k) {
    Candidate& c = *asked[k];
    const Recognition& r = results[k];
    if (r.stage != Stage::Second || r.probabilities[0] < SureProbability || r.classes[0] != c.recognition.classes[0])
      continue;
    c.second_class = r.classes[0];
    c.second = r;
  }
}

// Whether a join is a colon: one atom of two dots above one another,
// twice as high as wide at the least. It is a character of its own, which
// the second recognizer, knowing only the classes, would take together
// with the digit beside it for the nearest of them (:5 for 币, :3 for B).
bool IsColon(const Candidate& c, const LineContext& line) {
  return c.first == c.last && line.atoms->atoms[static_cast<std::size_t>(c.first)].dots &&
         c.box.width >= std::max(2.0, 0.06 * line.height) && c.box.height >= 2 * c.box.width;
}

// The join of chosen joins i and i + 1, when both are rejected and the
// lattice holds it: a character of the classes that the degradation split
// (a thin or broken 帐 or 授) reads whole there, where each half reads as
// nothing. A colon beside a digit is two characters.
std::optional<Candidate> JoinOfPair(const Joins& joins, const std::vector<const Candidate*>& chosen, std::size_t i,
                                    const LineContext& line) {
  const Candidate& left = *chosen[i];
  const Candidate& right = *chosen[i + 1];
  if (ReadClass(left.recognition) >= 0 || ReadClass(right.recognition) >= 0 || BarByContext(left, line) != NoBar ||
      BarByContext(right, line) != NoBar)
    return std::nullopt;
  // Halves that each read as a digit or a letter are two characters, as
  // the lattice weighs them: the right half of one character outside the
  // classes and the left half of the next pass for one of them together.
  if (BackgroundOf(left.recognition) == Background::Alphanumeric &&
      BackgroundOf(right.recognition) == Background::Alphanumeric)
    return std::nullopt;
  if (IsColon(left, line) || IsColon(right, line)) return std::nullopt;
  for (const int k : joins.ending[static_cast<std::size_t>(right.last)]) {
    const Candidate& join = joins.candidates[static_cast<std::size_t>(k)];
    if (join.first == left.first) return join;
  }
  return std::nullopt;
}

// The second recognizer's look at the chosen joins that the exact
// pipeline rejects but may be characters of the classes (a character cut
// right that its verdict turns away, or split in two by the lattice): only
// these few, so that the search still recognises each join once.
std::vector<Candidate> SecondLook(const Model& model, const Atoms& atoms, const Joins& joins,
                                  const std::vector<const Candidate*>& chosen, const LineContext& line, float level) {
  std::vector<Candidate> looked;
  for (const Candidate* c : chosen) looked.push_back(*c);
  std::vector<std::optional<Candidate>> pairs(looked.size());
  std::vector<Candidate*> asked;
  for (std::size_t i = 0; i < looked.size(); ++i) {
    if (MayLookAgain(looked[i], line, level)) asked.push_back(&looked[i]);
    if (i + 1 < looked.size()) pairs[i] = JoinOfPair(joins, chosen, i, line);
    if (pairs[i] && MayLookAgain(*pairs[i], line, level))
      asked.push_back(&*pairs[i]);
    else
      pairs[i].reset();
  }
  LookAgain(model, atoms, line, level, asked);
  std::vector<Candidate> read;
  for (std::size_t i = 0; i < looked.size(); ++i) {
    // A half that the second recognizer reads alone stays as it is.
    if (pairs[i] && pairs[i]->second_class >= 0 && looked[i].second_class < 0 && looked[i + 1].second_class < 0) {
      read.push_back(*pairs[i]);
      ++i;
    } else {
      read.push_back(looked[i]);
    }
  }
  return read;
}

// The second stage's answer for a join that the exact pipeline has read,
// as Recognize gives it with Stage::Second: only the second recognizer
// runs again.
void AnswerAtSecondStage(const Model& model, const Joins& joins, const LineContext& line, float level, Candidate& c) {
  if (c.answer) return;
  const std::uint8_t* bits = joins.BitmapAt(c.index);
  RecognizeOptions options;
  options.text_height = static_cast<float>(line.height * c.scale);
  options.rejection_level = level;
  const SecondRecognizer& second = *model.second();
  c.answer = SecondAnswer(c.recognition, RecognizeSecond(second, Bitmap(bits, BitmapBytes)), second.values(),
                          PreparedRejectionOf(model), bits, options);
}

// A Chinese character that the exact pipeline rejects by little, ranking
// it first, is read where the second recognizer is sure of the same class,
// even when the second stage's verdict rejects it too.
void TakeSureSecondClass(Candidate& c, const LineContext& line, float level) {
  const Recognition& r = *c.answer;
  if (ReadClass(r) >= 0 || !MayLookAgain(c, line, level) || r.stage != Stage::Second ||
      r.probabilities[0] < SureProbability || r.classes[0] != c.recognition.classes[0])
    return;
  c.second_class = r.classes[0];
  c.second = r;
}

// Whether the second stage's acceptance of a join that the exact pipeline
// rejects stands. A join that the exact pipeline finds nearest to a digit
// is one (an 8 passes for B, two touching digits for 员), and one nearest
// to a letter outside the classes is no Chinese character: the second
// recognizer, knowing only the classes, would take either for the nearest
// of them. A letter of the classes nearest to another letter stands (a
// bold or wide face's R, M and B): the line's context still weighs letters
// beside letters and digits.
bool SecondAcceptanceStands(const Candidate& c) {
  const Recognition& exact = c.recognition;
  if (ReadClass(exact) >= 0) return true;
  const char32_t nearest = exact.nearest_background;
  if (NearADigit(exact) || (nearest >= U'0' && nearest <= U'9')) return false;
  return BackgroundOf(exact) != Background::Alphanumeric || IsLatin(c.answer->classes[0]);
}

// The class the second stage reads a join as, or -1.
int SecondStageClass(const Candidate& c) {
  const int read = ReadClass(*c.answer);
  if (read >= 0 && SecondAcceptanceStands(c)) return read;
  return c.second_class;
}

// The chosen joins with the second stage's answers, and the joins of
// neighbouring pairs whose halves the exact pipeline both rejects: a pair
// that reads whole at the second stage where neither half does is one
// character that the lattice split.
std::vector<Candidate> SecondStageReading(const Model& model, const Joins& joins,
                                          const std::vector<const Candidate*>& chosen, const LineContext& line,
                                          float level) {
  std::vector<Candidate> looked;
  for (const Candidate* c : chosen) looked.push_back(*c);
  std::vector<std::optional<Candidate>> pairs(looked.size());
  for (std::size_t i = 0; i < looked.size(); ++i) {
    AnswerAtSecondStage(model, joins, line, level, looked[i]);
    if (i + 1 < looked.size()) pairs[i] = JoinOfPair(joins, chosen, i, line);
    if (pairs[i]) AnswerAtSecondStage(model, joins, line, level, *pairs[i]);
  }
  for (std::size_t i = 0; i < looked.size(); ++i) {
    TakeSureSecondClass(looked[i], line, level);
    if (pairs[i]) TakeSureSecondClass(*pairs[i], line, level);
  }
  const auto read_alone = [](const Candidate& c) { return SecondStageClass(c) >= 0; };
  const auto reads = [&](const Candidate& c) { return BarByContext(c, line) == NoBar && read_alone(c); };
  std::vector<Candidate> read;
  for (std::size_t i = 0; i < looked.size(); ++i) {
    if (pairs[i] && reads(*pairs[i]) && !read_alone(looked[i]) && !read_alone(looked[i + 1])) {
      read.push_back(*pairs[i]);
      ++i;
    } else {
      read.push_back(looked[i]);
    }
  }
  return read;
}

// The atoms first..last of each run of chosen joins that the exact
// pipeline rejects, bars apart.
std::vector<std::pair<int, int>> RejectedRuns(const std::vector<const Candidate*>& chosen, const LineContext& line) {
  std::vector<std::pair<int, int>> runs;
  bool open = false;
  for (const Candidate* c : chosen) {
    const bool rejected = ReadClass(c->recognition) < 0 && BarByContext(*c, line) == NoBar;
    if (!rejected) {
      open = false;
      continue;
    }
    if (open)
      runs.back().second = c->last;
    else
      runs.emplace_back(c->first, c->last);
    open = true;
  }
  return runs;
}

// Whether the second stage reads a join as R, M or B, and that stands.
bool ReadsAsALetter(const Candidate& c) {
  const int read = ReadClass(*c.answer);
  return read >= 0 && IsLatin(read) && !IsBarClass(read) && SecondAcceptanceStands(c);
}

// The lattice weighs the second stage's reading of every join within a run
// of rejected chosen joins where it reads a letter of the classes: a letter
// of a face unlike the training ones, which the exact pipeline turns away
// and so cuts in pieces or joins with its neighbour, then costs as one.
// (A Chinese character so taken costs more fields than it mends: the
// lattice's Chinese costs were fitted on the exact pipeline's verdicts.)
// Returns whether any join changed.
bool WeighSecondStage(const Model& model, Joins& joins, const std::vector<const Candidate*>& chosen,
                      const LineContext& line, float level) {
  bool changed = false;
  for (const auto& [first, last] : RejectedRuns(chosen, line))
    for (Candidate& c : joins.candidates) {
      if (c.first < first || c.last > last || !c.fitted || ReadClass(c.recognition) >= 0 ||
          BarByContext(c, line) != NoBar)
        continue;
      AnswerAtSecondStage(model, joins, line, level, c);
      if (!ReadsAsALetter(c)) continue;
      c.recognition = *c.answer;
      changed = true;
    }
  return changed;
}

// The chosen joins read at the stage asked for: the second stage's answers
// where the model has its data, else the exact pipeline's with the second
// recognizer's look at the few it rejects.
std::vector<Candidate> ReadingAt(const Model& model, const Atoms& atoms, const Joins& joins,
                                 const std::vector<const Candidate*>& chosen, const LineContext& line, float level,
                                 Stage stage) {
  if (stage == Stage::Second && model.second() != nullptr) return SecondStageReading(model, joins, chosen, line, level);
  return SecondLook(model, atoms, joins, chosen, line, level);
}

// The chosen joins as characters: a bar as the line shows it, rule pieces
// left out.
void AddCharacters(const std::vector<const Candidate*>& chosen, const LineContext& line, FieldLine& field) {
  bool unclean = false;
  int rule_pieces = 0;
  for (const Candidate* candidate : chosen) {
    const Recognition& r = candidate->recognition;
    const int bar = BarByContext(*candidate, line);
    if (bar == RulePiece) {
      ++rule_pieces;
      continue;
    }
    // The bar is told by the exact pipeline's ranking, as the lattice
    // weighed it, whichever stage answers.
    const Recognition& answer = candidate->answer ? *candidate->answer : r;
    FieldCharacter character;
    character.box = candidate->box;
    character.recognition = answer;
    character.class_index = bar >= 0 ? bar : ReadClass(answer);
    character.by_context = bar >= 0 && (bar != answer.classes[0] || answer.verdict == Verdict::Rejected);
    if (bar < 0 && candidate->answer) {
      character.class_index = SecondStageClass(*candidate);
      character.by_context = character.class_index != ReadClass(answer);
    } else if (character.class_index < 0 && candidate->second_class >= 0) {
      character.class_index = candidate->second_class;
      character.recognition = candidate->second;
      character.by_context = true;
    }
    unclean = unclean || line.atoms->atoms[static_cast<std::size_t>(candidate->first)].cut_through_ink;
    field.characters.push_back(character);
  }
  if (rule_pieces > 0)
    field.warnings.push_back(
        {FieldWarningKind::RuleRemoved, Count(rule_pieces, "rule piece", "rule pieces") + " in the text removed"});
  if (unclean)
    field.warnings.push_back({FieldWarningKind::UncleanCut, "a character was cut from its neighbour through ink"});
}

// Whether the character is a letter or a digit, of the classes or not.
bool LetterOrDigit(const FieldCharacter& c) {
  if (c.unknown()) return BackgroundOf(c.recognition) == Background::Alphanumeric;
  return IsLatin(c.class_index) && !IsBarClass(c.class_index);
}

bool ChineseCharacter(const FieldCharacter& c) {
  if (c.unknown()) return BackgroundOf(c.recognition) == Background::Chinese;
  return !IsLatin(c.class_index) && !IsBarClass(c.class_index);
}

// Whether the line shows a hyphen so much shorter than the bar that the
// bar is plainly 一 by its length: the face's hyphens are short.
bool ShorterHyphenOnLine(const FieldLine& field, const FieldCharacter& bar) {
  return std::any_of(field.characters.begin(), field.characters.end(), [&](const FieldCharacter& c) {
    return c.class_index == ClassOfText("-") && c.box.width <= ShortHyphenShare * bar.box.width;
  });
}

// A hyphen links letters and digits to what stands before them (卡号-RMB,
// 币种-B, 卡号-58193), while 一 stands within Chinese text, also right
// after a hyphen (帐号-一, RMB-一般户). Where a face's hyphen is as long
// and as high as its 一, only these neighbours part the two: a bar read
// as 一 beside a letter or a digit is a hyphen, unless the line shows a
// short hyphen of its own beside which it is plainly 一, it follows a bar
// (帐号-一 and the digits after) or it stands before a Chinese character.
// A 一 before another bar is the hyphen of -一.
void BarsBesideLettersAndDigits(FieldLine& field) {
  auto& characters = field.characters;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    FieldCharacter& c = characters[i];
    if (c.class_index != ClassOfText("一") || !BarShaped(c.box, field.text_height)) continue;
    if (i > 0 && IsBarClass(characters[i - 1].class_index)) continue;
    // No label holds 一 twice over: of two bars, the first is the hyphen.
    const bool before_bar = i + 1 < characters.size() && IsBarClass(characters[i + 1].class_index);
    const bool beside = before_bar || (i > 0 && LetterOrDigit(characters[i - 1])) ||
                        (i + 1 < characters.size() && LetterOrDigit(characters[i + 1]));
    // No label sets a hyphen between a letter and a Chinese character:
    // there it is 一 whose hyphen was lost (RMB-一般 read as RMB一般).
    const bool before_chinese = i + 1 < characters.size() && ChineseCharacter(characters[i + 1]);
    if (!beside || before_chinese || ShorterHyphenOnLine(field, c)) continue;
    c.class_index = ClassOfText("-");
    c.by_context = true;
  }
}

// Whether the unknown character after a B is a letter or a digit outside
// the classes (RMBN, B-BH), which the background vocabulary may find
// nearest to anything: as high as the B, within a tenth, and about as
// wide. A Chinese character after it stands taller than the capitals, or
// wider; a colon is lower, and narrow.
bool LetterOrDigitAfterB(const FieldCharacter& b, const FieldCharacter& next) {
  const InkBox &letter = b.box, &other = next.box;
  return b.class_index == ClassOfText("B") && next.unknown() && other.height >= 0.9 * letter.height &&
         other.height <= 1.1 * letter.height && other.width >= 0.6 * letter.width && other.width <= 1.5 * letter.width;
}

// A letter of the classes right beside a digit or another letter is one
// of them: 8 and 3 pass for B, and a class letter among digits or letters
// is no label.
void UnknownBesideDigits(FieldLine& field) {
  const auto& characters = field.characters;
  std::vector<bool> alphanumeric(characters.size()), after_b(characters.size());
  for (std::size_t i = 0; i < characters.size(); ++i) {
    alphanumeric[i] = characters[i].unknown() && BackgroundOf(characters[i].recognition) == Background::Alphanumeric;
    after_b[i] = i > 0 && LetterOrDigitAfterB(characters[i - 1], characters[i]);
  }
  const auto beside = [&](std::size_t i, std::size_t j) {
    const InkBox& a = characters[std::min(i, j)].box;
    const InkBox& b = characters[std::max(i, j)].box;
    return (alphanumeric[j] || (j == i + 1 && after_b[j])) && b.left - a.right() - 1 <= 0.35 * field.text_height;
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    FieldCharacter& c = field.characters[i];
    if (!IsLatin(c.class_index) || IsBarClass(c.class_index)) continue;
    if ((i > 0 && beside(i, i - 1)) || (i + 1 < characters.size() && beside(i, i + 1))) {
      c.class_index = -1;
      c.by_context = true;
    }
  }
}

void MeasurePitch(FieldLine& field) {
  for (const FieldCharacter& c : field.characters) field.box = Union(field.box, c.box);
  if (field.characters.size() < 2) return;
  const InkBox& first = field.characters.front().box;
  const InkBox& last = field.characters.back().box;
  field.pitch = ((last.left + last.width / 2.0) - (first.left + first.width / 2.0)) /
                static_cast<double>(field.characters.size() - 1);
}

FieldLine SegmentAtHeight(const Model& model, const LineInput& input, double height) {
  FieldLine field;
  field.text_height = height;
  const std::vector<Piece> all = PiecesOf(*input.components, input.parts, height);
  LineContext line = GeometryOf(all, height, *input.values);
  const std::vector<Piece> pieces = input.remove_strays ? WithoutStrays(all, line, field) : all;
  if (pieces.empty()) return field;
  std::vector<PieceCuts> cuts = ValleyCuts(*input.plane, *input.components, pieces, height);
  CutDigitRuns(model, *input.plane, *input.components, pieces, height, input.rejection_level, cuts);
  const Atoms atoms = AtomsOf(*input.plane, *input.components, pieces, cuts, height);
  Joins joins = RecognizedJoins(model, atoms, height, input.rejection_level);
  line.atoms = &atoms;
  line.alone = AtomsAlone(joins, atoms.atoms.size(), height);
  line.digit_alone = DigitsAlone(joins, atoms.atoms.size());
  line.chinese_joins = ChineseJoins(joins, line);
  int fragments = 0;
  std::vector<const Candidate*> cheapest =
      CheapestReading(joins, line, input.rejection_level, input.remove_strays, fragments);
  if (input.stage == Stage::Second && model.second() != nullptr &&
      WeighSecondStage(model, joins, cheapest, line, input.rejection_level))
    cheapest = CheapestReading(joins, line, input.rejection_level, input.remove_strays, fragments);
  const std::vector<Candidate> chosen =
      ReadingAt(model, atoms, joins, cheapest, line, input.rejection_level, input.stage);
  if (fragments > 0 && chosen.empty()) return field;
  std::vector<const Candidate*> characters;
  for (const Candidate& candidate : chosen) characters.push_back(&candidate);
  AddCharacters(characters, line, field);
  if (fragments > 0)
    field.warnings.push_back({FieldWarningKind::SpecksRemoved,
                              Count(fragments, "fragment", "fragments") + " beside the strokes left out as noise"});
  BarsBesideLettersAndDigits(field);
  UnknownBesideDigits(field);
  MeasurePitch(field);
  return field;
}

// Whether the line holds only letters, digits and marks: then its tallest
// characters are capitals and digits, lower than Chinese ones.
bool LatinOnly(const FieldLine& line) {
  bool latin = false;
  for (const FieldCharacter& c : line.characters) {
    if (c.class_index >= 0 && !IsLatin(c.class_index)) return false;
    if (c.unknown() && BackgroundOf(c.recognition) == Background::Chinese) return false;
    latin = latin || IsLatin(c.class_index) || BackgroundOf(c.recognition) == Background::Alphanumeric;
  }
  return latin;
}

// Whether the line reads a Chinese character of the classes: then its
// height is theirs.
bool ReadsAChineseClass(const FieldLine& line) {
  for (const FieldCharacter& c : line.characters)
    if (c.class_index >= 0 && !IsLatin(c.class_index)) return true;
  return false;
}

// Whether the line's Chinese characters of the classes are no taller than
// its letters R, M and B, which are as tall as the line: those are two
// digits passing for one (59 for 开) at the height of the capitals.
bool ChineseAsHighAsCapitals(const FieldLine& line) {
  int capitals = 0, chinese = 0;
  for (const FieldCharacter& c : line.characters) {
    if (c.class_index < 0 || IsBarClass(c.class_index)) continue;
    int& tallest = IsLatin(c.class_index) ? capitals : chinese;
    tallest = std::max(tallest, c.box.height);
  }
  return capitals >= 0.9 * line.text_height && chinese > 0 && chinese <= 1.05 * capitals;
}

// How many of R, M and B the line reads.
int LettersRead(const FieldLine& line) {
  int read = 0;
  for (const FieldCharacter& c : line.characters) read += IsLatin(c.class_index) && !IsBarClass(c.class_index);
  return read;
}

// How many characters of the classes the line reads.
int ClassesRead(const FieldLine& line) {
  int read = 0;
  for (const FieldCharacter& c : line.characters) read += c.class_index >= 0;
  return read;
}

// Whether a character of the classes follows an unknown one.
bool ClassAfterUnknown(const FieldLine& line) {
  bool unknown = false;
  for (const FieldCharacter& c : line.characters) {
    if (unknown && c.class_index >= 0) return true;
    unknown = unknown || c.unknown();
  }
  return false;
}

}  // namespace

FieldLine SegmentLine(const Model& model, const LineInput& input) {
  if (input.text_height) return SegmentAtHeight(model, input, std::max(4.0, *input.text_height));
  const double measured = std::max(4.0, LineTextHeight(*input.components, input.parts));
  FieldLine line = SegmentAtHeight(model, input, measured);
  // The faces' capitals and digits are 0.67 to 0.83 of their Chinese
  // characters' height.
  if (LatinOnly(line)) return SegmentAtHeight(model, input, measured / 0.75);
  if (ChineseAsHighAsCapitals(line)) {
    // Unless the letters read there fall apart or merge.
    FieldLine capitals = SegmentAtHeight(model, input, measured / 0.75);
    return LettersRead(capitals) >= LettersRead(line) ? capitals : line;
  }
  if (ReadsAChineseClass(line)) return line;
  // Read at the height of Chinese characters as high as its capitals, a
  // line of capitals and digits holds touching letters that pass for one
  // Chinese character none of the classes (RM): read at its capitals'
  // height, it may hold more of the classes. A class read after an
  // unknown there is more likely a digit passing for B (8, 3).
  FieldLine capitals = SegmentAtHeight(model, input, measured / 0.75);
  const bool more = ClassesRead(capitals) > ClassesRead(line) && !ReadsAChineseClass(capitals) &&
                    !ClassAfterUnknown(capitals) && capitals.characters.size() >= line.characters.size();
  return more ? capitals : line;
}

}  // namespace zuraru::field
