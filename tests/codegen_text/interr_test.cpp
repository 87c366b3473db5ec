// Internal errors: each one reachable from a malformed operand stack prints
// its console line and its comment line, reports error 0, and the compiler
// goes on without crashing.
#include "text_cases.h"

namespace cgtext {
namespace {

using namespace kob;

struct Case {
  // The reporting routine can be deeper than the one called: TOS2RAX reports as TOS2REG, EOR as
  // GENOP2 and DBX as INDEXLOAD.
  const char* name;  // the routine named in the report
  std::function<void(Ctx&)> action;
  std::function<void(Ctx&)> after = [](Ctx&) {};  // checks on the state left
};

TEST(InternalErrors, EachNamePrintsTwoLinesAndReportsErrorZero) {
  const Case cases[] = {
      {"PPUSH OVERFLOW", [](Ctx& c) { for (int i = 0; i < 101; ++i) imm(c, i); },
       [](Ctx& c) {
         // The stack holds 100 entries. The 101st push is dropped, and the top entry is still the
         // 99 pushed before it.
         EXPECT_EQ(c.gen.pstkptr, 100);
         EXPECT_EQ(c.gen.pw1[99], 99);
       }},
      {"PDROP PSTKPTR<0", [](Ctx& c) { imm(c, 1); PDROP(c, 2); },
       [](Ctx& c) { EXPECT_EQ(c.gen.pstkptr, 0); }},
      {"OPSTRING", [](Ctx& c) { OPSTRING(c, "\tPUSH\t#|", 0, 0, 0, 'X'); }},
      {"TOS2REG", [](Ctx& c) { TOS2REG(c, 'A'); }},
      {"TOS2REG", [](Ctx& c) { flt(c); TOS2REG(c, 'B'); }},
      {"TOS2REG", [](Ctx& c) { TOS2RAX(c); }},
      {"TOS2HARD", [](Ctx& c) { TOS2HARD(c); }},
      {"TOS2HARD", [](Ctx& c) { PPUSH(c, DONE, 0, 0); TOS2HARD(c); }},
      {"TOS2STACK", [](Ctx& c) { TOS2STACK(c); }},
      {"TOS2STACK", [](Ctx& c) { PPUSH(c, DONE, 0, 0); TOS2STACK(c); }},
      {"ADDTOS2RBX", [](Ctx& c) { flt(c); ADDTOS2RBX(c); }},
      {"ADDTOS2RBX", [](Ctx& c) { ADDTOS2RBX(c); }},
      {"GENOP2",
       [](Ctx& c) {
         imm(c, 1);
         GENOP2(c, "\tADD\tRAX,&|", false, false, "+");
       }},
      {"GENOP2",
       [](Ctx& c) {
         // Two flt operands are refused here, yet ARITH still replaces them with one REG, so the
         // depth is that of a normal subtraction.
         flt(c);
         flt(c);
         ARITH(c, OP_SUB);
       },
       [](Ctx& c) { EXPECT_EQ(stack_of(c), "REG"); }},
      {"GENOP2",
       [](Ctx& c) {
         var(c, 0, 8);
         flt(c);
         ARITH(c, OP_MUL);
       }},
      {"GENOP2", [](Ctx& c) { EOR(c); }},
      {"DO_IMM_IMM LABELS",
       [](Ctx& c) {
         // The label is reported, but the fold goes on with its number, 3 + 4 = 7, and the result
         // carries the plain constant tag.
         label_imm(c, 3);
         imm(c, 4);
         DO_IMM_IMM(c, "+");
       },
       [](Ctx& c) { EXPECT_EQ(stack_of(c), "IMM(7,67)"); }},
      {"DO_IMM_IMM",
       [](Ctx& c) {
         // No operation matches, so the top constant, 4, is left as the result and one entry still
         // replaces two.
         imm(c, 3);
         imm(c, 4);
         DO_IMM_IMM(c, "?");
       },
       [](Ctx& c) { EXPECT_EQ(stack_of(c), "IMM(4,67)"); }},
      {"POSTGEN",
       [](Ctx& c) {
         // POSTGEN reports this kind and resets the field to 0, so a later call does not meet it
         // again.
         c.gen.postkind = 3;
         POSTGEN(c);
       },
       [](Ctx& c) { EXPECT_EQ(c.gen.postkind, 0); }},
      {"GENSTO", [](Ctx& c) { GENSTO(c, 0, 8); }},
      {"GENSTO",
       [](Ctx& c) {
         flt(c);
         GENSTO(c, 0, 8);
       },
       [](Ctx& c) { EXPECT_EQ(c.gen.pstkptr, 0); }},
      {"GENSTX2", [](Ctx& c) { imm(c, 1); imm(c, 2); GENSTX2(c); }},
      {"GENSTX2", [](Ctx& c) { reg(c); imm(c, 1); imm(c, 2); GENSTX2(c); }},
      {"GENSTX2",
       [](Ctx& c) {
         // GENSTX2 takes three operands and has to remove them all even on an error.
         var(c, 0, 8);
         flt(c);
         imm(c, 2);
         GENSTX2(c);
       },
       [](Ctx& c) { EXPECT_EQ(c.gen.pstkptr, 0); }},
      {"ARITH", [](Ctx& c) { ARITH(c, 99); }},
      {"LDX", [](Ctx& c) { imm(c, 1); LDX(c); }},
      {"STX", [](Ctx& c) { STX(c); }},
      {"STD", [](Ctx& c) { reg(c); STD(c); }},
      {"INDEXADDR", [](Ctx& c) { DBA(c); }},
      {"INDEXLOAD", [](Ctx& c) { imm(c, 0); DBX(c); }},
  };
  for (const Case& k : cases) {
    auto c = kobtest::fresh_ctx();
    kobtest::Captured out = kobtest::capture_all(*c, [&] { k.action(*c); });
    std::string line = std::string("INTERNAL ERROR - ") + k.name + "\r\n";
    // Searching from position 0 matches only at the start, so the named report has to be the first
    // one. Further errors may follow, hence the check for at least one below.
    EXPECT_EQ(out.console.rfind(line, 0), 0u) << k.name << ": " << kobtest::visible(out.console);
    EXPECT_NE(out.console.find("***** ERROR NO. 0 *****"), std::string::npos) << k.name;
    EXPECT_NE(out.console.find("INTERNAL ERROR\r\n"), std::string::npos) << k.name;
    // The same line goes into the assembly text as a comment, before the error stops that text.
    EXPECT_NE(out.text.find(";" + line), std::string::npos) << k.name << ": " << kobtest::visible(out.text);
    EXPECT_GE(c->drv.error_count, 1) << k.name;
    EXPECT_EQ(c->drv.out_dev, 7) << k.name;
    k.after(*c);
  }
}

// After an internal error the compiler goes on: later operations still keep
// the operand stack in order even though their text is discarded.
TEST(InternalErrors, CompilationContinues) {
  auto c = kobtest::fresh_ctx();
  kobtest::capture_all(*c, [&] {
    TOS2RAX(*c);  // empty stack
    var(*c, 0, 8);
    imm(*c, 2);
    ARITH(*c, OP_ADD);
    // The addition leaves one REG and the store removes it, recording RAX as the variable at
    // offset 16, although none of this text is written.
    GENSTO(*c, 0, 16);
  });
  EXPECT_EQ(c->gen.pstkptr, 0);
  EXPECT_EQ(c->gen.raxvar_off, 16);
}

}  // namespace
}  // namespace cgtext
