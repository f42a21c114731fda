// Runs the built zuraru program (its path comes from the build as
// ZURARU_TOOL_PATH) and collects its exit status and output.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Starts the program with its three standard streams on files, waits for it to end and returns its
// exit status and both outputs. With files in the place of pipes, neither side can block on a full
// buffer, however much is printed. The scratch folder is named after the process id and removed at
// the end, so test processes do not meet in it, but calls within one process must follow one
// another.
extern char** environ;

namespace zuraru::test {

struct ToolRun {
  int status = -1;  // exit status; -1 when killed by a signal
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string.
inline std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `environment` entries are added to (or replace) the test's own; the
// program reads `standard_input` (nothing by default) on its standard input.
inline ToolRun RunTool(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment = {},
                       const std::string& standard_input = {}) {
  const auto scratch = std::filesystem::temp_directory_path() / ("zuraru-run-" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  const auto out_file = scratch / "out";
  const auto err_file = scratch / "err";
  const auto in_file = scratch / "in";
  std::ofstream(in_file, std::ios::binary) << standard_input;

  std::vector<std::string> args = {ZURARU_TOOL_PATH};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must be complete by now and stay unchanged
  // until the program is started.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // Drops the inherited entries that the caller replaces, so each such name reaches the program
    // once, with the new value.
    if (!environment.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  int wait_status = 0;
  // The output files are complete only after the program has ended, so they are read after this
  // wait.
  waitpid(pid, &wait_status, 0);

  ToolRun run;
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  run.out = Slurp(out_file);
  run.err = Slurp(err_file);
  std::filesystem::remove_all(scratch);
  return run;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace zuraru::test
