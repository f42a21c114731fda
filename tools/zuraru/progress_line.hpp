// A progress line on standard error for long runs: shown only when standard
// error is a terminal, and only once a run has taken more than a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace zuraru::tool {

class ProgressLine {
 public:
  // `enabled` false makes every call a no-op (stderr is not a terminal).
  ProgressLine(std::size_t total, bool enabled);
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
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  std::size_t shown_length_ = 0;
};

}  // namespace zuraru::tool
