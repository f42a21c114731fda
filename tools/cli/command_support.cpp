/*
 * Binds command-line options to the callers' variables and turns the parsed values into what the
 * library takes: read options, a loaded model and field values. The Add functions run while the
 * command is being built, and CLI11 writes through their references later, during parsing, so
 * those variables must still exist then. The loaders run after parsing; they print failures they
 * expect on standard error under the command's name and leave the exit status to the caller.
 */
#include "cli/command_support.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "zuraru/second.hpp"

namespace zuraru::tool {

void AddImageRunOptions(CLI::App& command, ImageRunOptions& options) {
  command.add_option("--model", options.model, "Model file (default: " + DefaultModelPath().string() + ")")
      ->type_name("FILE");
  AddJobsOption(command, options.jobs);
  // The range applies only to a value that is given, so the 0 that stands for Otsu's method cannot
  // be typed; it is what remains when the option is absent.
  command
      .add_option("--threshold", options.threshold,
                  "Gray level 1..255 below which a pixel of a gray or colour image is ink (default: Otsu's "
                  "method picks one per image)")
      ->type_name("T")
      ->check(CLI::Range(1, 255));
  command
      .add_option("--binarize", options.binarize,
                  "auto: Otsu's level, or adaptive (with a warning) where that level takes shaded paper for ink; "
                  "otsu: one level for the image, always; adaptive: the paper's shading taken out first, for "
                  "shadows and uneven paper")
      ->check(CLI::IsMember(std::vector<std::string>(BinarizationNames.begin(), BinarizationNames.end())))
      ->capture_default_str();
  command
      .add_option("--polarity", options.polarity,
                  "auto: the paper is what fills the image's edge; dark: dark ink on light paper; light: light ink "
                  "on dark paper")
      ->check(CLI::IsMember(std::vector<std::string>(PolarityNames.begin(), PolarityNames.end())))
      ->capture_default_str();
  command.add_flag("--keep-strays", options.keep_strays,
                   "Keep specks and border lines that stand apart from the character");
}

void AddJobsOption(CLI::App& command, int& jobs) {
  // Set before capture_default_str, which copies the current value into the help text; a value the
  // caller had put in `jobs` is lost.
  jobs = DefaultJobs;
  command
      .add_option("-j,--jobs", jobs, "Parallel jobs; 0: one per hardware thread. The output is the same for every N")
      ->type_name("N")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
}

namespace {

// A number given on the command line, checked by the library's own check of
// the options it goes into, so that the tool refuses what every interface
// refuses, in the same words.
CLI::Validator CheckedByTheLibrary(RecognizeOptions (*options_of)(float), const char* name) {
  // CLI11 takes an empty string from a validator as acceptance and any other as the error message.
  // `options_of` puts the number into the field under test and leaves the others harmless, so one
  // wrapper serves several options. It is a plain function pointer, so only lambdas without
  // captures can be passed.
  return CLI::Validator(
      [options_of](const std::string& text) {
        float value = 0;
        // Text that is no number never reaches the library's check: "abc" gives "a number is
        // needed, not abc".
        if (!CLI::detail::lexical_cast(text, value)) return "a number is needed, not " + text;
        try {
          CheckRecognizeOptions(options_of(value));
        } catch (const std::invalid_argument& e) {
          // Each return has to be a std::string, because the lambda's return type is deduced from
          // all of them.
          return std::string(e.what());
        }
        return std::string();
      },
      name);
}

}  // namespace

void AddRejectionLevelOption(CLI::App& command, float& level) {
  command
      .add_option("--rejection-level", level,
                  "The rule's score above which an image is rejected as none of the 33 classes (needs the model's "
                  "rejection data): 0 is the level it was trained to; higher rejects fewer right answers and lets "
                  "more other inputs through (the rejection report of the model, models/rejection-report.txt in the "
                  "sources for the shipped one, gives both at each level)")
      ->type_name("L")
      ->check(CheckedByTheLibrary(
          [](float value) {
            // The level is the second field; the text height before it stays empty so that only
            // the level is judged.
            return RecognizeOptions{std::nullopt, value};
          },
          "FINITE"))
      ->capture_default_str();
}

void AddTextHeightOption(CLI::App& command, std::optional<float>& height) {
  // A function rather than a bound variable, so that `height` stays empty unless the option is
  // given, and no height can be told from any number.
  command
      .add_option_function<float>(
          "--text-height", [&height](float value) { height = value; },
          "Height of the line of text the characters were cut from (the height of its Chinese characters), in "
          "pixels of the image as given: with it, a bar whose best two classes are - and 一 is told by its length "
          "against the height (at the second stage with the network's look at it), and accepted as one of the 33 "
          "classes when its length and shape show it to be a bar, at the second stage only when the network does "
          "not call it none, as it does a piece of a ruled line (needs the model's rejection data)")
      ->type_name("H")
      ->check(CheckedByTheLibrary([](float value) { return RecognizeOptions{value}; }, "H>0"));
}

void AddStageOption(CLI::App& command, Stage& stage) {
  // The dereference relies on the IsMember check below: CLI11 validates the text before it calls
  // the function, so only the two names StageName gives get this far. A name added to that list
  // must also be known to StageOfName.
  command
      .add_option_function<std::string>(
          "--stage", [&stage](const std::string& name) { stage = *StageOfName(name); },
          "Which recognizer answers: second (the default), the second recognizer, which sees the ink's aspect, "
          "size and stroke directions, with calibrated probabilities; or exact, the exact pipeline alone, whose "
          "record the C functions return. At the second stage the verdict joins the network's own \"none of the "
          "classes\" to the exact pipeline's rule")
      ->type_name("second|exact")
      ->check(CLI::IsMember({std::string(StageName(Stage::Second)), std::string(StageName(Stage::Exact))}));
}

void WarnOfMissingSecond(const Model& model, const ImageRunOptions& run, Stage stage, const char* command) {
  if (stage != Stage::Second || model.second() != nullptr) return;
  // The same choice as in LoadModel, so that the warning names the file beside the model that was
  // loaded.
  const std::filesystem::path file = run.model.empty() ? DefaultModelPath() : std::filesystem::path(run.model);
  std::fprintf(stderr,
               "zuraru %s: warning: the model has no second recognizer's data beside it (no file %s): the exact "
               "pipeline answers\n",
               command, SecondPathOf(file).string().c_str());
}

void ReportSkipped(const std::vector<imageio::SkippedFile>& skipped, const char* command) {
  for (const auto& file : skipped)
    std::fprintf(stderr, "zuraru %s: skipped %s: %s\n", command, file.path.string().c_str(), file.reason.c_str());
}

std::string ImageHelp() {
  // One paragraph without line breaks, left for Wrapped to break. The limits and the file endings
  // come from the code that defines them, so the help follows when they change.
  return "Images: PNG, TIFF (also CCITT G3/G4 fax, first page), PNM (PBM, PGM, PPM, PAM), BMP, JPEG, GIF and WebP, at "
         "most " +
         std::to_string(MaxImageSide) + " pixels per side and " + std::to_string(MaxImagePixels) +
         " pixels in all (checked from the header before decoding). In a one-bit image set (black) pixels are "
         "dark; other images become gray, transparency over white, and dark pixels are ink unless the paper is "
         "dark (light ink is then taken, with a warning); where one gray level would take a shadow or shaded paper "
         "for ink, the shading is taken out first (with a warning). Specks and border lines that stand apart from the "
         "character are removed (with a warning). The box around the ink is placed in the middle of the 128 x 128 "
         "bitmap, scaled down keeping its aspect ratio when it is larger. Warnings (inverted, uneven paper, specks "
         "or border removed, a wide, small or dense box) go to standard error, and into the JSON. In folders, files "
         "ending in " +
         imageio::ImageExtensionsText() +
         " are taken, recursively, in sorted order; every other file is named on standard error as skipped.";
}

namespace {

// Counts terminal columns from UTF-8 lead bytes, without decoding. 帐 is three bytes, E5 B8 90: the
// first adds two and the continuation bytes nothing, so "R帐" takes three columns.
int Columns(std::string_view word) {
  int columns = 0;
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      columns += 1;
    else if (byte >= 0xE0)
      columns += 2;  // lead byte of a three- or four-byte (wide) character
  }
  return columns;
}

}  // namespace

// Breaks greedily: a word goes on the current line if it fits with the space before it. At 10
// columns "aaaa bbbb cccc" becomes "aaaa bbbb" (9 used) and "cccc", since 9 + 1 + 4 is 14. A word
// wider than `columns` is kept whole on a line of its own.
std::string Wrapped(std::string_view text, int columns) {
  std::string out;
  while (true) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    int used = 0;
    bool first = true;
    while (!line.empty()) {
      const auto space = line.find(' ');
      const std::string_view word = line.substr(0, space);
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
      // Leading and repeated spaces give empty words, which are dropped, so indentation in the
      // text does not survive.
      if (word.empty()) continue;
      const int width = Columns(word);
      if (!first && used + 1 + width > columns) {
        out += '\n';
        used = 0;
      } else if (!first) {
        out += ' ';
        ++used;
      }
      out += word;
      used += width;
      first = false;
    }
    // Leaves before a newline is added, so the result ends as the text does. An empty paragraph
    // adds only its newline, which is how "\n\n" stays a blank line.
    if (end == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(end + 1);
  }
  return out;
}

ReadOptions ReadOptionsOf(const ImageRunOptions& options) {
  // The flag is turned round: the last argument asks for strays to be removed, which is what
  // happens unless --keep-strays is given.
  return NamedReadOptions(options.binarize, options.polarity, options.threshold, !options.keep_strays);
}

std::optional<Model> LoadModel(const ImageRunOptions& options, const char* command) {
  const std::filesystem::path file = options.model.empty() ? DefaultModelPath() : std::filesystem::path(options.model);
  // Only a ModelError, from loading or from the check after it, is turned into a message and an
  // empty result; other exceptions pass to the caller. The hint on choosing another model is added
  // only when the user named none.
  try {
    Model model = Model::Load(file);
    model.Check(file.string());
    return model;
  } catch (const ModelError& e) {
    const char* hint = options.model.empty() ? " (the default model; --model or $ZURARU_MODEL names another)" : "";
    std::fprintf(stderr, "zuraru %s: %s%s\n", command, e.what(), hint);
    return std::nullopt;
  }
}

// Three outcomes: data found, stored in `field` and true; no data, a warning and still true, as
// the built-in values serve; unusable data, the reason printed and false.
bool LoadFieldValues(const ImageRunOptions& options, const Model& model, FieldOptions& field, const char* command) {
  const std::filesystem::path file = options.model.empty() ? DefaultModelPath() : std::filesystem::path(options.model);
  try {
    field.values = FieldValuesBeside(file, model);
  } catch (const FieldError& e) {
    std::fprintf(stderr, "zuraru %s: %s\n", command, e.what());
    return false;
  }
  if (!field.values)
    std::fprintf(stderr,
                 "zuraru %s: warning: no field data beside the model (%s): the built-in shapes and costs are "
                 "used; zuraru train-field fits them\n",
                 command, FieldPathOf(file).string().c_str());
  return true;
}

void WriteReport(const std::string& report, const std::string& file) {
  if (file.empty()) {
    std::fwrite(report.data(), 1, report.size(), stdout);
    return;
  }
  // Binary mode keeps line ends as they are in the report on every platform.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << report;
  // A failed open leaves the stream in error, and a full disk may show only when the buffer is
  // written out; testing after the flush catches both.
  if (!out.flush()) throw std::runtime_error("cannot write report '" + file + "'");
}

}  // namespace zuraru::tool
