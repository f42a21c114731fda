// The figures of a model on labelled images: top-1 and top-5 accuracy
// overall, per class and per source, with the two bars as one class or
// told apart; the confusions; the answers at high confidence bytes and the
// calibration of the byte.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evaluation/classes.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::evaluation {

// The confidence byte's range 0..255 in bins of 32: 0-31, 32-63, ..., 224-255.
inline constexpr int CalibrationBins = 8;
inline constexpr int CalibrationBinWidth = 256 / CalibrationBins;
// From this confidence byte on, an answer is taken as sure.
inline constexpr int ConfidentByte = 200;
// Example files kept per confusion.
inline constexpr std::size_t ConfusionExamples = 3;

struct Tally {
  long images = 0;
  long top1 = 0;         // recognised as the class
  long top5 = 0;         // the class among the five
  long merged_top1 = 0;  // top-1 with - and 一 as one class
};

struct CalibrationBin {
  int low = 0, high = 0;  // confidence bytes, inclusive
  int images = 0;
  int correct = 0;  // top-1
  std::int64_t confidence_sum = 0;
  // Only meaningful when images > 0.
  double accuracy() const { return static_cast<double>(correct) / images; }
  // The mean confidence byte as a fraction of 255.
  double mean_confidence() const { return static_cast<double>(confidence_sum) / images / 255.0; }
};

// The answers at a confidence byte of some level and above.
struct ConfidentAnswers {
  long images = 0;
  long wrong = 0;         // top-1
  long merged_wrong = 0;  // top-1 with - and 一 as one class
  // 0 when there are none.
  double PerThousand(long errors) const { return images == 0 ? 0.0 : 1000.0 * errors / images; }
};

// The images of the two bars answered as either bar.
struct BarAnswers {
  long hyphen_as_hyphen = 0, hyphen_as_one = 0, one_as_one = 0, one_as_hyphen = 0;
  long right() const { return hyphen_as_hyphen + one_as_one; }
  long total() const { return right() + hyphen_as_one + one_as_hyphen; }
};

struct Confusion {
  int truth = 0;       // class index
  int recognised = 0;  // class index of the top-1 answer
  long count = 0;
  long of = 0;  // images of the true class
  std::vector<std::string> examples;
};

// How confusions with the same count are ordered; after the rule, by class.
enum class ConfusionTies {
  LargerShareFirst,  // of the true class's images
  ClassOrder,
};

class Figures {
 public:
  // One image of class `truth` answered with `classes`, best first, and
  // `confidence` (the byte of the best class). `source` (from 0; -1 for
  // none) gathers figures per source; `example` names the image among
  // the examples of its confusion.
  void Add(int truth, const std::array<int, RankedClasses>& classes, int confidence, int source = -1,
           std::string_view example = {});
  void AddFailure() { ++failed_; }

  long images() const { return all_.images; }
  int failed() const { return failed_; }
  long top1() const { return all_.top1; }
  long top5() const { return all_.top5; }
  const Tally& all() const { return all_; }
  const std::array<Tally, ClassCount>& classes() const { return classes_; }
  // Empty for a source without images.
  Tally source(int index) const;
  // Images of class `truth` recognised (top-1) as `recognised`.
  long matrix(int truth, int recognised) const { return matrix_[truth][recognised]; }
  BarAnswers Bars() const;
  // The class that images of `truth` are most often wrongly taken for, and
  // how often; the first in class order of equally frequent ones.
  std::optional<std::pair<int, long>> MostOftenTakenFor(int truth) const;
  // Off-diagonal cells, most images first, at most `limit`.
  std::vector<Confusion> WorstConfusions(std::size_t limit, ConfusionTies ties = ConfusionTies::LargerShareFirst) const;
  // The same of one source's images (none for a source without images).
  std::vector<Confusion> WorstConfusionsOf(int source, std::size_t limit,
                                           ConfusionTies ties = ConfusionTies::LargerShareFirst) const;
  // The same of the answers at ConfidentByte and above.
  std::vector<Confusion> WorstConfidentConfusions(std::size_t limit, ConfusionTies ties) const;

  ConfidentAnswers AtConfidence(int lowest_byte) const;
  std::array<CalibrationBin, CalibrationBins> calibration() const;
  // The mean over images of |accuracy - mean confidence| of their bin.
  double ExpectedCalibrationError() const;

 private:
  using Matrix = std::array<std::array<long, ClassCount>, ClassCount>;

  int failed_ = 0;
  Tally all_;
  std::array<Tally, ClassCount> classes_{};
  std::vector<Tally> sources_;
  // Per source: the matrix and the tallies of each true class.
  std::vector<Matrix> source_matrices_;
  std::vector<std::array<Tally, ClassCount>> source_classes_;
  Matrix matrix_{};
  Matrix confident_matrix_{};
  // The answers per confidence byte, from which the bins and levels are summed.
  std::array<ConfidentAnswers, 256> by_byte_{};
  std::map<std::pair<int, int>, std::vector<std::string>> examples_;

  // The examples are of all sources: a source's ranking goes without them.
  std::vector<Confusion> Ranked(const Matrix& matrix, std::size_t limit, ConfusionTies ties,
                                const std::array<Tally, ClassCount>& of, bool with_examples = true) const;
};

}  // namespace zuraru::evaluation
