// Programs linked with the full library, run as subprocesses: start-up,
// the command tail, termination, the error report and the exit status,
// and the console devices on redirected input.
#include <gtest/gtest.h>

#include "testkit.h"

namespace {

const std::string kProg = RT_PROG;

using ProcResult = kobtest::RunResult;

// Runs `program` with the arguments and standard input given.
ProcResult run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  kobtest::RunOptions o;
  o.input = input;
  return kobtest::run(argv, o);
}

ProcResult run(const std::vector<std::string>& args, const std::string& input = "") {
  return run_program(kProg, args, input);
}

std::string report(int n, const std::string& msg) {
  return "\a\r\nRUNTIME ERROR " + std::to_string(n) + msg + "\r\n";
}

struct FatalCase {
  int error;
  const char* message;
};

TEST(Termination, FatalErrorReportsAndExitsWithItsNumber) {
  const FatalCase cases[] = {{2, ": OUT OF MEMORY"}, {3, ": I/O"},
                             {5, ": BAD INTRINSIC"}, {9, ": FIX OVERFLOW"},
                             {10, ": SQRT < 0.0"},   {14, ": ATAN2(0.0,0.0)"},
                             {15, ": VIDEO MODE"}};
  for (const auto& c : cases) {
    const ProcResult r = run({"fatal", std::to_string(c.error)});
    EXPECT_EQ(r.out, "before" + report(c.error, c.message)) << c.error;
    EXPECT_EQ(r.status, c.error) << c.error;
  }
}

TEST(Termination, BadDeviceIsErrorThreeFatalOrNot) {
  ProcResult r = run({"device9", "0xFFFF"});
  EXPECT_EQ(r.out, report(3, ": I/O"));
  EXPECT_EQ(r.status, 3);
  // Only bit 2 of the mask counts for error 3.
  r = run({"device9", "0xFFFB"});
  EXPECT_EQ(r.out, "9" + report(3, ": I/O"));
  EXPECT_EQ(r.status, 3);
  r = run({"device9", "4"});
  EXPECT_EQ(r.out, report(3, ": I/O"));
  EXPECT_EQ(r.status, 3);
}

TEST(Termination, UncollectedErrorIsReportedAtTheEnd) {
  const ProcResult r = run({"nonfatal", "3"});
  EXPECT_EQ(r.out, "after" + report(3, ": I/O"));
  EXPECT_EQ(r.status, 3);
}

TEST(Termination, FailedOpenWithErrorsNotFatalContinuesAndIsReportedAtTheEnd) {
  const ProcResult r = run({"openfail"});
  EXPECT_EQ(r.out, "0 continued" + report(3, ": I/O"));
  EXPECT_EQ(r.status, 3);
}

TEST(Termination, ErrorAboveSixteenIsNeverFatalAndHasNoText) {
  const ProcResult r = run({"fatal", "20"});
  // The raise returns, so both NOT REACHED lines (three levels up) appear.
  EXPECT_EQ(r.out.substr(0, 6), "before");
  EXPECT_NE(r.out.find("NOT REACHED"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - report(20, "").size()), report(20, ""));
  EXPECT_EQ(r.status, 20);
}

TEST(Termination, CollectedErrorLeavesNoReport) {
  const ProcResult r = run({"collected", "11"});
  EXPECT_EQ(r.out, "11");
  EXPECT_EQ(r.status, 0);
}

TEST(Termination, ExitCodeIsTheLowByteOfWordZero) {
  const struct {
    const char* word0;
    int status;
  } cases[] = {{"0", 0}, {"7", 7}, {"0x1FF", 255}, {"0x100", 0}, {"-1", 255}};
  for (const auto& c : cases) {
    const ProcResult r = run({"exitcode", c.word0});
    EXPECT_EQ(r.out, "") << c.word0;
    EXPECT_EQ(r.status, c.status) << c.word0;
  }
}

TEST(Termination, EndProgramLeavesFromDepthWithoutReport) {
  const ProcResult r = run({"end", "42"});
  EXPECT_EQ(r.out, "ending");
  EXPECT_EQ(r.status, 42);
}

TEST(Startup, CommandTailIsTheArgumentsJoinedByBlanks) {
  const struct {
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      {{"tail"}, "<tail>"},
      {{"tail", "a", "b"}, "<tail a b>"},
      {{"tail", "x  y"}, "<tail x  y>"},  // blanks inside an argument stay
      {{"tail", "", "z"}, "<tail  z>"},
  };
  for (const auto& c : cases) {
    const ProcResult r = run(c.args);
    EXPECT_EQ(r.out, c.shown);
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Startup, LongCommandTailKeepsItsLast255Characters) {
  // "tail " + 300 x's: device 8 keeps the last 254 characters and the CR,
  // so the scenario word itself is lost and the program does not know it.
  const ProcResult r = run({"tail", std::string(300, 'x')});
  EXPECT_EQ(r.out, "unknown scenario");
  EXPECT_EQ(r.status, 99);
}

TEST(Startup, RestartRunsTheProgramAgainWithTheFlagSet) {
  const ProcResult r = run({"restart", "more"});
  EXPECT_EQ(r.out, "run0 run-1 tail=restart more");
  EXPECT_EQ(r.status, 0);
}

TEST(RedirectedInput, LineInputEndsLinesAtLineFeedAndDoesNotEcho) {
  const struct {
    const char* input;
    const char* shown;
  } cases[] = {
      {"ab\n", "[97][98][13][26]"},
      {"ab\r\nc\r\n", "[97][98][13][99][13][26]"},
      {"a\n\nb", "[97][13][13][98][26]"},
      {"x\by\n", "[121][13][26]"},  // Backspace edits redirected lines too
      {"", "[26]"},
  };
  for (const auto& c : cases) {
    const ProcResult r = run({"lines"}, c.input);
    EXPECT_EQ(r.out, c.shown) << c.input;
  }
}

TEST(RedirectedInput, RawKeysAreTheBytesUnchanged) {
  const ProcResult r = run({"keys"}, std::string("a\r\n\x1b[A\x03", 7));
  EXPECT_EQ(r.out, "[97][13][10][27][91][65][3][26]");
  EXPECT_EQ(r.status, 0);
}

TEST(RedirectedInput, LongLineKeepsOverwritingItsLastPosition) {
  // Positions 0-254 fill and are kept; from then on every character,
  // the line end included, lands in position 255.
  const struct {
    std::string input;
    std::string shown;
  } cases[] = {
      {std::string(254, 'a') + std::string(46, 'b') + "c\n", "[98][13][26]"},
      {std::string(254, 'a') + "bc\n", "[98][13][26]"},
      {std::string(254, 'a') + "b\n", "[98][13][26]"},
      {std::string(254, 'a') + "\n", "[13][26]"},
  };
  std::string as;
  for (int i = 0; i < 254; ++i) as += "[97]";
  for (const auto& c : cases) {
    const ProcResult r = run({"lines"}, c.input);
    EXPECT_EQ(r.out, as + c.shown) << c.input.size();
  }
}

TEST(RedirectedOutput, OnlyTheProgramsBytesAreWritten) {
  // No glyphs, no screen clearing sequence: form feed, tab, control
  // characters and bytes above 127 pass as they are.
  const ProcResult r = run({"glyphs"});
  EXPECT_EQ(r.out, "ready>\x0c\x09|\x09\x0c|\x01\x82\xb0<done");
  EXPECT_EQ(r.status, 0);
}

TEST(RedirectedOutput, ExitFromTheProgramStillWritesTheOutput) {
  const ProcResult r = run({"ready-exit"});
  EXPECT_EQ(r.out, "ready>unflushed");
  EXPECT_EQ(r.status, 5);
}

TEST(Example, HelloShowsItsCommandTail) {
  const ProcResult r = run_program(RT_HELLO, {"one", "two"}, "");
  EXPECT_EQ(r.out,
            "Hello from the KOB run-time library.\r\n"
            "Command tail: \"one two\"\r\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
