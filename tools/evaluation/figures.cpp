/*
 * Collects a model's answers one image at a time and works out rankings, sums and calibration from
 * the counts when asked. Add updates the tallies, the confusion matrices and the counters per
 * confidence byte together; the query methods only read them, so they can be called between
 * additions. The three confusion lists share Ranked and differ in the matrix and class totals they
 * hand it. AtConfidence and the calibration both sum the same byte counters. Add uses the true
 * class and the confidence directly as array indexes, so the caller must pass a valid class and a
 * byte of 0..255.
 */
#include "evaluation/figures.hpp"

#include <algorithm>
#include <cmath>

namespace zuraru::evaluation {
namespace {

bool IsBar(int c) { return c == Hyphen || c == One; }

// Each flag adds 0 or 1, so every tally updated here keeps its hits at or below its image count.
void Count(Tally& tally, bool correct, bool in_five, bool merged_correct) {
  ++tally.images;
  tally.top1 += correct;
  tally.top5 += in_five;
  tally.merged_top1 += merged_correct;
}

}  // namespace

bool SameMerged(int a, int b) { return a == b || (IsBar(a) && IsBar(b)); }

std::string ClassName(int index) { return ClassTextTable[index]; }

void Figures::Add(int truth, const std::array<int, RankedClasses>& classes, int confidence, int source,
                  std::string_view example) {
  const int best = classes[0];
  const bool correct = best == truth;
  // Searches the whole ranking including its first place, so a top-1 hit is also a top-5 hit.
  const bool in_five = std::find(classes.begin(), classes.end(), truth) != classes.end();
  const bool merged_correct = SameMerged(best, truth);
  Count(all_, correct, in_five, merged_correct);
  Count(classes_[truth], correct, in_five, merged_correct);
  if (source >= 0) {
    // The three source vectors grow together and keep equal lengths, which lets WorstConfusionsOf
    // check only sources_. If source 3 comes first, all get 4 entries, and 0 to 2 stay zero until
    // they receive images.
    if (sources_.size() <= static_cast<std::size_t>(source)) {
      sources_.resize(source + 1);
      source_matrices_.resize(source + 1);
      source_classes_.resize(source + 1);
    }
    Count(sources_[source], correct, in_five, merged_correct);
    Count(source_classes_[source][truth], correct, in_five, merged_correct);
    if (best >= 0) ++source_matrices_[source][truth][best];
  }
  // Counted before the return for answers outside the table, so those images also weigh in the
  // calibration and in AtConfidence.
  ConfidentAnswers& at_byte = by_byte_[confidence];
  ++at_byte.images;
  at_byte.wrong += !correct;
  at_byte.merged_wrong += !merged_correct;
  // A model may answer a code outside the table; it counts as wrong and
  // stays out of the matrix.
  if (best < 0) return;
  ++matrix_[truth][best];
  if (correct) return;
  // Correct answers have already returned, so the diagonal of this matrix stays zero.
  if (confidence >= ConfidentByte) ++confident_matrix_[truth][best];
  if (example.empty()) return;
  // Reached only with a non-empty example, so no empty entry is created. The first ones added are
  // kept and later ones dropped.
  auto& examples = examples_[{truth, best}];
  if (examples.size() < ConfusionExamples) examples.emplace_back(example);
}

Tally Figures::source(int index) const {
  // The cast turns a negative index into a very large one, so -1 also gives an empty tally.
  return static_cast<std::size_t>(index) < sources_.size() ? sources_[index] : Tally{};
}

BarAnswers Figures::Bars() const {
  // The values are matched to BarAnswers by position: the two hyphen counts, then 一 taken as 一,
  // then 一 taken as a hyphen.
  return {matrix_[Hyphen][Hyphen], matrix_[Hyphen][One], matrix_[One][One], matrix_[One][Hyphen]};
}

std::optional<std::pair<int, long>> Figures::MostOftenTakenFor(int truth) const {
  std::optional<std::pair<int, long>> most;
  // Starting from 0 with a strict comparison leaves the result empty when no image was mistaken,
  // and keeps the first of equal counts: 2, 5, 5 picks the second class.
  for (int r = 0; r < ClassCount; ++r)
    if (r != truth && matrix_[truth][r] > (most ? most->second : 0)) most = {r, matrix_[truth][r]};
  return most;
}

std::vector<Confusion> Figures::WorstConfusions(std::size_t limit, ConfusionTies ties) const {
  return Ranked(matrix_, limit, ties, classes_);
}

std::vector<Confusion> Figures::WorstConfusionsOf(int source, std::size_t limit, ConfusionTies ties) const {
  if (source < 0 || static_cast<std::size_t>(source) >= sources_.size()) return {};
  return Ranked(source_matrices_[source], limit, ties, source_classes_[source], false);
}

std::vector<Confusion> Figures::WorstConfidentConfusions(std::size_t limit, ConfusionTies ties) const {
  return Ranked(confident_matrix_, limit, ties, classes_);
}

// Cells are gathered in class order and sorted stably, so confusions that the comparison leaves
// equal stay ordered by true class, then by answer. The cut to the limit comes after the sort.
std::vector<Confusion> Figures::Ranked(const Matrix& matrix, std::size_t limit, ConfusionTies ties,
                                       const std::array<Tally, ClassCount>& of, bool with_examples) const {
  std::vector<Confusion> confusions;
  for (int t = 0; t < ClassCount; ++t)
    for (int r = 0; r < ClassCount; ++r)
      if (t != r && matrix[t][r] > 0) {
        Confusion c{t, r, matrix[t][r], of[t].images, {}};
        if (auto it = examples_.find({t, r}); with_examples && it != examples_.end()) c.examples = it->second;
        confusions.push_back(std::move(c));
      }
  // Shares compared by cross-multiplying, to keep ties exact.
  std::stable_sort(confusions.begin(), confusions.end(), [ties](const Confusion& a, const Confusion& b) {
    // With equal counts of 3, one out of 10 images and one out of 20, the products are 3 * 20 = 60
    // and 3 * 10 = 30, so the larger share, 3 of 10, comes first.
    if (a.count != b.count) return a.count > b.count;
    return ties == ConfusionTies::LargerShareFirst && std::int64_t{a.count} * b.of > std::int64_t{b.count} * a.of;
  });
  if (confusions.size() > limit) confusions.resize(limit);
  return confusions;
}

ConfidentAnswers Figures::AtConfidence(int lowest_byte) const {
  ConfidentAnswers sum;
  // A negative level counts from byte 0, and one above 255 leaves the sum empty. Level 200 sums
  // bytes 200 to 255.
  for (int byte = std::max(0, lowest_byte); byte < static_cast<int>(by_byte_.size()); ++byte) {
    sum.images += by_byte_[byte].images;
    sum.wrong += by_byte_[byte].wrong;
    sum.merged_wrong += by_byte_[byte].merged_wrong;
  }
  return sum;
}

std::array<CalibrationBin, CalibrationBins> Figures::calibration() const {
  std::array<CalibrationBin, CalibrationBins> bins{};
  for (int b = 0; b < CalibrationBins; ++b) {
    bins[b].low = b * CalibrationBinWidth;
    bins[b].high = bins[b].low + CalibrationBinWidth - 1;
  }
  for (int byte = 0; byte < static_cast<int>(by_byte_.size()); ++byte) {
    // Integer division finds the bin: byte 200 / 32 = 6, the bin from 192 to 223.
    CalibrationBin& bin = bins[byte / CalibrationBinWidth];
    const ConfidentAnswers& at_byte = by_byte_[byte];
    bin.images += static_cast<int>(at_byte.images);
    bin.correct += static_cast<int>(at_byte.images - at_byte.wrong);
    bin.confidence_sum += std::int64_t{byte} * at_byte.images;
  }
  return bins;
}

double Figures::ExpectedCalibrationError() const {
  if (all_.images == 0) return 0.0;
  double sum = 0.0;
  // Each bin's gap is weighted by its images: 10 images with accuracy 0.9 and mean confidence 0.8
  // add 1.0, which is an error of 0.1 if they are all there is. Empty bins are passed over because
  // their means would divide by zero.
  for (const auto& bin : calibration())
    if (bin.images > 0) sum += bin.images * std::abs(bin.accuracy() - bin.mean_confidence());
  return sum / all_.images;
}

}  // namespace zuraru::evaluation
