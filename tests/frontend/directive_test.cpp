// The directives acted on inside the lexer: conditional compilation, the
// string mode, and inline assembly (its text in the output, and programs
// using it that are assembled and run).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "parts.h"

namespace {

// The flags are read once, after the last token, so they show only the state the text ends in:
// "str 1; str 0; A" leaves hibit at 0.
struct Lexed {
  std::vector<std::string> tokens;
  std::vector<long> errors;
  int64_t hibit = 0;
  int64_t cond = 0;
};

// Runs the lexer alone over the text, with no parser asking for the tokens. The Source comes
// before the capture, so whatever its set-up prints stays out of the errors.
Lexed lex(const std::string& text) {
  fe::Source src(text);
  Lexed result;
  fe::ConsoleCapture console;
  // The bound turns a lexer that never reports end of file into a failed comparison instead of a
  // hang. Directives yield no token, so they use up none of the rounds.
  for (int guard = 0; guard < 100000; ++guard) {
    kob::next_token(src.c);
    if (src.c.lex.tok_class == 0 && src.c.lex.tok_code == kob::T_EOF) break;
    result.tokens.push_back(fe::token_text(src.c));
  }
  // Calling text() also gives standard output back, so the test framework's own messages are
  // visible again.
  result.errors = fe::errors_in(console.text());
  result.hibit = src.c.lex.hibit_strings;
  result.cond = src.c.lex.cond_flag;
  return result;
}

struct CondCase {
  const char* name;
  std::string source;
  std::vector<std::string> tokens;
  std::vector<long> errors;
  int64_t hibit;
};

// Each row gives the tokens that must survive, the reports, and the string mode left at the end.
// Names are expected in capitals because the Source is built without case sensitivity.
TEST(Directives, ConditionalCompilationAndStringMode) {
  // Two rows worth tracing. In "string with ^"" the caret keeps the quote from closing the string,
  // so the first con 1 is string text, X is still skipped, and only the second con 1 resumes at Y.
  // In "string mode inside skipped text" the str 7 takes effect although skipping is on, and the
  // operand is kept as 7, not reduced to 1. A real operand reports 47 and leaves the skipping
  // state as it was.
  const CondCase cases[] = {
      {"skipped text", "A con 0; B C con 1; D", {"N A", "N D"}, {}, 0},
      {"to the end", "A con 0; B C", {"N A"}, {}, 0},
      {"any true value", "con 2; A", {"N A"}, {}, 0},
      {"expression", "con 3-3; A con 1=1; B", {"N B"}, {}, 0},
      {"many semicolons", "con 1;;; A", {"N A"}, {}, 0},
      {"no semicolon", "con 0 A con 1 B", {"N B"}, {}, 0},
      {"no nesting", "con 0; A con 0; B con 1; C", {"N C"}, {}, 0},
      {"string with ^\"", "con 0; \"a ^\" con 1; b\" X con 1; Y", {"N Y"}, {}, 0},
      {"^\" first in the string", "con 0; \"^\" con 1; \" X con 1; Y", {"N Y"}, {}, 0},
      {"real operand", "con 1.5; A", {"N A"}, {47}, 0},
      {"real operand keeps skipping", "con 0; con 1.5; A con 1; B", {"N B"}, {47}, 0},
      {"string mode", "str 1; A", {"N A"}, {}, 1},
      {"string mode back", "str 1; str 0; A", {"N A"}, {}, 0},
      {"string mode inside skipped text", "con 0; str 7; con 1; A", {"N A"}, {}, 7},
      {"asm inside skipped text is skipped", "con 0; asm mov rax,X\r\ncon 1; Y", {"N Y"}, {}, 0},
      {"operand follows", "str 1 A", {"N A"}, {}, 1},
  };
  for (const CondCase& t : cases) {
    Lexed got = lex(t.source);
    EXPECT_EQ(got.tokens, t.tokens) << t.name;
    EXPECT_EQ(got.errors, t.errors) << t.name;
    EXPECT_EQ(got.hibit, t.hibit) << t.name;
  }
}

// One call of next_token has to pass all 20000 rounds before it reaches Last. A lexer that called
// itself for each directive would go deeper with every round and could exhaust the stack.
TEST(Directives, LongRunsOfDirectivesNeedNoNesting) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "str 1; con 0; Skipped con 1;\r\n";
  text += "Last";
  Lexed got = lex(text);
  EXPECT_EQ(got.tokens, std::vector<std::string>{"N LAST"});
  EXPECT_TRUE(got.errors.empty());
}

// ---- through the processes ---------------------------------------------------------

struct Project : fe::TempDir {
  // The compiler includes codes.kob from the working folder, so it has to be there before a
  // program is compiled.
  Project() { write("codes.kob", fe::read_file(KOB_CODES_PATH)); }
};

// The caret makes the final quote part of the string, so the file ends while the string is still
// open. The Y answer lets ordinary reports go on, yet the run must stop with status 1 and a single
// report.
TEST(Directives, EndOfFileInsideASkippedStringIsFatal) {
  Project p;
  p.write("PROG.KOB", "con 0; \"never closed ^\"\r\n");
  fe::RunResult r = fe::run(fe::probe_path(), {"PROG"}, p.path(), "Y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fe::errors_in(r.out), std::vector<long>{63});
  EXPECT_EQ(r.out.find("END "), std::string::npos);
}

// Skipping carries over into the included file: the console names SUB.kob, which proves it was
// opened, but its one name must not come out as a token.
TEST(Directives, IncludeInsideSkippedTextIsOpenedAndSkipped) {
  Project p;
  p.write("SUB.kob", "Insub");
  p.write("PROG.KOB", "con 0; include SUB; Hidden con 1; Shown");
  fe::RunResult r = fe::run(fe::probe_path(), {"PROG"}, p.path(), "Y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" Including:  SUB.kob\r\n"), std::string::npos);
  EXPECT_EQ(r.out.find("N INSUB"), std::string::npos);
  EXPECT_NE(r.out.find("N SHOWN"), std::string::npos);
}

// Names inside asm text are replaced by their operands. Globals take 8 bytes each from HEAPLO+8,
// so G, H and R are at +8, +16 and +24; locals count from 0 in their own procedure, so B is at 8
// and both A and C at 0.
TEST(Directives, InlineAssemblyText) {
  Project p;
  p.write("PROG.KOB",
          "int G, H; real R;\r\n"
          "define K = 42;\r\n"
          "proc Outer;\r\n"
          "int A, B;\r\n"
          "  proc Inner;\r\n"
          "  int C;\r\n"
          "  begin\r\n"
          "  asm mov rcx,A ; AMARK\r\n"
          "  asm mov rcx,C ; CMARK\r\n"
          "  end;\r\n"
          "begin\r\n"
          "Inner;\r\n"
          "asm mov rax,B ; BMARK\r\n"
          "end;\r\n"
          "begin\r\n"
          "asm mov rax,H ; HMARK\r\n"
          "asm fld R ; RMARK\r\n"
          "asm\tmov rcx,K ; a comment naming G\r\n"
          "asm G ; first\r\n"
          "asm {\r\n"
          "  mov rax,G\r\n"
          "  add rax,H\\ a source comment\\ ; end\r\n"
          "} G:= G + 1;\r\n"
          "Outer\r\n"
          "end\r\n");
  fe::RunResult r = fe::run(KOBA_PATH, {"PROG"}, p.path(), "N\n");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string a = p.read("PROG.ASM");
  EXPECT_NE(a.find(" mov rax,HEAPLO+16 \r\n"), std::string::npos) << a;
  EXPECT_NE(a.find(" fld QWORD PTR HEAPLO+24 \r\n"), std::string::npos);
  EXPECT_NE(a.find("\tmov rcx,42 \r\n"), std::string::npos);
  // G is the first word of its line, where an instruction belongs, so it is copied as written and
  // not turned into HEAPLO+8.
  EXPECT_NE(a.find(" G \r\n"), std::string::npos);
  EXPECT_NE(a.find(" mov rax,[rSI]+8 \r\n"), std::string::npos);   // B: a local of Outer
  EXPECT_NE(a.find(" mov rcx,[rBP]+0 \r\n"), std::string::npos);   // A: Outer's, seen from Inner
  EXPECT_NE(a.find(" mov rcx,[rSI]+0 \r\n"), std::string::npos);   // C: Inner's own
  // The block keeps its line ends and indentation. Both the comment between backslashes and the
  // one after the semicolon are gone, and only the blanks around them remain.
  EXPECT_NE(a.find(" \r\n  mov rax,HEAPLO+8\r\n  add rax,HEAPLO+16  \r\n\r\n"), std::string::npos) << a;
  // The MARK words occur only in assembly comments, so finding one would mean that comment text
  // had reached the output.
  EXPECT_EQ(a.find("MARK"), std::string::npos);
  EXPECT_EQ(a.find("comment"), std::string::npos);
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos);
}

struct AsmErrorCase {
  const char* name;
  const char* source;
  int status;
  std::vector<long> errors;
};

// Each fault must give exactly one report, with no follow-up errors. The last row has no line end
// after the instruction, so even a complete-looking asm line counts as cut off by the end of the
// file.
TEST(Directives, InlineAssemblyFaults) {
  const AsmErrorCase cases[] = {
      {"undeclared name", "begin asm mov rax,Nowhere\r\nend\r\n", 1, {10}},
      {"procedure name", "proc P; begin end;\r\nbegin asm call P\r\nend\r\n", 1, {26}},
      {"end of file in a block", "begin asm {\r\n mov rax,rax\r\n", 1, {62}},
      {"end of file in a block, LF line ends", "begin asm {\n mov rax,rax\n", 1, {62}},
      {"end of file in a line", "begin asm mov rax,rax", 1, {62}},
  };
  for (const AsmErrorCase& t : cases) {
    Project p;
    p.write("PROG.KOB", t.source);
    // Three Y answers leave some to spare, so an unexpected extra report shows up in the list of
    // numbers.
    fe::RunResult r = fe::run(KOBA_PATH, {"PROG"}, p.path(), "Y\nY\nY\n");
    EXPECT_EQ(r.status, t.status) << t.name;
    EXPECT_EQ(fe::errors_in(r.out), t.errors) << t.name << "\n" << r.out;
  }
}

struct RunCase {
  const char* name;
  const char* source;
  const char* output;
};

// These programs are assembled and executed, so the operands must be right and not just look
// right.
TEST(Directives, ProgramsWithInlineAssemblyRun) {
  // Sum has no return statement: the 30 + 12 left in rax is its value. The loop adds 3 to N ten
  // times, giving 30; its closing bracket stands on a new line because asm takes the rest of its
  // own line. In the register row, a compiler that still trusted a register holding 5 would print
  // 5 instead of the 7 stored by the assembly.
  const RunCase cases[] = {
      {"a function adding two globals",
       "int A, B;\r\n"
       "func Sum;\r\n"
       "begin\r\n"
       "asm {\r\n"
       "  mov rax,A\r\n"
       "  add rax,B\r\n"
       "}\r\n"
       "end;\r\n"
       "begin A:= 30; B:= 12; IntOut(0, Sum); CrLf(0) end\r\n",
       "42\r\n"},
      {"a loop whose body is assembly on a local",
       "proc Count;\r\n"
       "int I, N;\r\n"
       "begin\r\n"
       "N:= 0;\r\n"
       "for I:= 1 to 10 do [asm add qword ptr N,3\r\n];\r\n"
       "IntOut(0, N); CrLf(0)\r\n"
       "end;\r\n"
       "begin Count end\r\n",
       "30\r\n"},
      {"register knowledge is dropped after the text",
       "int X;\r\n"
       "begin X:= 5; asm mov qword ptr X,7\r\nIntOut(0, X); CrLf(0) end\r\n",
       "7\r\n"},
      {"string mode chooses the text terminator",
       "begin Text(0, \"zero\"); str 1; Text(0, \"high\"); str 0; Text(0, \"zero\"); CrLf(0) end\r\n",
       "zerohighzero\r\n"},
      {"conditional compilation",
       "begin con 0; IntOut(0, 1); con 1; IntOut(0, 2); CrLf(0) end\r\n",
       "2\r\n"},
  };
  for (const RunCase& t : cases) {
    Project p;
    p.write("PROG.KOB", t.source);
    fe::RunResult r = fe::run(KOB_TOOL_PATH, {"run", "PROG.KOB"}, p.path(), "N\n");
    EXPECT_EQ(r.status, 0) << t.name << "\n" << r.out << r.err;
    size_t banner_end = r.out.find(" Including:  codes.kob\r\n");
    // 24 is the length of the searched line with its CR LF, so what remains is the program's own
    // output and can be compared exactly.
    std::string program_out = banner_end == std::string::npos ? r.out : r.out.substr(banner_end + 24);
    EXPECT_EQ(program_out, t.output) << t.name << "\n" << r.out << r.err;
  }
}

TEST(Directives, StringModeInTheAssemblyText) {
  Project p;
  p.write("PROG.KOB", "begin Text(0, \"ab\"); str 1; Text(0, \"cd\") end\r\n");
  fe::RunResult r = fe::run(KOBA_PATH, {"PROG"}, p.path(), "N\n");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string a = p.read("PROG.ASM");
  // "ab" is written in the default mode and calls INTR12A; "cd" follows str 1 and calls INTR12.
  // The line end in each pattern keeps INTR12 from matching inside INTR12A.
  EXPECT_NE(a.find("\tCALL\tINTR12A\r\n"), std::string::npos);
  EXPECT_NE(a.find("\tCALL\tINTR12\r\n"), std::string::npos);
}

}  // namespace
