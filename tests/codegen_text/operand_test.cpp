// The operand stack, its conversions and the immediate loader.
#include "text_cases.h"

namespace cgtext {
namespace {

using namespace kob;

// Many rows fit several rules at once, and the expected text shows which rule LOADIMM must try
// first. Reordering its rules can therefore break a row although the new code would load the same
// number.
TEST(LoadImm, RuleOrder) {
  struct Row {
    const char* name;
    bool known;
    // Used when known is true; otherwise RAX starts out unknown and this number is ignored.
    int64_t before;
    int64_t value;
    int64_t tag;
    const char* line;
  };
  // The numbers are picked by which bits change. 4 to 5 would suit INC, but the low byte rule
  // comes first. 0x1234 to 0x1334 changes bits 8 to 15 alone, so AH gets 0x13, which is 19. 255 to
  // 256 changes both low bytes, so no byte move fits and INC is used. 0x10000 to 0x1FFFF changes
  // the low 16 bits, giving MOV AX,65535. NOT of 1000 is -1001, one below its negation.
  const Row rows[] = {
      {"label address", false, 0, 7, 'L', "\tMOV\teAX,OFFSET L7|"},
      {"label address even when RAX holds the number", true, 7, 7, 'L', "\tMOV\teAX,OFFSET L7|"},
      {"already in RAX", true, 5, 5, 'C', "\t|"},
      {"already in RAX, wide", true, -99999999999, -99999999999, 'C', "\t|"},
      {"zero", false, 0, 0, 'C', "\tXOR\teAX,eAX|"},
      {"zero wins over DEC", true, 1, 0, 'C', "\tXOR\teAX,eAX|"},
      {"zero wins over INC", true, -1, 0, 'C', "\tXOR\teAX,eAX|"},
      {"low byte wins over INC", true, 4, 5, 'C', "\tMOV\tAL,5|"},
      {"low byte wins over DEC", true, 5, 4, 'C', "\tMOV\tAL,4|"},
      {"low byte of a negative value", true, -1, -256, 'C', "\tMOV\tAL,0|"},
      {"second byte", true, 0x1234, 0x1334, 'C', "\tMOV\tAH,19|"},
      {"second byte of a larger value", true, 0x7FF, 0x1FF, 'C', "\tMOV\tAH,1|"},
      {"INC across a byte", true, 255, 256, 'C', "\tINC\tRAX|"},
      {"INC wraps", true, INT64_MAX, INT64_MIN, 'C', "\tINC\tRAX|"},
      {"DEC across a byte", true, 256, 255, 'C', "\tDEC\tRAX|"},
      {"NEG", true, 1000, -1000, 'C', "\tNEG\tRAX|"},
      {"NOT", true, 1000, -1001, 'C', "\tNOT\tRAX|"},
      {"double", true, 100000, 200000, 'C', "\tADD\tRAX,RAX|"},
      {"low word", true, 0x10000, 0x1FFFF, 'C', "\tMOV\tAX,65535|"},
      {"32 bits, RAX unknown", false, 4, 5, 'C', "\tMOV\tEAX,5|"},
      {"largest 32-bit unsigned", false, 0, 4294967295, 'C', "\tMOV\tEAX,4294967295|"},
      {"2^32", false, 0, 4294967296, 'C', "\tMOV\tRAX,4294967296|"},
      {"minus one is not below 2^32", false, 0, -1, 'C', "\tMOV\tRAX,-1|"},
      {"far from the known value", true, 3, 1000000, 'C', "\tMOV\tEAX,1000000|"},
      {"most negative", false, 0, INT64_MIN, 'C', "\tMOV\tRAX,-9223372036854775808|"},
  };
  for (const Row& row : rows) {
    auto c = kobtest::fresh_ctx();
    std::string got = kobtest::capture(*c, [&] {
      if (row.known) rax_holds(*c, row.before);
      // RAX is also recorded as holding a variable, so the raxvar_level check at the end proves
      // that LOADIMM forgot it, even in the rows where no load is needed.
      rax_var(*c, 0, 8);
      LOADIMM(*c, row.value, row.tag);
    });
    EXPECT_EQ(kobtest::visible(kobtest::lines(row.line)), kobtest::visible(got)) << row.name;
    bool label = row.tag == 'L';
    // For tag 'L' the value is a label number, not the contents of RAX, so RAX must count as
    // unknown afterwards.
    EXPECT_EQ(c->gen.raxknown != 0, !label) << row.name;
    if (!label) {
      EXPECT_EQ(c->gen.raxvalue, row.value) << row.name;
    }
    // raxbyte describes the whole value, not its low byte: -256 has a low byte of 0 but lies
    // outside 0 to 255, so the flag stays off.
    EXPECT_EQ(c->gen.raxbyte != 0, !label && row.value >= 0 && row.value <= 255) << row.name;
    EXPECT_EQ(c->gen.raxvar_level, -1) << row.name;
  }
}

TEST(LoadImm, SuccessiveConstants) {
  expect_cases({
      {"5 after 4",
       [](Ctx& c) {
         // Both loads share one context. The first leaves RAX known to be 4, and that knowledge
         // lets the second shrink to a move into AL.
         LOADIMM(c, 4, 'C');
         LOADIMM(c, 5, 'C');
       },
       "\tMOV\tEAX,4|\tMOV\tAL,5|"},
      {"a label address leaves RAX unknown",
       [](Ctx& c) {
         // The same number is used for the label and the constant on purpose: if label number 3
         // were remembered as the value of RAX, the second load would wrongly be left out.
         LOADIMM(c, 3, 'L');
         LOADIMM(c, 3, 'C');
       },
       "\tMOV\teAX,OFFSET L3|\tMOV\tEAX,3|"},
  });
}

// stack_of lists the entries from the bottom up, so the last one printed is the top. The 67 in
// IMM(5,67) is the character code of the tag 'C'.
TEST(OperandStack, PushDropSwap) {
  auto c = kobtest::fresh_ctx();
  var(*c, 2, 8);
  imm(*c, 5);
  PSWAP(*c);
  EXPECT_EQ(stack_of(*c), "IMM(5,67) ADD(2,8)");
  PDROP(*c, 1);
  EXPECT_EQ(stack_of(*c), "IMM(5,67)");
  PSWAP(*c);  // one entry: nothing to exchange
  EXPECT_EQ(stack_of(*c), "IMM(5,67)");
  PDROP(*c, 1);
  EXPECT_EQ(c->gen.pstkptr, 0);
}

// The argument of SPILL is the number of top entries to leave alone; REG entries below them are
// pushed and become STK. With three entries and SPILL(2), just the lowest is examined. IMM and ADD
// entries do not occupy RAX and are left as they are.
TEST(OperandStack, Spill) {
  expect_cases({
      {"SPILL(2) of REG, IMM, ADD",
       [](Ctx& c) {
         reg(c);
         imm(c, 1);
         var(c, 0, 8);
         SPILL(c, 2);
         EXPECT_EQ(stack_of(c), "STK IMM(1,67) ADD(0,8)");
       },
       "\tPUSH\tRAX|"},
      {"SPILL(0) pushes every REG entry",
       [](Ctx& c) {
         reg(c);
         reg(c);
         SPILL(c, 0);
         EXPECT_EQ(stack_of(c), "STK STK");
       },
       "\tPUSH\tRAX|\tPUSH\tRAX|"},
      {"the top entries stay",
       [](Ctx& c) {
         stk(c);
         reg(c);
         SPILL(c, 1);
         EXPECT_EQ(stack_of(c), "STK REG");
       },
       ""},
      {"more than the stack holds", [](Ctx& c) {
         reg(c);
         SPILL(c, 5);
         EXPECT_EQ(stack_of(c), "REG");
       },
       ""},
  });
}

// PUSH takes a sign-extended 32-bit immediate, so 2147483647 can be pushed directly while
// 2147483648 must pass through RAX. That number still loads with MOV EAX, because it is below 2^32
// and writing EAX clears the upper half; -2147483649 needs the full MOV RAX.
TEST(OperandStack, Tos2Stack) {
  expect_cases({
      {"widest narrow constant", [](Ctx& c) { imm(c, 2147483647); TOS2STACK(c); },
       "\tPUSH\t2147483647|"},
      {"narrowest narrow constant", [](Ctx& c) { imm(c, -2147483648); TOS2STACK(c); },
       "\tPUSH\t-2147483648|"},
      {"wide constant",
       [](Ctx& c) {
         imm(c, 2147483648);
         TOS2STACK(c);
         EXPECT_EQ(stack_of(c), "STK");
         // The entry's kind changes to STK, but the number stays in pw1.
         EXPECT_EQ(c.gen.pw1[0], 2147483648);
       },
       "\tMOV\tEAX,2147483648|\tPUSH\tRAX|"},
      {"wide negative constant", [](Ctx& c) { imm(c, -2147483649); TOS2STACK(c); },
       "\tMOV\tRAX,-2147483649|\tPUSH\tRAX|"},
      {"label address", [](Ctx& c) { label_imm(c, 4); TOS2STACK(c); },
       "\tMOV\teAX,OFFSET L4|\tPUSH\tRAX|"},
      {"constant held in RAX", [](Ctx& c) { rax_holds(c, 9); imm(c, 9); TOS2STACK(c); },
       "\tPUSH\tRAX|"},
      {"variable", [](Ctx& c) { var(c, 0, 8); TOS2STACK(c); }, "\tPUSH\tQWORD PTR [rSI]+8|"},
      {"REG", [](Ctx& c) { reg(c); TOS2STACK(c); }, "\tPUSH\tRAX|"},
      {"STK", [](Ctx& c) { stk(c); TOS2STACK(c); }, ""},
      {"FLT stays on the x87 stack",
       [](Ctx& c) {
         flt(c);
         TOS2STACK(c);
         EXPECT_EQ(stack_of(c), "FLT");
       },
       ""},
      {"REG below is pushed first",
       [](Ctx& c) {
         // The wide constant is built in RAX, which would destroy the REG value below it, so that
         // value has to be pushed first. This also keeps the machine stack in the same order as
         // the operand entries.
         reg(c);
         imm(c, 4294967296);
         TOS2STACK(c);
         EXPECT_EQ(stack_of(c), "STK STK");
       },
       "\tPUSH\tRAX|\tMOV\tRAX,4294967296|\tPUSH\tRAX|"},
  });
}

// TOS2REG copies the top entry into the register named by the letter and does not drop it: after
// loading a variable the stack still reads ADD(0,16). What is remembered about RAX changes when
// RAX is the target and serves as a shortcut when another register is.
TEST(OperandStack, Tos2Reg) {
  expect_cases({
      {"REG to RAX", [](Ctx& c) { reg(c); TOS2REG(c, 'A'); }, ""},
      {"REG to RBX", [](Ctx& c) { reg(c); TOS2REG(c, 'B'); }, "\tMOV\tRBX,RAX|"},
      {"STK to RCX", [](Ctx& c) { stk(c); TOS2REG(c, 'C'); }, "\tPOP\tRCX|"},
      {"STK to RAX forgets RAX",
       [](Ctx& c) {
         rax_holds(c, 3);
         stk(c);
         TOS2REG(c, 'A');
         EXPECT_FALSE(c.gen.raxknown);
       },
       "\tPOP\tRAX|"},
      {"variable to RAX",
       [](Ctx& c) {
         rax_holds(c, 3);
         var(c, 0, 16);
         TOS2REG(c, 'A');
         EXPECT_EQ(c.gen.raxvar_level, 0);
         EXPECT_EQ(c.gen.raxvar_off, 16);
         EXPECT_FALSE(c.gen.raxknown);
         EXPECT_FALSE(c.gen.raxbyte);
         EXPECT_EQ(stack_of(c), "ADD(0,16)");
       },
       "\tMOV\tRAX,QWORD PTR [rSI]+16|"},
      {"variable to RBX keeps RAX's caches",
       [](Ctx& c) {
         rax_holds(c, 3);
         var(c, 0, 16);
         // Loading RBX leaves RAX untouched, so the constant 3 recorded for it remains valid.
         TOS2REG(c, 'B');
         EXPECT_TRUE(c.gen.raxknown);
       },
       "\tMOV\tRBX,QWORD PTR [rSI]+16|"},
      {"variable held in RAX to RBX", [](Ctx& c) { rax_var(c, 0, 16); var(c, 0, 16); TOS2REG(c, 'B'); },
       "\tMOV\tRBX,RAX|"},
      {"constant to RAX", [](Ctx& c) { imm(c, 300); TOS2REG(c, 'A'); }, "\tMOV\tEAX,300|"},
      {"zero to RBX", [](Ctx& c) { imm(c, 0); TOS2REG(c, 'B'); }, "\tXOR\tRBX,RBX|"},
      {"constant to RCX", [](Ctx& c) { imm(c, -4); TOS2REG(c, 'C'); }, "\tMOV\tRCX,-4|"},
      {"known constant to RBX", [](Ctx& c) { rax_holds(c, 77); imm(c, 77); TOS2REG(c, 'B'); },
       "\tMOV\tRBX,RAX|"},
      {"label to RBX", [](Ctx& c) { label_imm(c, 8); TOS2REG(c, 'B'); }, "\tMOV\tRBX,OFFSET L8|"},
  });
}

// The two conversions differ on a pushed value: TOS2HARD accepts STK as it is, while TOS2RAX pops
// it into RAX. Both must first spill a REG entry lower down, since the load overwrites RAX.
TEST(OperandStack, Tos2HardAndTos2Rax) {
  expect_cases({
      {"TOS2HARD of a variable",
       [](Ctx& c) {
         reg(c);
         var(c, 0, 8);
         TOS2HARD(c);
         EXPECT_EQ(stack_of(c), "STK REG");
         EXPECT_EQ(c.gen.raxvar_level, 0);
       },
       "\tPUSH\tRAX|\tMOV\tRAX,QWORD PTR [rSI]+8|"},
      {"TOS2HARD of a constant",
       [](Ctx& c) {
         imm(c, 6);
         TOS2HARD(c);
         EXPECT_EQ(stack_of(c), "REG");
       },
       "\tMOV\tEAX,6|"},
      {"TOS2HARD leaves REG, STK and FLT",
       [](Ctx& c) {
         stk(c);
         TOS2HARD(c);
         reg(c);
         TOS2HARD(c);
         flt(c);
         TOS2HARD(c);
         EXPECT_EQ(stack_of(c), "STK REG FLT");
       },
       ""},
      {"TOS2RAX of a pushed value",
       [](Ctx& c) {
         stk(c);
         TOS2RAX(c);
         EXPECT_EQ(stack_of(c), "REG");
       },
       "\tPOP\tRAX|"},
      {"TOS2RAX spills a REG below",
       [](Ctx& c) {
         reg(c);
         imm(c, 0);
         TOS2RAX(c);
         EXPECT_EQ(stack_of(c), "STK REG");
       },
       "\tPUSH\tRAX|\tXOR\teAX,eAX|"},
  });
}

// The operand is added without passing through RAX: a pushed value goes through RCX, a variable is
// added from memory, and a zero constant needs no code.
TEST(OperandStack, AddTos2Rbx) {
  expect_cases({
      {"REG", [](Ctx& c) { reg(c); ADDTOS2RBX(c); }, "\tADD\tRBX,RAX|"},
      {"STK", [](Ctx& c) { stk(c); ADDTOS2RBX(c); }, "\tPOP\tRCX|\tADD\tRBX,RCX|"},
      {"variable", [](Ctx& c) { var(c, 0, 8); ADDTOS2RBX(c); }, "\tADD\tRBX,QWORD PTR [rSI]+8|"},
      {"zero", [](Ctx& c) { imm(c, 0); ADDTOS2RBX(c); }, ""},
      {"constant", [](Ctx& c) { imm(c, 12); ADDTOS2RBX(c); }, "\tADD\tRBX,12|"},
  });
}

// Wide means not representable as a signed 32-bit number. 4294967295 is therefore wide, although
// LOADIMM can load it through EAX: as a sign-extended operand its 32 bits would read as -1.
TEST(OperandStack, WideImmediates) {
  struct Row {
    int64_t v;
    bool wide;
  };
  const Row rows[] = {{0, false},          {2147483647, false}, {-2147483648, false},
                      {2147483648, true},  {-2147483649, true}, {INT64_MIN, true},
                      {INT64_MAX, true},   {4294967295, true}};
  for (const Row& r : rows) EXPECT_EQ(is_wide(r.v), r.wide) << r.v;
}

}  // namespace
}  // namespace cgtext
