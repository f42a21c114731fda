// What the recognising subcommands share: the model option, the image
// options and their help text, the model loading with its error.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "imageio/image_files.hpp"
#include "zuraru/field.hpp"
#include "zuraru/image.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::tool {

// -j/--jobs of every subcommand: one per hardware thread.
inline constexpr int DefaultJobs = 0;

struct ImageRunOptions {
  std::string model;  // empty: the default model
  int jobs = DefaultJobs;
  int threshold = 0;  // 0: Otsu
  std::string binarize = "auto";
  std::string polarity = "auto";
  bool keep_strays = false;
};

// Adds --model, -j/--jobs, --threshold, --binarize, --polarity and
// --keep-strays to `command`.
void AddImageRunOptions(CLI::App& command, ImageRunOptions& options);

// Adds -j/--jobs N (0..1024) to `command`.
void AddJobsOption(CLI::App& command, int& jobs);

// Adds --rejection-level L to `command`: the rule's score above which an
// image is rejected as none of the classes.
void AddRejectionLevelOption(CLI::App& command, float& level);

// Adds --text-height H to `command`: the height of the line of text the
// characters were cut from, in the image's pixels; refused as the library
// refuses it.
void AddTextHeightOption(CLI::App& command, std::optional<float>& height);

// Adds --stage second|exact to `command`: which recognizer answers.
void AddStageOption(CLI::App& command, Stage& stage);

// For a run at `stage` with `model`: when the second stage was asked for
// and the model has no second recognizer's data, says once on standard
// error that the exact pipeline answers.
void WarnOfMissingSecond(const Model& model, const ImageRunOptions& run, Stage stage, const char* command);

// The help paragraph on image formats, ink and the size limits.
std::string ImageHelp();

// `text` with each paragraph (lines split by '\n') wrapped at spaces to
// `columns` terminal columns; Chinese characters take two.
std::string Wrapped(std::string_view text, int columns = 78);

ReadOptions ReadOptionsOf(const ImageRunOptions& options);

// The model named by --model, or the default one; prints the reason and
// returns nothing when it cannot be loaded.
std::optional<Model> LoadModel(const ImageRunOptions& options, const char* command);

// The field reader's data beside the model file into `field`; without it
// the built-in values, said once. False, with the reason printed, when the
// file is there but cannot be used.
bool LoadFieldValues(const ImageRunOptions& options, const Model& model, FieldOptions& field, const char* command);

// Writes a report to `file`, or to standard output when it is empty;
// throws std::runtime_error when the file cannot be written.
void WriteReport(const std::string& report, const std::string& file);

// Names on standard error each file that a folder walk left out.
void ReportSkipped(const std::vector<imageio::SkippedFile>& skipped, const char* command);

}  // namespace zuraru::tool
