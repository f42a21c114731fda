// zuraru render: writes what the trainer renders as image files, so the
// training samples can be looked at.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "cli/commands.hpp"
#include "training/field_renderer.hpp"
#include "training/font.hpp"
#include "training/renderer.hpp"
#include "training/sample_images.hpp"

namespace zuraru::tool {
namespace {

// Holds the command line for both uses of render: single characters of the classes, and whole
// field lines. RunRender takes the second when fields is above 0 or text is not empty, and then
// count, format, the colours, sheet, all and characters play no part.
struct RenderArguments {
  std::string font;
  // Optional because "not given" has its own meaning: 96 for clean characters, a drawn size with
  // --degrade, and the default of FieldDegradation for clean field lines.
  std::optional<double> size;
  std::uint64_t seed = 1;
  bool degrade = false;
  int count = 1;
  // Number of the first sample or line, so a run covers first up to first + count - 1, or first +
  // fields - 1.
  int first = 0;
  std::string format = "png";
  std::string ink, paper;
  std::string out;
  std::string sheet;
  bool all = false;
  // Zero stands for "not given", which works because the option itself accepts no value below 1.
  int fields = 0;
  std::string text;
  std::vector<std::string> characters;
};

// Anything unknown ends up as BMP, which is right only because --format admits just four names. A
// new format has to be added to that list, here and in ExtensionOf; if only the list knew it, BMP
// data would be written under the name .png.
training::ImageFormat FormatOf(const std::string& name) {
  if (name == "png") return training::ImageFormat::Png;
  if (name == "tiff-g4") return training::ImageFormat::TiffG4;
  if (name == "pbm") return training::ImageFormat::Pbm;
  return training::ImageFormat::Bmp;
}

const char* ExtensionOf(const std::string& format) {
  if (format == "tiff-g4") return ".tif";
  if (format == "pbm") return ".pbm";
  if (format == "bmp") return ".bmp";
  return ".png";
}

// Takes RRGGBB with or without one leading #: "#FF8000" gives 0xFF8000. The option name is used
// only to say in the error which of the two colours was wrong.
std::uint32_t ParseColour(const std::string& text, const char* option) {
  const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  // The check has to come before stoul, which would accept a sign, leading blanks or 0x and stop
  // quietly at the first other character. After it, the value is at most 0xFFFFFF, so the cast
  // loses nothing.
  if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw CLI::ValidationError(option, "'" + text + "' is not a colour RRGGBB");
  return static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
}

// Sample i of class c with --degrade is the trainer's sample i of class c
// for the same font name and seed.
training::Degradation DegradationOf(const RenderArguments& args, int class_index, int number) {
  // Without --degrade nothing is random: every sample of a character is the same clean rendering.
  if (!args.degrade) return training::CleanRendering(args.size.value_or(96));
  // A new generator for each sample, keyed by seed, font name, class and number, so a sample does
  // not depend on which others are rendered in the run. The key comes from the text given to
  // --font, so another spelling of the same font draws other defects.
  training::SampleRandom random(args.seed, training::NameKey(args.font), class_index, number);
  training::Degradation d = training::DrawDegradation(random);
  // Set after the draw, so that a fixed size replaces the drawn one and leaves the sample's other
  // defects as they were.
  if (args.size) d.ink_size = *args.size;
  return d;
}

// Line N of a font and seed is the same whatever --first and --fields
// say, so that sets rendered in parts join up.
void RenderFields(const RenderArguments& args, const training::FontFace& face) {
  // Renders field lines into a folder and records the truth about each of them in fields.tsv
  // beside the images. A folder is required here, since there is no sheet for lines.
  if (args.out.empty()) throw CLI::ValidationError("--out", "field lines need a folder for their images");
  std::error_code ec;
  // An existing folder is not an error and leaves ec clear, so ec is tested and not the return
  // value.
  std::filesystem::create_directories(args.out, ec);
  if (ec) throw std::runtime_error("cannot create folder '" + args.out + "': " + ec.message());
  const auto truth_file = std::filesystem::path(args.out) / "fields.tsv";
  // Starting at 0 begins a new table; a later start appends. Rendering 200 lines and then running
  // with --first 200 thus leaves the rows of both runs in one file.
  std::ofstream truth(truth_file, args.first > 0 ? std::ios::app : std::ios::trunc);
  if (!truth) throw std::runtime_error("cannot write '" + truth_file.string() + "'");
  const std::u32string given = training::Utf32(args.text);
  // The range checks on --first and --fields keep the end at 110,000,000 or less, well within a
  // 32-bit int.
  for (int n = args.first; n < args.first + args.fields; ++n) {
    // Mixing in the key of "field" separates these draws from those of characters. Without it,
    // line n would start from the same random state as sample n of class 0 in DegradationOf.
    training::SampleRandom random(args.seed, training::NameKey(args.font) ^ training::NameKey("field"), 0, n);
    // The text is drawn before the defects, from the same generator, and swapping the two would
    // change every line of a seed. With --text nothing is drawn here, so line n then gets other
    // defects than it has with a drawn text.
    const std::u32string text = given.empty() ? training::DrawFieldText(random, face) : given;
    training::FieldDegradation d;
    if (args.degrade) d = training::DrawFieldDegradation(random);
    // As with characters, the given height overrides the drawn one after the draw.
    if (args.size) d.text_height = *args.size;
    const auto line = training::RenderFieldLine(face, text, d);
    const std::string name = fmt::format("field-{}.png", n);
    training::WriteFieldLineImage(line, std::filesystem::path(args.out) / name);
    // Made from the finished line and the defects actually used, including a height set by --size.
    // The same row goes to the file and to standard output.
    const std::string row = training::FieldTruthLine(name, line, d);
    truth << row << '\n';
    std::printf("%s\n", row.c_str());
  }
  // A stream keeps its failed state, so this one test also finds a row that could not be written
  // earlier in the loop.
  if (!truth.flush()) throw std::runtime_error("cannot write '" + truth_file.string() + "'");
}

// Picks the use, checks the arguments and writes the images. Exit_code is set only on success;
// every failure leaves as an exception, without touching it.
void RunRender(const RenderArguments& args, int& exit_code) {
  if (args.fields > 0 || !args.text.empty()) {
    RenderArguments lines = args;
    // With --text alone fields is still 0 and becomes 1. With --fields 5 as well, the same text is
    // rendered five times.
    lines.fields = std::max(1, args.fields);
    RenderFields(lines, training::FontFace(training::FindFont(args.font)));
    exit_code = 0;
    return;
  }
  // The option's own range reaches up to 400 for the sake of field lines. Only characters get this
  // far, so their lower limit is applied here.
  if (args.size && *args.size > training::MaxInkSize)
    throw CLI::ValidationError("--size", "a character's ink is at most 124 pixels (field lines' text up to 400)");
  // True when exactly one of the two is given. After this, a test of ink alone is enough to know
  // about both.
  if (args.ink.empty() != args.paper.empty())
    throw CLI::ValidationError("--ink/--paper", "give both colours or neither");
  // Stays empty unless both colours were given, and the writing loop chooses the form of
  // WriteBitmapImage by that.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> colours;
  if (!args.ink.empty()) colours.emplace(ParseColour(args.ink, "--ink"), ParseColour(args.paper, "--paper"));

  std::vector<int> classes;
  for (const auto& text : args.characters) {
    // A negative number means that the text belongs to no class. This is checked before the font
    // is looked for, so a mistyped character is reported first.
    const int c = ClassOfText(text);
    if (c < 0) throw CLI::ValidationError("CHAR", "'" + text + "' is not the character of a class");
    classes.push_back(c);
  }
  const training::FontFace face(training::FindFont(args.font));
  // Classes without a glyph are passed over here, whereas a character named by hand must have one.
  // Both kinds share one list: --all together with R has R twice, which rewrites the same files
  // and gives it two rows in the sheet.
  if (args.all)
    for (int c = 0; c < ClassCount; ++c)
      if (face.HasGlyph(training::ClassCodePoint(c))) classes.push_back(c);
  // Also reached with --all when the font has a glyph for none of the classes.
  if (classes.empty()) throw CLI::ValidationError("CHAR", "name at least one character, or --all");
  // All classes are checked before the first image is written, so a missing glyph does not leave
  // half a set behind.
  for (const int c : classes)
    if (!face.HasGlyph(training::ClassCodePoint(c)))
      throw training::FontError("font '" + args.font + "' has no glyph for " + ClassTextTable[c]);

  if (args.out.empty() && args.sheet.empty()) throw CLI::ValidationError("--out", "give --out, --sheet or both");
  // Starts without an error, so the test below passes when there is only a sheet and no folder to
  // create.
  std::error_code ec;
  if (!args.out.empty()) std::filesystem::create_directories(args.out, ec);
  if (ec) throw std::runtime_error("cannot create folder '" + args.out + "': " + ec.message());
  const auto format = FormatOf(args.format);
  // Keeps every bitmap until the end, class by class with count samples each. That order is what
  // lets the sheet be cut into rows of count images.
  std::vector<PackedBitmap> rendered;
  for (const int c : classes) {
    const char32_t code_point = training::ClassCodePoint(c);
    for (int n = args.first; n < args.first + args.count; ++n) {
      // Sample n takes its defects from its own number, so runs with different --first values join
      // into one set.
      const auto bitmap = training::RenderCharacter(face, code_point, DegradationOf(args, c, n));
      rendered.push_back(bitmap);
      if (args.out.empty()) continue;
      // The code point has at least four hex digits: sample 0 of R is U+0052-0.png.
      const std::string name =
          fmt::format("U+{:04X}-{}{}", static_cast<unsigned>(code_point), n, ExtensionOf(args.format));
      const auto file = std::filesystem::path(args.out) / name;
      if (colours)
        training::WriteBitmapImage(bitmap, file, format, colours->first, colours->second);
      else
        training::WriteBitmapImage(bitmap, file, format);
      // One row per image file, with the character as its label; a run that makes only a sheet
      // prints none.
      std::printf("%s\t%s\n", file.string().c_str(), ClassTextTable[c]);
    }
  }
  // A sheet is BMP only if that was asked for. With tiff-g4 or pbm the single images have that
  // format, while the sheet is a PNG.
  if (!args.sheet.empty())
    training::WriteContactSheet(rendered, args.count, args.sheet,
                                args.format == "bmp" ? training::ImageFormat::Bmp : training::ImageFormat::Png);
  exit_code = 0;
}

}  // namespace

// Declares the options, most of them with the range or the set of names that the functions above
// rely on. Checks that involve several options are left to RunRender, because the parser looks at
// each value alone.
void AddRenderCommand(CLI::App& app, int& exit_code) {
  auto args = std::make_shared<RenderArguments>();
  CLI::App* cmd = app.add_subcommand("render", "Render characters as the trainer does and write them as images");
  cmd->footer(
      "Writes one 128 x 128 image per character and sample, named U+XXXX-N.png after the code\n"
      "point and the sample number, and prints 'FILE<TAB>CHARACTER' per image (a list file that\n"
      "train --samples and eval read). With --degrade, sample N of a character is exactly the\n"
      "trainer's sample N for the same --font text and --seed.\n\n"
      "Examples:\n"
      "  zuraru render --font 'Noto Sans CJK SC' --out clean 帐 号 R -\n"
      "  zuraru render --font 'AR PL UKai CN' --degrade --count 20 --seed 7 --out degraded 金\n\n"
      "Field lines (--fields N, or --text): writes field-N.png, one printed line each (a label of\n"
      "the classes such as 帐号 or RMB-一般户, in a third of the lines followed by a colon, digits,\n"
      "letters or other characters), and fields.tsv: per line the file, the text, the text height\n"
      "and the pitch in pixels, the spacing (extra room between characters as a share of the text\n"
      "height), the defects drawn (blur, thin, thick, light, broken, noise, specks, breaks, rule,\n"
      "border, rotated, or clean), then each character's true box LEFT,TOP,WIDTH,HEIGHT; zuraru eval\n"
      "measures the field reader on such a folder. --size is the\n"
      "text height (default 48); --degrade draws it (28..90) and the scan's defects: blur, thin\n"
      "and thick strokes, specks, breaks, rules, frame pieces, rotation up to 2 degrees and\n"
      "spacing down to touching characters. The lines are the same for the same font, seed and\n"
      "numbers; --first appends to fields.tsv.\n"
      "  zuraru render --font 'AR PL UMing CN' --fields 200 --degrade --seed 3 --out lines");
  cmd->add_option("--font", args->font, "Font: a fontconfig name or a font file (FILE#N for face N)")->required();
  // The range covers both uses, so it is wider than what a single character allows.
  cmd->add_option("--size", args->size,
                  "Longer side of the ink in pixels (20..124; default 96), or the text height of field lines; with "
                  "--degrade, random, and the size of "
                  "the font's usual characters, against which each glyph keeps its own")
      ->check(CLI::Range(1.0, 400.0));
  cmd->add_flag("--degrade", args->degrade, "Apply the trainer's random scan-like defects");
  cmd->add_option("--seed", args->seed, "Seed of the defects")->capture_default_str();
  cmd->add_option("--count", args->count, "Samples per character")->capture_default_str()->check(CLI::Range(1, 100000));
  cmd->add_option("--first", args->first, "Number of the first sample")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000000));
  // This list is what makes the fallbacks in FormatOf and ExtensionOf correct: only bmp gets
  // through to the last line of the one, and only png to that of the other.
  cmd->add_option("--format", args->format, "Image format")
      ->capture_default_str()
      ->check(CLI::IsMember({"png", "tiff-g4", "pbm", "bmp"}));
  cmd->add_option("--ink", args->ink, "Ink colour RRGGBB for a colour image (with --paper)");
  cmd->add_option("--paper", args->paper, "Paper colour RRGGBB for a colour image (with --ink)");
  cmd->add_flag("--all", args->all, "Render every class the font has a glyph for");
  cmd->add_option("-o,--out", args->out, "Folder for the images");
  cmd->add_option("--sheet", args->sheet, "Also write all renderings into this one image, a row per character");
  // The lower limit of 1 keeps 0 free as the sign that the option was not used.
  cmd->add_option("--fields", args->fields, "Render this many field lines instead of characters")
      ->check(CLI::Range(1, 10000000));
  cmd->add_option("--text", args->text, "Render one field line of this text (with --fields, that many)");
  // Not marked as required, because --all, --fields and --text each work without it; RunRender
  // reports an empty list.
  cmd->add_option("CHAR", args->characters, "Characters of classes: 帐 号 ... R M B -");
  // Shares ownership of args, into which the parser has written by the time this runs. Exit_code
  // must still exist then, as it is captured by reference.
  cmd->callback([args, &exit_code] { RunRender(*args, exit_code); });
}

}  // namespace zuraru::tool
