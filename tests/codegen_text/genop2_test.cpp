// Two-operand generation: every row of the selection table, and the folds.
#include "text_cases.h"

namespace cgtext {
namespace {

using namespace kob;

// One past the largest unsigned 32-bit value, so not even a zero-extending MOV to EAX can hold it,
// while 2147483648 still fits that form.
constexpr int64_t kWide = 4294967296;  // needs RCX: no 32-bit immediate form

// One selection case, named after the kinds of the two top entries of the compile-time operand
// stack. The operands function pushes NOS first and TOS last, and TOS is the right-hand operand.
struct Row {
  const char* name;
  std::function<void(Ctx&)> operands;
  // When true, NOS must be the left operand in RAX. When false the two may trade places, so IMM
  // ADD becomes a load of the variable followed by ADD RAX,5.
  bool ordered;
  // Asks for an immediate to be placed in RCX. It does not decide alone: a wide constant goes
  // there without it, and an immediate loaded into RAX as the left operand never gets there.
  bool via_rcx;
  const char* expected;
};

// Not ordered rows use ADD, ordered rows SUB, so a reversed operand order
// shows in the text.
void check_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Each row needs its own context, because records of what RAX or RDX holds, left by one row,
    // would change the text of the next.
    auto c = kobtest::fresh_ctx();
    std::string got = kobtest::capture(*c, [&] {
      row.operands(*c);
      // Measured after the operands are pushed, so the check below sees GENOP2 alone: two entries
      // go and one REG comes, and a depth of 3 becomes 2.
      int64_t depth = c->gen.pstkptr;
      // The & stands for the right-hand operand as finally placed: a small constant, RCX after a
      // POP or a wide load, or the memory text of a variable. The last argument selects the
      // operation when two constants are folded.
      GENOP2(*c, row.ordered ? "\tSUB\tRAX,&|" : "\tADD\tRAX,&|", row.ordered, row.via_rcx,
             row.ordered ? "-" : "+");
      EXPECT_EQ(c->gen.pstkptr, depth - 1) << row.name;
      EXPECT_EQ(c->gen.pkind[c->gen.pstkptr - 1], REG) << row.name;
      EXPECT_TRUE(c->gen.flagset) << row.name;
    });
    EXPECT_EQ(kobtest::visible(kobtest::lines(row.expected)), kobtest::visible(got)) << row.name;
  }
}

const char* const X = "QWORD PTR [rSI]+8";

TEST(Genop2, SelectionTable) {
  // The rows go by the kind of TOS: REG, STK, ADD, then IMM. With REG on top of an ordered
  // operation, RAX has to step aside to RCX before NOS is loaded, since SUB RAX,RCX computes NOS -
  // TOS. With STK on top the POP comes first, because a pushed NOS lies beneath it on the machine
  // stack.
  check_rows({
      {"REG REG", [](Ctx& c) { reg(c); reg(c); }, false, false, "\tADD\tRAX,RAX|"},
      {"STK REG", [](Ctx& c) { stk(c); reg(c); }, false, false, "\tPOP\tRCX|\tADD\tRAX,RCX|"},
      {"STK REG ordered", [](Ctx& c) { stk(c); reg(c); }, true, false,
       "\tPOP\tRCX|\tXCHG\tRAX,RCX|\tSUB\tRAX,RCX|"},
      {"ADD REG", [](Ctx& c) { var(c, 0, 8); reg(c); }, false, false,
       "\tADD\tRAX,QWORD PTR [rSI]+8|"},
      {"ADD REG ordered", [](Ctx& c) { var(c, 0, 8); reg(c); }, true, false,
       "\tMOV\tRCX,RAX|\tMOV\tRAX,QWORD PTR [rSI]+8|\tSUB\tRAX,RCX|"},
      {"IMM REG ordered", [](Ctx& c) { imm(c, 5); reg(c); }, true, false,
       "\tMOV\tRCX,RAX|\tMOV\tEAX,5|\tSUB\tRAX,RCX|"},
      {"IMM REG ordered wins over via RCX", [](Ctx& c) { imm(c, kWide); reg(c); }, true, true,
       "\tMOV\tRCX,RAX|\tMOV\tRAX,4294967296|\tSUB\tRAX,RCX|"},
      {"IMM REG via RCX", [](Ctx& c) { imm(c, kWide); reg(c); }, false, false,
       "\tMOV\tRCX,4294967296|\tADD\tRAX,RCX|"},
      {"IMM REG", [](Ctx& c) { imm(c, 5); reg(c); }, false, false, "\tADD\tRAX,5|"},
      {"STK STK", [](Ctx& c) { stk(c); stk(c); }, false, false,
       "\tPOP\tRCX|\tPOP\tRAX|\tADD\tRAX,RCX|"},
      {"STK STK ordered", [](Ctx& c) { stk(c); stk(c); }, true, false,
       "\tPOP\tRCX|\tPOP\tRAX|\tSUB\tRAX,RCX|"},
      {"ADD STK ordered", [](Ctx& c) { var(c, 0, 8); stk(c); }, true, false,
       "\tPOP\tRCX|\tMOV\tRAX,QWORD PTR [rSI]+8|\tSUB\tRAX,RCX|"},
      {"ADD STK", [](Ctx& c) { var(c, 0, 8); stk(c); }, false, false,
       "\tPOP\tRAX|\tADD\tRAX,QWORD PTR [rSI]+8|"},
      {"IMM STK ordered", [](Ctx& c) { imm(c, 5); stk(c); }, true, true,
       "\tPOP\tRCX|\tMOV\tEAX,5|\tSUB\tRAX,RCX|"},
      {"IMM STK via RCX", [](Ctx& c) { imm(c, 5); stk(c); }, false, true,
       "\tPOP\tRAX|\tMOV\tRCX,5|\tADD\tRAX,RCX|"},
      {"IMM STK", [](Ctx& c) { imm(c, 5); stk(c); }, false, false, "\tPOP\tRAX|\tADD\tRAX,5|"},
      {"REG ADD", [](Ctx& c) { reg(c); var(c, 0, 16); }, true, false,
       "\tSUB\tRAX,QWORD PTR [rSI]+16|"},
      {"STK ADD", [](Ctx& c) { stk(c); var(c, 0, 16); }, true, false,
       "\tPOP\tRAX|\tSUB\tRAX,QWORD PTR [rSI]+16|"},
      {"ADD ADD", [](Ctx& c) { var(c, 0, 8); var(c, 0, 16); }, true, false,
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tSUB\tRAX,QWORD PTR [rSI]+16|"},
      {"ADD ADD, the same variable", [](Ctx& c) { var(c, 0, 8); var(c, 0, 8); }, false, false,
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tADD\tRAX,RAX|"},
      {"ADD ADD, NOS in RDX: swapped",
       [](Ctx& c) {
         // RDX is recorded as holding the variable at offset 8, which is NOS here. Since ADD
         // commutes, TOS is loaded into RAX and RDX serves as the source, which saves a memory
         // read.
         rdx_var(c, 0, 8);
         var(c, 0, 8);
         var(c, 0, 16);
       },
       false, false, "\tMOV\tRAX,QWORD PTR [rSI]+16|\tADD\tRAX,RDX|"},
      {"ADD ADD, NOS in RDX, ordered: not swapped",
       [](Ctx& c) {
         // With SUB the same register state gives a copy from RDX to RAX, as swapping the operands
         // would yield the negated difference.
         rdx_var(c, 0, 8);
         var(c, 0, 8);
         var(c, 0, 16);
       },
       true, false, "\tMOV\tRAX,RDX|\tSUB\tRAX,QWORD PTR [rSI]+16|"},
      {"ADD ADD, TOS in RDX", [](Ctx& c) { rdx_var(c, 0, 16); var(c, 0, 8); var(c, 0, 16); },
       false, false, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tADD\tRAX,RDX|"},
      {"IMM ADD ordered", [](Ctx& c) { imm(c, 5); var(c, 0, 16); }, true, false,
       "\tMOV\tEAX,5|\tSUB\tRAX,QWORD PTR [rSI]+16|"},
      {"IMM ADD via RCX", [](Ctx& c) { imm(c, 5); var(c, 0, 16); }, false, true,
       "\tMOV\tEAX,5|\tADD\tRAX,QWORD PTR [rSI]+16|"},
      {"2147483648 + x: loaded, then ADD the variable",
       [](Ctx& c) { imm(c, 2147483648); var(c, 0, 8); }, false, false,
       "\tMOV\tEAX,2147483648|\tADD\tRAX,QWORD PTR [rSI]+8|"},
      {"IMM ADD", [](Ctx& c) { imm(c, 5); var(c, 0, 16); }, false, false,
       "\tMOV\tRAX,QWORD PTR [rSI]+16|\tADD\tRAX,5|"},
      {"REG IMM via RCX", [](Ctx& c) { reg(c); imm(c, 3); }, false, true,
       "\tMOV\tRCX,3|\tADD\tRAX,RCX|"},
      {"REG IMM via RCX writes the value even when RAX holds it",
       [](Ctx& c) {
         rax_holds(c, 3);
         reg(c);
         imm(c, 3);
       },
       false, true, "\tMOV\tRCX,3|\tADD\tRAX,RCX|"},
      {"REG IMM", [](Ctx& c) { reg(c); imm(c, -5); }, true, false, "\tSUB\tRAX,-5|"},
      {"STK IMM", [](Ctx& c) { stk(c); imm(c, 5); }, true, false, "\tPOP\tRAX|\tSUB\tRAX,5|"},
      {"STK IMM via RCX", [](Ctx& c) { stk(c); imm(c, -kWide); }, false, false,
       "\tPOP\tRAX|\tMOV\tRCX,-4294967296|\tADD\tRAX,RCX|"},
      {"ADD IMM ordered via RCX", [](Ctx& c) { var(c, 0, 8); imm(c, kWide); }, true, true,
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tMOV\tRCX,4294967296|\tSUB\tRAX,RCX|"},
      {"ADD IMM ordered", [](Ctx& c) { var(c, 0, 8); imm(c, 5); }, true, false,
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tSUB\tRAX,5|"},
      {"x + 2147483648: loaded, then ADD the variable",
       [](Ctx& c) { var(c, 0, 8); imm(c, 2147483648); }, false, true,
       "\tMOV\tEAX,2147483648|\tADD\tRAX,QWORD PTR [rSI]+8|"},
      {"ADD IMM", [](Ctx& c) { var(c, 0, 8); imm(c, 5); }, false, false,
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tADD\tRAX,5|"},
      {"label address on top is loaded first", [](Ctx& c) { var(c, 0, 8); label_imm(c, 3); },
       false, false, "\tMOV\teAX,OFFSET L3|\tADD\tRAX,QWORD PTR [rSI]+8|"},
      {"label address below goes through RCX", [](Ctx& c) { label_imm(c, 3); reg(c); }, false,
       false, "\tMOV\tRCX,OFFSET L3|\tADD\tRAX,RCX|"},
      {"two label addresses", [](Ctx& c) { label_imm(c, 3); label_imm(c, 4); }, false, false,
       "\tMOV\teAX,OFFSET L4|\tMOV\tRCX,OFFSET L3|\tADD\tRAX,RCX|"},
      {"a REG below the operands is pushed", [](Ctx& c) { reg(c); var(c, 0, 8); imm(c, 5); },
       false, false, "\tPUSH\tRAX|\tMOV\tRAX,QWORD PTR [rSI]+8|\tADD\tRAX,5|"},
      {"a constant RAX holds is written RAX",
       [](Ctx& c) {
         // The record that RAX holds 5 ends when the variable is loaded over it, so the ADD has to
         // take the immediate; ADD RAX,RAX would double the variable.
         rax_holds(c, 5);
         var(c, 0, 8);
         imm(c, 5);
       },
       false, false, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tADD\tRAX,5|"},
  });
  (void)X;
}

// A variable of an enclosing procedure (level 2, seen from level 4) is read
// through RBP, which the template that reads it loads first: where the
// variable stands in a template of several lines, "MOV RBP,BASE1" comes
// before the whole template.
TEST(Genop2, EnclosingLevelVariableLoadsRbpBeforeItsTemplate) {
  struct LevelRow {
    const char* name;
    std::function<void(Ctx&)> operands;
    bool ordered;
    const char* expected;
  };
  const LevelRow rows[] = {
      {"ADD REG ordered", [](Ctx& c) { var(c, 2, 8); reg(c); }, true,
       "\tMOV\tRBP,BASE1|\tMOV\tRCX,RAX|\tMOV\tRAX,QWORD PTR [rBP]+8|\tSUB\tRAX,RCX|"},
      {"ADD STK ordered", [](Ctx& c) { var(c, 2, 8); stk(c); }, true,
       "\tMOV\tRBP,BASE1|\tPOP\tRCX|\tMOV\tRAX,QWORD PTR [rBP]+8|\tSUB\tRAX,RCX|"},
      {"ADD REG ordered, RBP already loaded",
       [](Ctx& c) {
         c.gen.rbplevel = 2;
         var(c, 2, 8);
         reg(c);
       },
       true, "\tMOV\tRCX,RAX|\tMOV\tRAX,QWORD PTR [rBP]+8|\tSUB\tRAX,RCX|"},
      {"ADD REG not ordered", [](Ctx& c) { var(c, 2, 8); reg(c); }, false,
       "\tMOV\tRBP,BASE1|\tADD\tRAX,QWORD PTR [rBP]+8|"},
      {"ADD STK not ordered", [](Ctx& c) { var(c, 2, 8); stk(c); }, false,
       "\tPOP\tRAX|\tMOV\tRBP,BASE1|\tADD\tRAX,QWORD PTR [rBP]+8|"},
      {"ADD IMM ordered via RCX: two templates",
       [](Ctx& c) { var(c, 2, 8); imm(c, kWide); }, true,
       "\tMOV\tRBP,BASE1|\tMOV\tRAX,QWORD PTR [rBP]+8|\tMOV\tRCX,4294967296|\tSUB\tRAX,RCX|"},
  };
  for (const LevelRow& row : rows) {
    // The code is generated as if inside a level 4 procedure, so a level 2 variable is neither
    // local nor at level 0 and needs RBP.
    auto c = kobtest::fresh_ctx(4);
    // No level is in RBP at the start, so the first access has to write the load, unless the row
    // sets rbplevel itself.
    c->gen.rbplevel = -1;
    std::string got = kobtest::capture(*c, [&] {
      row.operands(*c);
      GENOP2(*c, row.ordered ? "\tSUB\tRAX,&|" : "\tADD\tRAX,&|", row.ordered, true,
             row.ordered ? "-" : "+");
    });
    EXPECT_EQ(kobtest::visible(kobtest::lines(row.expected)), kobtest::visible(got)) << row.name;
    // Ordered rows load NOS into RAX, and GENOP2 records the variable there even though the SUB
    // then changes RAX. A caller whose template alters RAX has to clear the record itself, or a
    // later load could be left out. Unordered rows use the variable only as a memory source.
    if (row.ordered) {
      EXPECT_EQ(c->gen.raxvar_level, 2) << row.name;
      EXPECT_EQ(c->gen.raxvar_off, 8) << row.name;
    }
  }
}

// The record is a pair, level and offset, as given to the var push. Level -1, which other tests
// check for, means RAX holds no known variable.
TEST(Genop2, LoadedVariableIsCached) {
  auto c = kobtest::fresh_ctx();
  kobtest::capture(*c, [&] {
    var(*c, 0, 8);
    imm(*c, 5);
    GENOP2(*c, "\tCMP\tRAX,&|", true, false, "<");
  });
  // The template did not change RAX: it still holds the variable.
  EXPECT_EQ(c->gen.raxvar_level, 0);
  EXPECT_EQ(c->gen.raxvar_off, 8);
}

struct Fold {
  const char* op;
  int64_t nos, tos;
  // Comparisons give -1 for true and 0 for false, so a true result has all its bits set.
  int64_t result;
  const char* text;  // the REMAIN store of a division, nothing otherwise
};

TEST(Genop2, FoldsOfTwoConstants) {
  // Sums and products wrap at 64 bits: 3037000500 squared is 9223372037000250000, and less 2^64
  // that is -9223372036709301616. Division truncates toward zero and the remainder takes the sign
  // of the dividend, so -7 / 2 gives -3 and leaves -1. A remainder of 4000000000 is too large for
  // a sign-extended immediate store and goes through RCX. INT64_MIN / -1 would overflow as a plain
  // C++ division; the fold has to give INT64_MIN with remainder 0. The operator | is an exclusive
  // OR: 12 and 10 give 6.
  const Fold folds[] = {
      {"+", 7, 2, 9, ""},
      {"+", INT64_MAX, 1, INT64_MIN, ""},
      {"-", 7, 2, 5, ""},
      {"-", INT64_MIN, 1, INT64_MAX, ""},
      {"*", 7, -3, -21, ""},
      {"*", int64_t{1} << 62, 4, 0, ""},
      {"*", 3037000500, 3037000500, -9223372036709301616, ""},
      {"/", 7, 2, 3, "\tMOV\tREMAIN,1|"},
      {"/", -7, 2, -3, "\tMOV\tREMAIN,-1|"},
      {"/", 7, -2, -3, "\tMOV\tREMAIN,1|"},
      {"/", -7, -2, 3, "\tMOV\tREMAIN,-1|"},
      {"/", 6, 3, 2, "\tMOV\tREMAIN,0|"},
      {"/", 10000000000, 6000000000, 1, "\tMOV\tRCX,4000000000|\tMOV\tREMAIN,RCX|"},
      {"/", -10000000000, 6000000000, -1, "\tMOV\tRCX,-4000000000|\tMOV\tREMAIN,RCX|"},
      {"/", INT64_MIN, -1, INT64_MIN, "\tMOV\tREMAIN,0|"},
      {"/", INT64_MIN, 1, INT64_MIN, "\tMOV\tREMAIN,0|"},
      {"/", 5, -1, -5, "\tMOV\tREMAIN,0|"},
      {"=", 3, 3, -1, ""},
      {"=", 3, 4, 0, ""},
      {"#", 3, 3, 0, ""},
      {"#", 3, 4, -1, ""},
      {">=", 3, 3, -1, ""},
      {">=", 2, 3, 0, ""},
      {">", 3, 2, -1, ""},
      {">", 3, 3, 0, ""},
      {"<=", 3, 3, -1, ""},
      {"<=", 4, 3, 0, ""},
      {"<", -1, 1, -1, ""},
      {"<", 1, -1, 0, ""},
      {"<", INT64_MIN, INT64_MAX, -1, ""},
      {"!", 12, 3, 15, ""},
      {"&", 12, 10, 8, ""},
      {"|", 12, 10, 6, ""},
  };
  for (const Fold& f : folds) {
    auto c = kobtest::fresh_ctx();
    c->gen.flagset = -1;
    std::string got = kobtest::capture(*c, [&] {
      // A REG entry below the constants shows that a fold leaves the rest of the stack alone and
      // does not push RAX, as an ordinary load would.
      reg(*c);
      imm(*c, f.nos);
      imm(*c, f.tos);
      GENOP2(*c, "\tNOP\t&|", false, false, f.op);
    });
    std::string what = std::to_string(f.nos) + " " + f.op + " " + std::to_string(f.tos);
    EXPECT_EQ(kobtest::visible(kobtest::lines(f.text)), kobtest::visible(got)) << what;
    EXPECT_EQ(stack_of(*c), "REG IMM(" + std::to_string(f.result) + ",67)") << what;
    EXPECT_FALSE(c->gen.flagset) << what;
    EXPECT_EQ(c->drv.error_count, 0) << what;
  }
}

TEST(Genop2, FoldedRemainderHeldInRax) {
  auto c = kobtest::fresh_ctx();
  std::string got = kobtest::capture(*c, [&] {
    // 6 / 3 leaves 0, which RAX is recorded as holding, so the store names RAX where the table
    // above expects the immediate 0.
    rax_holds(*c, 0);
    imm(*c, 6);
    imm(*c, 3);
    DO_IMM_IMM(*c, "/");
  });
  EXPECT_EQ(got, "\tMOV\tREMAIN,RAX\r\n");
}

// Error 73 does not stop the fold: INT64_MAX replaces both constants, so the stack keeps the depth
// that later operations count on.
TEST(Genop2, FoldedDivisionByZero) {
  auto c = kobtest::fresh_ctx();
  kobtest::Captured out = kobtest::capture_all(*c, [&] {
    imm(*c, 7);
    imm(*c, 0);
    GENOP2(*c, "\tNOP\t&|", true, true, "/");
  });
  EXPECT_EQ(stack_of(*c), "IMM(9223372036854775807,67)");
  EXPECT_EQ(c->drv.error_count, 1);
  EXPECT_NE(out.console.find("***** ERROR NO. 73 *****"), std::string::npos)
      << kobtest::visible(out.console);
  EXPECT_NE(out.console.find("DIVIDE BY ZERO"), std::string::npos);
  // After a continued error no more assembly text is written.
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(c->drv.out_dev, 7);
}

TEST(Folds, ZeroAndIdentity) {
  struct Case {
    const char* name;
    std::function<void(Ctx&)> operands;
    // Returns true when the operands have been replaced. On false the stack must be as it was, so
    // the operation can still be generated.
    std::function<bool(Ctx&)> fold;
    bool folded;
    const char* stack;
    const char* text;
  };
  // The flag says whether the operation commutes. With true a 0 on either side folds; with false,
  // as for division, only 0 / x does, since x / 0 must not become 0.
  auto zero_c = [](Ctx& c) { return FOLDZERO(c, true); };
  auto zero_n = [](Ctx& c) { return FOLDZERO(c, false); };
  // For the identity the side is the other one: without commuting only x / 1 folds, because 1 / x
  // is not x.
  auto one_c = [](Ctx& c) { return FOLDIDENT(c, 1, true); };
  auto one_n = [](Ctx& c) { return FOLDIDENT(c, 1, false); };
  // Dropping an STK entry also needs a POP, or the machine stack would keep a value that no entry
  // stands for; RCX receives it so that RAX is untouched. Removing a constant from below a pushed
  // value needs no code.
  const Case cases[] = {
      {"x * 0", [](Ctx& c) { var(c, 0, 8); imm(c, 0); }, zero_c, true, "IMM(0,67)", ""},
      {"0 * x", [](Ctx& c) { imm(c, 0); var(c, 0, 8); }, zero_c, true, "IMM(0,67)", ""},
      {"0 / x", [](Ctx& c) { imm(c, 0); var(c, 0, 8); }, zero_n, true, "IMM(0,67)", ""},
      {"x / 0 is no zero fold", [](Ctx& c) { var(c, 0, 8); imm(c, 0); }, zero_n, false,
       "ADD(0,8) IMM(0,67)", ""},
      {"a pushed value dropped by the fold leaves the machine stack",
       [](Ctx& c) { imm(c, 0); stk(c); }, zero_c, true, "IMM(0,67)", "\tPOP\tRCX|"},
      {"a pushed value below the zero", [](Ctx& c) { stk(c); imm(c, 0); }, zero_c, true,
       "IMM(0,67)", "\tPOP\tRCX|"},
      {"a label address is no zero", [](Ctx& c) { var(c, 0, 8); label_imm(c, 0); }, zero_c,
       false, "ADD(0,8) IMM(0,76)", ""},
      {"x * 1", [](Ctx& c) { var(c, 0, 8); imm(c, 1); }, one_c, true, "ADD(0,8)", ""},
      {"1 * x", [](Ctx& c) { imm(c, 1); var(c, 0, 8); }, one_c, true, "ADD(0,8)", ""},
      {"x / 1", [](Ctx& c) { var(c, 0, 8); imm(c, 1); }, one_n, true, "ADD(0,8)", ""},
      {"1 / x is kept", [](Ctx& c) { imm(c, 1); var(c, 0, 8); }, one_n, false,
       "IMM(1,67) ADD(0,8)", ""},
      {"1 * pushed value", [](Ctx& c) { imm(c, 1); stk(c); }, one_c, true, "STK", ""},
      {"one operand only", [](Ctx& c) { imm(c, 0); }, zero_c, false, "IMM(0,67)", ""},
  };
  for (const Case& k : cases) {
    auto c = kobtest::fresh_ctx();
    bool folded = false;
    std::string got = kobtest::capture(*c, [&] {
      k.operands(*c);
      folded = k.fold(*c);
    });
    EXPECT_EQ(folded, k.folded) << k.name;
    EXPECT_EQ(stack_of(*c), k.stack) << k.name;
    EXPECT_EQ(kobtest::visible(kobtest::lines(k.text)), kobtest::visible(got)) << k.name;
  }
}

}  // namespace
}  // namespace cgtext
