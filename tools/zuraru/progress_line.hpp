// A progress line for long runs, on a terminal: shown only once a run has
// taken longer than `delay`, redrawn in place, erased before other output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace zuraru::tool {

class ProgressLine {
 public:
  // `terminal` nullptr makes every call a no-op; the commands pass stderr
  // when it is a terminal.
  ProgressLine(std::size_t total, std::FILE* terminal, std::chrono::milliseconds delay = std::chrono::seconds(1));
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  static bool IsTerminal(std::FILE* stream);

  // `done` of the total are finished; redraws at most ten times a second.
  void Update(std::size_t done);
  // Erases the line, before anything else is written to the terminal.
  void Clear();
  bool shown() const { return shown_length_ > 0; }

 private:
  std::size_t total_;
  std::FILE* terminal_;
  std::chrono::milliseconds delay_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  std::size_t shown_length_ = 0;
};

}  // namespace zuraru::tool
