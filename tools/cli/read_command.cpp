// zuraru read: the characters of printed field lines.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch_recognition.hpp"
#include "cli/command_support.hpp"
#include "cli/commands.hpp"
#include "imageio/image_files.hpp"
#include "zuraru/field.hpp"
#include "zuraru/parallel.hpp"

namespace zuraru::tool {
namespace {

// Holds what the command line gives one read run. AddReadCommand binds an option to each field,
// the parser writes the values in, and RunRead then only reads them. A field whose option is not
// given keeps the value it has here.
struct ReadArguments {
  ImageRunOptions run;
  bool json = false;
  // Empty means that the height of the lines is measured in each image; a value replaces that
  // measurement.
  std::optional<float> text_height;
  float rejection_level = 0;
  Stage stage = Stage::Second;
  std::vector<std::string> inputs;
};

// Four plain numbers in braces become a JSON array, so the order here is the order a reader of the
// output relies on: left, top, width, height.
nlohmann::ordered_json BoxJson(const InkBox& box) { return {box.left, box.top, box.width, box.height}; }

// Starts from an explicit array, so that a result without warnings prints [] and not null. The
// same form serves the warnings of a whole image and those of one line.
nlohmann::ordered_json WarningsJson(const std::vector<FieldWarning>& warnings) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& warning : warnings)
    list.push_back(nlohmann::ordered_json{{"id", std::string(warning.id())}, {"message", warning.detail}});
  return list;
}

// Builds the object for one character of a line. Keys come out in the order they are set, because
// ordered_json keeps insertion order.
nlohmann::ordered_json CharacterJson(const FieldCharacter& character) {
  const Recognition& r = character.recognition;
  nlohmann::ordered_json json;
  json["text"] = std::string(character.text());
  json["box"] = BoxJson(character.box);
  json["unknown"] = character.unknown();
  json["classes"] = nlohmann::json::array();
  for (const auto code : r.codes) json["classes"].push_back(std::string(ClassText(code)));
  json["confidence"] = r.confidence;
  json["verdict"] = std::string(VerdictName(r.verdict));
  // Without a verdict there is no score to show, so the key is left out altogether; a consumer has
  // to test for it before use.
  if (r.verdict != Verdict::Unknown) json["rejection_score"] = r.rejection_score;
  json["by_context"] = character.by_context;
  return json;
}

// Gives one object per image in one of two shapes: path, error and message when the reading
// failed, or path, lines, skew_degrees and warnings when it succeeded. Reading() is asked for only
// after ok() has been tested.
std::string JsonLine(const imageio::ImageInput& input, const FieldResult& result) {
  nlohmann::ordered_json line;
  line["path"] = input.path.string();
  if (!result.ok()) {
    line["error"] = std::string(KindId(result.error().kind));
    line["message"] = result.error().Message();
  } else {
    const FieldReading& reading = result.reading();
    // Set before the loop so that an image without text still has "lines": [] in its object.
    line["lines"] = nlohmann::json::array();
    for (const FieldLine& field : reading.lines) {
      nlohmann::ordered_json json;
      json["text"] = field.text();
      json["box"] = BoxJson(field.box);
      // Rounds to the nearest hundredth: 31.4159 becomes 3141.59, then 3142, then 31.42. Pitch and
      // skew are treated the same way.
      json["text_height"] = std::round(field.text_height * 100) / 100;
      json["pitch"] = std::round(field.pitch * 100) / 100;
      json["characters"] = nlohmann::json::array();
      for (const FieldCharacter& character : field.characters) json["characters"].push_back(CharacterJson(character));
      json["warnings"] = WarningsJson(field.warnings);
      line["lines"].push_back(json);
    }
    line["skew_degrees"] = std::round(reading.skew_degrees * 100) / 100;
    line["warnings"] = WarningsJson(reading.warnings);
  }
  // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped, so
  // one line is one image. Bytes that are not UTF-8, as a path can hold, are replaced; the default
  // handler would throw and end the run.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

// One output line per line of text; an image without text keeps a line
// with an empty text, so that every image is answered.
std::string TextLines(const imageio::ImageInput& input, const FieldResult& result) {
  const std::string path = input.path.string();
  // A failure has three fields where a line of text has two, the middle one being the word error.
  if (!result.ok()) return path + "\terror\t" + std::string(KindId(result.error().kind)) + '\n';
  if (result.reading().lines.empty()) return path + "\t\n";
  std::string text;
  // The path is repeated for each line, so an image with three lines of text takes three lines of
  // output.
  for (const FieldLine& line : result.reading().lines) text += path + '\t' + line.text() + '\n';
  return text;
}

// Sends errors and warnings to standard error, which leaves standard output to the results. A
// failed image gets its one message and nothing more; otherwise the warnings of the whole image
// come before those of its lines.
void ReportProblems(const imageio::ImageInput& input, const FieldResult& result) {
  const std::string path = input.path.string();
  if (!result.ok()) {
    std::fprintf(stderr, "zuraru read: %s: %s\n", path.c_str(), result.error().Message().c_str());
    return;
  }
  for (const auto& warning : result.reading().warnings)
    if (warning.kind != FieldWarningKind::DefaultValues)  // said once, before the first image
      std::fprintf(stderr, "zuraru read: %s: warning: %s\n", path.c_str(), warning.detail.c_str());
  for (const auto& line : result.reading().lines)
    for (const auto& warning : line.warnings)
      std::fprintf(stderr, "zuraru read: %s: warning: %s\n", path.c_str(), warning.detail.c_str());
}

// Runs the command and returns its exit status. Model, options and field values are settled before
// the first image is read, so a failure there returns 2 with no result printed.
int RunRead(const ReadArguments& args) {
  const auto model = LoadModel(args.run, "read");
  if (!model) return 2;
  std::vector<imageio::SkippedFile> skipped;
  auto inputs = imageio::CollectImages(args.inputs, &skipped);
  ReportSkipped(skipped, "read");
  FieldOptions options;
  options.read = ReadOptionsOf(args.run);
  options.recognize.text_height = args.text_height;
  options.recognize.rejection_level = args.rejection_level;
  options.recognize.stage = args.stage;
  // Has to follow the assignments above, since it looks at the values they put in.
  CheckRecognizeOptions(options.recognize);
  WarnOfMissingSecond(*model, args.run, args.stage, "read");
  // Comes before options is copied into batch.field, so that whatever it stores there reaches the
  // reader.
  if (!LoadFieldValues(args.run, *model, options, "read")) return 2;

  // Inputs that already carry a problem are not read. For the others, places gives the position in
  // inputs of each source.
  const Sources sources = SourcesOf(inputs);
  // Done is both the number of inputs answered so far and the index of the next one to answer.
  std::size_t done = 0, failed = 0;
  // Answers inputs[done] and moves on by one. It takes no index, so done must already stand at the
  // place the result belongs to.
  const auto write = [&](const FieldResult& result) {
    if (!result.ok()) ++failed;
    ReportProblems(inputs[done], result);
    const std::string text = args.json ? JsonLine(inputs[done], result) : TextLines(inputs[done], result);
    std::fputs(text.c_str(), stdout);
    ++done;
  };
  // The inputs with a problem of their own before `place`, in their places.
  const auto write_problems_before = [&](std::size_t place) {
    while (done < place) write(*inputs[done].problem);
  };
  FieldBatchOptions batch;
  batch.field = options;
  batch.threads = ResolveThreads(args.run.jobs);
  // With four inputs of which number 1 has a problem, places is 0, 2, 3. Delivery of index 1 first
  // writes the problem of input 1, then its own result as input 2. This needs deliveries in rising
  // index order and one at a time, as done and failed are changed without a lock.
  batch.deliver = [&](std::size_t index, FieldResult&& result) {
    write_problems_before(sources.places[index]);
    write(result);
  };
  ReadFields(*model, sources.sources, batch);
  // Problems after the last source have no later delivery to bring them out, and with no sources
  // at all nothing has been written yet.
  write_problems_before(inputs.size());
  // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
  // that failed earlier. This status wins over the 1 for failed images.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "zuraru read: cannot write the output\n");
    return 2;
  }
  return failed > 0 ? 1 : 0;
}

}  // namespace

// Only registers the subcommand; RunRead starts from the callback once parsing has succeeded. The
// options keep references to the fields of args, which therefore must outlive this function.
void AddReadCommand(CLI::App& app, int& exit_code) {
  auto args = std::make_shared<ReadArguments>();
  auto* command = app.add_subcommand("read", "Read printed field lines: their characters, unknown for other ones");
  command
      ->add_option("images", args->inputs, "Image files and folders of images; - reads one image from standard input")
      ->required()
      ->type_name("IMAGE|FOLDER");
  command->add_flag("--json", args->json, "One JSON object per image instead of the text lines");
  AddTextHeightOption(*command, args->text_height);
  AddRejectionLevelOption(*command, args->rejection_level);
  AddStageOption(*command, args->stage);
  AddImageRunOptions(*command, args->run);
  // The keys and the text format described here are those that JsonLine, CharacterJson and
  // TextLines write, so a change to one side needs the same change here.
  command->footer(Wrapped(
      "An image holds one printed line or several (a label such as 帐号 or RMB-一般户, often followed by digits "
      "or other characters). Each line is cut into characters with the recognizer's help: pieces of ink are "
      "joined or cut where that reads best; rules, underlines, box borders and specks apart from the text are "
      "removed, and a skew of a few degrees is taken out. A character that is none of the 33 classes (a digit, "
      "another letter or character, a mark) is unknown, U+FFFD in the text.\n\n"
      "Output: one line per line of text, top to bottom: the path, a tab and the text; an image without text "
      "has an empty text; an image that failed has the path, \"error\" and the kind of failure. With --json "
      "one object per image: {\"path\", \"lines\": [{\"text\", \"box\", \"text_height\", \"pitch\", "
      "\"characters\": [{\"text\", \"box\": [left, top, width, height], \"unknown\", \"classes\", "
      "\"confidence\", \"verdict\", \"rejection_score\", \"by_context\"}], \"warnings\"}], \"skew_degrees\", "
      "\"warnings\": [{\"id\", \"message\"}]}, or {\"path\", \"error\", \"message\"}. --text-height gives "
      "the height of the lines' Chinese characters in the image's pixels instead of measuring it. --stage chooses "
      "whose answers the characters carry: second (the default) also lets the cuts be chosen again where the second "
      "recognizer reads a letter of the classes among joins the exact pipeline rejects; exact reads by the exact "
      "pipeline's verdicts alone. -j N reads "
      "N images at a time, and the output is the same at every -j.\n\n" +
      ImageHelp() +
      "\n\nExit status: 0 every image read; 1 some failed; 2 usage error or the model cannot be loaded.\n\n"
      "Examples: zuraru read scan.png\n          zuraru read --json -j 4 fields/"));
  // The captured shared pointer keeps args alive as long as the command. Exit_code is held by
  // reference and has to live until parsing ends.
  command->callback([args, &exit_code] { exit_code = RunRead(*args); });
}

}  // namespace zuraru::tool
