// The evaluation as one self-contained HTML page: inline CSS and SVG, no
// script and no external resource, so it can be mailed or archived as is.
#pragma once

#include <string>
#include <string_view>

#include "cli/eval_figures.hpp"

namespace zuraru::tool {

// Text for HTML element content and quoted attribute values.
std::string HtmlEscape(std::string_view text);

// A confusion-matrix heat map, a reliability diagram and the tables, with
// the rejection figures in the summary as the text output has them.
std::string HtmlReport(const evaluation::Figures& figures, const EvalRejection& rejection, const std::string& dataset,
                       const std::string& model);

}  // namespace zuraru::tool
