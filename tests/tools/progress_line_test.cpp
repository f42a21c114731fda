// The progress line's drawing, on a temporary file in the place of the
// terminal.
#include "cli/progress_line.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace zuraru::tool {
namespace {

// Draws progress lines on an unnamed temporary file and compares the exact bytes written, carriage
// returns and erasing spaces included. Terminal owns that file, and Text() rewinds it and reads it
// back. The ProgressLine objects sit in inner blocks, so their destructors have written whatever
// they write before Text() reads.
struct Terminal {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), &std::fclose};
  std::string Text() {
    std::fflush(file.get());
    std::rewind(file.get());
    std::string text;
    for (int c; (c = std::fgetc(file.get())) != EOF;) text += static_cast<char>(c);
    return text;
  }
};

TEST(ProgressLineTest, DrawsInPlaceAndErasesWithSpaces) {
  Terminal terminal;
  {
    ProgressLine progress(8, terminal.file.get(), std::chrono::milliseconds(0));
    progress.Update(3);
    EXPECT_TRUE(progress.shown());
    progress.Clear();
    EXPECT_FALSE(progress.shown());
    progress.Update(8);  // all done: nothing left to show
  }
  // 3 * 100 / 8 is 37.5, shown as 37: the percentage is cut, not rounded.
  const std::string line = "zuraru: 3 of 8 images (37%)";
  EXPECT_EQ(terminal.Text(), "\r" + line + "\r" + std::string(line.size(), ' ') + "\r");
}

TEST(ProgressLineTest, StaysQuietOnShortRunsAndOffATerminal) {
  Terminal terminal;
  {
    ProgressLine short_run(8, terminal.file.get(), std::chrono::hours(1));
    short_run.Update(3);
    EXPECT_FALSE(short_run.shown());
    // The delay is zero here, so the null file alone keeps this line quiet.
    ProgressLine no_terminal(8, nullptr, std::chrono::milliseconds(0));
    no_terminal.Update(3);
    EXPECT_FALSE(no_terminal.shown());
  }
  EXPECT_EQ(terminal.Text(), "");
}

TEST(ProgressLineTest, ErasesWhatItDrewWhenDestroyed) {
  Terminal terminal;
  {
    ProgressLine progress(100, terminal.file.get(), std::chrono::milliseconds(0));
    progress.Update(42);
  }
  const std::string line = "zuraru: 42 of 100 images (42%)";
  EXPECT_EQ(terminal.Text(), "\r" + line + "\r" + std::string(line.size(), ' ') + "\r");
}

TEST(ProgressLineTest, NamesTheStageAndDrawsANewStageAtOnce) {
  Terminal terminal;
  {
    ProgressLine progress(0, terminal.file.get(), std::chrono::milliseconds(0));
    progress.Update("rendering samples", 0, 400);
    progress.Update("rendering samples", 10, 400);  // within a tenth of a second: not drawn
    progress.Update("ranking", 5, 20);              // a new stage is drawn anyway
    progress.Update("ranking", 20, 20);             // all done: nothing left to show
  }
  const std::string first = "zuraru: rendering samples: 0 of 400 (0%)";
  const std::string second = "zuraru: ranking: 5 of 20 (25%)";
  // The first line has 40 characters and the second 30, so 10 spaces cover what is left of the
  // first. The final erase needs just 30 spaces, because those 10 columns are blank already, and
  // it must come once although the block ends after the stage is done.
  EXPECT_EQ(terminal.Text(), "\r" + first + "\r" + second + std::string(first.size() - second.size(), ' ') + "\r" +
                                 std::string(second.size(), ' ') + "\r");
}

}  // namespace
}  // namespace zuraru::tool
