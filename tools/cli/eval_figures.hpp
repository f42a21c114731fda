// The figures of an evaluation as `zuraru eval` shows them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "evaluation/figures.hpp"

namespace zuraru::tool {

using evaluation::ClassName;

// Terminal columns of a class character: 2 for the Chinese ones.
int ClassColumns(int index);

// The figures as text for the terminal, and as one JSON object.
std::string FiguresText(const evaluation::Figures& figures);
nlohmann::ordered_json FiguresJson(const evaluation::Figures& figures, const std::string& dataset,
                                   const std::string& model);

}  // namespace zuraru::tool
