// zuraru convert-rejection: rejection data of the older format, which does
// not say which model it was made for, rewritten in the current one, tied to
// the model a user knows it belongs to.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "cli/commands.hpp"
#include "zuraru/rejection.hpp"
#include "zuraru/zuraru.hpp"

namespace zuraru::tool {
namespace {

struct ConvertRejectionArguments {
  std::string model;
  std::string rejection;
  std::string out;
};

// Written beside the target and renamed over it, so that a failed write
// leaves the data that was there.
void ReplaceRejectionFile(const RejectionValues& values, const std::filesystem::path& file) {
  std::filesystem::path partial = file;
  partial += ".partial";
  try {
    SaveRejection(values, partial);
    std::filesystem::rename(partial, file);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw;
  }
}

void RunConvertRejection(const ConvertRejectionArguments& args, int& exit_code) {
  const Model model = Model::LoadWithoutRejection(args.model);
  const std::filesystem::path in =
      args.rejection.empty() ? RejectionPathOf(args.model) : std::filesystem::path(args.rejection);
  const std::filesystem::path out = args.out.empty() ? in : std::filesystem::path(args.out);
  RejectionValues values = LoadRejection(in);
  if (values.made_for && *values.made_for != model.Fingerprint())
    throw std::runtime_error("rejection file '" + in.string() + "' was made for another model than model file '" +
                             args.model + "'; it is not converted");
  exit_code = 0;
  if (values.made_for && out == in) {
    std::fprintf(stderr, "zuraru convert-rejection: %s is already tied to model file %s; nothing to do\n",
                 in.string().c_str(), args.model.c_str());
    return;
  }
  values.made_for = model.Fingerprint();
  (void)model.WithRejection(values);  // values the model cannot use are refused before anything is written
  ReplaceRejectionFile(values, out);
  std::fprintf(stderr, "zuraru convert-rejection: %s written in the current format, tied to model file %s\n",
               out.string().c_str(), args.model.c_str());
}

}  // namespace

void AddConvertRejectionCommand(CLI::App& app, int& exit_code) {
  auto args = std::make_shared<ConvertRejectionArguments>();
  CLI::App* cmd =
      app.add_subcommand("convert-rejection", "Tie rejection data of the older format to the model it was made for");
  cmd->footer(
      "Rejection files name the model they were made for (the SHA-256 of its file) and carry a\n"
      "checksum of themselves, so that data beside another model, or beside a model trained again,\n"
      "is refused instead of rejecting nearly everything. Files of the older format (ZRJ3) say\n"
      "neither and still load, unchecked. This rewrites one in the current format, the same values,\n"
      "tied to --model: use it only for data made for that very model (a model trained again,\n"
      "even with the same options, needs zuraru train-rejection). Data already tied to another\n"
      "model is refused. Reads and, by default, replaces the rejection file beside the model.\n\n"
      "Example:\n"
      "  zuraru convert-rejection --model models/nondigit.lib");
  cmd->add_option("--model", args->model, "The model file the rejection data was made for")->required();
  cmd->add_option("--rejection", args->rejection, "Rejection file to read (default: beside the model)");
  cmd->add_option("-o,--out", args->out, "Rejection file to write (default: the one read)");
  cmd->callback([args, &exit_code] { RunConvertRejection(*args, exit_code); });
}

}  // namespace zuraru::tool
