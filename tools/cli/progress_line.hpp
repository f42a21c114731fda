// A progress line for long runs, on a terminal: shown only once a run has
// taken longer than `delay`, redrawn in place, erased before other output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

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

  // `done` of the total images are finished; redraws at most ten times a
  // second.
  void Update(std::size_t done);
  // The same for `done` of `total` in a named stage of a longer run, such
  // as training; a new stage replaces the line at once.
  void Update(std::string_view stage, std::size_t done, std::size_t total);
  // Erases the line, before anything else is written to the terminal.
  void Clear();
  bool shown() const { return shown_length_ > 0; }

 private:
  void Draw(std::size_t done, bool new_stage);

  std::string stage_;  // empty: counting images
  std::size_t total_;
  std::FILE* terminal_;
  std::chrono::milliseconds delay_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  std::size_t shown_length_ = 0;
};

}  // namespace zuraru::tool
