// Subcommands of the zuraru tool. Each Add*Command(app, exit_code) registers
// a subcommand with its options and help text on `app`, and a callback that
// runs it and stores the process exit status in `exit_code` (0 success,
// 1 some inputs failed, 2 usage or fatal error). Errors that end the whole
// run may also be thrown as std::exception; main prints them.
#pragma once

#include <CLI/CLI.hpp>

namespace zuraru::tool {

// zuraru recognize [--model FILE] [--json] [-j N] [--threshold T] IMAGE|FOLDER...
void AddRecognizeCommand(CLI::App& app, int& exit_code);

// zuraru eval [--model FILE] [--report FILE.html] [--json] [-j N] DATASET
void AddEvalCommand(CLI::App& app, int& exit_code);

// zuraru eval-second [--model FILE] [--second FILE] [-j N] DATASET
void AddEvalSecondCommand(CLI::App& app, int& exit_code);
// zuraru read [--json] [-j N] IMAGE|FOLDER...: the characters of field lines.
void AddReadCommand(CLI::App& app, int& exit_code);

// zuraru train: a model from fonts and labelled sample images.
void AddTrainCommand(CLI::App& app, int& exit_code);
// zuraru train-rejection: the rejection data of a model.
void AddTrainRejectionCommand(CLI::App& app, int& exit_code);
// zuraru train-field: the field reader's shapes and costs, fitted on rendered lines.
void AddTrainFieldCommand(CLI::App& app, int& exit_code);
// zuraru train-second: the second recognizer's data of a model.
void AddTrainSecondCommand(CLI::App& app, int& exit_code);
// zuraru second-inputs: the second recognizer's samples, for scripts.
void AddSecondInputsCommand(CLI::App& app, int& exit_code);
// zuraru quantize-second: the second recognizer's network in integers.
void AddQuantizeSecondCommand(CLI::App& app, int& exit_code);
// zuraru convert-rejection: rejection data of the older format tied to its model.
void AddConvertRejectionCommand(CLI::App& app, int& exit_code);
// zuraru render: the samples the trainer renders, as image files.
void AddRenderCommand(CLI::App& app, int& exit_code);

}  // namespace zuraru::tool
