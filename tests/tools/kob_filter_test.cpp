// kob's filter of koba's console output, as a pure function: what counts as
// chatter (held back) and what makes kob show everything.  Each text is also
// checked at every length, as kob meets it when koba's writes arrive in
// pieces: chatter at every length, or chatter up to a point and never again.
#include <gtest/gtest.h>

#include <string>

#include "filter.h"

namespace {

using kobtool::only_chatter;

const std::string kBanner =
    "\r\nKOBA 64-bit Optimizing Compiler, Version 3.5.2\r\n"
    "Written from scratch by the KOB toolchain team; free to use and share\r\n";
const std::string kIncludes = " Including:  codes.kob\r\n";
const std::string kLfBanner =
    "\nKOBA 64-bit Optimizing Compiler, Version 3.5.2\nWritten by someone else\n";

struct Case {
  const char* name;
  std::string text;
  bool chatter;
};

const Case kCases[] = {
    {"nothing", "", true},
    {"banner", kBanner, true},
    {"banner and codes.kob", kBanner + kIncludes, true},
    {"line feeds only", kLfBanner + " Including:  codes.kob\n", true},
    {"nested includes",
     kBanner + kIncludes + " Including:  a.kob\r\n Including:     b.kob\r\n"
                           " Including:        c.kob\r\n Including:  d.kob\r\n",
     true},
    {"an include line still being written", kBanner + " Includ", true},
    {"a warning after the chatter",
     kBanner + kIncludes + "\a\n\r\n***** WARNING NO. 3 *****\r\nUNUSED\r\n", false},
    {"a prompt with no line end", kBanner + kIncludes + "CONTINUE (Y/N)? ", false},
    {"a listing line", kBanner + kIncludes + "   1  begin\r\n", false},
    {"an include after other output", kBanner + "note\r\n" + kIncludes + kIncludes, false},
    {"no empty first line", "KOBA 64-bit\r\nnotice\r\n" + kIncludes, false},
    {"second line not the name", "\r\nKOB\r\nnotice\r\n", false},
    {"an unfinished line that is not chatter", kBanner + " Inclined\r\n", false},
    {"text before the banner", "x" + kBanner, false},
    {"two carriage returns on the first line", "\r\r\n", false},
};

TEST(KobFilter, ChatterIsHeldAndAnythingMoreIsShown) {
  for (const Case& c : kCases) EXPECT_EQ(only_chatter(c.text), c.chatter) << c.name;
}

TEST(KobFilter, EveryLengthOfTheTextDecidesAlike) {
  for (const Case& c : kCases) {
    bool seen_more = false;
    for (size_t n = 0; n <= c.text.size(); ++n) {
      bool now = only_chatter(c.text.substr(0, n));
      if (c.chatter) {
        EXPECT_TRUE(now) << c.name << " at " << n;
      }
      if (seen_more) {
        EXPECT_FALSE(now) << c.name << ": chatter again at " << n;
      }
      seen_more = seen_more || !now;
    }
  }
}

}  // namespace

// koba's diagnostics lines: the file name put right for the folder kob runs
// in, and errors told from warnings.
TEST(KobDiagnostics, PlacesAndClassifiesLines) {
  struct Case {
    const char* line;
    const char* dir;
    const char* placed;
    bool error;
  } cases[] = {
      {"p.kob:3:7: error: UNDECLARED NAME [error 10]", "src", "src/p.kob:3:7: error: UNDECLARED NAME [error 10]",
       true},
      {"p.kob:3:7: error: UNDECLARED NAME [error 10]", "src/", "src/p.kob:3:7: error: UNDECLARED NAME [error 10]",
       true},
      {"p.kob:3:7: error: UNDECLARED NAME [error 10]", ".", "p.kob:3:7: error: UNDECLARED NAME [error 10]", true},
      {"p.kob:3:7: error: UNDECLARED NAME [error 10]", "", "p.kob:3:7: error: UNDECLARED NAME [error 10]", true},
      {"inc.kob:1:1: warning: DEFINED BUT NOT USED: A B [warning 8]", "/abs/dir",
       "/abs/dir/inc.kob:1:1: warning: DEFINED BUT NOT USED: A B [warning 8]", false},
      {"/usr/share/koba/codes.kob:9:2: error: NAME ALREADY DECLARED [error 11]", "src",
       "/usr/share/koba/codes.kob:9:2: error: NAME ALREADY DECLARED [error 11]", true},
      // a ':' in the file name, and a text that mentions "error"
      {"a:b.kob:12:40: warning: error: X [warning 2]", "d",
       "d/a:b.kob:12:40: warning: error: X [warning 2]", false},
      // not a diagnostics line: left alone
      {"RUNTIME ERROR 3: I/O ERROR", "d", "RUNTIME ERROR 3: I/O ERROR", false},
      {"p.kob:x:1: error: T [error 1]", "d", "p.kob:x:1: error: T [error 1]", false},
      {":3:7: error: T [error 10]", "d", ":3:7: error: T [error 10]", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kobtool::place_diagnostic(c.line, c.dir), c.placed) << c.line << " in " << c.dir;
    EXPECT_EQ(kobtool::is_error_line(c.line), c.error) << c.line;
  }
}
