// The source reader seen through the probe: includes and their limits, the
// " Including:" lines, the standard file and where it is found, the level
// change at its end, the listing and the /D copy of source lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The tests write small source files into a temporary folder, run the probe there and compare its
// output with exact expected text. Project supplies codes.kob, empty unless text is given, and
// feeds Y answers to the prompts. The console output then goes through lines_starting, which
// splits it at CR LF, and names, which keeps the words printed after "N "; the harness picks out
// error and warning numbers. All source files must be written before probe is called, because the
// run reads them from the folder.
struct Project : fe::TempDir {
  explicit Project(const std::string& codes = "") { write("codes.kob", codes); }
  fe::RunResult probe(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
    std::string yes;
    for (int i = 0; i < 50; ++i) yes += "Y\n";
    return fe::run(fe::probe_path(), args, path(), yes, env);
  }
};

std::vector<std::string> lines_starting(const std::string& out, const std::string& head) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find("\r\n", pos);
    // A last line without CR LF is still taken whole: end becomes the size of the text, and pos =
    // end + 2 then ends the loop.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    // A prompt's answer is not echoed, so what follows it shares its line.
    size_t prompt = line.rfind("(Y/N)? ");
    // The prompt text is 7 characters long. rfind takes the last prompt, so a line holding several
    // of them keeps just what follows the final answer.
    if (prompt != std::string::npos) line = line.substr(prompt + 7);
    if (line.compare(0, head.size(), head) == 0) lines.push_back(line);
    pos = end + 2;
  }
  return lines;
}

std::vector<std::string> names(const std::string& out) {
  std::vector<std::string> found;
  for (const std::string& line : lines_starting(out, "N ")) found.push_back(line.substr(2));
  return found;
}

TEST(Reader, IncludesNestEightDeepAndTheNinthIsRefused) {
  Project p;
  p.write("PROG.KOB", "M0 include A1; M1");
  // A1 to A8 fill the eight levels, and A8 asks for A9. A9.kob is really written below, so the
  // expected error 69 can come from the limit alone and not from a missing file, which is error
  // 71.
  for (int i = 1; i <= 8; ++i)
    p.write("A" + std::to_string(i) + ".kob",
            "X" + std::to_string(i) + " include A" + std::to_string(i + 1) + "; Y" + std::to_string(i) + "\r\n");
  p.write("A9.kob", "X9");
  fe::RunResult r = p.probe({"PROG"});
  // The X names come on the way down, the Y names as each file resumes after its include. Y8 shows
  // that A8 goes on after the refused include.
  std::vector<std::string> want = {"M0", "X1", "X2", "X3", "X4", "X5", "X6", "X7", "X8",
                                   "Y8", "Y7", "Y6", "Y5", "Y4", "Y3", "Y2", "Y1", "M1"};
  EXPECT_EQ(names(r.out), want);
  EXPECT_EQ(fe::errors_in(r.out), std::vector<long>{69});
  std::vector<std::string> including = lines_starting(r.out, " Including:  ");
  // Nine lines are codes.kob and A1 to A8; the refused A9 must not be announced.
  ASSERT_EQ(including.size(), 9u) << r.out;
  EXPECT_EQ(including[0], " Including:  codes.kob");
  // Index 0 is codes.kob, so A1 stands at index 1. Each further level indents by three blanks:
  // none for A1, 21 for A8.
  for (int i = 1; i <= 8; ++i)
    EXPECT_EQ(including[i], " Including:  " + std::string(3 * (i - 1), ' ') + "A" + std::to_string(i) + ".kob");
  EXPECT_NE(r.out.find("END level=0 depth=0"), std::string::npos);
}

TEST(Reader, StandardFileTakesTheFirstLevel) {
  // Inside the standard file only seven more levels are left.
  std::string codes = "include B1; C0";
  Project p(codes);
  p.write("PROG.KOB", "M");
  for (int i = 1; i <= 8; ++i)
    p.write("B" + std::to_string(i) + ".kob", "X" + std::to_string(i) + " include B" + std::to_string(i + 1) + ";");
  fe::RunResult r = p.probe({"PROG"});
  // codes.kob takes level 1 and B1 to B7 take levels 2 to 8, so the include of B8 inside B7 is
  // refused and X8 is absent. C0, the rest of the standard file, still comes before M.
  EXPECT_EQ(names(r.out), (std::vector<std::string>{"X1", "X2", "X3", "X4", "X5", "X6", "X7", "C0", "M"}));
  EXPECT_EQ(fe::errors_in(r.out), std::vector<long>{69});
  std::vector<std::string> including = lines_starting(r.out, " Including:  ");
  ASSERT_EQ(including.size(), 8u);
  // B7 is on level 8, and 3 * (8 - 1) gives the 21 blanks.
  EXPECT_EQ(including[7], " Including:  " + std::string(21, ' ') + "B7.kob");
}

struct IncludeCase {
  const char* name;
  std::string source;
  std::vector<std::string> names;
  std::vector<long> errors;
};

TEST(Reader, IncludeNamesAndTheirFaults) {
  // Error 70 is a faulty name, 71 a well-formed one with no file. The limit counts the added
  // extension: 76 + 4 = 80 characters give 70, while 75 + 4 = 79 get as far as the search and give
  // 71. After either error reading goes on, so Z is expected in each row.
  const IncludeCase cases[] = {
      {"extension added", "include SUB; Z", {"INSUB", "Z"}, {}},
      {"extension kept", "include SUB.TXT; Z", {"INTXT", "Z"}, {}},
      {"blanks before the name", "include \t  SUB; Z", {"INSUB", "Z"}, {}},
      {"backslash is a character", "include DIR\\SUB; Z", {"INDIR", "Z"}, {}},
      {"comment-like text in the name", "include SUB.TXT;\\ X\\ Z", {"INTXT", "Z"}, {}},
      {"empty name", "include ; Z", {"Z"}, {70}},
      {"no semicolon on the line", "include SUB\r\nA; Z", {"Z"}, {70}},
      {"no semicolon, LF line end", "include SUB\nA; Z", {"Z"}, {70}},
      {"80 characters", "include " + std::string(80, 'L') + ".X; Z", {"Z"}, {70}},
      {"76 characters needing .kob", "include " + std::string(76, 'L') + "; Z", {"Z"}, {70}},
      {"75 characters, not found", "include " + std::string(75, 'L') + "; Z", {"Z"}, {71}},
      {"79 characters with a dot, not found", "include " + std::string(77, 'L') + ".X; Z", {"Z"}, {71}},
      {"missing file", "include NOSUCH; Z", {"Z"}, {71}},
      {"name at the end of the file", "Z include SUB", {"Z"}, {70}},
      {"word forms", "includ SUB; inc SUB; Z", {"INSUB", "INSUB", "Z"}, {}},
  };
  for (const IncludeCase& t : cases) {
    Project p;
    // The two SUB files hold different words, so the name read back tells which one was opened.
    p.write("SUB.kob", "Insub");
    p.write("SUB.TXT", "Intxt");
    p.write("DIR\\SUB.kob", "Indir");
    p.write("PROG.KOB", t.source);
    fe::RunResult r = p.probe({"PROG"});
    EXPECT_EQ(names(r.out), t.names) << t.name << "\n" << r.out;
    EXPECT_EQ(fe::errors_in(r.out), t.errors) << t.name;
    EXPECT_NE(r.out.find("END level=0 depth=0"), std::string::npos) << t.name;
  }
}

// Included files are read ahead in blocks: a long file goes on from the
// right byte after a nested include wherever the include falls in a block,
// and the bytes right before and after each file end are neither lost nor
// read twice.
TEST(Reader, LongIncludedFilesResumeAfterNestedIncludes) {
  Project p;
  std::string outer;
  std::vector<std::string> want = {"M0"};
  for (int i = 0; i < 1500; ++i) {
    std::string name = "W" + std::to_string(i);
    // Names end in CR LF or a blank by turns, so a byte lost or read twice at a block edge would
    // join, split or repeat a name and break the exact comparison.
    outer += name + (i % 3 == 0 ? "\r\n" : " ");
    want.push_back(name);
    // W1000 and W1001 are neighbours, so the second include comes just after the outer file has
    // resumed from the first.
    if (i == 400 || i == 1000 || i == 1001) {
      outer += "include INNER; ";
      want.push_back("I1");
      want.push_back("I2");
    }
  }
  // Neither LAST nor I2 has anything after it, so the end of the file itself must end the name.
  outer += "LAST";
  want.push_back("LAST");
  want.push_back("M1");
  p.write("OUTER.kob", outer);
  p.write("INNER.kob", "I1 I2");
  p.write("PROG.KOB", "M0 include OUTER; M1");
  fe::RunResult r = p.probe({"PROG"});
  EXPECT_EQ(names(r.out), want);
  EXPECT_TRUE(fe::errors_in(r.out).empty()) << r.out;
  EXPECT_NE(r.out.find("END level=0 depth=0"), std::string::npos);
}

TEST(Reader, LevelBecomesZeroAtTheEndOfTheFirstIncludedFile) {
  // Y is declared by a file the standard file includes (level -2); the rest
  // of the standard file, Z, is already at level 0.
  Project p("include INNER; Z");
  p.write("INNER.kob", "Y");
  p.write("PROG.KOB", "Y Z");
  // Y, read at level -2, may be hidden by the program with warning 1. Z is read after INNER.kob
  // has ended, when the level is already 0, so the program's Z is on the same level and gives
  // error 11.
  fe::RunResult r = p.probe({"/W", "PROG"}, {"KOB_PROBE=declare"});
  EXPECT_EQ(fe::warnings_in(r.out), (std::vector<long>{1, 8}));  // Y hides; then the unused names
  EXPECT_EQ(fe::errors_in(r.out), std::vector<long>{11});         // Z clashes
  EXPECT_NE(r.out.find("END level=0 depth=0"), std::string::npos);
}

TEST(Reader, StandardNamesAreMoreGlobal) {
  Project p("Counter");
  p.write("PROG.KOB", "Counter");
  fe::RunResult r = p.probe({"/W", "PROG"}, {"KOB_PROBE=declare"});
  // Without an include the standard file keeps its more global level to its end, so the same name
  // in the program is a warning here and not error 11. Warnings leave the exit status at 0.
  EXPECT_EQ(fe::warnings_in(r.out), (std::vector<long>{1, 8}));
  EXPECT_TRUE(fe::errors_in(r.out).empty());
  EXPECT_EQ(r.status, 0);
}

TEST(Reader, MissingStandardFile) {
  // Project would write a codes.kob, even an empty one, so the plain temporary folder is used.
  fe::TempDir p;
  p.write("PROG.KOB", "Alone");
  fe::RunResult r = fe::run(fe::probe_path(), {"PROG"}, p.path(), "Y\n");
  EXPECT_NE(r.out.find("codes.kob not found\r\n\a\n\r\n***** ERROR NO. 71 *****\r\nFILE NOT FOUND\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(names(r.out), std::vector<std::string>{"ALONE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Including"), std::string::npos);
  EXPECT_NE(r.out.find("END level=0 depth=0"), std::string::npos);
}

TEST(Reader, StandardFileSearch) {
  // The current folder first, then beside the program, then ../share/koba.
  struct Layout {
    const char* name;
    bool in_cwd, beside, shared;
    const char* first_name;
  };
  // Each row takes away the file that won in the row before, so the first name read shows the
  // search order step by step.
  const Layout layouts[] = {
      {"current folder wins", true, true, true, "INCWD"},
      {"beside the program", false, true, true, "BESIDE"},
      {"installed data folder", false, false, true, "SHARED"},
  };
  for (const Layout& l : layouts) {
    fe::TempDir top;
    // A blank and a comma in the folder name must not matter.
    std::filesystem::create_directories(top.file("my tools, old"));
    struct Root {
      std::string path;
      std::string file(const std::string& name) const { return path + "/" + name; }
      void write(const std::string& name, const std::string& text) const { fe::write_file(file(name), text); }
    } root{top.file("my tools, old")};
    std::filesystem::create_directories(root.file("bin"));
    std::filesystem::create_directories(root.file("share/koba"));
    std::filesystem::create_directories(root.file("work"));
    // The search looks beside the program, so the probe is copied to a bin folder whose neighbours
    // the test controls. It runs in work, which keeps the current folder apart from the program's.
    std::filesystem::copy_file(fe::probe_path(), root.file("bin/probe"));
    std::filesystem::permissions(root.file("bin/probe"), std::filesystem::perms::owner_all);
    if (l.in_cwd) root.write("work/codes.kob", "Incwd");
    if (l.beside) root.write("bin/codes.kob", "Beside");
    if (l.shared) root.write("share/koba/codes.kob", "Shared");
    root.write("work/PROG.KOB", "Main");
    fe::RunResult r = fe::run(root.file("bin/probe"), {"PROG"}, root.file("work"), "Y\n");
    EXPECT_EQ(names(r.out), (std::vector<std::string>{l.first_name, "MAIN"})) << l.name << "\n" << r.out;
    EXPECT_EQ(r.status, 0) << l.name;
    EXPECT_NE(r.out.find(" Including:  codes.kob\r\n"), std::string::npos) << l.name;
  }
}

TEST(Reader, ListingShowsEverySourceCharacter) {
  Project p("C\r\n");
  p.write("PROG.KOB", "A\r\nB\r\n");
  fe::RunResult r = p.probe({"/L", "PROG"}, {"KOB_PROBE=declare"});
  // \x1a follows the text of each file. The literal is split before A because A is a hexadecimal
  // digit and would otherwise become part of the escape.
  EXPECT_NE(r.out.find(" Including:  codes.kob\r\nC\r\n\x1a" "A\r\nB\r\n\x1a"), std::string::npos) << r.out;
}

TEST(Reader, SourceLinesCopiedIntoTheOutput) {
  const std::string crlf_codes = "C \\\\ note\r\n";
  const std::string crlf_main = "A\r\nB\r\n";
  // Each source line is expected behind "; ", the standard file's first, and with CR LF even when
  // the source has bare LF.
  const std::string want = "; C \\\\ note\r\n; A\r\n; B\r\nOUTPUT\r\n\x1a";
  for (bool lf_only : {false, true}) {
    auto strip = [&](std::string s) {
      if (!lf_only) return s;
      std::string t;
      for (char ch : s)
        if (ch != '\r') t += ch;
      return t;
    };
    Project p(strip(crlf_codes));
    p.write("PROG.KOB", strip(crlf_main));
    fe::RunResult r = p.probe({"/D", "PROG"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(p.read("PROG.ASM"), want) << (lf_only ? "LF" : "CR LF");
    // With the listing on the console the ring buffer is not fed.
    fe::RunResult listed = p.probe({"/D", "/L", "PROG"});
    // The second run writes PROG.ASM again, so the copied lines of the first run must be gone from
    // it.
    EXPECT_EQ(p.read("PROG.ASM"), "OUTPUT\r\n\x1a") << (lf_only ? "LF" : "CR LF");
  }
}

}  // namespace
