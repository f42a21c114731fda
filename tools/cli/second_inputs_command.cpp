// zuraru second-inputs: the second recognizer's training and test samples
// as the image it measures, for recognizers trained by scripts.
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "cli/command_support.hpp"
#include "cli/commands.hpp"
#include "cli/progress_line.hpp"
#include "training/second_trainer.hpp"

namespace zuraru::tool {
namespace {

// Filled by the option parser through references to these fields. The paths and the role arrive as
// plain strings, and RunSecondInputs moves them into options.
struct SecondInputsArguments {
  training::SecondInputOptions options;
  std::string model, second, answers, out, role;
};

// Works on its own copy of the arguments, so filling in options leaves the parsed ones as they
// were. exit_code is set only after the last step, so an exception on the way leaves it at the
// caller's value.
void RunSecondInputs(SecondInputsArguments args, int& exit_code) {
  args.options.model_file = args.model;
  args.options.second_file = args.second;
  args.options.answers_file = args.answers;
  // Whatever is neither "choice" nor "held-out" becomes Training. That is right only because the
  // IsMember check on --role lets through no other word than "training"; a new role has to be
  // added both there and here.
  args.options.role = args.role == "choice"     ? training::SecondSampleRole::Choice
                      : args.role == "held-out" ? training::SecondSampleRole::HeldOut
                                                : training::SecondSampleRole::Training;
  tool::ProgressLine line(0, tool::ProgressLine::IsTerminal(stderr) ? stderr : nullptr);
  // The callback holds a reference to line on this stack, so it may be called only while this
  // function runs. Setting it on the copied arguments keeps that reference out of the shared ones.
  args.options.progress = [&line](std::string_view stage, std::size_t done, std::size_t total) {
    line.Update(stage, done, total);
  };
  // The records are complete in memory before the output is opened, so an exception here leaves an
  // existing file at --out untouched, where opening it first would have emptied it.
  const std::vector<std::byte> records = training::SecondInputRecords(args.options);
  line.Clear();
  std::ofstream out(args.out, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size()));
  // Closing before the test matters: buffered bytes may reach the disk only now, and a full disk
  // would show no earlier. A failed open or write also leaves the stream in a failed state, so the
  // one test below covers all three.
  out.close();
  if (!out) throw std::runtime_error("cannot write '" + args.out + "'");
  std::fprintf(stderr, "zuraru second-inputs: %zu samples written to %s\n",
               records.size() / training::SecondInputRecordBytes, args.out.c_str());
  exit_code = 0;
}

}  // namespace

// The options keep references into *args after this function returns; the callback's shared
// pointer keeps that memory alive as long as the command holds the callback. exit_code is held by
// reference too and must outlive parsing.
void AddSecondInputsCommand(CLI::App& app, int& exit_code) {
  auto args = std::make_shared<SecondInputsArguments>();
  CLI::App* cmd =
      app.add_subcommand("second-inputs", "Write the second recognizer's samples for a recognizer trained elsewhere");
  // The braces are filled in the order of the arguments after the text, SecondGrid twice for the
  // two sides of the box. A brace meant literally would have to be doubled.
  cmd->footer(fmt::format(
      "Renders every class of the --font faces as train-second does in the --role given (the\n"
      "same faces, seed and counts give the very same samples), then with --background N, per\n"
      "face, N samples of none of the classes of each kind: other Chinese characters, digits,\n"
      "letters and marks of the face (the rejection trainer's background vocabulary; the\n"
      "choice and held-out roles take the characters it holds out, training the others; a\n"
      "bar alone, which is - or 一 to the eye, is left out) and each kind of noise (specks,\n"
      "blots, borders, stamps, two characters touching). Writes one {}-byte record a sample,\n"
      "little-endian: the class (0..32, or {} for none of them), the font's index among the\n"
      "--font options, the sample number (up to 255), the ink's box scaled keeping its aspect\n"
      "to {} x {} gray of 0..{}, row by row, its 4 size inputs (floats), the exact pipeline's\n"
      "five classes and confidence byte, the --second data's five classes and probabilities\n"
      "(floats; zero without it), the kind: 0 for a class; for none of them 1 digits,\n"
      "2 letters, 3 marks, 4 Chinese, 5 specks, 6 blots, 7 borders, 8 stamps, 9 two characters;\n"
      "then what MODEL with its rejection data (and the --answers data) answers given the text\n"
      "height the sample was drawn against: that height (float), the exact pipeline's rejection\n"
      "score (float), verdict (0 unknown, 1 accepted, 2 rejected) and best class, and the second\n"
      "stage's best "
      "class, its probability and the none probability (floats), its verdict and rejection\n"
      "score (float; all zero without --answers or --second).\n\n"
      "Example:\n"
      "  zuraru second-inputs --model models/nondigit.lib --second models/nondigit.second \\\n"
      "      --role held-out --font 'Noto Serif CJK JP' -n 100 --background 100 --out held-out.bin",
      training::SecondInputRecordBytes, training::SecondNoneClass, SecondGrid, SecondGrid, SecondGrayLevels));
  cmd->add_option("--model", args->model, "The model file whose exact pipeline answers")->required();
  cmd->add_option("--second", args->second, "Second recognizer data for MODEL whose answers to record");
  cmd->add_option("--answers", args->answers,
                  "Second recognizer data for MODEL whose whole answers, verdict and all, to record (default: "
                  "the --second data)");
  cmd->add_option("--font", args->options.fonts, "A font to render; repeatable")->required();
  cmd->add_option("--role", args->role,
                  "Which of train-second's samples: training (its defects), choice or held-out (theirs)")
      ->required()
      ->check(CLI::IsMember({"training", "choice", "held-out"}));
  cmd->add_option("-n,--samples-per-class", args->options.samples_per_class, "Samples per font and class")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  // Unlike --samples-per-class, 0 passes the check here, as it means no background samples.
  cmd->add_option("--background", args->options.background_samples,
                  "Samples of none of the classes per face and kind (0: none)")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000));
  cmd->add_option("--seed", args->options.seed, "Seed of the random defects")->capture_default_str();
  AddJobsOption(*cmd, args->options.threads);
  cmd->add_option("-o,--out", args->out, "The file to write")->required();
  cmd->callback([args, &exit_code] { RunSecondInputs(*args, exit_code); });
}

}  // namespace zuraru::tool
