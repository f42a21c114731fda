// zuraru: recognise, evaluate, train and render bank-document characters.
#include <cstdio>
#include <exception>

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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zuraru: recognizer for isolated characters on bank documents"};
  app.set_version_flag("--version", VersionText());
  app.require_subcommand(1);
  int exit_code = 0;
  // Each subcommand registers itself here: zuraru::tool::Add...Command(app, exit_code);
  zuraru::tool::AddRecognizeCommand(app, exit_code);
  zuraru::tool::AddEvalCommand(app, exit_code);
  zuraru::tool::AddTrainCommand(app, exit_code);
  zuraru::tool::AddRenderCommand(app, exit_code);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version end with 0; every usage error with 2.
    return app.exit(e) == 0 ? 0 : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zuraru: %s\n", e.what());
    return 2;
  }
  return exit_code;
}
