// zuraru train: renders fonts and reads labelled images, measures every
// class with the library's feature pipeline and writes a model file.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "cli/command_support.hpp"
#include "cli/commands.hpp"
#include "cli/progress_line.hpp"
#include "training/trainer.hpp"
#include "zuraru/rejection.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::tool {
namespace {

// Most settings are bound straight into options; out and report stay outside, since RunTrain uses
// them itself and does not hand them to the trainer.
struct TrainArguments {
  training::TrainingOptions options;
  std::string out;
  std::string report;
};

// Whether `file` holds a model with the same bytes as `model`.
bool HoldsModel(const std::filesystem::path& file, const Model& model) {
  // Compares the serialized bytes of both models. A ModelError, as from a file that is not a
  // usable model, counts as "not the same" and does not end the run, since the caller is about to
  // write over that file anyway.
  try {
    // Loads without the rejection data, because a rejection file made for another model would make
    // an ordinary load refuse a model that is itself readable.
    return Model::LoadWithoutRejection(file).ToBytes() == model.ToBytes();
  } catch (const ModelError&) {
    return false;
  }
}

// Rejection data beside the model file was made for the model that was
// there: beside another model its rule rejects almost everything, so it
// goes once the new model is written, unless it was made for these very
// bytes.
void RemoveStaleRejection(const std::filesystem::path& model_file, const Model& model) {
  const std::filesystem::path file = RejectionPathOf(model_file);
  // With an error code the check does not throw. A missing file, a folder of that name or a failed
  // query all end here with nothing removed.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return;
  std::string why;
  try {
    const RejectionValues old = LoadRejection(file);
    // Matching data stays even when the model file did not hold these bytes before, for example
    // when a deleted model is trained again to the same result.
    if (old.made_for == model.Fingerprint()) return;
    why = old.made_for ? "it was made for another model"
                       : "it was written before rejection data named its model, so it cannot be checked";
  } catch (const RejectionError& e) {
    // Rejection data that cannot be loaded cannot be matched to the model either, so it is removed
    // as well, with the loader's message as the reason given.
    why = e.what();
  }
  // The new model is already saved when this runs, so the message says so first: the training is
  // not lost, only the file beside it stands in the way.
  if (!std::filesystem::remove(file, error))
    throw std::runtime_error("model written to " + model_file.string() + ", but the rejection file " + file.string() +
                             " beside it cannot be removed (" + error.message() +
                             "), and loading the model will refuse it; remove it or make it again with "
                             "zuraru train-rejection");
  std::fprintf(stderr, "zuraru train: removed %s: %s; make the new model's with zuraru train-rejection\n",
               file.string().c_str(), why.c_str());
}

// The options are copied because the progress callback has to be set on them while args stays
// const.
void RunTrain(const TrainArguments& args, int& exit_code) {
  training::TrainingOptions options = args.options;
  tool::ProgressLine line(0, tool::ProgressLine::IsTerminal(stderr) ? stderr : nullptr);
  options.progress = [&line](std::string_view stage, std::size_t done, std::size_t total) {
    line.Update(stage, done, total);
  };
  // Nothing on disk has been touched up to here, so a failed training leaves the old model and its
  // rejection data in place.
  const training::TrainingResult result = training::Train(options);
  line.Clear();
  // Has to come before Save: afterwards the file would hold the new bytes in each case, same_model
  // would be true and stale rejection data would stay.
  const bool same_model = HoldsModel(args.out, result.model);
  result.model.Save(args.out);
  // Training again with the same inputs and seed gives the same bytes, so the rejection data is
  // left alone. Another seed that changes the model leads to the fingerprint check.
  if (!same_model) RemoveStaleRejection(args.out, result.model);
  WriteReport(result.report, args.report);
  // Goes to standard error because the report may be going to standard output, which then holds
  // nothing else from this function.
  std::fprintf(stderr, "zuraru train: model written to %s; %s\n", args.out.c_str(), result.summary.c_str());
  exit_code = 0;
}

}  // namespace

// The parser writes into *args only after this function has returned, so the struct lives on the
// heap and the callback shares its ownership.
void AddTrainCommand(CLI::App& app, int& exit_code) {
  auto args = std::make_shared<TrainArguments>();
  CLI::App* cmd = app.add_subcommand("train", "Train a model from fonts and labelled sample images");
  cmd->footer(
      "Each font renders every class it has a glyph for, --samples-per-class times, with random\n"
      "scan-like defects (text size 20..124 px with each glyph at its own size against it, aspect,\n"
      "position, rotation, shear, warps, heavier and lighter strokes, hairlines that break or\n"
      "vanish, blur and threshold, small glyphs, specks, breaks). A sample set is a folder with one subfolder\n"
      "per class named by its character (帐/, R/, -/ ...), or a list file of 'PATH CHARACTER'\n"
      "lines. The residual variance and the pull of the - and 一 means are tuned and the confidence\n"
      "table calibrated on held-out data: each font or sample set is left out in turn (or five\n"
      "folds by sample when that is not possible); the report opens with the held-out figures and\n"
      "the run ends with a one-line summary on standard error. The same inputs and seed give the\n"
      "same model bytes whatever the thread count. A rejection file beside --out (FILE with the\n"
      "extension .rejection) that was made for another model is removed, and the removal said on\n"
      "standard error: the new model needs its own, from zuraru train-rejection.\n\n"
      "Example:\n"
      "  zuraru train --font 'Noto Sans CJK SC' --font 'AR PL UMing CN' --font 'DejaVu Sans' \\\n"
      "               --samples-per-class 200 --out my.lib --report my-report.txt");
  // Neither --font nor --samples is marked required, unlike --out, so the parser accepts a run
  // that gives only one of the two sources.
  cmd->add_option("--font", args->options.fonts,
                  "Font to render: a fontconfig name such as 'Noto Serif CJK SC:style=Bold', or a font "
                  "file (FILE#N for face N of a collection); repeatable");
  cmd->add_option("--samples", args->options.sample_sets, "Labelled sample set: a folder or a list file; repeatable");
  cmd->add_option("--validate-on", args->options.validation_fonts,
                  "Font rendered only to check the final model, never trained on; repeatable");
  // capture_default_str takes the value the field holds at this moment for the help text, so the
  // default is set in TrainingOptions and not repeated here.
  cmd->add_option("-n,--samples-per-class", args->options.samples_per_class, "Rendered samples per font and class")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  cmd->add_option("--validation-samples", args->options.validation_samples,
                  "Rendered samples per class of each --validate-on font")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  cmd->add_option("--seed", args->options.seed, "Seed of the random degradations")->capture_default_str();
  AddJobsOption(*cmd, args->options.threads);
  cmd->add_option("-o,--out", args->out, "Model file to write")->required();
  cmd->add_option("--errors", args->options.errors_folder,
                  "Write the held-out samples that were recognised wrongly to this folder as images");
  cmd->add_option("--report", args->report, "Write the validation report to this file instead of standard output");
  cmd->callback([args, &exit_code] { RunTrain(*args, exit_code); });
}

}  // namespace zuraru::tool
