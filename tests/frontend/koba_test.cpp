// The compiler itself, run as a user runs it: banner, switches, usage, file
// names, exit statuses, the prompt's answers and the end of the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using fe::kBanner;
using fe::kUsage;

// Each test makes its own Project, so every run starts in a fresh folder and the counts from
// files() hold. The compiler is run with path() as its folder, which is why the tests can use bare
// names such as PROG.
struct Project : fe::TempDir {
  // The test programs call ChOut, and this line is what declares it; its number 8 comes back as
  // INTR8 in the assembly text. The file counts as one in files().
  Project() { write("codes.kob", "cod ChOut=8;\r\n"); }
  fe::RunResult koba(const std::vector<std::string>& args, const std::string& input = "") const {
    return fe::run(KOBA_PATH, args, path(), input);
  }
  // The braces become a default-made directory_iterator, which is the end iterator. Each entry
  // counts, so a Project with nothing added gives 1.
  size_t files() const { return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(path()), {})); }
};

const char kProgram[] = "int I;\r\nbegin for I:= 1 to 3 do ChOut(0, ^A) end\r\n";

// The banner is followed by a notice line whose text is not known here, so it is cut out of the
// output itself, up to and including its line end. Output without that line end comes back whole,
// and the equality tests that append more text to it then fail.
std::string banner_of(const std::string& out) {
  size_t end = out.find("\r\n", kBanner.size());
  return end == std::string::npos ? out : out.substr(0, end + 2);
}

TEST(Koba, BannerAndACleanRun) {
  Project p;
  p.write("PROG.KOB", kProgram);
  fe::RunResult r = p.koba({"PROG"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.substr(0, kBanner.size()), kBanner);
  // Equality, not a search: a clean run may print nothing but the banner, the notice and this one
  // line.
  EXPECT_EQ(r.out, banner_of(r.out) + " Including:  codes.kob\r\n");
  std::string assembly = p.read("PROG.ASM");
  // back() on an empty string is undefined, so the test must stop here if nothing was written.
  ASSERT_FALSE(assembly.empty());
  EXPECT_EQ(assembly.back(), '\x1a');
  EXPECT_NE(assembly.find("\r\nPUBLIC\tPROGRAM\r\n"), std::string::npos);
}

TEST(Koba, ErrorsDetectedLineGoesToTheListingDevice) {
  Project p;
  p.write("PROG.KOB", kProgram);
  fe::RunResult listed = p.koba({"/L", "PROG"});
  EXPECT_NE(listed.out.find("\r\nERRORS DETECTED: 0\r\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(kProgram), std::string::npos);
  // This run uses the same folder, so PROG.ASM already holds the first run's assembly text. It
  // must be emptied even though the text now goes to the console.
  fe::RunResult assembly_on_console = p.koba({"/A", "PROG"});
  EXPECT_EQ(assembly_on_console.out.find("ERRORS DETECTED"), std::string::npos);
  EXPECT_NE(assembly_on_console.out.find("PROGRAM:"), std::string::npos);
  EXPECT_EQ(p.read("PROG.ASM"), "");  // created, and left empty
}

TEST(Koba, SwitchLettersAndDigits) {
  Project p;
  p.write("PROG.KOB", kProgram);
  // All four runs share one folder and one source, and PROG.ASM is read back before the next run
  // replaces it, so the texts can differ only through the switches.
  auto assembly_with = [&](const std::vector<std::string>& args) {
    fe::RunResult r = p.koba(args);
    EXPECT_EQ(r.status, 0);
    return p.read("PROG.ASM");
  };
  std::string plain = assembly_with({"PROG"});
  std::string word = assembly_with({"/2", "PROG"});
  std::string dword3 = assembly_with({"/3", "PROG"});
  std::string dword4 = assembly_with({"PROG", "/4"});
  EXPECT_EQ(plain.find("\tALIGN\t4"), std::string::npos);
  EXPECT_EQ(plain.find("\tEVEN"), std::string::npos);
  EXPECT_NE(word.find("\tEVEN"), std::string::npos);
  EXPECT_NE(dword4.find("ALIGN"), std::string::npos);
  EXPECT_EQ(dword3, dword4);

  fe::RunResult lower = p.koba({"/a", "PROG"});
  fe::RunResult upper = p.koba({"/A", "PROG"});
  EXPECT_EQ(lower.out, upper.out);
  EXPECT_NE(lower.out.find("PROGRAM:"), std::string::npos);
}

TEST(Koba, UnrecognizedSwitch) {
  Project p;
  p.write("PROG.KOB", kProgram);
  size_t before = p.files();
  fe::RunResult r = p.koba({"/x", "PROG"});
  EXPECT_EQ(r.status, 1);
  // The switch was typed as /x but is reported as /X.
  EXPECT_EQ(r.out, banner_of(r.out) + "Unrecognized switch: /X\r\n" + kUsage);
  EXPECT_EQ(p.files(), before);
}

struct NameCase {
  std::vector<std::string> args;
  const char* source;
  const char* assembly;
};

// With no '.' in the name, .KOB is added to find the source. The assembly name is what stands
// before the first '.', plus .ASM: PROG.SRC gives PROG.ASM, while "..\X" and an empty command line
// leave nothing before it and give .ASM.
TEST(Koba, FileNames) {
  const NameCase cases[] = {
      {{"PROG"}, "PROG.KOB", "PROG.ASM"},
      {{"PROG.SRC"}, "PROG.SRC", "PROG.ASM"},
      {{"..\\X"}, "..\\X", ".ASM"},
      {{}, ".KOB", ".ASM"},
  };
  for (const NameCase& t : cases) {
    Project p;
    p.write(t.source, kProgram);
    fe::RunResult r = p.koba(t.args);
    EXPECT_EQ(r.status, 0) << t.source << r.out;
    EXPECT_TRUE(p.exists(t.assembly)) << t.assembly;
    EXPECT_EQ(p.files(), 3u) << t.source;  // codes.kob, the source, the assembly
  }
}

// A name without an extension means PROG.KOB; where only prog.kob's
// lower-case extension exists it is that file, as on a case-blind file
// system.  An extension typed out is used exactly as typed.
TEST(Koba, LowerCaseExtension) {
  {
    Project p;
    p.write("prog.kob", kProgram);
    fe::RunResult r = p.koba({"prog"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(p.exists("prog.ASM"));
  }
  {
    Project p;  // both exist: the upper-case extension wins
    p.write("prog.KOB", kProgram);
    // This text would not compile, so status 0 shows that prog.KOB was read. The test needs a file
    // system that keeps the two names apart; otherwise this write would replace the good program.
    p.write("prog.kob", "this is not a program\r\n");
    fe::RunResult r = p.koba({"prog"});
    EXPECT_EQ(r.status, 0) << r.out;
  }
  {
    Project p;
    p.write("prog.kob", kProgram);
    fe::RunResult r = p.koba({"prog.KOB"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_FALSE(p.exists("prog.ASM"));
  }
}

TEST(Koba, MissingSource) {
  Project p;
  fe::RunResult r = p.koba({"PROG"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("\a\r\nRUNTIME ERROR 3: I/O\r\n"), std::string::npos) << r.out;
  // The source is looked for before the assembly file is made, so a failed run leaves no empty
  // PROG.ASM behind.
  EXPECT_FALSE(p.exists("PROG.ASM"));
  fe::RunResult empty = p.koba({});
  EXPECT_EQ(empty.status, 3);
  EXPECT_FALSE(p.exists(".ASM"));
}

TEST(Koba, OverlongTail) {
  Project p;
  fe::RunResult r = p.koba({std::string(200, 'P')});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Command line too long"), std::string::npos);
  EXPECT_EQ(p.files(), 1u);
}

TEST(Koba, AnswersAtAnErrorPrompt) {
  // X is not declared: error 10.
  const char bad[] = "begin ChOut(0, ^A); X:= 1; ChOut(0, ^B) end\r\n";
  {
    Project p;
    p.write("PROG.KOB", bad);
    fe::RunResult r = p.koba({"PROG"}, "N\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fe::errors_in(r.out), std::vector<long>{10});
    std::string assembly = p.read("PROG.ASM");
    // Text written before the error may or may not have reached the file, so an empty file passes
    // too. What must not be there is the final 26 that ends a complete assembly text.
    EXPECT_TRUE(assembly.empty() || assembly.back() != '\x1a');  // no trailer
  }
  {
    Project p;
    p.write("PROG.KOB", bad);
    // /L brings the listing to the console, where the error count can be read. Going on with Y
    // does not rescue the run: the status is still 1.
    fe::RunResult r = p.koba({"/L", "PROG"}, "Y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERRORS DETECTED: 1\r\n"), std::string::npos) << r.out;
    // The assembly text stops at the error: no trailer, no final 26.
    std::string assembly = p.read("PROG.ASM");
    EXPECT_EQ(assembly.find("PUBLIC\tPROGRAM"), std::string::npos);
    EXPECT_TRUE(assembly.empty() || assembly.back() != '\x1a');
  }
}

TEST(Koba, SourceLinesInTheAssemblyText) {
  Project p;
  p.write("PROG.KOB", "int I;\r\nbegin\r\nI:= 1;\r\nChOut(0, ^A)\r\nend\r\n");
  fe::RunResult r = p.koba({"/D", "PROG"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string a = p.read("PROG.ASM");
  size_t decl = a.find("; int I;\r\n");
  size_t assign = a.find("; I:= 1;\r\n");
  size_t call = a.find("; ChOut(0, ^A)\r\n");
  // These must be ASSERTs: npos is the largest size_t, so a missing line would pass an EXPECT_LT
  // in which it stands on the right.
  ASSERT_NE(decl, std::string::npos) << a;
  ASSERT_NE(assign, std::string::npos) << a;
  ASSERT_NE(call, std::string::npos) << a;
  EXPECT_LT(decl, assign);
  EXPECT_LT(assign, call);
  // The call's instructions come after its line, followed by an empty line.
  size_t instr = a.find("\tCALL\tINTR8\r\n");
  ASSERT_NE(instr, std::string::npos);
  EXPECT_GT(instr, call);
  EXPECT_NE(a.find("\r\n\r\n", instr), std::string::npos);
  EXPECT_NE(a.find("; cod ChOut=8;\r\n"), std::string::npos);  // the standard file's lines too

  // With the listing on the console as well, /D puts no source lines into the assembly text, so
  // not one "; " may be found.
  fe::RunResult listed = p.koba({"/D", "/L", "PROG"});
  ASSERT_EQ(listed.status, 0);
  EXPECT_EQ(p.read("PROG.ASM").find("; "), std::string::npos);
}

}  // namespace
