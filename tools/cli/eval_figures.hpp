// The figures of an evaluation: top-1 and top-5 accuracy overall and per
// class, the confusions, and the calibration of the confidence byte.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "zuraru/zuraru.hpp"

namespace zuraru::tool {

// The confidence byte's range 0..255 in bins of 32: 0-31, 32-63, ..., 224-255.
inline constexpr int CalibrationBins = 8;
inline constexpr int CalibrationBinWidth = 256 / CalibrationBins;
// Example files kept per confusion.
inline constexpr std::size_t ConfusionExamples = 3;

struct ClassFigures {
  int images = 0;
  int top1 = 0;  // recognised as the class
  int top5 = 0;  // the class among the five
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

struct Confusion {
  int truth = 0;       // class index
  int recognised = 0;  // class index of the top-1 answer
  int count = 0;
  int of = 0;  // images of the true class
  std::vector<std::string> examples;
};

class EvalFigures {
 public:
  void Add(int truth, const Recognition& recognition, const std::filesystem::path& file);
  void AddFailure() { ++failed_; }

  int images() const { return images_; }
  int failed() const { return failed_; }
  int top1() const { return top1_; }
  int top5() const { return top5_; }
  const std::array<ClassFigures, ClassCount>& classes() const { return classes_; }
  // Images of class `truth` recognised (top-1) as `recognised`.
  int matrix(int truth, int recognised) const { return matrix_[truth][recognised]; }
  const std::array<CalibrationBin, CalibrationBins>& calibration() const { return calibration_; }
  // The mean over images of |accuracy - mean confidence| of their bin.
  double ExpectedCalibrationError() const;
  // Off-diagonal cells, most images first; ties: larger share of the true
  // class first, then class order.
  std::vector<Confusion> WorstConfusions(std::size_t limit) const;

 private:
  int images_ = 0;
  int failed_ = 0;
  int top1_ = 0;
  int top5_ = 0;
  std::array<ClassFigures, ClassCount> classes_{};
  std::array<std::array<int, ClassCount>, ClassCount> matrix_{};
  std::array<CalibrationBin, CalibrationBins> calibration_ = EmptyCalibration();
  std::map<std::pair<int, int>, std::vector<std::string>> examples_;

  static std::array<CalibrationBin, CalibrationBins> EmptyCalibration();
};

// The class character of an index.
std::string ClassName(int index);

// Terminal columns of a class character: 2 for the Chinese ones.
int ClassColumns(int index);

// The figures as text for the terminal, and as one JSON object.
std::string FiguresText(const EvalFigures& figures);
nlohmann::ordered_json FiguresJson(const EvalFigures& figures, const std::string& dataset, const std::string& model);

}  // namespace zuraru::tool
