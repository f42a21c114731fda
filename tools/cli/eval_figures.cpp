/*
 * Turns the counts of a finished evaluation into terminal text and into JSON objects. FiguresText
 * and FiguresJson walk the same figures, but the text stops at ten confusions, while the JSON also
 * carries the whole confusion matrix. RejectionLines decides which rejection figures are shown;
 * RejectionText joins its pairs into one line, and RejectionJson gives the bare counts without
 * that choice. The functions share no state and only read the figures they are given.
 */
#include "cli/eval_figures.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "text/format.hpp"

namespace zuraru::tool {
namespace {

using text::PadLeft;
using text::Percent;

// The class character followed by spaces up to `columns` terminal columns.
std::string ClassCell(int index, int columns) {
  // At least one space follows, so a character as wide as the column still stands apart from the
  // next cell.
  return ClassName(index) + std::string(static_cast<std::size_t>(std::max(1, columns - ClassColumns(index))), ' ');
}

// Null stands for "no images", which a reader could not tell from an accuracy of 0 otherwise. The
// cast comes before the division, so 3 of 4 gives 0.75 and not the integer 0.
nlohmann::json Ratio(long part, long whole) {
  return whole == 0 ? nlohmann::json(nullptr) : nlohmann::json(static_cast<double>(part) / whole);
}

}  // namespace

// Judges by the first UTF-8 byte: below 0x80 it is ASCII, as in "-", else a wide character, as 一
// with the first byte 0xE4. The cast matters where char is signed, since 0xE4 would be negative
// there and pass for ASCII.
int ClassColumns(int index) { return static_cast<unsigned char>(ClassTextTable[index][0]) < 0x80 ? 1 : 2; }

std::string FiguresText(const evaluation::Figures& f) {
  std::string text;
  text += "images      " + std::to_string(f.images()) + " recognised, " + std::to_string(f.failed()) + " failed\n";
  text += "top-1   " + PadLeft(Percent(f.top1(), f.images()), 8) + "  (" + std::to_string(f.top1()) + " of " +
          std::to_string(f.images()) + ")\n";
  text += "top-5   " + PadLeft(Percent(f.top5(), f.images()), 8) + "  (" + std::to_string(f.top5()) + " of " +
          std::to_string(f.images()) + ")\n";

  text += "\nper class\nclass  images     top-1     top-5\n";
  for (int c = 0; c < ClassCount; ++c) {
    const auto& figures = f.classes()[c];
    if (figures.images == 0) continue;
    // The widths 5, 8, 10 and 10 are those of the heading's columns; change both together.
    text += ClassCell(c, 5) + PadLeft(std::to_string(figures.images), 8) +
            PadLeft(Percent(figures.top1, figures.images), 10) + PadLeft(Percent(figures.top5, figures.images), 10) +
            "\n";
  }

  const auto confusions = f.WorstConfusions(10);
  text += "\nworst confusions (class -> recognised as)\n";
  if (confusions.empty()) text += "none\n";
  for (const auto& c : confusions) {
    text += ClassCell(c.truth, 3) + "-> " + ClassCell(c.recognised, 3) +
            PadLeft(std::to_string(c.count) + " of " + std::to_string(c.of), 10) + PadLeft(Percent(c.count, c.of), 10);
    if (!c.examples.empty()) text += "   e.g. " + c.examples.front();
    text += "\n";
  }

  text +=
      "\ncalibration (top-1 accuracy per range of the confidence byte)\nconfidence  images     top-1  mean "
      "confidence\n";
  for (const auto& bin : f.calibration()) {
    const std::string range = std::to_string(bin.low) + "-" + std::to_string(bin.high);
    // Here the heading's columns are 10, 8, 10 and 17 wide. An empty bin has no mean, so it gets a
    // dash.
    text += PadLeft(range, 10) + PadLeft(std::to_string(bin.images), 8) +
            PadLeft(Percent(bin.correct, bin.images), 10) +
            PadLeft(bin.images == 0 ? std::string("-") : fmt::format("{:.3f}", bin.mean_confidence()), 17) + "\n";
  }
  text += "expected calibration error " + fmt::format("{:.3f}", f.ExpectedCalibrationError()) + "\n";
  return text;
}

nlohmann::ordered_json FiguresJson(const evaluation::Figures& f, const std::string& dataset, const std::string& model) {
  nlohmann::ordered_json j;
  j["dataset"] = dataset;
  j["model"] = model;
  j["images"] = f.images();
  j["failed"] = f.failed();
  j["top1"] = {{"correct", f.top1()}, {"accuracy", Ratio(f.top1(), f.images())}};
  j["top5"] = {{"correct", f.top5()}, {"accuracy", Ratio(f.top5(), f.images())}};
  // Made an array before the loop, so that a run without images gives [] and not null.
  j["classes"] = nlohmann::ordered_json::array();
  for (int c = 0; c < ClassCount; ++c) {
    const auto& figures = f.classes()[c];
    if (figures.images == 0) continue;
    j["classes"].push_back({{"class", ClassName(c)},
                            {"images", figures.images},
                            {"top1", figures.top1},
                            {"top5", figures.top5},
                            {"top1_accuracy", Ratio(figures.top1, figures.images)},
                            {"top5_accuracy", Ratio(figures.top5, figures.images)}});
  }
  j["confusions"] = nlohmann::ordered_json::array();
  // The limit is the number of (class, answer) pairs, so no confusion is cut off. The cast makes
  // the product a std::size_t.
  for (const auto& c : f.WorstConfusions(static_cast<std::size_t>(ClassCount) * ClassCount))
    j["confusions"].push_back({{"class", ClassName(c.truth)},
                               {"recognised_as", ClassName(c.recognised)},
                               {"count", c.count},
                               {"of", c.of},
                               {"examples", c.examples}});
  j["calibration"] = nlohmann::ordered_json::array();
  for (const auto& bin : f.calibration())
    j["calibration"].push_back(
        {{"low", bin.low},
         {"high", bin.high},
         {"images", bin.images},
         {"correct", bin.correct},
         {"accuracy", Ratio(bin.correct, bin.images)},
         {"mean_confidence", bin.images == 0 ? nlohmann::json(nullptr) : nlohmann::json(bin.mean_confidence())}});
  j["expected_calibration_error"] = f.ExpectedCalibrationError();
  nlohmann::ordered_json labels = nlohmann::ordered_json::array();
  nlohmann::ordered_json matrix = nlohmann::ordered_json::array();
  // Unlike "classes", the matrix keeps the classes without images: row t and column r must both
  // match the positions in "labels".
  for (int t = 0; t < ClassCount; ++t) {
    labels.push_back(ClassName(t));
    nlohmann::ordered_json row = nlohmann::ordered_json::array();
    for (int r = 0; r < ClassCount; ++r) row.push_back(f.matrix(t, r));
    matrix.push_back(std::move(row));
  }
  j["matrix"] = {{"labels", std::move(labels)}, {"counts", std::move(matrix)}};
  return j;
}

// Returns no pairs, a single pair named "rejection" that holds a message, or the figures. In the
// last case the right answers come first, and the other two pairs appear only for a dataset with
// images of no class and for a level other than 0.
std::vector<std::pair<std::string, std::string>> RejectionLines(const EvalRejection& rejection) {
  const evaluation::RejectionFigures& r = rejection.figures;
  // Figures of a model without rejection data stay as they were, unless
  // the dataset asks for the rejection.
  if (r.unknown() > 0) {
    if (r.out() == 0) return {};
    return {{"rejection", "the model has no rejection data: every verdict is unknown"}};
  }
  auto share = [](long part, long whole) {
    return Percent(part, whole) + " (" + std::to_string(part) + " of " + std::to_string(whole) + ")";
  };
  std::vector<std::pair<std::string, std::string>> lines = {
      {"right answers rejected", share(r.right_rejected(), r.right())}};
  if (r.out() > 0) lines.emplace_back("images of none of the classes accepted", share(r.out_accepted(), r.out()));
  if (rejection.level != 0) lines.emplace_back("at the rejection level", fmt::format("{:+g}", rejection.level));
  return lines;
}

std::string RejectionText(const EvalRejection& rejection) {
  const auto lines = RejectionLines(rejection);
  if (lines.empty()) return "";
  // The message is printed without its name, which would double the word "rejection". The size
  // alone does not tell it apart, as "right answers rejected" can also stand alone, so the name
  // here must stay the one RejectionLines gives.
  if (lines.size() == 1 && lines[0].first == "rejection") return "rejection   " + lines[0].second + "\n";
  std::string text = "rejection   ";
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? ", " : "") + lines[i].first + " " + lines[i].second;
  return text + "\n";
}

// Gives the counts in every case, also where RejectionLines returns nothing, and leaves the shares
// to the reader.
nlohmann::ordered_json RejectionJson(const EvalRejection& rejection) {
  const evaluation::RejectionFigures& r = rejection.figures;
  return {{"right", r.right()},     {"right_rejected", r.right_rejected()},
          {"none", r.out()},        {"none_accepted", r.out_accepted()},
          {"unknown", r.unknown()}, {"level", rejection.level}};
}

}  // namespace zuraru::tool
