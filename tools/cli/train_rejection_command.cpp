// zuraru train-rejection: the rejection data of a model, from the fonts it
// was trained on.
#include <cstdio>
#include <memory>

#include "cli/command_support.hpp"
#include "cli/commands.hpp"
#include "cli/progress_line.hpp"
#include "training/rejection_trainer.hpp"

namespace zuraru::tool {
namespace {

// options nests a whole set of model training options in model_training, because the held-out
// figures need a model trained without some fonts. Several command line options below land in that
// inner part.
struct TrainRejectionArguments {
  training::RejectionTrainingOptions options;
  std::string model;
  std::string out;
  std::string report;
};

// Fills the copied options, trains, then saves the data before the report. An exception at any
// step skips the rest, exit_code included.
void RunTrainRejection(TrainRejectionArguments args, int& exit_code) {
  args.options.model_file = args.model;
  tool::ProgressLine line(0, tool::ProgressLine::IsTerminal(stderr) ? stderr : nullptr);
  // Progress is set on the inner model_training options, the only place this command sets it. The
  // callback refers to line, so it must not be called after this function returns.
  args.options.model_training.progress = [&line](std::string_view stage, std::size_t done, std::size_t total) {
    line.Update(stage, done, total);
  };
  const training::RejectionTrainingResult result = training::TrainRejection(args.options);
  line.Clear();
  // Without --out the path comes from the model's: models/nondigit.lib gives
  // models/nondigit.rejection, where loading the model finds it.
  const std::string out = args.out.empty() ? RejectionPathOf(args.model).string() : args.out;
  // Replaces data from an earlier run only now, when training has finished without an exception.
  SaveRejection(result.rejection, out);
  WriteReport(result.report, args.report);
  std::fprintf(stderr, "zuraru train-rejection: rejection data written to %s; %s\n", out.c_str(),
               result.summary.c_str());
  exit_code = 0;
}

}  // namespace

// Binds the options to the shared arguments, which the callback keeps alive until it runs. What
// the help texts say about one font list and another, such as --hold-out naming a --font, is not
// compared by the checks attached here.
void AddTrainRejectionCommand(CLI::App& app, int& exit_code) {
  auto args = std::make_shared<TrainRejectionArguments>();
  CLI::App* cmd = app.add_subcommand("train-rejection", "Train the rejection data that says \"none of the 33\"");
  cmd->footer(
      "Renders the other characters of the fonts (GB2312's 3,755 common Chinese characters, digits,\n"
      "letters, marks) and kinds of noise (specks, blots, pieces of box borders, stamps, two\n"
      "characters touching), measures a background class for each and fits the rule that tells\n"
      "the classes from the rest on the --validate-on fonts. The figures come from faces held out\n"
      "with --hold-out (a model, background and rule trained without them) and from every 8th\n"
      "background character, never trained on. The fonts of --calibrate-on move the rule's level\n"
      "to where a model trained without them rejects 0.8 % of their right answers (faces never seen\n"
      "are harder than the --validate-on fonts). Writes MODEL with the extension .rejection, where\n"
      "Model::Load and the tool find it; the file names MODEL (its SHA-256) and is refused beside\n"
      "any other model. Changes of the rule are judged on the --calibrate-on fonts'\n"
      "figures: left without --hold-out, a run is quicker and shows no held-out figure.\n\n"
      "Example:\n"
      "  zuraru train-rejection --model models/nondigit.lib --font 'Noto Sans CJK SC' \\\n"
      "      --font 'AR PL UMing CN' --validate-on 'Noto Serif CJK JP' --hold-out 'AR PL UMing CN'");
  cmd->add_option("--model", args->model, "The model file the rejection data is for")->required();
  cmd->add_option("--font", args->options.model_training.fonts, "A font the model was trained on; repeatable")
      ->required();
  // Required along with --font, since the rule is fitted on these faces; --hold-out and
  // --calibrate-on are optional and only add figures or move the level.
  cmd->add_option("--validate-on", args->options.model_training.validation_fonts,
                  "A font the rule is fitted on, not one of --font; repeatable")
      ->required();
  cmd->add_option("--hold-out", args->options.held_out_fonts, "A --font held out for the figures; repeatable");
  cmd->add_option("--calibrate-on", args->options.calibration_fonts,
                  "A --font that moves the rule's level (see below); repeatable, none of --hold-out");
  // Concerns the model trained without the held-out fonts; the model named by --model is given as
  // a file and its sample count is not set here.
  cmd->add_option("-n,--samples-per-class", args->options.model_training.samples_per_class,
                  "Samples per font and class of the model trained without the held-out fonts")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  // The range starts at 2 here, not at 1 as for --samples-per-class, so a single sample per
  // background character and font is turned away while parsing.
  cmd->add_option("--samples-per-font", args->options.samples_per_font, "Samples per background character and font")
      ->capture_default_str()
      ->check(CLI::Range(2, 1000));
  cmd->add_option("--seed", args->options.model_training.seed, "Seed of the random degradations")
      ->capture_default_str();
  AddJobsOption(*cmd, args->options.model_training.threads);
  cmd->add_option("-o,--out", args->out, "Rejection file to write (default: beside the model)");
  cmd->add_option("--report", args->report, "Write the report to this file instead of standard output");
  cmd->callback([args, &exit_code] { RunTrainRejection(*args, exit_code); });
}

}  // namespace zuraru::tool
