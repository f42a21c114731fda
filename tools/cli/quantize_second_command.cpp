// zuraru quantize-second: the second recognizer's network with its
// convolutions also in 8-bit integers, which recognitions then use, its
// levels calibrated on the library's own images of samples that took no
// part in training, and the float and integer answers on those samples
// side by side.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "evaluation/side_by_side.hpp"
#include "training/second_trainer.hpp"
#include "zuraru/second.hpp"

namespace zuraru::tool {
namespace {

// CLI11 fills these while parsing. An empty out means that the file named by second is replaced,
// an empty report that the report goes to standard output only.
struct QuantizeSecondArguments {
  std::string second;
  std::vector<std::string> samples;
  double quantile = 0.999;
  std::string out;
  std::string report;
};

// A sample of `zuraru second-inputs`: its class (ClassCount for none of
// them) and its image.
struct Sample {
  // 0 to ClassCount inclusive; ReadSamples refuses anything higher.
  int truth = 0;
  SecondImage image;
};

// The records' layout is second-inputs' own.
constexpr std::size_t kRecordBytes = training::SecondInputRecordBytes;
// Byte 0 is the class, the gray pixels start at byte 3, and the size inputs follow them as 4-byte
// floats. Bytes 1 and 2 are not read here.
constexpr std::size_t kGrayAt = 3, kSizeAt = kGrayAt + SecondGrid * SecondGrid;

std::vector<Sample> ReadSamples(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("samples file '" + file + "' cannot be opened");
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The empty file needs its own test, since 0 is a multiple of every record size and would pass
  // the second one.
  if (bytes.empty() || bytes.size() % kRecordBytes != 0)
    throw std::runtime_error("samples file '" + file + "' is not a whole number of " + std::to_string(kRecordBytes) +
                             "-byte records of zuraru second-inputs");
  std::vector<Sample> samples(bytes.size() / kRecordBytes);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const char* record = bytes.data() + i * kRecordBytes;
    samples[i].truth = static_cast<unsigned char>(record[0]);
    // ClassCount itself must pass, as it marks a sample of none of the classes. The message counts
    // records from 1.
    if (samples[i].truth > ClassCount)
      throw std::runtime_error("samples file '" + file + "' has a record of class " + std::to_string(samples[i].truth) +
                               " (record " + std::to_string(i + 1) + ")");
    // The element count serves as the byte count, which holds only while a gray pixel is one byte.
    std::memcpy(samples[i].image.gray.data(), record + kGrayAt, samples[i].image.gray.size());
    for (int k = 0; k < SecondSizeInputs; ++k) {
      std::uint32_t bits = 0;
      // Assembles the float from its least significant byte up, whatever the host's byte order:
      // the bytes 00 00 80 3F become 0x3F800000, which is 1.0.
      for (int b = 3; b >= 0; --b) bits = bits << 8 | static_cast<unsigned char>(record[kSizeAt + 4 * k + b]);
      samples[i].image.size[k] = std::bit_cast<float>(bits);
    }
  }
  return samples;
}

// The figures of `recognizer` on the samples of the classes, and how
// often the best class differs from `other`'s answers when given.
struct Measured {
  evaluation::AnswerTally tally;
  // One entry for each sample, in the samples' order, including those of none of the classes;
  // Report compares two of these lists index by index.
  std::vector<int> best;
  double none_sure = 0;  // of the samples of none of the classes, the share answered sure
};

Measured Measure(const SecondRecognizer& recognizer, const std::vector<Sample>& samples) {
  Measured m;
  long none = 0, none_sure = 0;
  for (const Sample& s : samples) {
    const SecondRecognition r = RecognizeSecondImage(recognizer, s.image);
    m.best.push_back(r.classes[0]);
    // A sample of none of the classes has no right answer to tally, so it is only counted for
    // whether the recognizer was wrongly sure of its best class.
    if (s.truth < ClassCount) {
      m.tally.Add(s.truth, r);
    } else {
      ++none;
      none_sure += r.probabilities[0] >= evaluation::SureProbability;
    }
  }
  // Stays 0 when there are no such samples, so 0.00 % in the report can also mean that none were
  // given.
  m.none_sure = none > 0 ? static_cast<double>(none_sure) / static_cast<double>(none) : 0;
  return m;
}

// Both measurements must come from the same samples in the same order, or the count of differing
// answers means nothing.
std::string Report(const QuantizeSecondArguments& args, const Measured& floats, const Measured& integers,
                   std::size_t samples) {
  long differ = 0;
  for (std::size_t i = 0; i < floats.best.size(); ++i) differ += floats.best[i] != integers.best[i];
  char line[256];
  std::string text = "The network's convolutions in 8-bit integers, levels at the " + std::to_string(args.quantile) +
                     " quantile of the peaks of " + std::to_string(samples) + " samples\n\n";
  // Dropping the newline lets the "none sure" column be appended to a line that evaluation
  // formats. The line must not be empty, as pop_back needs a character to remove.
  const auto row = [](std::string table_line) {
    table_line.pop_back();  // the table's own line ends in a newline
    return table_line;
  };
  text += row(evaluation::TallyHeading()) + "  none sure\n";
  std::snprintf(line, sizeof line, "  %8.2f %%\n", 100 * floats.none_sure);
  text += row(evaluation::TallyLine("float", floats.tally)) + line;
  std::snprintf(line, sizeof line, "  %8.2f %%\n", 100 * integers.none_sure);
  text += row(evaluation::TallyLine("integer", integers.tally)) + line;
  std::snprintf(line, sizeof line, "\nBest classes that differ: %ld of %zu samples\n", differ, floats.best.size());
  text += line;
  // The 0.99 is plain text, while Measure compares with evaluation::SureProbability; keep the two
  // in step.
  text += "\n" + evaluation::TallyLegend() +
          "none sure: the samples of none of the classes whose best class has probability 0.99 or more\n";
  return text;
}

// Errors leave as exceptions, which main prints under the command's name before returning 2, so
// exit_code is set only once the file is in place.
void RunQuantizeSecond(const QuantizeSecondArguments& args, int& exit_code) {
  SecondValues values = LoadSecond(args.second);
  // Must come before the network is dereferenced below.
  if (!values.network) throw SecondError("second recognizer file '" + args.second + "' holds no network");
  std::vector<Sample> samples;
  for (const std::string& file : args.samples) {
    std::vector<Sample> more = ReadSamples(file);
    samples.insert(samples.end(), more.begin(), more.end());
  }
  std::vector<SecondImage> images;
  for (const Sample& s : samples) images.push_back(s.image);
  // A file that was quantized before still carries integer convolutions. Emptying them makes this
  // the float baseline and the starting point for fresh levels.
  SecondValues floats = values;
  floats.network->integer_convolutions.clear();
  floats.network->level_scale = 0;
  // Everything but the network is taken from the float values, so differences in the report come
  // from the quantized network alone.
  SecondValues integers = floats;
  integers.network = QuantizeSecondNetwork(*floats.network, images, args.quantile);
  const std::string report = Report(args, Measure(SecondRecognizer(floats), samples),
                                    Measure(SecondRecognizer(integers), samples), samples.size());
  // Printed before anything is saved, so the comparison is seen even when a later write fails. A
  // report file that cannot be opened also ends the run before the recognizer file is touched.
  std::fputs(report.c_str(), stdout);
  if (!args.report.empty()) {
    std::ofstream out(args.report);
    out << report;
    if (!out) throw std::runtime_error("report file '" + args.report + "' cannot be written");
  }
  const std::filesystem::path out = std::filesystem::path(args.out.empty() ? args.second : args.out);
  // The suffix is appended to the full name, as in nondigit.second.partial, so the partial file
  // sits in the target's directory and the rename stays within one file system. Until that rename
  // the old file is whole, which matters most when the output replaces the input.
  std::filesystem::path partial = out;
  partial += ".partial";
  try {
    SaveSecond(integers, partial);
    std::filesystem::rename(partial, out);
  } catch (...) {
    // The error_code overload does not throw when the removal fails, so the exception that caused
    // the cleanup is the one passed on.
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw;
  }
  // Goes to standard error so that standard output holds the report alone.
  std::fprintf(stderr, "zuraru quantize-second: %s written with integer convolutions\n", out.string().c_str());
  exit_code = 0;
}

}  // namespace

void AddQuantizeSecondCommand(CLI::App& app, int& exit_code) {
  // The callback runs during app.parse, after this function has returned. The options refer to
  // fields of this object and the callback's copy of the pointer keeps it alive; exit_code is held
  // by reference and must outlive the parse too.
  auto args = std::make_shared<QuantizeSecondArguments>();
  CLI::App* cmd = app.add_subcommand(
      "quantize-second", "Give the second recognizer's network integer convolutions, which recognitions then use");
  cmd->footer(
      "Each output's weights become 8-bit steps of the largest magnitude among them over 127, and\n"
      "each convolution's outputs levels of 0..127 in steps of its peak over 127: the --quantile of\n"
      "the largest values the float convolution gives each sample's image. The sums are 32-bit\n"
      "integers, so every instruction set gives the same bits, and the AVX-512 VNNI and AVX2 paths\n"
      "run the network several times as fast as in floats. Calibrate on samples that took no part\n"
      "in training (zuraru second-inputs --role choice); the report sets the float and integer\n"
      "answers on those samples side by side. The file keeps the float network too; running this\n"
      "again on it quantizes the float network afresh.\n\n"
      "Example:\n"
      "  zuraru quantize-second --second models/nondigit.second --samples choice.bin");
  cmd->add_option("--second", args->second, "The second recognizer file of a network")->required();
  cmd->add_option("--samples", args->samples, "A zuraru second-inputs file to calibrate on; repeatable")->required();
  cmd->add_option("--quantile", args->quantile, "The quantile of the samples' peaks that sets each layer's levels")
      ->check(CLI::Range(1e-6, 1.0))
      ->capture_default_str();
  cmd->add_option("-o,--out", args->out, "The file to write (default: the one read)");
  cmd->add_option("--report", args->report, "Write the report here as well as to standard output");
  cmd->callback([args, &exit_code] { RunQuantizeSecond(*args, exit_code); });
}

}  // namespace zuraru::tool
