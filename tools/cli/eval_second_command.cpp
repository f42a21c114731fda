// zuraru eval-second: the second recognizer beside the exact pipeline on a
// labelled dataset, the same images for both.
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_support.hpp"
#include "cli/commands.hpp"
#include "cli/progress_line.hpp"
#include "evaluation/side_by_side.hpp"
#include "imageio/dataset.hpp"
#include "zuraru/parallel.hpp"
#include "zuraru/second.hpp"

namespace zuraru::tool {
namespace {

// Filled when the command line is parsed. An empty `second` means the data file beside the model,
// and an empty `report` means standard output.
struct EvalSecondOptions {
  ImageRunOptions run;
  std::string second;
  std::string dataset;
  std::string report;
};

// Both answers of one image, or why it could not be read.
struct Answers {
  std::optional<Recognition> exact;
  std::optional<SecondRecognition> second;
  // Empty exactly when the image was read, and then both answers above are set. The tally loop
  // tests this field before it dereferences them.
  std::string problem;
};

// Finds the second recognizer's file and loads it for the given model. The model's path is worked
// out here as well, because the default file name is derived from it. A SecondError is printed and
// becomes nullopt; other exceptions pass on to the caller.
std::optional<SecondRecognizer> LoadSecondFor(const EvalSecondOptions& options, const Model& model) {
  const std::filesystem::path model_file =
      options.run.model.empty() ? DefaultModelPath() : std::filesystem::path(options.run.model);
  const std::filesystem::path file =
      options.second.empty() ? SecondPathOf(model_file) : std::filesystem::path(options.second);
  try {
    return SecondRecognizer::Load(file, model);
  } catch (const SecondError& e) {
    // The hint is given only when the path was derived, where the user may not know which file was
    // looked for.
    const char* hint = options.second.empty() ? " (beside the model; --second names another)" : "";
    std::fprintf(stderr, "zuraru eval-second: %s%s\n", e.what(), hint);
    return std::nullopt;
  }
}

// Returns 2 when the dataset, the model or the second recognizer cannot be loaded, 1 when some
// images could not be read and 0 otherwise. The loading comes first, so nothing is recognised in a
// run that cannot finish.
int RunEvalSecond(const EvalSecondOptions& options) {
  std::vector<imageio::LabelledImage> dataset;
  std::vector<imageio::SkippedFile> skipped;
  try {
    dataset = imageio::ReadDataset(options.dataset, &skipped);
  } catch (const imageio::DatasetError& e) {
    std::fprintf(stderr, "zuraru eval-second: %s\n", e.what());
    return 2;
  }
  const auto model = LoadModel(options.run, "eval-second");
  if (!model) return 2;
  const auto second = LoadSecondFor(options, *model);
  if (!second) return 2;
  ReportSkipped(skipped, "eval-second");

  // Sized before the threads start: each image writes only its own element, so no lock is needed
  // and the answers keep the dataset's order.
  std::vector<Answers> answers(dataset.size());
  const ReadOptions read_options = ReadOptionsOf(options.run);
  ProgressLine progress(dataset.size(), ProgressLine::IsTerminal(stderr) ? stderr : nullptr);
  ParallelOptions parallel;
  parallel.threads = options.run.jobs;
  parallel.chunk = 16;
  // Written by the workers and read by the progress callback, hence atomic.
  std::atomic<std::size_t> done{0};
  // The calling thread draws the progress line while the others work.
  parallel.keep_going = [&] {
    progress.Update(done.load());
    return true;
  };
  ParallelFor(dataset.size(), parallel, [&](const ParallelChunk& chunk) {
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
      const imageio::ImageInput& input = dataset[i].input;
      // A problem found while the dataset was read is passed on, and the file is not opened again.
      if (input.problem) {
        answers[i].problem = input.problem->Message();
        continue;
      }
      const ReadResult read = ReadImage(input.path, read_options);
      if (!read.ok()) {
        answers[i].problem = read.error().Message();
        continue;
      }
      // Both recognizers get the same decoded image, so a difference in the figures comes from
      // them and not from the reading.
      answers[i].exact = RecognizeImage(*model, read, ExactPipelineOptions()).recognition;
      answers[i].second = RecognizeSecond(*second, read.bitmap().bits);
    }
    // Counts the whole chunk, with the images that failed, so that the progress still reaches the
    // total.
    done += chunk.end - chunk.begin;
  });
  progress.Clear();

  evaluation::AnswerTally exact, other;
  long unreadable = 0, out_of_set = 0;
  // Runs on one thread after the parallel part, which gives the error messages in the dataset's
  // order.
  for (std::size_t i = 0; i < dataset.size(); ++i) {
    if (!answers[i].problem.empty()) {
      ++unreadable;
      std::fprintf(stderr, "zuraru eval-second: %s: %s\n", dataset[i].input.path.string().c_str(),
                   answers[i].problem.c_str());
      continue;
    }
    // Tested after the problem, so an unreadable image labelled none counts as unreadable and
    // affects the exit status.
    if (dataset[i].label == imageio::NoneLabel) {
      ++out_of_set;
      continue;
    }
    // Both tallies take the same images, which is why the heading below can use the count of
    // either one.
    other.Add(dataset[i].label, *answers[i].second);
    exact.Add(dataset[i].label, *answers[i].exact);
  }
  std::string text = "The second recognizer beside the exact pipeline, " + std::to_string(other.images) +
                     " images of " + options.dataset + "\n" + evaluation::TallyHeading() +
                     evaluation::TallyLine("second recognizer", other) +
                     evaluation::TallyLine("exact pipeline", exact) + "\n" + evaluation::TallyLegend();
  if (out_of_set > 0)
    text += "  " + std::to_string(out_of_set) + " images labelled none are left out: neither is told they are none\n";
  if (unreadable > 0) text += "  " + std::to_string(unreadable) + " images could not be read\n";
  WriteReport(text, options.report);
  return unreadable > 0 ? 1 : 0;
}

}  // namespace

void AddEvalSecondCommand(CLI::App& app, int& exit_code) {
  // Held by a shared pointer because the options are filled and the callback runs after this
  // function has returned; the callback's copy keeps them alive. `exit_code` is captured by
  // reference and must outlive the parsing.
  auto options = std::make_shared<EvalSecondOptions>();
  CLI::App* cmd =
      app.add_subcommand("eval-second", "Set the second recognizer beside the exact pipeline on a labelled dataset");
  cmd->footer(
      "DATASET is a folder with one subfolder per class, named by its character, or a list file of\n"
      "\"PATH CHARACTER\" lines, as for zuraru eval. Every image is read once and answered by both: the\n"
      "exact pipeline of the model and the second recognizer of the data beside it (MODEL with the\n"
      "extension .second, or --second). Prints top-1 as the classes stand and with - and 一 merged,\n"
      "top-5, the share of answers at probability 0.99 or more (the exact pipeline's confidence byte\n"
      "253 or more) with the errors among them, and the expected calibration error. Exit status 1\n"
      "when some images could not be read (each is named on standard error).\n\n" +
      Wrapped(ImageHelp()));
  AddImageRunOptions(*cmd, options->run);
  cmd->add_option("--second", options->second, "The second recognizer's data (default: beside the model)");
  cmd->add_option("--report", options->report, "Write the figures to this file instead of standard output");
  cmd->add_option("dataset", options->dataset, "Dataset folder or list file")->required()->type_name("DATASET");
  cmd->callback([options, &exit_code] { exit_code = RunEvalSecond(*options); });
}

}  // namespace zuraru::tool
