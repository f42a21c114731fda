// zuraru eval on a set of field lines: the folder that zuraru render
// --fields wrote, with its truth file, read through ReadFields and
// measured against the truth (evaluation/field_figures.hpp).
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "cli/command_support.hpp"

namespace zuraru::tool {

inline constexpr int DefaultWorstLines = 50;

struct FieldEvalOptions {
  bool lines = false;  // insist on a set of lines
  int worst = DefaultWorstLines;
};

// Adds --lines and --worst N to `command`.
void AddFieldEvalOptions(CLI::App& command, FieldEvalOptions& options);

// Whether `dataset` is to be measured as lines: --lines was given, or it is
// a folder holding the truth file.
bool IsFieldLineSet(const std::string& dataset, const FieldEvalOptions& options);

struct FieldEvalRun {
  std::string folder;
  ImageRunOptions run;
  bool json = false;
  std::string report;  // the HTML report's file; empty for none
  std::optional<float> text_height;
  float rejection_level = 0;
  Stage stage = Stage::Second;
  FieldEvalOptions lines;
};

// Exit status: 0 every line read, 1 some images failed, 2 no usable set of
// lines (no truth, a truth that does not parse or does not match its
// images), no model, or output that cannot be written.
int RunFieldEval(const FieldEvalRun& run);

// The help paragraph on sets of lines.
std::string FieldEvalHelp();

}  // namespace zuraru::tool
