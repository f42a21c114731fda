// Subcommands of the zuraru tool. Each Add*Command(app, exit_code) registers
// a subcommand with its options and help text on `app`, and a callback that
// runs it and stores the process exit status in `exit_code` (0 success,
// 1 some inputs failed, 2 usage or fatal error). Errors that end the whole
// run may also be thrown as std::exception; main prints them.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>

namespace zuraru::tool {

// The model the tool uses when none is named: $ZURARU_MODEL, then the
// installed default model, then the one in the source tree it was built from.
std::filesystem::path DefaultModelPath();

}  // namespace zuraru::tool
