// zuraru: recognise, evaluate, train and render bank-document characters.
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "zuraru/zuraru.hpp"

namespace {

// The tool's version, which is the library's, and the default model with
// the record of how it was made.
std::string VersionText() {
  const auto model = zuraru::DefaultModelPath();
  std::string text = "zuraru " + std::string(zuraru::Version()) + "\nmodel: " + model.string();
  if (const std::string provenance = zuraru::ModelProvenance(model); !provenance.empty())
    text += "\nmodel provenance: " + provenance;
  return text;
}

// The training commands' first name of --jobs, still taken so that the
// scripts that use it keep working. Replaced before parsing rather than
// declared as a hidden option, whose errors the parser would print without
// a name.
std::vector<char*> WithCurrentNames(int argc, char** argv) {
  static char jobs[] = "--jobs";
  std::vector<char*> arguments(argv, argv + argc);
  for (char*& argument : arguments)
    if (std::string_view(argument) == "--threads") argument = jobs;
  return arguments;
}

// The subcommand the arguments chose, or the tool itself before one was
// chosen: the name every message starts with.
CLI::App& ChosenCommand(CLI::App& app) {
  const auto chosen = app.get_subcommands();
  return chosen.empty() ? app : *chosen.front();
}

std::string CommandName(const CLI::App& command) {
  return command.get_parent() == nullptr ? command.get_name()
                                         : command.get_parent()->get_name() + " " + command.get_name();
}

// The first word that is not an option must name a subcommand. The parser
// would let a --help after an unknown one print the tool's help and end
// with 0, as if the word had been understood.
std::optional<std::string> UnknownSubcommand(const CLI::App& app, std::span<char* const> arguments) {
  for (const std::string_view word : arguments.subspan(1)) {
    if (word.starts_with('-')) continue;
    const auto known =
        app.get_subcommands([&](const CLI::App* command) { return command->check_name(std::string(word)); });
    if (known.empty()) return std::string(word);
    return std::nullopt;
  }
  return std::nullopt;
}

int ReportUnknownSubcommand(const CLI::App& app, const std::string& word) {
  std::string names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
    names += (names.empty() ? "" : ", ") + command->get_name();
  std::fprintf(stderr,
               "zuraru: unknown subcommand '%s' (the subcommands: %s)\nRun 'zuraru --help' for more information.\n",
               word.c_str(), names.c_str());
  return 2;
}

// A command given nothing to work on gets its help: every subcommand needs
// at least one argument, so that is a usage error too.
int ReportUsageError(CLI::App& app, const CLI::ParseError& error, int argc) {
  CLI::App& command = ChosenCommand(app);
  const int words_of_command = command.get_parent() == nullptr ? 1 : 2;
  if (argc == words_of_command) {
    std::fputs(app.help().c_str(), stderr);
    return 2;
  }
  const std::string name = CommandName(command);
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for more information.\n", name.c_str(), error.what(), name.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zuraru: recognizer for isolated characters on bank documents", "zuraru"};
  app.set_version_flag("--version", VersionText());
  app.require_subcommand(1);
  int exit_code = 0;
  // Each subcommand registers itself here: zuraru::tool::Add...Command(app, exit_code);
  zuraru::tool::AddRecognizeCommand(app, exit_code);
  zuraru::tool::AddEvalCommand(app, exit_code);
  zuraru::tool::AddEvalSecondCommand(app, exit_code);
  zuraru::tool::AddReadCommand(app, exit_code);
  zuraru::tool::AddTrainCommand(app, exit_code);
  zuraru::tool::AddTrainRejectionCommand(app, exit_code);
  zuraru::tool::AddTrainFieldCommand(app, exit_code);
  zuraru::tool::AddTrainSecondCommand(app, exit_code);
  zuraru::tool::AddSecondInputsCommand(app, exit_code);
  zuraru::tool::AddQuantizeSecondCommand(app, exit_code);
  zuraru::tool::AddConvertRejectionCommand(app, exit_code);
  zuraru::tool::AddRenderCommand(app, exit_code);
  auto arguments = WithCurrentNames(argc, argv);
  if (const auto unknown = UnknownSubcommand(app, arguments)) return ReportUnknownSubcommand(app, *unknown);
  try {
    app.parse(argc, arguments.data());
  } catch (const CLI::ParseError& e) {
    // Help and version end with 0; every usage error with 2.
    if (e.get_exit_code() == 0) return app.exit(e);
    return ReportUsageError(app, e, argc);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", CommandName(ChosenCommand(app)).c_str(), e.what());
    return 2;
  }
  return exit_code;
}
