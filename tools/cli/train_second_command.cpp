// zuraru train-second: the second recognizer's data for a model, from fonts.
#include <cstdio>
#include <memory>

#include "cli/command_support.hpp"
#include "cli/commands.hpp"
#include "cli/progress_line.hpp"
#include "training/second_trainer.hpp"

namespace zuraru::tool {
namespace {

// model is kept apart from options and copied into options.model_file at the start of
// RunTrainSecond, which also derives the default output path from it.
struct TrainSecondArguments {
  training::SecondTrainingOptions options;
  std::string model;
  std::string out;
  std::string report;
};

// The arguments are copied so that the model path and the progress callback can be filled in
// without touching what the parser stored.
void RunTrainSecond(TrainSecondArguments args, int& exit_code) {
  args.options.model_file = args.model;
  tool::ProgressLine line(0, tool::ProgressLine::IsTerminal(stderr) ? stderr : nullptr);
  args.options.progress = [&line](std::string_view stage, std::size_t done, std::size_t total) {
    line.Update(stage, done, total);
  };
  // The long step, done before any file is written: an exception here leaves existing data beside
  // the model unchanged.
  const training::SecondTrainingResult result = training::TrainSecond(args.options);
  line.Clear();
  // The extension is swapped when --out is not given, so models/nondigit.lib leads to
  // models/nondigit.second. This path is also the one named in the closing message.
  const std::string out = args.out.empty() ? SecondPathOf(args.model).string() : args.out;
  // Saved ahead of the report, so trouble with the report's path comes when the trained data is
  // already on disk.
  SaveSecond(result.values, out);
  WriteReport(result.report, args.report);
  std::fprintf(stderr, "zuraru train-second: second recognizer data written to %s; %s\n", out.c_str(),
               result.summary.c_str());
  exit_code = 0;
}

}  // namespace

// Parsing fills *args after this function has returned, and the callback then passes a copy of it
// to RunTrainSecond. exit_code is captured by reference and must still exist at that time.
void AddTrainSecondCommand(CLI::App& app, int& exit_code) {
  auto args = std::make_shared<TrainSecondArguments>();
  CLI::App* cmd = app.add_subcommand("train-second", "Train the second recognizer's data for a model");
  cmd->footer(
      "Renders every class from the --font faces with the trainer's defects, measures the edge\n"
      "directions of each rendering's ink (its aspect kept) and its size, finds the projection\n"
      "that best separates the classes and their faces, and measures a quadratic discriminant\n"
      "per class there. The residual variance is chosen with each --font face held out in turn,\n"
      "the temperature of the probabilities on the --choose-on faces; the --hold-out faces take\n"
      "part in nothing and give the figures, beside the exact pipeline of MODEL on the same\n"
      "images. Writes MODEL with the extension .second; the file names MODEL (its SHA-256) and\n"
      "is refused beside any other model. The same fonts, seed and counts give the same bytes\n"
      "on any number of jobs.\n\n"
      "Example:\n"
      "  zuraru train-second --model models/nondigit.lib --font 'Noto Sans CJK SC' \\\n"
      "      --font 'AR PL UMing CN' --choose-on 'Noto Sans CJK JP' --hold-out 'Noto Serif CJK JP'");
  cmd->add_option("--model", args->model, "The model file the data is for")->required();
  cmd->add_option("--font", args->options.fonts, "A font to train on; repeatable")->required();
  // Required, because the temperature of the probabilities is chosen on these faces. --hold-out is
  // optional, as those faces serve the figures alone and change nothing in the data.
  cmd->add_option("--choose-on", args->options.choice_fonts,
                  "A font the temperature of the probabilities is chosen on, not one of --font; repeatable")
      ->required();
  cmd->add_option("--hold-out", args->options.held_out_fonts,
                  "A font for the figures alone, none of the others; repeatable");
  // At least 2 samples are asked for training, while the choice and held-out counts below may be
  // 1.
  cmd->add_option("-n,--samples-per-class", args->options.samples_per_class, "Training samples per font and class")
      ->capture_default_str()
      ->check(CLI::Range(2, 100000));
  cmd->add_option("--choice-samples", args->options.choice_samples, "Samples per --choose-on font and class")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  cmd->add_option("--held-out-samples", args->options.held_out_samples, "Samples per --hold-out font and class")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  // The upper bound is the number of features itself: a projection cannot have more independent
  // directions than the space it starts from.
  cmd->add_option("--dim", args->options.dim, "Dimensions of the projection")
      ->capture_default_str()
      ->check(CLI::Range(1, SecondFeatureDim));
  cmd->add_option("--axes", args->options.axes, "Axes of each class, at most --dim")
      ->capture_default_str()
      ->check(CLI::Range(0, SecondFeatureDim));
  // The bounds are floating point, so fractions such as 0.5 pass the check, as do both ends, 0 and
  // 100.
  cmd->add_option("--face-weight", args->options.face_weight,
                  "Weight of the differences between a class's faces in the projection")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 100.0));
  cmd->add_option("--seed", args->options.seed, "Seed of the random defects")->capture_default_str();
  AddJobsOption(*cmd, args->options.threads);
  cmd->add_option("-o,--out", args->out, "Data file to write (default: beside the model)");
  cmd->add_option("--report", args->report, "Write the report to this file instead of standard output");
  cmd->callback([args, &exit_code] { RunTrainSecond(*args, exit_code); });
}

}  // namespace zuraru::tool
