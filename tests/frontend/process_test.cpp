// The compiler's start-up, reports, includes and listing, seen from outside:
// the probe runs the real start-up code as a process, and these tests look
// at its console, its files and its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using fe::kBanner;
using fe::kUsage;

// A folder with an empty standard-declarations file, so that the probe's
// own search stops here.
struct Project : fe::TempDir {
  Project() { write("codes.kob", ""); }
  // The env entries choose the probe's mode through KOB_PROBE. Without one it prints a line for
  // each token and reports nothing by itself.
  fe::RunResult probe(const std::vector<std::string>& args, const std::string& input = "",
                      const std::vector<std::string>& env = {}) const {
    return fe::run(fe::probe_path(), args, path(), input, env);
  }
};

// Gives the probe's closing line without its line end, or an empty string if the run stopped
// before reaching it. Tests use the empty string as proof that a report ended the run.
std::string end_line(const std::string& out) {
  size_t at = out.find("END ");
  if (at == std::string::npos) return "";
  return out.substr(at, out.find("\r\n", at) - at);
}

std::vector<std::string> token_lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find("\r\n", pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    // Token lines are one of four letters and a blank. That leaves out " Including:", which starts
    // with a blank, and "END ", whose second character is a letter.
    if (line.size() > 2 && (line[0] == 'W' || line[0] == 'N' || line[0] == 'I' || line[0] == 'R') && line[1] == ' ')
      lines.push_back(line);
    // After a last line without a line end this goes beyond the size, which ends the loop.
    pos = end + 2;
  }
  return lines;
}

// ---- command line, file names, banner ------------------------------------------

TEST(Driver, BannerComesFirst) {
  Project p;
  p.write("PROG.KOB", "A");
  fe::RunResult r = p.probe({"PROG"});
  EXPECT_EQ(r.status, 0);
  ASSERT_GE(r.out.size(), kBanner.size());
  EXPECT_EQ(r.out.substr(0, kBanner.size()), kBanner);
  // The maker's notice is one more line.
  size_t notice_end = r.out.find("\r\n", kBanner.size());
  ASSERT_NE(notice_end, std::string::npos);
  // The search began at the end of the banner, so finding a line end exactly there would mean an
  // empty notice line.
  EXPECT_GT(notice_end, kBanner.size());
}

struct SwitchCase {
  std::vector<std::string> args;
  const char* options;  // what the probe reports after END
};

// A switch that is on shows as -1. /A sends the assembly text to device 0 and sets the listing to
// 7; /L sets the listing to 0. The later one wins, so "/A /L" ends with list=0 and "/L /A" with
// list=7. /2 gives align=1, /3 and /4 both give 2, and a lone '/' changes nothing. Switches may be
// joined, as in "/b/c", and may follow the name.
TEST(Driver, SwitchesSetTheirOptions) {
  const SwitchCase cases[] = {
      {{"PROG"}, "out=3 list=8 B=0 C=0 D=0 I=0 W=0 align=0"},
      {{"/a", "PROG"}, "out=0 list=7 B=0 C=0 D=0 I=0 W=0 align=0"},
      {{"/A", "/L", "PROG"}, "out=0 list=0 B=0 C=0 D=0 I=0 W=0 align=0"},
      {{"/L", "/A", "PROG"}, "out=0 list=7 B=0 C=0 D=0 I=0 W=0 align=0"},
      {{"/b/c", "/i", "/w", "PROG"}, "out=3 list=8 B=-1 C=-1 D=0 I=-1 W=-1 align=0"},
      {{"/2", "PROG"}, "out=3 list=8 B=0 C=0 D=0 I=0 W=0 align=1"},
      {{"/3", "PROG"}, "out=3 list=8 B=0 C=0 D=0 I=0 W=0 align=2"},
      {{"PROG", "/4"}, "out=3 list=8 B=0 C=0 D=0 I=0 W=0 align=2"},
      {{"PROG", "/"}, "out=3 list=8 B=0 C=0 D=0 I=0 W=0 align=0"},
  };
  for (const SwitchCase& t : cases) {
    Project p;
    p.write("PROG.KOB", "A");
    fe::RunResult r = p.probe(t.args);
    EXPECT_EQ(r.status, 0) << t.options;
    EXPECT_NE(end_line(r.out).find(t.options), std::string::npos) << end_line(r.out) << " want " << t.options;
    EXPECT_TRUE(p.exists("PROG.ASM")) << t.options;
  }
}

TEST(Driver, UnrecognizedSwitchShowsUsageAndOpensNothing) {
  for (const char* sw : {"/q", "/Z", "/5", "/?"}) {
    Project p;
    p.write("PROG.KOB", "A");
    fe::RunResult r = p.probe({"PROG", sw});
    // The message shows the switch as a capital, so /q is expected as /Q; toupper leaves 5 and ?
    // as they are.
    std::string upper(1, static_cast<char>(std::toupper(sw[1])));
    EXPECT_EQ(r.status, 1) << sw;
    // The notice line's wording is not fixed here, so it is copied from the output; all the rest,
    // up to the end of the usage text, must match exactly.
    EXPECT_EQ(r.out, kBanner + r.out.substr(kBanner.size(), r.out.find("\r\n", kBanner.size()) + 2 - kBanner.size()) +
                         "Unrecognized switch: /" + upper + "\r\n" + kUsage)
        << sw;
    EXPECT_FALSE(p.exists("PROG.ASM")) << sw;
  }
}

struct NameCase {
  std::vector<std::string> args;
  const char* source;    // the file that must be read
  const char* assembly;  // the file that must be created
};

// Only the first word that is not a switch names the files, so "extra" is ignored. The two files
// are recognised by content: the token MARKER proves that the source was read, and the OUTPUT line
// that the probe writes proves which file received the assembly text.
TEST(Driver, FileNamesFromTheTail) {
  const NameCase cases[] = {
      {{"PROG"}, "PROG.KOB", "PROG.ASM"},
      {{"PROG.SRC"}, "PROG.SRC", "PROG.ASM"},
      {{"/W", "/B", "PROG"}, "PROG.KOB", "PROG.ASM"},
      {{"..\\X"}, "..\\X", ".ASM"},                // the first '.' is in the folder part
      {{}, ".KOB", ".ASM"},                        // an empty tail
      {{"prog.kob", "extra"}, "prog.kob", "prog.ASM"},
  };
  for (const NameCase& t : cases) {
    Project p;
    p.write(t.source, "Marker");
    fe::RunResult r = p.probe(t.args);
    EXPECT_EQ(r.status, 0) << t.source;
    EXPECT_EQ(token_lines(r.out), std::vector<std::string>{"N MARKER"}) << t.source;
    EXPECT_TRUE(p.exists(t.assembly)) << t.assembly;
    EXPECT_NE(p.read(t.assembly).find("OUTPUT"), std::string::npos) << t.assembly;
  }
}

TEST(Driver, OneCharacterPerSwitch) {
  // In "/WB PROG" the B stays in the text and is the first word of the
  // name: the file B is opened as typed, and B is also the assembly file.
  Project p;
  p.write("B", "Marker");
  fe::RunResult r = p.probe({"/WB", "PROG"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(end_line(r.out).find("W=-1"), std::string::npos);
  EXPECT_NE(p.read("B").find("OUTPUT"), std::string::npos);
  EXPECT_FALSE(p.exists("PROG.ASM"));
}

TEST(Driver, MissingSourceEndsWithRunTimeError3AndNoAssemblyFile) {
  Project p;
  fe::RunResult r = p.probe({"NOSUCH"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("RUNTIME ERROR 3: I/O"), std::string::npos) << r.out;
  EXPECT_FALSE(p.exists("NOSUCH.ASM"));
  fe::RunResult empty = p.probe({});
  EXPECT_EQ(empty.status, 3);  // tries ".KOB"
}

TEST(Driver, OverlongTailIsRefused) {
  Project p;
  std::string name(140, 'L');
  // A source under the first 120 letters does exist, so a name that was quietly shortened to that
  // length would be found. The count of 2 below is this file and codes.kob.
  p.write(name.substr(0, 120) + ".KOB", "A");
  fe::RunResult r = p.probe({name});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Command line too long"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(p.path()), {}), 2);  // nothing created

  // 130 characters are still accepted, even where ".KOB" must be added.
  Project q;
  std::string fits(126, 'F');
  q.write(fits + ".KOB", "A");
  fe::RunResult ok = q.probe({"/W", fits});  // 2 + 1 + 126 = 129 characters
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_TRUE(q.exists(fits + ".ASM"));
}

// ---- error and warning reports ----------------------------------------------------

std::string after_end_of_banner(const std::string& out) {
  size_t notice_end = out.find("\r\n", kBanner.size());
  return out.substr(notice_end + 2);
}

TEST(Diagnostics, ErrorReportTextAndContinuing) {
  Project p;
  // To end the name X the lexer must read the ':' after it, which is why the report shows "X:"
  // although only X has been delivered.
  p.write("PROG.KOB", "X:=1");
  fe::RunResult r = p.probe({"PROG"}, "y\n", {"KOB_PROBE=error:21"});
  // The ring buffer holds what was read so far: the end of the standard
  // file (not shown) and "X:", one character past the first token.
  std::string expected =
      " Including:  codes.kob\r\n"
      "X:\r\n"
      "\a\n\r\n"
      "***** ERROR NO. 21 *****\r\n"
      "\":=\" EXPECTED BUT NOT FOUND\r\n"
      "ATTEMPT TO CONTINUE (Y/N)? ";
  std::string rest = after_end_of_banner(r.out);
  ASSERT_GE(rest.size(), expected.size());
  EXPECT_EQ(rest.substr(0, expected.size()), expected);
  EXPECT_EQ(r.status, 1);  // an error was counted
  // Going on after an error moves the assembly output from device 3 to 7, where text is dropped.
  // The probe still writes its OUTPUT line, but it never reaches PROG.ASM.
  EXPECT_NE(end_line(r.out).find("errors=1 out=7"), std::string::npos) << end_line(r.out);
  // The assembly text written after the error is discarded.
  EXPECT_EQ(p.read("PROG.ASM").find("OUTPUT"), std::string::npos);
}

struct MessageCase {
  const char* mode;
  // The full text between the row of stars and the prompt, with both line ends, so that extra text
  // on either side makes the search fail.
  const char* message;
};

// Numbers 6 and 7 share one text, 8 has only "?", and 0 reads as an internal error. The other rows
// check messages put together with a common ending such as EXPECTED BUT NOT FOUND.
TEST(Diagnostics, MessagesWithTheirExpansion) {
  const MessageCase cases[] = {
      {"error:6", "\r\nNUMBER OUT OF RANGE\r\n"},
      {"error:7", "\r\nNUMBER OUT OF RANGE\r\n"},
      {"error:8", "\r\n?\r\n"},
      {"error:38", "\r\n\">\" EXPECTED BUT NOT FOUND\r\n"},
      {"error:72", "\r\n'INT', 'REAL', 'CHAR' or 'ADDR' EXPECTED BUT NOT FOUND\r\n"},
      {"error:75", "\r\nEXPRESSION MUST BE ENCLOSED IN PARENTHESES\r\n"},
      {"error:0", "\r\nINTERNAL ERROR\r\n"},
  };
  for (const MessageCase& t : cases) {
    Project p;
    p.write("PROG.KOB", "A");
    fe::RunResult r = p.probe({"PROG"}, "\n", {std::string("KOB_PROBE=") + t.mode});
    EXPECT_NE(r.out.find(std::string(" *****") + t.message + "ATTEMPT TO CONTINUE (Y/N)? "), std::string::npos)
        << t.mode << "\n" << r.out;
    EXPECT_EQ(r.status, 1) << t.mode;  // an empty answer line continues
    EXPECT_NE(end_line(r.out).find("errors=1"), std::string::npos) << t.mode;
  }
}

TEST(Diagnostics, AnswerNoEndsTheRunAtOnce) {
  // Only the first letter counts, in either case, and the last answer has no line end, so input
  // that stops right after the letter must do as well.
  for (const char* answer : {"N\n", "no\n", "n"}) {
    Project p;
    p.write("PROG.KOB", "A");
    fe::RunResult r = p.probe({"PROG"}, answer, {"KOB_PROBE=error:10"});
    EXPECT_EQ(r.status, 1) << answer;
    EXPECT_EQ(end_line(r.out), "") << answer;  // nothing after the report
    EXPECT_EQ(p.read("PROG.ASM"), "") << answer;
  }
}

TEST(Diagnostics, WarningReportNeedsTheOption) {
  Project p;
  p.write("PROG.KOB", "A");
  // The N is there as a trap: without /W nothing is asked and the answer stays unread. If the
  // prompt did appear, the run would end with status 1.
  fe::RunResult quiet = p.probe({"PROG"}, "N\n", {"KOB_PROBE=warning:3"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out.find("WARNING"), std::string::npos);
  EXPECT_NE(p.read("PROG.ASM").find("OUTPUT"), std::string::npos);

  fe::RunResult shown = p.probe({"/W", "PROG"}, "Y\n", {"KOB_PROBE=warning:3"});
  // Unlike an error report, a warning starts without the bell character.
  std::string expected =
      " Including:  codes.kob\r\n"
      "A\r\n"
      "\n\r\n***** WARNING NO. 3 *****\r\n"
      "CONTROL CHARACTER\r\n"
      "CONTINUE (Y/N)? ";
  EXPECT_EQ(after_end_of_banner(shown.out).substr(0, expected.size()), expected);
  EXPECT_EQ(shown.status, 0);  // warnings never count
  EXPECT_NE(end_line(shown.out).find("errors=0 out=3"), std::string::npos);
  EXPECT_NE(p.read("PROG.ASM").find("OUTPUT"), std::string::npos);

  fe::RunResult stopped = p.probe({"/W", "PROG"}, "n\n", {"KOB_PROBE=warning:3"});
  // Warnings are not counted as errors, yet answering n to one still ends the run with status 1.
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(end_line(stopped.out), "");
}

TEST(Diagnostics, ListingOnConsoleHidesTheRecentText) {
  Project p;
  p.write("PROG.KOB", "Alpha");
  fe::RunResult r = p.probe({"/L", "PROG"}, "Y\n", {"KOB_PROBE=error:26"});
  // The listing has shown the name already; the report adds no copy of it.
  // Every character read is echoed, the end-of-file character too.
  EXPECT_NE(r.out.find("Alpha\x1a\a\n\r\n***** ERROR NO. 26"), std::string::npos) << r.out;
  // First and last place are the same, so the name stands there once. The probe's own token line
  // does not disturb this, because it shows the name folded to ALPHA.
  EXPECT_EQ(r.out.find("Alpha"), r.out.rfind("Alpha"));
}

// The answer is Y, which would continue after an ordinary error; here the probe's closing line
// must still be missing.
TEST(Diagnostics, FatalErrorsEndTheRunWhateverTheAnswer) {
  for (const char* mode : {"KOB_PROBE=fatal:62", "KOB_PROBE=fatal:63"}) {
    Project p;
    p.write("PROG.KOB", "A");
    fe::RunResult r = p.probe({"PROG"}, "Y\n", {mode});
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_NE(r.out.find("EOF INSIDE A"), std::string::npos) << mode;
    EXPECT_EQ(end_line(r.out), "") << mode;
  }
}

// One column of the report: 16 places for the name and two blanks, so "B" is followed by 17
// blanks. The name must not be longer than 16 characters, or the unsigned subtraction wraps round
// to a huge count.
std::string padded(const std::string& name) { return name + std::string(16 - name.size(), ' ') + "  "; }
const std::string kRuler = std::string(79, '*') + "\r\n";

struct NotUsedCase {
  const char* source;
  std::string report;  // empty: no report at all
};

// In declare mode every name is declared, and @ before a name marks it used. Unused names are
// listed with the latest first. Four names give a row of three and then A alone; seven give rows
// of three and four. A used name leaves no gap: without B the second row is D, C, A. When all
// names are used there is no ruler at all. A name of 17 letters is listed with 16.
TEST(Diagnostics, NotUsedReportLayout) {
  const NotUsedCase cases[] = {
      {"A @A", ""},
      {"A B", "\r\n" + kRuler + padded("B") + padded("A") + "\r\n" + kRuler},
      {"A B C", "\r\n" + kRuler + padded("C") + padded("B") + padded("A") + "\r\n" + kRuler},
      {"A B C D", "\r\n" + kRuler + padded("D") + padded("C") + padded("B") + "\r\n" + padded("A") + "\r\n" + kRuler},
      {"A B C D E F G @B",
       "\r\n" + kRuler + padded("G") + padded("F") + padded("E") + "\r\n" + padded("D") + padded("C") + padded("A") +
           "\r\n" + kRuler},
      {"A B C D E F G",
       "\r\n" + kRuler + padded("G") + padded("F") + padded("E") + "\r\n" + padded("D") + padded("C") + padded("B") +
           padded("A") + "\r\n" + kRuler},
      {"LONGNAMEOFSIXTEEN", "\r\n" + kRuler + "LONGNAMEOFSIXTEE  \r\n" + kRuler},
  };
  for (const NotUsedCase& t : cases) {
    Project p;
    p.write("PROG.KOB", t.source);
    // /W is needed for the report to appear at all, and the Y answers the warning prompt that
    // comes after it.
    fe::RunResult r = p.probe({"/W", "/L", "PROG"}, "Y\n", {"KOB_PROBE=declare"});
    std::string out = r.out;
    if (t.report.empty()) {
      EXPECT_EQ(out.find("*****"), std::string::npos) << t.source;
      continue;
    }
    size_t at = out.find(t.report);
    EXPECT_NE(at, std::string::npos) << t.source << "\n" << out;
    if (at != std::string::npos) {
      // The warning must follow the closing ruler directly. 28 is the length of the expected text:
      // three control characters and the 25 of the warning line.
      EXPECT_EQ(out.substr(at + t.report.size(), 28), "\n\r\n***** WARNING NO. 8 *****") << t.source;
    }
  }
}

// The same unused names as in the layout table, but without /W: no ruler, no warning, and status
// 0.
TEST(Diagnostics, NotUsedReportNeedsWarnings) {
  Project p;
  p.write("PROG.KOB", "A B C");
  fe::RunResult r = p.probe({"PROG"}, "Y\n", {"KOB_PROBE=declare"});
  EXPECT_EQ(r.out.find("****"), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
