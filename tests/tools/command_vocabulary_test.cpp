// What every zuraru subcommand shares: -j/--jobs, messages that name the
// subcommand, and its help when it is given nothing to work on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tool_runner.hpp"

namespace zuraru::test {
namespace {

// Runs the built program through RunTool with short argument lists and checks its exit status,
// standard output and standard error against fixed texts. The two name lists drive loops over
// subcommands, while a table of ErrorCase entries pairs a faulty command line with the first line
// it must print. The tests share no state beyond these constants, so they can run in any order.
// Status 2 stands throughout for a command line that could not be acted on.
const std::vector<std::string> kSubcommands = {"recognize",         "eval",         "eval-second",   "train",
                                               "train-rejection",   "train-second", "second-inputs", "quantize-second",
                                               "convert-rejection", "render"};
const std::vector<std::string> kParallelSubcommands = {"recognize",       "eval",         "eval-second",  "train",
                                                       "train-rejection", "train-second", "second-inputs"};

TEST(CommandVocabularyTest, EveryParallelSubcommandTakesJobsWithOneDefault) {
  for (const auto& command : kParallelSubcommands) {
    SCOPED_TRACE(command);
    const auto help = RunTool({command, "--help"});
    EXPECT_EQ(help.status, 0);
    // The range and the default are part of the text searched for, so changing either means
    // changing this string and the message for 5000 below.
    EXPECT_NE(help.out.find("-j,--jobs N:INT in [0 - 1024]=0"), std::string::npos) << help.out;
    // The old name works but is not offered.
    EXPECT_EQ(help.out.find("--threads"), std::string::npos) << help.out;
    // 5000 lies above the limit of 1024. Whichever spelling was given, the message speaks of
    // --jobs.
    for (const auto& option : {"-j", "--jobs", "--threads"}) {
      const auto out_of_range = RunTool({command, option, "5000"});
      EXPECT_EQ(out_of_range.status, 2);
      EXPECT_EQ(Lines(out_of_range.err).at(0), "zuraru " + command + ": --jobs: Value 5000 not in range 0 to 1024");
    }
  }
}

TEST(CommandVocabularyTest, TheOldThreadsNameStillReachesTheTrainer) {
  // Past the parser: the trainer itself says what is missing.
  for (const auto& option : {"--threads", "--jobs", "-j"}) {
    // --out is given because the parser asks for it first: without it the run would end at "--out
    // is required", as a case further down shows.
    const auto run = RunTool({"train", option, "3", "--out", "unused.lib"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "zuraru train: nothing to train on: name at least one font or sample set\n") << option;
  }
}

struct ErrorCase {
  std::vector<std::string> arguments;
  std::string first_line;  // of standard error
};

// Shared by the three cases that use the word 'nonsense'. The subcommands are listed in a fixed
// order, so adding or moving one changes this text and the 'Recognize' case.
constexpr const char* kUnknownNonsense =
    "zuraru: unknown subcommand 'nonsense' (the subcommands: recognize, eval, eval-second, read, train, "
    "train-rejection, train-field, train-second, second-inputs, quantize-second, convert-rejection, render)";

TEST(CommandVocabularyTest, EveryErrorNamesTheSubcommand) {
  // A case about a missing option supplies the other required ones, so that only one can be named.
  // The short names such as m and f need not exist, since these messages concern the command line
  // alone.
  const std::vector<ErrorCase> cases = {
      {{"recognize", "--no-such-option", "x.png"},
       "zuraru recognize: The following argument was not expected: "
       "--no-such-option"},
      {{"recognize", "--threshold", "0", "x.png"}, "zuraru recognize: --threshold: Value 0 not in range 1 to 255"},
      {{"eval", "--polarity", "up", "data"}, "zuraru eval: --polarity: up not in {auto,dark,light}"},
      {{"eval", "--jobs", "2"}, "zuraru eval: dataset is required"},
      {{"train", "--jobs", "1"}, "zuraru train: --out is required"},
      {{"train-rejection", "--font", "f"}, "zuraru train-rejection: --model is required"},
      {{"train-second", "--font", "f"}, "zuraru train-second: --model is required"},
      {{"eval-second", "--jobs", "2"}, "zuraru eval-second: dataset is required"},
      {{"second-inputs", "--model", "m", "--font", "f", "--out", "o"}, "zuraru second-inputs: --role is required"},
      {{"second-inputs", "--role", "test", "--model", "m", "--font", "f", "--out", "o"},
       "zuraru second-inputs: --role: test not in {training,choice,held-out}"},
      {{"render", "--font", "f", "--count", "0"}, "zuraru render: --count: Value 0 not in range 1 to 100000"},
      {{"nonsense"}, kUnknownNonsense},
      // Help asked of an unknown subcommand is no help: the word was not understood.
      {{"nonsense", "--help"}, kUnknownNonsense},
      {{"--help", "nonsense"}, kUnknownNonsense},
      {{"Recognize", "--help"},
       "zuraru: unknown subcommand 'Recognize' (the subcommands: recognize, eval, eval-second, read, train, "
       "train-rejection, train-field, train-second, second-inputs, quantize-second, convert-rejection, render)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const auto run = RunTool(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Only the first line is compared, so further lines may follow it. The assertion keeps
    // lines[0] from being read when nothing was printed.
    const auto lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.first_line);
  }
}

TEST(CommandVocabularyTest, ASubcommandWithoutArgumentsPrintsItsHelp) {
  for (const auto& command : kSubcommands) {
    SCOPED_TRACE(command);
    const auto run = RunTool({command});
    const auto help = RunTool({command, "--help"});
    // The same help text goes to standard error with status 2 here, but to standard output with
    // status 0 when asked for by --help.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, help.out);
  }
  const auto bare = RunTool({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.err, RunTool({"--help"}).out);
}

}  // namespace
}  // namespace zuraru::test
