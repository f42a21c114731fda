/*
 * Draws a one-line progress display by going back to the start of the line and writing over it.
 * Both Update forms lead to Draw, which decides whether it is time to write, and Clear blanks what
 * Draw left. They share `shown_length_`, the length of the text now on the terminal, where 0 means
 * none.
 */
#include "cli/progress_line.hpp"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zuraru::tool {

using namespace std::chrono_literals;

// `start_` is declared before `last_draw_`, so it is already set when copied.
ProgressLine::ProgressLine(std::size_t total, std::FILE* terminal, std::chrono::milliseconds delay)
    : total_(total), terminal_(terminal), delay_(delay), start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

ProgressLine::~ProgressLine() { Clear(); }

bool ProgressLine::IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

void ProgressLine::Update(std::size_t done) { Draw(done, false); }

void ProgressLine::Update(std::string_view stage, std::size_t done, std::size_t total) {
  const bool new_stage = stage != stage_ || total != total_;
  stage_ = stage;
  total_ = total;
  Draw(done, new_stage);
}

void ProgressLine::Draw(std::size_t done, bool new_stage) {
  // This also stops a total of 0 before the division below.
  if (!terminal_ || done >= total_) return;
  const auto now = std::chrono::steady_clock::now();
  // A new stage skips the 100 ms limit but not the initial delay.
  if (now - start_ < delay_ || (shown() && !new_stage && now - last_draw_ < 100ms)) return;
  last_draw_ = now;
  const std::string count = std::to_string(done) + " of " + std::to_string(total_);
  const std::string share = " (" + std::to_string(done * 100 / total_) + "%)";
  const std::string text = "zuraru: " + (stage_.empty() ? count + " images" + share : stage_ + ": " + count + share);
  // Spaces cover a longer previous line; no terminal control codes needed.
  std::string line(1, '\r');
  line += text;
  if (text.size() < shown_length_) line.append(shown_length_ - text.size(), ' ');
  std::fputs(line.c_str(), terminal_);
  std::fflush(terminal_);
  shown_length_ = text.size();
}

// Safe to repeat: with nothing shown it writes nothing.
void ProgressLine::Clear() {
  if (!shown()) return;
  std::string blank(1, '\r');
  blank.append(shown_length_, ' ');
  blank += '\r';
  std::fputs(blank.c_str(), terminal_);
  std::fflush(terminal_);
  shown_length_ = 0;
}

}  // namespace zuraru::tool
