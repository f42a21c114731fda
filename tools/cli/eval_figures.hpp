// The figures of an evaluation as `zuraru eval` shows them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "evaluation/figures.hpp"
#include "evaluation/rejection_figures.hpp"

namespace zuraru::tool {

using evaluation::ClassName;

// Terminal columns of a class character: 2 for the Chinese ones.
int ClassColumns(int index);

// The rejection figures of an evaluation, and the level its verdicts were
// made at.
struct EvalRejection {
  evaluation::RejectionFigures figures;
  double level = 0;
};

// The figures as text for the terminal, and as one JSON object.
std::string FiguresText(const evaluation::Figures& figures);
// The rejection figures, as text lines and as a JSON object; empty text
// when the dataset holds no image of none of the classes and the model
// has no rejection data.
std::string RejectionText(const EvalRejection& rejection);
// The same figures as (name, value) pairs, for the HTML report's summary.
std::vector<std::pair<std::string, std::string>> RejectionLines(const EvalRejection& rejection);
nlohmann::ordered_json RejectionJson(const EvalRejection& rejection);
nlohmann::ordered_json FiguresJson(const evaluation::Figures& figures, const std::string& dataset,
                                   const std::string& model);

}  // namespace zuraru::tool
