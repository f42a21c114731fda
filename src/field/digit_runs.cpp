#include "field/digit_runs.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "field/join_cost.hpp"
#include "input/fit.hpp"
#include "input/leptonica.hpp"
#include "zuraru/image.hpp"

namespace zuraru::field {
namespace {

// A piece at least this wide, in text heights, may hold two touching
// digits.
constexpr double MinRunWidth = 0.85;
// The advance of touching digits, in text heights: the faces' digits are
// 0.4 to 0.65 of it wide, pulled closer where they touch.
constexpr double ShortestAdvance = 0.36, LongestAdvance = 0.7;
// A field holds no longer run of digits; a wider piece of ink is no run of
// touching digits (a band of noise, a page), and trying each count of its
// parts would grow with the square of its width.
constexpr int MostDigits = 32;
// A part farther from every digit of the background vocabulary than this
// is no whole digit.
constexpr double FarFromDigits = 250;
// The parts of a run of digits cut at its pitch read on average at most
// this far from digits; those of a piece that holds none, or other
// characters too, farther.
constexpr double NearDigits = 120;
// How far below the rejection level a whole piece's score lies when the
// recognizer is sure of its class.
constexpr double SureMargin = 4;
// How far below it each part of a run of touching letters of the classes
// (RM, MB) reads when cut at the run's pitch, and all of them on average:
// one of them cut with a sliver of its neighbour reads less surely.
constexpr double SureLetterMargin = 0.5;
constexpr double MeanLetterMargin = 2;

struct Span {
  int from = 0, to = 0;  // columns [from, to)
};

// The equal parts of a run of `count` touching digits.
std::vector<Span> EqualParts(Span run, int count) {
  std::vector<Span> parts;
  const int width = run.to - run.from;
  const auto at = [&](int k) { return run.from + static_cast<int>(static_cast<double>(k) * width / count + 0.5); };
  for (int k = 0; k < count; ++k) parts.push_back({at(k), at(k + 1)});
  return parts;
}

// The bitmap of the piece's ink within `span`, fitted as the image reader
// fits a character; false when no ink is there.
bool PartBitmap(const Plane& plane, const Components& components, const Piece& piece, Span span,
                CharacterBitmap& bitmap) {
  const InkBox& box = piece.box;
  const int width = span.to - span.from;
  input::Pix pix(pixCreate(width, box.height, 1));
  l_uint32* data = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  bool any = false;
  for (const int part : piece.parts) {
    const InkBox& own = components.parts[static_cast<std::size_t>(part)].box;
    for (int y = own.top; y <= own.bottom(); ++y)
      for (int x = std::max(own.left, span.from); x <= std::min(own.right(), span.to - 1); ++x)
        if (components.labels[static_cast<std::size_t>(y) * plane.width + x] == part) {
          SET_DATA_BIT(data + static_cast<std::ptrdiff_t>(y - box.top) * wpl, x - span.from);
          any = true;
        }
  }
  bitmap.image_width = width;
  bitmap.image_height = box.height;
  return any && !input::FitInk(pix.get(), bitmap).has_value();
}

// Letters are left out: two of the classes' touching (MB) read as
// letters in halves too.
double DigitDistance(const Recognition& recognition) {
  const char32_t nearest = recognition.nearest_background;
  if (nearest < U'0' || nearest > U'9') return FarFromDigits;
  return std::min(FarFromDigits, recognition.background_distance);
}

// Bitmaps to recognise in one batch.
struct Batch {
  std::vector<std::uint8_t> packed;
  std::vector<RecognizeOptions> options;
  std::vector<bool> fitted;
};

void AddParts(const Plane& plane, const Components& components, const Piece& piece, Span run, int count, double height,
              float level, Batch& batch) {
  for (const Span span : EqualParts(run, count)) {
    CharacterBitmap bitmap;
    batch.fitted.push_back(PartBitmap(plane, components, piece, span, bitmap));
    batch.packed.insert(batch.packed.end(), bitmap.bits.bytes().begin(), bitmap.bits.bytes().end());
    RecognizeOptions options;
    options.text_height = static_cast<float>(height * bitmap.scale());
    options.rejection_level = level;
    options.stage = Stage::Exact;
    batch.options.push_back(options);
  }
}

// A run that the recognizer reads surely as one of the classes (R, 号)
// holds no digits, whatever its parts look like.
bool SurelyAClass(const Recognition& whole, float level) {
  return whole.verdict == Verdict::Accepted && whole.rejection_score < level - SureMargin;
}

// A part of a run read surely as R, M or B.
bool SurelyALetter(const Recognition& part, float level) {
  return part.verdict == Verdict::Accepted && IsLatin(part.classes[0]) && !IsBarClass(part.classes[0]) &&
         part.rejection_score < level - SureLetterMargin;
}

// One way to read a piece as a run of digits: the run, and how many it
// holds (1: the run whole).
struct Trial {
  std::size_t piece;
  Span run;
  int count;
};

// The runs a wide piece may hold: all of it, or what follows each valley
// cut far enough in for a character before it.
std::vector<Span> RunsOf(const Piece& piece, const PieceCuts& cuts, double height) {
  std::vector<Span> runs;
  const int end = piece.box.right() + 1;
  if (piece.box.width < MinRunWidth * height || piece.box.height < 0.35 * height) return runs;
  runs.push_back({piece.box.left, end});
  for (const int column : cuts.columns)
    if (column - piece.box.left >= 0.6 * height && end - column >= MinRunWidth * height) runs.push_back({column, end});
  return runs;
}

void SetRunCuts(const Piece& piece, Span run, int count, double height, PieceCuts& cuts) {
  PieceCuts set;
  const int near = std::max(2, static_cast<int>(0.08 * height));
  for (const int column : cuts.columns)
    if (column < run.from - near) set.columns.push_back(column), set.between_digits.push_back(false);
  if (run.from > piece.box.left) set.columns.push_back(run.from), set.between_digits.push_back(false);
  for (const Span part : EqualParts(run, count))
    if (part.from > run.from) set.columns.push_back(part.from), set.between_digits.push_back(true);
  cuts = std::move(set);
}

// Touching letters keep the valley cuts away from their pitch's: one may
// part a hyphen from the R it touches.
void AddLetterCuts(Span run, int count, double height, PieceCuts& cuts) {
  const int near = std::max(2, static_cast<int>(0.08 * height));
  std::vector<std::pair<int, bool>> merged;
  const std::vector<Span> parts = EqualParts(run, count);
  for (const int column : cuts.columns) {
    bool near_pitch = false;
    for (const Span part : parts)
      near_pitch = near_pitch || (part.from > run.from && std::abs(column - part.from) <= near);
    if (!near_pitch) merged.emplace_back(column, false);
  }
  for (const Span part : parts)
    if (part.from > run.from) merged.emplace_back(part.from, true);
  std::sort(merged.begin(), merged.end());
  cuts.columns.clear(), cuts.between_digits.clear();
  for (const auto& [column, hard] : merged) cuts.columns.push_back(column), cuts.between_digits.push_back(hard);
}

}  // namespace

bool NearADigit(const Recognition& recognition) { return DigitDistance(recognition) < NearDigits; }

void CutDigitRuns(const Model& model, const Plane& plane, const Components& components,
                  const std::vector<Piece>& pieces, double height, float level, std::vector<PieceCuts>& cuts) {
  // Every run whole and in each count of parts, recognised in one batch.
  std::vector<Trial> trials;
  Batch batch;
  for (std::size_t p = 0; p < pieces.size(); ++p)
    for (const Span run : RunsOf(pieces[p], cuts[p], height)) {
      const double width = run.to - run.from;
      const int fewest = std::max(2, static_cast<int>(width / (LongestAdvance * height) + 0.5));
      // Parts at least two columns wide, however low the text.
      const int most = std::min(static_cast<int>(width / 2),
                                std::max(fewest, static_cast<int>(width / (ShortestAdvance * height) + 0.5)));
      if (fewest > MostDigits) continue;
      for (int count = 1; count <= std::min(most, MostDigits); count = count == 1 ? fewest : count + 1) {
        trials.push_back({p, run, count});
        AddParts(plane, components, pieces[p], run, count, height, level, batch);
      }
    }
  if (trials.empty()) return;
  std::vector<Recognition> results(batch.options.size());
  RecognizeBatch(model, batch.packed, results, batch.options, 1);
  std::vector<double> best(pieces.size(), 0);
  std::vector<const Trial*> chosen(pieces.size(), nullptr);
  // Touching letters of the classes: the run whose parts all read surely
  // as letters, by their mean score.
  std::vector<double> best_letters(pieces.size(), 0);
  std::vector<const Trial*> letters(pieces.size(), nullptr);
  std::size_t next = 0;
  bool whole_class = false;
  for (const Trial& trial : trials) {
    if (trial.count == 1) {
      whole_class = batch.fitted[next] && SurelyAClass(results[next], level);
      ++next;
      continue;
    }
    double gain = 0;
    bool all_letters = !whole_class;
    double letter_score = 0;
    for (int k = 0; k < trial.count; ++k, ++next) {
      gain += NearDigits - (batch.fitted[next] ? DigitDistance(results[next]) : FarFromDigits);
      all_letters = all_letters && batch.fitted[next] && SurelyALetter(results[next], level);
      letter_score += results[next].rejection_score - level;
    }
    if (all_letters && letter_score / trial.count < std::min(best_letters[trial.piece], -MeanLetterMargin))
      best_letters[trial.piece] = letter_score / trial.count, letters[trial.piece] = &trial;
    const double score = NearDigits - gain / trial.count;
    if (!whole_class && score < NearDigits && gain > best[trial.piece])
      best[trial.piece] = gain, chosen[trial.piece] = &trial;
  }
  for (std::size_t p = 0; p < pieces.size(); ++p)
    if (chosen[p])
      SetRunCuts(pieces[p], chosen[p]->run, chosen[p]->count, height, cuts[p]);
    else if (letters[p])
      AddLetterCuts(letters[p]->run, letters[p]->count, height, cuts[p]);
}

}  // namespace zuraru::field
