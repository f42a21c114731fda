// zuraru train-field: the field reader's shapes and costs, fitted on lines
// rendered from the fonts.
#include <cstdio>
#include <memory>

#include "cli/command_support.hpp"
#include "cli/commands.hpp"
#include "cli/progress_line.hpp"
#include "training/field_trainer.hpp"

namespace zuraru::tool {
namespace {

// The model path has no field of its own here: --model is bound directly to options.model_file,
// which RunTrainField also reads to derive the output path.
struct TrainFieldArguments {
  training::FieldTrainingOptions options;
  std::string out;
  std::string report;
};

// Taken by value so that the progress callback, which refers to a local, is set on a copy that
// ends with this call.
void RunTrainField(TrainFieldArguments args, int& exit_code) {
  tool::ProgressLine line(0, tool::ProgressLine::IsTerminal(stderr) ? stderr : nullptr);
  args.options.progress = [&line](std::string_view stage, std::size_t done, std::size_t total) {
    line.Update(stage, done, total);
  };
  // Runs before any output is opened, so an exception from the fitting leaves earlier field data
  // as it was.
  const training::FieldTrainingResult result = training::TrainField(args.options);
  line.Clear();
  // An empty --out means beside the model: models/nondigit.lib gives models/nondigit.field, the
  // place where the readers look. Data written elsewhere with --out is not found there by itself.
  const std::string out = args.out.empty() ? FieldPathOf(args.options.model_file).string() : args.out;
  SaveFieldValues(result.values, out);
  // The data is saved before the report, so a report that cannot be written does not cost the
  // fitted values.
  WriteReport(result.report, args.report);
  std::fprintf(stderr, "zuraru train-field: field data written to %s; %s\n", out.c_str(), result.summary.c_str());
  exit_code = 0;
}

}  // namespace

// Only binds options and registers the callback; the fitting starts when parsing has succeeded and
// the callback runs. Both args and exit_code are used then, the first kept alive by the shared
// pointer, the second by the caller.
void AddTrainFieldCommand(CLI::App& app, int& exit_code) {
  auto args = std::make_shared<TrainFieldArguments>();
  CLI::App* cmd = app.add_subcommand("train-field", "Fit the field reader's shapes and costs on rendered lines");
  cmd->footer(
      "Renders field lines from each --font with the trainer's degradations (line N of a font is\n"
      "line N of zuraru render --fields --degrade with the same --seed), measures each class's\n"
      "box against the text height the reader measures on its line (its width, height, aspect\n"
      "and the height of its middle among the Chinese characters), takes the length parting - from\n"
      "一 midway between the longest hyphens and the shortest 一, and searches the segmenter's other\n"
      "costs one at a time for the fewest characters wrong, rejected, dropped or put in on those\n"
      "lines, keeping a change only where as many lines after them read no worse; last the rows\n"
      "of - and 一 on their own (a hyphen sits lower than 一), under the same rule. Writes MODEL\n"
      "with the extension .field, where zuraru read and Python's read_field\n"
      "find it; the file names MODEL (its SHA-256) and is refused beside any other model. The\n"
      "report gives each class's ranges, the costs and the errors on the fitting lines; measure\n"
      "the reader on lines of other faces or seeds.\n\n"
      "Example:\n"
      "  zuraru train-field --model models/nondigit.lib --font 'Noto Sans CJK SC' \\\n"
      "      --font 'AR PL UMing CN' --lines-per-font 200");
  cmd->add_option("--model", args->options.model_file, "The model file the field data is for")->required();
  cmd->add_option("--font", args->options.fonts, "A font to render lines from; repeatable")->required();
  // The count is per font: two fonts with 200 lines each make 400 rendered lines for the fitting.
  cmd->add_option("-n,--lines-per-font", args->options.lines_per_font, "Lines rendered from each font")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  cmd->add_option("--seed", args->options.seed, "Seed of the lines' texts and degradations")->capture_default_str();
  AddJobsOption(*cmd, args->options.threads);
  // Not required, and no default is shown by the parser, because the default path depends on
  // --model and is worked out only in RunTrainField.
  cmd->add_option("-o,--out", args->out, "Field data file to write (default: beside the model)");
  cmd->add_option("--report", args->report, "Write the report to this file instead of standard output");
  cmd->callback([args, &exit_code] { RunTrainField(*args, exit_code); });
}

}  // namespace zuraru::tool
