// zuraru recognize: the five most likely classes of each character image.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch_recognition.hpp"
#include "cli/command_support.hpp"
#include "cli/commands.hpp"
#include "cli/progress_line.hpp"
#include "imageio/image_files.hpp"
#include "zuraru/parallel.hpp"

namespace zuraru::tool {
namespace {

// Holds the command line of one recognize run, written by the parser and then read by
// RunRecognize. Inside this namespace the name hides zuraru::RecognizeOptions, so the library's
// own struct has to be written with its qualifier, as RunRecognize does.
struct RecognizeOptions {
  ImageRunOptions run;
  bool json = false;
  // Left empty unless the option is given, and handed on to the recognizer in that state.
  std::optional<float> text_height;
  float rejection_level = 0;
  Stage stage = Stage::Second;
  std::vector<std::string> inputs;
};

// Joins the class texts in the order of the codes. The space goes before every class but the
// first, so none trails at the end of the field.
std::string ClassesText(const std::array<std::uint16_t, RankedClasses>& codes) {
  std::string text;
  for (std::size_t s = 0; s < codes.size(); ++s) {
    if (s > 0) text += ' ';
    text += ClassText(codes[s]);
  }
  return text;
}

// Same order as ClassesText, but as an array of strings, so that a consumer need not split
// anything.
nlohmann::ordered_json ClassesJson(const std::array<std::uint16_t, RankedClasses>& codes) {
  auto classes = nlohmann::ordered_json::array();
  for (const auto code : codes) classes.push_back(std::string(ClassText(code)));
  return classes;
}

// Describes the exact pipeline's own answer, nested in the object of the image. As in the outer
// object, rejection_score is left out when there is no verdict.
nlohmann::ordered_json ExactJson(const ExactRanking& exact) {
  nlohmann::ordered_json object;
  object["classes"] = ClassesJson(exact.codes);
  object["confidence"] = exact.confidence;
  object["distances"] = exact.distances;
  object["verdict"] = std::string(VerdictName(exact.verdict));
  if (exact.verdict != Verdict::Unknown) object["rejection_score"] = exact.rejection_score;
  return object;
}

// Writes one recognised image as tab-separated fields: path, classes, confidence, distances and,
// where there is one, the verdict with its score. Spaces only separate values inside a field, so
// the columns stay put for a program that splits at tabs.
std::string TextLine(const imageio::ImageInput& input, const Recognition& r) {
  std::string line = input.path.string() + '\t' + ClassesText(r.codes) + '\t' + std::to_string(r.confidence) + '\t';
  // Distances may be stored as bytes; to_string prints them as numbers, where appending them
  // directly would add raw characters.
  for (std::size_t s = 0; s < r.distances.size(); ++s) {
    if (s > 0) line += ' ';
    line += std::to_string(r.distances[s]);
  }
  // The verdict only where the model has rejection data, so that the
  // lines of a model without it stay as they were.
  if (r.verdict != Verdict::Unknown) line += fmt::format("\t{} {:.3f}", VerdictName(r.verdict), r.rejection_score);
  return line + '\n';
}

// A failed image keeps its line, so that the output stays line for line
// with the inputs (and with a list of labels pasted beside it): "error" in
// place of the classes, then the kind of failure.
std::string ErrorLine(const imageio::ImageInput& input, const ImageError& error) {
  return input.path.string() + "\terror\t" + std::string(KindId(error.kind)) + '\n';
}

// Needs an outcome with either a recognition or an error: without a recognition, the error is
// dereferenced with no further test. The path is set first in both cases, so each line names its
// image.
std::string JsonLine(const imageio::ImageInput& input, const ImageRecognition& outcome) {
  nlohmann::ordered_json line;
  line["path"] = input.path.string();
  if (outcome.recognition) {
    const Recognition& r = *outcome.recognition;
    // The stage that gave this answer, taken from the result and not from the option, because the
    // two can differ when the model lacks the second recognizer's data.
    line["stage"] = std::string(StageName(r.stage));
    line["classes"] = ClassesJson(r.codes);
    line["confidence"] = r.confidence;
    line["distances"] = r.distances;
    line["probabilities"] = r.probabilities;
    // Written only for answers of the second stage; a consumer must expect the key to be absent
    // for exact ones.
    if (r.stage == Stage::Second) line["none_probability"] = r.none_probability;
    line["verdict"] = std::string(VerdictName(r.verdict));
    if (r.verdict != Verdict::Unknown) line["rejection_score"] = r.rejection_score;
    // Present whichever stage answered, so that the two answers can be compared in one object.
    line["exact"] = ExactJson(r.exact);
    // An explicit array, so that an image without warnings shows [] and not a missing key.
    line["warnings"] = nlohmann::json::array();
    for (const auto& warning : outcome.warnings)
      line["warnings"].push_back(
          nlohmann::ordered_json{{"id", std::string(warning.id())}, {"message", warning.detail}});
  } else {
    line["error"] = std::string(KindId(outcome.error->kind));
    line["message"] = outcome.error->Message();
  }
  // A file name that is not UTF-8 must not end the run.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

// Loads the model, collects the images and writes one result per image as the outcomes arrive.
// Returns 2 if the model cannot be loaded or the output cannot be written, 1 if some image failed,
// and 0 otherwise.
int RunRecognize(const RecognizeOptions& options) {
  const auto model = LoadModel(options.run, "recognize");
  if (!model) return 2;
  WarnOfMissingSecond(*model, options.run, options.stage, "recognize");
  std::vector<imageio::SkippedFile> skipped;
  const auto inputs = imageio::CollectImages(options.inputs, &skipped);
  ReportSkipped(skipped, "recognize");

  // The progress line shares the terminal with the output only when both
  // go there; only then must each output line erase it first.
  const bool stdout_is_terminal = ProgressLine::IsTerminal(stdout);
  // Receives standard error only when that is a terminal, and null otherwise, so that a log file
  // is not handed over for progress drawing.
  ProgressLine progress(inputs.size(), ProgressLine::IsTerminal(stderr) ? stderr : nullptr);
  std::size_t failed = 0;
  // The first callback prints an outcome and the second moves the progress line. The first changes
  // failed without a lock, so its calls must not overlap. The library options at the end are
  // filled by position: text height, rejection level, stage.
  RecognizeInOrder(
      *model, inputs, ReadOptionsOf(options.run), ResolveThreads(options.run.jobs),
      [&](std::size_t index, const ImageRecognition& outcome) {
        // The index leads straight to the input, so no separate count of answered images is needed
        // here.
        const imageio::ImageInput& input = inputs[index];
        // The message goes to standard error and the image still gets its line on standard output
        // below. Progress is cleared first, since both use standard error and the message would
        // otherwise run on from it.
        if (outcome.error) {
          ++failed;
          progress.Clear();
          std::fprintf(stderr, "zuraru recognize: %s: %s\n", input.path.string().c_str(),
                       outcome.error->Message().c_str());
        }
        // Warnings are reported for failed images too, as this loop does not depend on the error
        // above.
        for (const auto& warning : outcome.warnings) {
          progress.Clear();
          std::fprintf(stderr, "zuraru recognize: %s: warning: %s\n", input.path.string().c_str(),
                       warning.detail.c_str());
        }
        // JsonLine handles both kinds of outcome itself. In text mode the recognition is tested
        // first, so the error is dereferenced only when there is no recognition.
        const std::string line = options.json          ? JsonLine(input, outcome)
                                 : outcome.recognition ? TextLine(input, *outcome.recognition)
                                                       : ErrorLine(input, *outcome.error);
        if (stdout_is_terminal) progress.Clear();
        std::fputs(line.c_str(), stdout);
        // On a terminal each line has to be out before progress is drawn again, or the two would
        // mix. Into a file or pipe the output stays buffered, which spares a write per image.
        if (stdout_is_terminal) std::fflush(stdout);
      },
      [&](std::size_t done) { progress.Update(done); },
      zuraru::RecognizeOptions{options.text_height, options.rejection_level, options.stage});
  // Removes the last progress text, so that the message below or the shell prompt starts on a
  // clean line.
  progress.Clear();
  // A buffered write can fail as late as this flush, while ferror remembers earlier failures.
  // Without the check, a cut-off output could end with status 0.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "zuraru recognize: cannot write the output\n");
    return 2;
  }
  return failed > 0 ? 1 : 0;
}

}  // namespace

// Declares the subcommand and its options and leaves the work to the callback. The options write
// into a shared struct, which has to exist still when the command line is parsed, after this
// function has returned.
void AddRecognizeCommand(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<RecognizeOptions>();
  auto* command = app.add_subcommand("recognize", "Recognise character images: the five most likely classes");
  command
      ->add_option("images", options->inputs,
                   "Image files and folders of images; - reads one image from standard input")
      ->required()
      ->type_name("IMAGE|FOLDER");
  command->add_flag("--json", options->json, "One JSON object per image instead of the text lines");
  AddTextHeightOption(*command, options->text_height);
  AddRejectionLevelOption(*command, options->rejection_level);
  AddStageOption(*command, options->stage);
  AddImageRunOptions(*command, options->run);
  // Describes the fields of TextLine and ErrorLine and the keys of JsonLine and ExactJson; scripts
  // are written from this text, so it has to change together with them.
  command->footer(Wrapped(
      "Output: one line per image, in the order given (folders in sorted order), fields separated by tabs: the "
      "path; the five most likely classes, best first, separated by spaces; the confidence byte of the best "
      "(0-255: with --stage second its probability times 255); the distance bytes of the other four (0-255, "
      "smaller is nearer: with --stage second 16 a unit of the log of the best's probability over theirs); and, "
      "when the model has "
      "rejection data, whether the image is one of the 33 classes at all (\"accepted\" or \"rejected\", "
      "rejected above --rejection-level, 0 by default) with the rule's score. An image that failed has the line: "
      "the path, \"error\" and the kind of failure (unreadable, not-an-image, unsupported-format, too-large, "
      "no-ink). With --json one object per line: "
      "{\"path\", \"stage\", \"classes\", "
      "\"confidence\", \"distances\", \"probabilities\", \"none_probability\" (the second stage's chance that "
      "the image is none of the 33), \"verdict\", \"rejection_score\", \"exact\": {\"classes\", "
      "\"confidence\", \"distances\", \"verdict\", \"rejection_score\"}, \"warnings\": [{\"id\", "
      "\"message\"}]}, or {\"path\", \"error\", \"message\"} for an image that failed; \"stage\" is the stage "
      "that answered (exact when the model has no second recognizer's data, which is then said once on standard "
      "error) and \"exact\" the exact pipeline's own answer.\n\n" +
      ImageHelp() +
      "\n\nAn image that cannot be used is named on standard error with the reason (unreadable, not an image, "
      "unsupported format, too large to decode safely, no ink) and the others are still recognised.\n\n"
      "Exit status: 0 every image recognised; 1 some failed; 2 usage error or the model cannot be loaded.\n\n"
      "Examples: zuraru recognize --json -j 4 scans/\n          zuraru recognize - < scan.png"));
  // Holds its own share of options, which keeps the struct alive with the command. Exit_code is a
  // reference to the caller's variable.
  command->callback([options, &exit_code] { exit_code = RunRecognize(*options); });
}

}  // namespace zuraru::tool
