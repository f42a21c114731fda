/*
 * Evaluates the reading of whole field lines against a truth file that lies in the same folder as
 * the images. RunFieldEval checks the truth, loads the model and hands the images to ReadFields,
 * whose callback compares each reading with its truth line and adds the outcome to the figures.
 * The lines with the most mistakes are then kept, and the figures go to standard output as text or
 * JSON and, on request, into an HTML report. The index of a result ties it to its truth line, so
 * both lists must keep the same order.
 */
#include "cli/field_eval.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/field_eval_report.hpp"
#include "cli/progress_line.hpp"
#include "evaluation/field_figures.hpp"
#include "evaluation/field_truth.hpp"
#include "text/format.hpp"
#include "text/utf8.hpp"
#include "zuraru/field.hpp"
#include "zuraru/parallel.hpp"

namespace zuraru::tool {
namespace {

namespace fs = std::filesystem;
using evaluation::FieldFigures;
using evaluation::FieldOutcome;
using evaluation::FieldTally;
using evaluation::FieldTruth;

constexpr std::size_t NamedAtMost = 10;

std::string Percent(long part, long whole) { return text::Percent(part, whole, 2, " "); }

// The error rate is taken over the true in-set characters, while inserted ones have no true
// character. It can therefore pass 100%: two characters both wrong and one inserted make 3 errors
// of 2.
std::string SummaryText(const FieldTally& t) {
  return fmt::format(
      "lines {}: fields exactly right {} ({})\n"
      "in-set characters {}: errors {} ({}): wrong {}, rejected {}, dropped {}, inserted {}\n"
      "- and 一: {} of {} right ({})\n"
      "out-of-set characters {}: {} flagged unknown ({})\n",
      t.lines, t.lines_right, Percent(t.lines_right, t.lines), t.in_set, t.errors(), Percent(t.errors(), t.in_set),
      t.wrong, t.rejected, t.dropped, t.inserted, t.bars_right, t.bars, Percent(t.bars_right, t.bars), t.out_of_set,
      t.flagged, Percent(t.flagged, t.out_of_set));
}

// The cell widths belong to the heading in BreakdownText, so a new column has to be added in both.
std::string TableRow(std::string_view name, const FieldTally& t) {
  const auto cell = [](const std::string& text, std::size_t width) { return text::PadLeft(text, width); };
  return text::PadRight(name, 10) + cell(std::to_string(t.lines), 6) + cell(text::Percent(t.lines_right, t.lines), 9) +
         cell(std::to_string(t.in_set), 7) + cell(text::Percent(t.errors(), t.in_set), 8) +
         cell(std::to_string(t.wrong), 6) + cell(std::to_string(t.rejected), 9) + cell(std::to_string(t.dropped), 8) +
         cell(std::to_string(t.inserted), 9) + cell(text::Percent(t.bars_right, t.bars), 9) +
         cell(text::Percent(t.flagged, t.out_of_set), 9) + "\n";
}

std::string BreakdownText(const FieldFigures& figures) {
  const std::string heading =
      "           lines    right  chars  errors wrong rejected dropped inserted  - and 一  flagged\n";
  std::string text = "\nby defect (a line under each of its defects)\n" + heading;
  // A line with two defects is counted in two rows, so these rows can add up to more than the
  // total.
  for (const auto& [name, tally] : figures.by_defect()) text += TableRow(name, tally);
  text += "\nby spacing\n" + heading;
  // Goes through the bands in the order SpacingBands gives and not in that of the map's keys; a
  // band no line fell into has no row.
  for (const auto band : evaluation::SpacingBands())
    if (const auto found = figures.by_spacing().find(std::string(band)); found != figures.by_spacing().end())
      text += TableRow(band, found->second);
  return text;
}

nlohmann::ordered_json TallyJson(const FieldTally& t) {
  // Rounds to six decimals, so 1 of 3 is written as 0.333333. The product with 1e6 is formed first
  // and is a double, which avoids an integer division. A whole of 0 gives null.
  const auto share = [](long part, long whole) {
    return whole == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(std::round(1e6 * part / whole) / 1e6);
  };
  return {{"lines", t.lines},
          {"fields_right", t.lines_right},
          {"fields_right_share", share(t.lines_right, t.lines)},
          {"in_set", t.in_set},
          {"wrong", t.wrong},
          {"rejected", t.rejected},
          {"dropped", t.dropped},
          {"inserted", t.inserted},
          {"character_error_rate", share(t.errors(), t.in_set)},
          {"bars", t.bars},
          {"bars_right", t.bars_right},
          {"out_of_set", t.out_of_set},
          {"flagged", t.flagged}};
}

std::string CharacterText(char32_t c) { return text::Utf8(std::u32string(1, c)); }

// The read text is joined from all the characters read, while "errors" holds only the pairs that
// count as mistakes.
nlohmann::ordered_json LineJson(const ReportedLine& line) {
  const FieldOutcome& o = line.outcome;
  std::u32string read;
  for (const auto& c : o.read) read += c.code_point;
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  for (const auto& pair : o.pairs) {
    if (!pair.error()) continue;
    // A pair holds indexes into the true and the read characters, and either may be absent. The
    // absent side becomes an empty string, so each entry has the same keys.
    errors.push_back({{"outcome", std::string(evaluation::OutcomeName(pair.outcome))},
                      {"true", pair.truth ? CharacterText(o.truth[*pair.truth].code_point) : ""},
                      {"read", pair.read ? CharacterText(o.read[*pair.read].code_point) : ""}});
  }
  return {{"file", line.file},
          {"text", text::Utf8(line.text)},
          {"read", text::Utf8(read)},
          {"mistakes", o.mistakes()},
          {"errors", errors}};
}

std::string FiguresJson(const FieldFigures& figures, std::span<const ReportedLine> worst, const FieldEvalRun& run,
                        const std::string& model) {
  nlohmann::ordered_json json;
  json["lines_folder"] = run.folder;
  json["model"] = model;
  json["figures"] = TallyJson(figures.total());
  // Set to an object first, so that figures without a defect give {} and not null.
  json["by_defect"] = nlohmann::ordered_json::object();
  for (const auto& [name, tally] : figures.by_defect()) json["by_defect"][name] = TallyJson(tally);
  json["by_spacing"] = nlohmann::ordered_json::object();
  for (const auto band : evaluation::SpacingBands())
    if (const auto found = figures.by_spacing().find(std::string(band)); found != figures.by_spacing().end())
      json["by_spacing"][std::string(band)] = TallyJson(found->second);
  json["worst"] = nlohmann::ordered_json::array();
  for (const auto& line : worst) json["worst"].push_back(LineJson(line));
  // Folder and file names need not be valid UTF-8. The handler replaces such bytes, where the
  // default one would throw and lose the whole output.
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The true characters' boxes must lie in the image they are said to be of.
bool BoxesFit(const FieldTruth& truth, const FieldReading& reading) {
  // A box may touch the image's edge: left 90 and width 10 fit an image 100 wide, width 11 does
  // not.
  return std::all_of(truth.characters.begin(), truth.characters.end(), [&](const auto& c) {
    return c.box.left + c.box.width <= reading.image_width && c.box.top + c.box.height <= reading.image_height;
  });
}

// Binary mode keeps the bytes as they are on every platform. A file that cannot be opened gives an
// empty string and no error.
std::string FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The case of the extension does not matter, so ".TIF" gives image/tiff. Any extension not listed,
// or none, falls back to image/png.
std::string ImageType(const fs::path& file) {
  std::string extension = file.extension().string();
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char in a file name can have.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (extension == ".bmp") return "image/bmp";
  if (extension == ".tif" || extension == ".tiff") return "image/tiff";
  if (extension == ".pbm") return "image/x-portable-bitmap";
  return "image/png";
}

// Prints up to NamedAtMost of `names` after `what`, and how many more.
void NameSome(const std::vector<std::string>& names, const std::string& what) {
  std::fprintf(stderr, "zuraru eval: %s:", what.c_str());
  // Of 12 names, 10 are printed and followed by "and 2 more".
  for (std::size_t i = 0; i < names.size() && i < NamedAtMost; ++i) std::fprintf(stderr, " %s", names[i].c_str());
  if (names.size() > NamedAtMost) std::fprintf(stderr, " and %zu more", names.size() - NamedAtMost);
  std::fputc('\n', stderr);
}

// Returns the truth only if it parses, names at least one line and each image it names exists.
// Each failure is printed here, so the caller only has to end the run. Checking the images now
// finds a wrong folder before the model is loaded.
std::optional<std::vector<FieldTruth>> ReadTruth(const fs::path& folder) {
  const fs::path file = folder / evaluation::FieldTruthFileName;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    std::fprintf(stderr, "zuraru eval: '%s' holds no %s: not a set of lines that zuraru render --fields wrote\n",
                 folder.string().c_str(), file.filename().string().c_str());
    return std::nullopt;
  }
  std::vector<FieldTruth> truth;
  try {
    truth = evaluation::ReadFieldTruth(file);
  } catch (const evaluation::FieldTruthError& e) {
    std::fprintf(stderr, "zuraru eval: %s\n", e.what());
    return std::nullopt;
  }
  if (truth.empty()) {
    std::fprintf(stderr, "zuraru eval: '%s' names no lines\n", file.string().c_str());
    return std::nullopt;
  }
  std::vector<std::string> missing;
  // Collects all the missing images before it reports them, so that one message gives their full
  // number. The error code overload turns a failed look-up into "missing" and does not throw.
  for (const auto& line : truth)
    if (!fs::is_regular_file(folder / line.file, ec)) missing.push_back(line.file);
  if (!missing.empty()) {
    NameSome(missing, fmt::format("{} names {} images that '{}' does not hold", file.filename().string(),
                                  missing.size(), folder.string()));
    return std::nullopt;
  }
  return truth;
}

// The lines with the most mistakes first, those with as many in the truth
// file's order; lines without a mistake are not shown.
void KeepWorst(std::vector<ReportedLine>& lines, int worst) {
  // Dropping the lines without mistakes first means that fewer than `worst` may remain. With
  // mistakes 0, 2, 5, 2 and `worst` 2, the lines with 5 and the first with 2 are kept.
  std::erase_if(lines, [](const ReportedLine& line) { return line.outcome.mistakes() == 0; });
  std::stable_sort(lines.begin(), lines.end(), [](const ReportedLine& a, const ReportedLine& b) {
    return a.outcome.mistakes() > b.outcome.mistakes();
  });
  // The cast relies on `worst` not being negative, which the range check in AddFieldEvalOptions
  // sees to. A value of 0 keeps no line.
  if (lines.size() > static_cast<std::size_t>(worst)) lines.resize(static_cast<std::size_t>(worst));
}

}  // namespace

// The command keeps references to the fields of `options`, so the object has to live until the
// command line has been parsed.
void AddFieldEvalOptions(CLI::App& command, FieldEvalOptions& options) {
  command.add_flag("--lines", options.lines,
                   "DATASET is a folder of field lines with their truth (found by itself when the folder holds "
                   "fields.tsv)");
  command.add_option("--worst", options.worst, "Field lines: how many of the worst lines the report shows")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000000));
}

// With --lines the answer is yes even without a truth file, and ReadTruth then explains what the
// folder lacks. A path that cannot be examined counts as no line set.
bool IsFieldLineSet(const std::string& dataset, const FieldEvalOptions& options) {
  std::error_code ec;
  return options.lines || fs::is_regular_file(fs::path(dataset) / evaluation::FieldTruthFileName, ec);
}

// Returns 2 when the run gives no valid result: bad truth, a model or field data that cannot be
// loaded, boxes outside their images or output that cannot be written. Returns 1 when single
// images failed, with figures from the rest, and 0 otherwise.
int RunFieldEval(const FieldEvalRun& run) {
  const fs::path folder(run.folder);
  const auto truth = ReadTruth(folder);
  if (!truth) return 2;
  const auto model = LoadModel(run.run, "eval");
  if (!model) return 2;

  std::vector<ImageSource> sources;
  sources.reserve(truth->size());
  // One source per truth line in the same order, since the callback uses its index for both.
  for (const auto& line : *truth) sources.emplace_back(folder / line.file);
  FieldBatchOptions batch;
  batch.field.read = ReadOptionsOf(run.run);
  batch.field.recognize.text_height = run.text_height;
  batch.field.recognize.rejection_level = run.rejection_level;
  batch.field.recognize.stage = run.stage;
  CheckRecognizeOptions(batch.field.recognize);
  WarnOfMissingSecond(*model, run.run, run.stage, "eval");
  // The lines are read as zuraru read reads them: with the field data
  // fitted for the model.
  if (!LoadFieldValues(run.run, *model, batch.field, "eval")) return 2;
  batch.threads = ResolveThreads(run.run.jobs);

  FieldFigures figures;
  std::vector<ReportedLine> lines;
  std::vector<std::string> mismatched;
  std::size_t failed = 0;
  ProgressLine progress(sources.size(), ProgressLine::IsTerminal(stderr) ? stderr : nullptr);
  // Changes the figures, the lists and the counter without a lock, so it relies on the calls not
  // overlapping. It holds references to locals of this function, which is sound as long as no call
  // comes after ReadFields returns.
  batch.deliver = [&](std::size_t index, FieldResult&& result) {
    const FieldTruth& line = (*truth)[index];
    if (!result.ok()) {
      ++failed;
      // The progress line is taken away before the message, so that the two do not run together on
      // the terminal.
      progress.Clear();
      std::fprintf(stderr, "zuraru eval: %s: %s\n", (folder / line.file).string().c_str(),
                   result.error().Message().c_str());
    } else if (!BoxesFit(line, result.reading())) {
      // The line is left out of the figures, but the reading goes on, so that the message at the
      // end can name the mismatched files together.
      mismatched.push_back(line.file);
    } else {
      FieldOutcome outcome = evaluation::EvaluateField(line, evaluation::ReadCharacters(result.reading()));
      // Must come before the outcome is moved into `lines` below.
      figures.Add(line, outcome);
      // The image's bytes are not loaded here: only the worst lines need them, and holding them
      // for a whole dataset would cost much memory.
      lines.push_back({line.file,
                       line.text,
                       result.reading().image_width,
                       result.reading().image_height,
                       {},
                       {},
                       std::move(outcome)});
    }
    // This equals the number of finished lines only if the results arrive in index order, on which
    // the order of equal lines in KeepWorst rests too.
    progress.Update(index + 1);
  };
  ReadFields(*model, sources, batch);
  progress.Clear();
  // A single mismatch ends the run before any figures are printed, as it shows that the truth does
  // not belong to these images.
  if (!mismatched.empty()) {
    NameSome(mismatched,
             fmt::format("{} does not match its images: true boxes lie outside", evaluation::FieldTruthFileName));
    return 2;
  }

  KeepWorst(lines, run.lines.worst);
  const std::string model_name = run.run.model.empty() ? DefaultModelPath().string() : run.run.model;
  if (!run.report.empty()) {
    // Only now, after KeepWorst has cut the list, are the images read again for the report.
    for (auto& line : lines) {
      line.image_bytes = FileBytes(folder / line.file);
      line.image_type = ImageType(line.file);
    }
    WriteReport(FieldHtmlReport(figures, lines, run.folder, model_name), run.report);
  }
  // The choice concerns standard output alone; a report is written in addition to either form.
  // With --json nothing but the object goes there, so that it can be parsed.
  const std::string text =
      run.json ? FiguresJson(figures, lines, run, model_name) : SummaryText(figures.total()) + BreakdownText(figures);
  std::fputs(text.c_str(), stdout);
  // The output is buffered, so a full disk or a closed pipe may show only at the flush. Without
  // this test such a run would end as a success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "zuraru eval: cannot write the output\n");
    return 2;
  }
  return failed > 0 ? 1 : 0;
}

// The text repeats facts held elsewhere, such as the truth file's name, the default of --worst and
// status 2 for a bad truth file. A change to one of those has to be carried over here by hand.
std::string FieldEvalHelp() {
  return "Field lines: a DATASET folder that holds fields.tsv, the truth that zuraru render --fields writes beside "
         "its line images (or any folder with --lines), is read line by line as zuraru read reads it (with the field "
         "data beside the model), and the "
         "read characters are aligned to the true ones by the fewest edits, the boxes' overlap along the line "
         "settling ties. Figures: the in-set characters (those of the 33 classes) wrong, rejected (read as "
         "unknown), dropped and inserted, and their sum over the in-set characters, the character error rate; "
         "the fields exactly right; - and 一 right; the out-of-set characters (and R, M, B right beside a digit "
         "or another letter) flagged unknown; each also by the defects the lines were drawn with and by their "
         "spacing (touching, tight, normal, loose). --report writes them with the --worst lines (default 50; the "
         "most mistakes first) as their images with the true boxes (green, dashed) and the read ones (blue, red "
         "where wrong) drawn, and the true text against the read one, the errors marked; --json gives the "
         "figures and the worst lines as one JSON object. A truth file that does not parse or does not match "
         "its images ends the run with status 2.";
}

}  // namespace zuraru::tool
