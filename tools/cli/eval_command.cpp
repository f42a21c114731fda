// zuraru eval: accuracy and calibration of a model on a labelled dataset.
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch_recognition.hpp"
#include "cli/command_support.hpp"
#include "cli/commands.hpp"
#include "cli/eval_figures.hpp"
#include "cli/eval_report.hpp"
#include "cli/field_eval.hpp"
#include "cli/progress_line.hpp"
#include "evaluation/side_by_side.hpp"
#include "imageio/dataset.hpp"
#include "zuraru/parallel.hpp"

namespace zuraru::tool {
namespace {

// The parsed command line of one eval run. `lines` matters only when the dataset is a set of field
// lines; RunEval does not read it.
struct EvalOptions {
  ImageRunOptions run;
  bool json = false;
  std::string report;
  std::string dataset;
  // One height for the whole dataset; empty when the option is not given.
  std::optional<float> text_height;
  float rejection_level = 0;
  Stage stage = Stage::Second;
  FieldEvalOptions lines;
};

// Takes the file first and returns false on failure, unlike the shared WriteReport of the same
// name, which takes the report first and throws. Within this namespace this one hides the other,
// and since both take two strings, swapped arguments would compile.
bool WriteReport(const std::string& file, const std::string& html) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << html;
  // Closing writes out what is still buffered, so the state tested next covers the whole file.
  out.close();
  return static_cast<bool>(out);
}

// The answer's stage beside the exact pipeline, on the images of the classes.
struct StageTallies {
  Stage stage = Stage::Exact;  // that answered the last image
  // Both tallies are fed the same images, so their figures can be compared directly.
  evaluation::AnswerTally answer, exact;
};

std::string StagesText(const StageTallies& tallies) {
  return "\nThe answer (" + std::string(StageName(tallies.stage)) + " stage) beside the exact pipeline\n" +
         evaluation::TallyHeading() + evaluation::TallyLine("answer", tallies.answer) +
         evaluation::TallyLine("exact pipeline", tallies.exact) + evaluation::TallyLegend();
}

// The ordered type keeps the keys in the order written here. Scripts that read --json depend on
// these names.
nlohmann::ordered_json TallyJson(const evaluation::AnswerTally& t) {
  return {{"images", t.images},
          {"top1", t.top1},
          {"merged", t.merged},
          {"top5", t.top5},
          {"sure", t.sure},
          {"sure_wrong", t.sure_wrong},
          {"sure_merged_wrong", t.sure_merged_wrong},
          {"calibration_error", t.CalibrationError()}};
}

nlohmann::ordered_json StagesJson(const StageTallies& tallies) {
  return {{"stage", std::string(StageName(tallies.stage))},
          {"answer", TallyJson(tallies.answer)},
          {"exact", TallyJson(tallies.exact)}};
}

// A dataset's "none" is one kind of image of none of the classes.
evaluation::Label LabelOf(int dataset_label) {
  if (dataset_label == imageio::NoneLabel) return evaluation::OutOfSetKind{};
  return evaluation::InSet{dataset_label};
}

// Returns the exit status. The dataset is read before the model, so a wrong path is reported
// without waiting for a model to load. An image that fails does not stop the run: with 3
// unreadable images out of 100, the other 97 are counted and the status is 1.
int RunEval(const EvalOptions& options) {
  std::vector<imageio::LabelledImage> dataset;
  std::vector<imageio::SkippedFile> skipped;
  try {
    dataset = imageio::ReadDataset(options.dataset, &skipped);
  } catch (const imageio::DatasetError& e) {
    std::fprintf(stderr, "zuraru eval: %s\n", e.what());
    return 2;
  }
  const auto model = LoadModel(options.run, "eval");
  if (!model) return 2;
  WarnOfMissingSecond(*model, options.run, options.stage, "eval");
  ReportSkipped(skipped, "eval");

  // Built in the dataset's order, so that the index passed to the callback below finds both the
  // input and its label.
  std::vector<imageio::ImageInput> inputs;
  inputs.reserve(dataset.size());
  for (const auto& image : dataset) inputs.push_back(image.input);

  evaluation::Figures figures;
  StageTallies stages;
  // The same test as in WarnOfMissingSecond: without the second recognizer's data the exact
  // pipeline answers, and the tables must carry its name.
  stages.stage = options.stage == Stage::Second && model->second() != nullptr ? Stage::Second : Stage::Exact;
  EvalRejection rejection;
  rejection.level = options.rejection_level;
  // Without a terminal there is no stream to draw on, so a redirected standard error gets only the
  // messages.
  ProgressLine progress(inputs.size(), ProgressLine::IsTerminal(stderr) ? stderr : nullptr);
  // The callbacks change the figures without a lock, because RecognizeInOrder calls them on this
  // thread, one at a time. The number of jobs is resolved here, since a 0 passed on would be
  // raised to a single thread.
  RecognizeInOrder(
      *model, inputs, ReadOptionsOf(options.run), ResolveThreads(options.run.jobs),
      [&](std::size_t index, const ImageRecognition& outcome) {
        if (outcome.recognition) {
          const Recognition& recognition = *outcome.recognition;
          const int truth = dataset[index].label;
          // Before the test on the label, because the rejection figures need both kinds of image:
          // right answers rejected and images of no class accepted.
          rejection.figures.Add(LabelOf(truth), recognition.classes[0], recognition.verdict);
          // Images of none of the classes count for the rejection only.
          if (truth != imageio::NoneLabel) {
            figures.Add(truth, recognition.classes, recognition.confidence, -1, inputs[index].path.string());
            stages.answer.Add(truth, recognition);
            // The recognition carries the exact pipeline's own result beside the answer, so one
            // pass over the images fills both tallies.
            stages.exact.Add(truth, recognition.exact);
          }
          return;
        }
        figures.AddFailure();
        // The progress line shares standard error with the message and would run into it; the
        // progress call that follows this one draws it again.
        progress.Clear();
        std::fprintf(stderr, "zuraru eval: %s: %s\n", inputs[index].path.string().c_str(),
                     outcome.error->Message().c_str());
      },
      [&](std::size_t done) { progress.Update(done); },
      RecognizeOptions{options.text_height, options.rejection_level, options.stage});
  progress.Clear();

  const std::string model_name = options.run.model.empty() ? DefaultModelPath().string() : options.run.model;
  // Written before anything goes to standard output, so a report that cannot be written ends the
  // run with status 2 and no figures printed.
  if (!options.report.empty() &&
      !WriteReport(options.report, HtmlReport(figures, rejection, options.dataset, model_name))) {
    std::fprintf(stderr, "zuraru eval: cannot write the report '%s'\n", options.report.c_str());
    return 2;
  }
  std::string text;
  if (options.json) {
    nlohmann::ordered_json json = FiguresJson(figures, options.dataset, model_name);
    json["rejection"] = RejectionJson(rejection);
    json["stages"] = StagesJson(stages);
    // By default dump throws on text that is not valid UTF-8, which a file path may contain;
    // replacing the bad bytes keeps the rest of the output.
    text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } else {
    text = FiguresText(figures) + RejectionText(rejection) + StagesText(stages);
  }
  std::fputs(text.c_str(), stdout);
  // Output is buffered, so a full disk or closed pipe may show only at the flush; ferror also
  // catches an error met earlier, in fputs.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "zuraru eval: cannot write the output\n");
    return 2;
  }
  return figures.failed() > 0 ? 1 : 0;
}

}  // namespace

void AddEvalCommand(CLI::App& app, int& exit_code) {
  // Shared with the callback, because parsing fills these options and runs the callback after this
  // function has returned. `exit_code` is held by reference and must live as long.
  auto options = std::make_shared<EvalOptions>();
  auto* command = app.add_subcommand("eval", "Measure a model's accuracy and calibration on a labelled dataset");
  command->add_option("dataset", options->dataset, "Dataset folder or list file")->required()->type_name("DATASET");
  command->add_option("--report,--html", options->report, "Also write the figures as one self-contained HTML page")
      ->type_name("FILE.html");
  command->add_flag("--json", options->json, "Print the figures as one JSON object instead of text");
  AddTextHeightOption(*command, options->text_height);
  AddRejectionLevelOption(*command, options->rejection_level);
  AddStageOption(*command, options->stage);
  AddImageRunOptions(*command, options->run);
  AddFieldEvalOptions(*command, options->lines);
  // The text is wrapped here, once, so paragraphs are written as long lines and parted by "\n\n".
  command->footer(Wrapped(
      "DATASET is a folder with one subfolder per class, named by the class's character (帐 号 币 种 金 额 网 点 "
      "柜 员 存 现 授 权 地 区 取 转 开 销 本 顺 一 般 户 钞 码 卡 序 R M B -), or a list file with one image per "
      "line: its path (relative to the list file's folder), a tab or spaces, and its character; blank lines and "
      "lines starting with # are skipped; - reads the list from standard input, its paths relative to the current "
      "folder. The label none (a folder none/, or none in a list) marks images of none of the classes: they count "
      "for the rejection figures only (right answers rejected, images of none of the classes accepted), which need "
      "a model with rejection data. Every file of a dataset folder that is not taken is named on standard error with "
      "the reason.\n\n"
      "Figures: top-1 accuracy (the best class is right), top-5 accuracy (the right class is among the five), "
      "both per class, the worst confusions with example files, and the calibration table: the top-1 accuracy "
      "of the images whose confidence byte lies in 0-31, 32-63, ..., 224-255, beside their mean confidence / "
      "255. The report shows the confusion matrix as a heat map and the calibration as a reliability "
      "diagram. These figures are the answer's, of the stage --stage chooses (second by default, its confidence "
      "byte its probability times 255); after them the answer's and the exact pipeline's are set side by side: "
      "top-1, top-1 with - and 一 merged, top-5, the share at probability 0.99 or more (the exact pipeline's "
      "confidence byte 253 or more) with the errors among them, and the expected calibration error (\"stages\" "
      "in the JSON).\n\n" +
      ImageHelp() + "\n\nImages that cannot be used are named on standard error and left out of the figures.\n\n" +
      FieldEvalHelp() +
      "\n\nExit status: 0 every image evaluated; 1 some failed; 2 usage error, an unusable dataset or model.\n\n"
      "Examples: zuraru eval --report eval.html -j 4 dataset/\n          zuraru eval --report lines.html --worst 20 "
      "lines/"));
  command->callback([options, &exit_code] {
    // The dataset itself, together with the line options, decides which evaluation runs; the two
    // share the model, image and stage options.
    if (IsFieldLineSet(options->dataset, options->lines)) {
      // The values are matched by position, so their order must follow the fields of the struct
      // that RunFieldEval takes.
      exit_code = RunFieldEval({options->dataset, options->run, options->json, options->report, options->text_height,
                                options->rejection_level, options->stage, options->lines});
      return;
    }
    exit_code = RunEval(*options);
  });
}

}  // namespace zuraru::tool
