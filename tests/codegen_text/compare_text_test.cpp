// Comparisons, the jumps that fuse with them, CASE tests, DRP and the two
// halves of a FOR loop: the exact text each writes.
#include "text_cases.h"

namespace cgtext {
namespace {

using namespace kob;

// x and y are main-program variables at offsets 8 and 16.
void x(Ctx& c) { var(c, 0, 8); }
void y(Ctx& c) { var(c, 0, 16); }

// COMPARE takes two operands, writes a CMP chosen by where they live, then turns the flags into a
// truth value. For true, SETcc gives AL = 1, NEG AL sets the carry and SBB RAX,RAX leaves -1; for
// false, AL = 0 gives no carry and RAX = 0. A JPC that follows directly does not need the value,
// so ORG $-8 steps back over those three instructions (3 + 2 + 3 bytes) and the jump uses the
// flags of the CMP itself.
TEST(Compare, IntegerForms) {
  // A row holds a name, the setup, the call under test and its text with | for a line end, then
  // the operand stack left behind, an extra check and the procedure level. For a level 0 variable,
  // -127 and 5 are compared in memory, while -128 and 500 load x first; 3000000000 does not fit a
  // signed 32-bit immediate and goes through RCX. A byte is compared in AL just for equality with
  // a constant that fits: read as a signed byte, 200 would be -56 and count as less than 65.
  expect_cases({
      {"x = y then jump if false", [](Ctx& c) { x(c); y(c); },
       [](Ctx& c) { COMPARE(c, OP_EQ); JPC(c, 1, 0); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tCMP\tRAX,QWORD PTR [rSI]+16|"
       "\tSETE\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|\tORG\t$-8|\tJNE\tL1|",
       "",
       [](Ctx& c) {  // the taken-back SETcc leaves RAX holding x again
         // Level 0 and offset 8 name x. The MOV that loaded it stands before the eight bytes taken
         // back, so the load still counts; a level of -1 would say that RAX holds no known
         // variable.
         EXPECT_EQ(0, c.gen.raxvar_level);
         EXPECT_EQ(8, c.gen.raxvar_off);
       }},
      {"x < 5", [](Ctx& c) { x(c); imm(c, 5); },
       [](Ctx& c) { COMPARE(c, OP_LT); JPC(c, 1, 0); },
       "\tCMP\tQWORD PTR [rSI]+8,5|\tSETL\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|\tORG\t$-8|\tJGE\tL1|", ""},
      {"x < 500 at level 0 loads x", [](Ctx& c) { x(c); imm(c, 500); },
       [](Ctx& c) { COMPARE(c, OP_LT); JPC(c, 1, 0); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tCMP\tRAX,500|"
       "\tSETL\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|\tORG\t$-8|\tJGE\tL1|", "",
       [](Ctx& c) { EXPECT_EQ(8, c.gen.raxvar_off); EXPECT_EQ(0, c.gen.raxvar_level); }},
      {"x < -128 at level 0 loads x", [](Ctx& c) { x(c); imm(c, -128); },
       [](Ctx& c) { COMPARE(c, OP_LT); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tCMP\tRAX,-128|\tSETL\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|",
       "REG"},
      {"x < -127 stays a memory compare", [](Ctx& c) { x(c); imm(c, -127); },
       [](Ctx& c) { COMPARE(c, OP_LT); },
       "\tCMP\tQWORD PTR [rSI]+8,-127|\tSETL\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "REG"},
      {"x < 500 of a procedure's own variable", [](Ctx& c) { var(c, 2, 8); imm(c, 500); },
       [](Ctx& c) { COMPARE(c, OP_LT); },
       "\tCMP\tQWORD PTR [rSI]+8,500|\tSETL\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "REG", nullptr, 2},
      {"x >= wide constant goes through RCX", [](Ctx& c) { x(c); imm(c, 3000000000); },
       [](Ctx& c) { COMPARE(c, OP_GE); },
       "\tMOV\tRCX,3000000000|\tCMP\tQWORD PTR [rSI]+8,RCX|"
       "\tSETGE\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "REG"},
      {"value in RAX against 0", [](Ctx& c) { reg(c); imm(c, 0); },
       [](Ctx& c) { COMPARE(c, OP_NE); },
       "\tTEST\tRAX,RAX|\tSETNE\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "REG"},
      {"against 0 with an equal REG entry below: that one is pushed",
       [](Ctx& c) { reg(c); reg(c); imm(c, 0); }, [](Ctx& c) { COMPARE(c, OP_EQ); },
       "\tPUSH\tRAX|\tTEST\tRAX,RAX|\tSETE\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "STK REG"},
      {"byte in AL = 65", [](Ctx& c) { rax_holds(c, 0); c.gen.raxknown = 0; reg(c); imm(c, 65); },
       [](Ctx& c) { COMPARE(c, OP_EQ); },
       "\tCMP\tAL,65|\tSETE\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "REG"},
      {"byte in AL < 65 compares all of RAX",
       [](Ctx& c) { rax_holds_byte(c); reg(c); imm(c, 65); }, [](Ctx& c) { COMPARE(c, OP_LT); },
       "\tCMP\tRAX,65|\tSETL\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "REG"},
      {"byte in AL = 256 compares all of RAX",
       [](Ctx& c) { rax_holds_byte(c); reg(c); imm(c, 256); }, [](Ctx& c) { COMPARE(c, OP_EQ); },
       "\tCMP\tRAX,256|\tSETE\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "REG"},
      {"5 < x loads the constant", [](Ctx& c) { imm(c, 5); x(c); },
       [](Ctx& c) { COMPARE(c, OP_LT); },
       "\tMOV\tEAX,5|\tCMP\tRAX,QWORD PTR [rSI]+8|\tSETL\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "REG"},
      {"x <= value in RAX: operands reversed", [](Ctx& c) { x(c); reg(c); },
       [](Ctx& c) { COMPARE(c, OP_LE); },
       "\tCMP\tQWORD PTR [rSI]+8,RAX|\tSETLE\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "REG"},
      {"pushed value > value in RAX", [](Ctx& c) { stk(c); reg(c); },
       [](Ctx& c) { COMPARE(c, OP_GT); },
       "\tPOP\tRCX|\tCMP\tRCX,RAX|\tSETG\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "REG"},
      {"7 > value in RAX", [](Ctx& c) { imm(c, 7); reg(c); },
       [](Ctx& c) { COMPARE(c, OP_GT); },
       "\tMOV\tRCX,7|\tCMP\tRCX,RAX|\tSETG\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "REG"},
      {"x > pushed value", [](Ctx& c) { x(c); stk(c); }, [](Ctx& c) { COMPARE(c, OP_GT); },
       "\tPOP\tRAX|\tCMP\tQWORD PTR [rSI]+8,RAX|\tSETG\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "REG"},
      {"two pushed values", [](Ctx& c) { stk(c); stk(c); }, [](Ctx& c) { COMPARE(c, OP_GE); },
       "\tPOP\tRCX|\tPOP\tRAX|\tCMP\tRAX,RCX|\tSETGE\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|", "REG"},
      {"constants fold: 2 > 1", [](Ctx& c) { imm(c, 2); imm(c, 1); },
       [](Ctx& c) { COMPARE(c, OP_GT); }, "", "IMM(-1,67)",
       [](Ctx& c) { EXPECT_EQ(-1, c.gen.lastop); }},
      {"constants fold: 3 = 4", [](Ctx& c) { imm(c, 3); imm(c, 4); },
       [](Ctx& c) { COMPARE(c, OP_EQ); }, "", "IMM(0,67)",
       [](Ctx& c) { EXPECT_EQ(-1, c.gen.lastop); }},
  });
}

// The right operand was loaded last and is in ST(0), so FCOMIP compares y with x, not x with y: x
// < y becomes "above" (SETA) and x >= y becomes "below or equal" (SETBE). FCOMIP reports through
// the carry and zero flags, hence the unsigned condition names. It pops one operand and FSTP ST(0)
// pops the other without touching those flags, so both are gone before SETcc reads them.
TEST(Compare, RealOperandsLeaveTheX87Stack) {
  // In the second row an integer waits in RAX below the two reals. It has to be pushed, turning
  // its entry from REG to STK, because SBB RAX,RAX overwrites the register with the truth value.
  expect_cases({
      {"x < y on reals, jump if false", [](Ctx& c) { flt(c); flt(c); },
       [](Ctx& c) { COMPARE(c, OP_FLT); JPC(c, 1, 0); },
       "\tFCOMIP\tST(0),ST(1)|\tFSTP\tST(0)|\tSETA\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|"
       "\tORG\t$-8|\tJBE\tL1|", ""},
      {"a REG entry below is pushed first", [](Ctx& c) { reg(c); flt(c); flt(c); },
       [](Ctx& c) { COMPARE(c, OP_FGE); },
       "\tPUSH\tRAX|\tFCOMIP\tST(0),ST(1)|\tFSTP\tST(0)|\tSETBE\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|",
       "STK REG"},
  });
}

// Each comparison's jump, in both senses, after the SETcc sequence is taken back.
TEST(Compare, ConditionalJumpNames) {
  // The jump names are compared as text, so the spelling matters even where two names mean one
  // instruction: JNL and JGE are the same, yet OP_GE must give JNL when jumping if true.
  struct Row {
    int64_t op;
    const char* if_false;
    const char* if_true;
  };
  // Integer rows use signed conditions. Real rows use unsigned ones with the direction mirrored,
  // since FCOMIP has the right operand first: x >= y is false when y is above x, so OP_FGE jumps
  // if false with JA where OP_GE uses JL.
  const Row rows[] = {
      {OP_EQ, "JNE", "JE"},   {OP_NE, "JE", "JNE"},   {OP_GE, "JL", "JNL"},
      {OP_GT, "JLE", "JNLE"}, {OP_LE, "JG", "JNG"},   {OP_LT, "JGE", "JNGE"},
      {OP_FEQ, "JNE", "JE"},  {OP_FNE, "JE", "JNE"},  {OP_FGE, "JA", "JNA"},
      {OP_FGT, "JAE", "JNAE"}, {OP_FLE, "JB", "JNB"}, {OP_FLT, "JBE", "JNBE"},
  };
  for (const Row& row : rows) {
    // Sense 0 jumps when the condition is false, -1 when it is true.
    for (int64_t sense : {0, -1}) {
      auto c = kobtest::fresh_ctx();
      // This relies on the numbering of the operations: those from OP_FEQ upward take their
      // operands from the x87 stack, the ones in the table below it take integers.
      if (row.op >= OP_FEQ) {
        flt(*c);
        flt(*c);
      } else {
        x(*c);
        y(*c);
      }
      std::string got = kobtest::capture(*c, [&] {
        COMPARE(*c, row.op);
        JPC(*c, 9, sense);
      });
      // Just the end of the text is compared, because the CMP or FCOMIP before it differs from row
      // to row.
      std::string want = std::string("\tORG\t$-8\r\n\t") + (sense ? row.if_true : row.if_false) +
                         "\tL9\r\n";
      // Without this check a text shorter than expected would make the unsigned subtraction below
      // wrap round, and substr would throw instead of reporting a failed comparison.
      ASSERT_GE(got.size(), want.size());
      EXPECT_EQ(kobtest::visible(want), kobtest::visible(got.substr(got.size() - want.size())))
          << "op " << row.op << " sense " << sense;
      EXPECT_EQ("", stack_of(*c));
    }
  }
}

// JPC looks at the top entry and at the last operation to find the cheapest test. A constant
// decides the jump at once, a variable is compared with 0 where it lives, and flags just set by OR
// or AND are used as they are. NOT changes no flags, so its three bytes are taken back and XOR
// RAX,-1 computes the same value with flags. When lastop is -1 nothing may be taken back, and the
// value in RAX is tested in full.
TEST(Jump, ConditionFusionsAndTests) {
  expect_cases({
      {"constant true condition, jump if true: empty line and JMP",
       [](Ctx& c) { imm(c, 2); imm(c, 1); COMPARE(c, OP_GT); },
       [](Ctx& c) { JPC(c, 4, -1); }, "|\tJMP\tL4|", "",
       [](Ctx& c) { EXPECT_EQ(OP_JMP, c.gen.lastop); }},
      {"constant true condition, jump if false: nothing",
       [](Ctx& c) { imm(c, 2); imm(c, 1); COMPARE(c, OP_GT); },
       [](Ctx& c) { JPC(c, 4, 0); }, "", ""},
      {"constant false condition, jump if false", [](Ctx& c) { imm(c, 0); },
       [](Ctx& c) { JPC(c, 4, 0); }, "|\tJMP\tL4|", ""},
      {"constant jump is aligned like every JMP",
       [](Ctx& c) { c.drv.loop_align = 2; imm(c, 7); }, [](Ctx& c) { JPC(c, 4, -1); },
       "|\tJMP\tL4|\tALIGN 4|", ""},
      {"a byte just loaded is tested in AL",
       [](Ctx& c) { var(c, 0, 8); var(c, 0, 16); LDX(c); },
       [](Ctx& c) { JPC(c, 3, 0); }, "\tORG\t$-4|\tTEST\tAL,AL|\tJE\tL3|", "",
       [](Ctx& c) { EXPECT_EQ(0, c.gen.raxbyte); }},
      {"a byte from a port, jump if true",
       [](Ctx& c) { imm(c, 96); PIN(c); },
       [](Ctx& c) { JPC(c, 3, -1); }, "\tORG\t$-4|\tTEST\tAL,AL|\tJNE\tL3|", ""},
      {"WHILE x", [](Ctx& c) { x(c); }, [](Ctx& c) { JPC(c, 2, 0); },
       "\tCMP\tQWORD PTR [rSI]+8,0|\tJE\tL2|", ""},
      {"IF x jump if true", [](Ctx& c) { x(c); }, [](Ctx& c) { JPC(c, 2, -1); },
       "\tCMP\tQWORD PTR [rSI]+8,0|\tJNE\tL2|", ""},
      {"FOR variable held in RDX", [](Ctx& c) { rdx_var(c, 0, 8); x(c); },
       [](Ctx& c) { JPC(c, 2, 0); }, "\tCMP\tRDX,0|\tJE\tL2|", ""},
      {"x OR y: the flags of OR", [](Ctx& c) { x(c); y(c); OR(c); },
       [](Ctx& c) { JPC(c, 2, 0); }, "\tJE\tL2|", ""},
      {"x AND y, jump if true", [](Ctx& c) { x(c); y(c); AND(c); },
       [](Ctx& c) { JPC(c, 2, -1); }, "\tJNE\tL2|", ""},
      {"x OR 1 only set the flags of AL: RAX is tested",
       [](Ctx& c) { x(c); imm(c, 1); OR(c); },
       [](Ctx& c) { JPC(c, 2, 0); }, "\tTEST\tRAX,RAX|\tJE\tL2|", ""},
      {"NOT x: XOR in place of NOT sets the flags", [](Ctx& c) { x(c); NOT(c); },
       [](Ctx& c) { JPC(c, 2, 0); }, "\tORG\t$-3|\tXOR\tRAX,-1|\tJE\tL2|", "",
       [](Ctx& c) { EXPECT_EQ(-1, c.gen.raxvar_level); }},
      {"NOT of a constant folds, so the condition is constant",
       [](Ctx& c) { imm(c, 0); NOT(c); }, [](Ctx& c) { JPC(c, 2, 0); }, "", ""},
      {"value in RAX, jump if false", [](Ctx& c) { x(c); y(c); ARITH(c, OP_ADD); },
       [](Ctx& c) { JPC(c, 2, 0); }, "\tTEST\tRAX,RAX|\tJE\tL2|", "",
       [](Ctx& c) { EXPECT_EQ(0, c.gen.raxknown); }},
      {"value in RAX, jump if true: RAX is 0 when the jump falls through",
       [](Ctx& c) { x(c); y(c); ARITH(c, OP_ADD); }, [](Ctx& c) { JPC(c, 2, -1); },
       "\tTEST\tRAX,RAX|\tJNE\tL2|", "",
       [](Ctx& c) {
         // The fall-through path is reached only with RAX = 0, so the value is recorded as known,
         // and as one that fits a byte. With jump if false the fall-through proves merely that RAX
         // is not 0, which is why the row above expects raxknown to be 0.
         EXPECT_NE(0, c.gen.raxknown);
         EXPECT_EQ(0, c.gen.raxvalue);
         EXPECT_NE(0, c.gen.raxbyte);
       }},
      {"pushed value", [](Ctx& c) { stk(c); }, [](Ctx& c) { JPC(c, 2, 0); },
       "\tPOP\tRAX|\tTEST\tRAX,RAX|\tJE\tL2|", ""},
      {"comparison after a label is not fused",
       [](Ctx& c) { x(c); y(c); COMPARE(c, OP_EQ); c.gen.lastop = -1; },
       [](Ctx& c) { JPC(c, 2, 0); }, "\tTEST\tRAX,RAX|\tJE\tL2|", ""},
  });
}

// After a jump-if-true falls through, loading 0 costs nothing and a small
// constant is one byte move.
TEST(Jump, KnownZeroAfterJumpIfTrue) {
  struct Row {
    int64_t sense;
    int64_t value;
    const char* load;
  };
  // With RAX known to be 0, its upper bytes are already right: loading 5 needs just MOV AL,5, and
  // loading 0 leaves an empty line. In the sense 0 rows nothing is known, so all of RAX must be
  // set; the write to EAX clears the upper half.
  const Row rows[] = {
      {-1, 0, "\t|"},
      {-1, 5, "\tMOV\tAL,5|"},
      {0, 0, "\tXOR\teAX,eAX|"},
      {0, 5, "\tMOV\tEAX,5|"},
  };
  for (const Row& row : rows) {
    auto c = kobtest::fresh_ctx();
    stk(*c);
    (void)kobtest::capture(*c, [&] { JPC(*c, 1, row.sense); });
    // The same context is used for both captures, so what JPC recorded about RAX is still there,
    // while the text holds the load alone.
    std::string got = kobtest::capture(*c, [&] { LOADIMM(*c, row.value, 'C'); });
    EXPECT_EQ(kobtest::visible(kobtest::lines(row.load)), kobtest::visible(got))
        << "sense " << row.sense << " value " << row.value;
  }
}

// Code straight after JMP, RET, RTS or EXIT cannot be reached, so a further JMP writes nothing.
// JMP_RAW skips both that test and the alignment, for places where the jump must be there
// regardless.
TEST(Jump, Unconditional) {
  expect_cases({
      {"JMP", nullptr, [](Ctx& c) { JMP(c, 3); }, "\tJMP\tL3|", nullptr,
       [](Ctx& c) { EXPECT_EQ(OP_JMP, c.gen.lastop); }},
      {"JMP aligned with EVEN", [](Ctx& c) { c.drv.loop_align = 1; },
       [](Ctx& c) { JMP(c, 3); }, "\tJMP\tL3|\tEVEN|"},
      {"JMP after JMP is unreachable", [](Ctx& c) { JMP(c, 2); },
       [](Ctx& c) { JMP(c, 3); }, ""},
      {"JMP after RET", [](Ctx& c) { RET(c, 2); }, [](Ctx& c) { JMP(c, 3); }, ""},
      {"JMP after RTS", [](Ctx& c) { RTS(c, 0); }, [](Ctx& c) { JMP(c, 3); }, ""},
      {"JMP after EXIT", [](Ctx& c) { EXIT(c); }, [](Ctx& c) { JMP(c, 3); }, ""},
      {"raw JMP after JMP, never aligned",
       [](Ctx& c) { c.drv.loop_align = 2; JMP(c, 2); },
       [](Ctx& c) { JMP_RAW(c, 3); }, "\tJMP\tL3|"},
  });
}

// The constant is still listed in the comment of the inner JMP, so JPC must keep its entry on the
// operand stack until that comment is written; the entry is gone at the end.
TEST(Jump, ConstantJumpUnderI2LComments) {
  // The JPC entry's comment, the empty line, then the JMP entry's own comment.
  expect_cases({
      {"IF TRUE with jump if true", [](Ctx& c) { c.drv.opt_i2l = 1; imm(c, 1); },
       [](Ctx& c) { JPC(c, 1, -1); },
       "|; ==============================|; TOS> IMM - 1 - 67|"
       "; ==============================||; $08 - JPC|"
       "|"
       "|; ==============================|; TOS> IMM - 1 - 67|"
       "; ==============================||; $07 - JMP|\tJMP\tL1|",
       ""},
  });
}

// CJP compares the selector with the value on top of it and removes just the value. In each row
// the selector ends up in RAX as the single REG entry, ready for the next CASE value. If the value
// is in RAX and the selector was pushed, the value moves to RCX first, because POP RAX would
// overwrite it. Sense -1 jumps if equal, 0 if not equal.
TEST(Case, CompareWithSelector) {
  expect_cases({
      {"constant", [](Ctx& c) { reg(c); imm(c, 5); }, [](Ctx& c) { CJP(c, 1, -1); },
       "\tCMP\tRAX,5|\tJE\tL1|", "REG"},
      {"constant, jump if not equal", [](Ctx& c) { reg(c); imm(c, -5); },
       [](Ctx& c) { CJP(c, 1, 0); }, "\tCMP\tRAX,-5|\tJNE\tL1|", "REG"},
      {"byte selector and byte constant", [](Ctx& c) { rax_holds_byte(c); reg(c); imm(c, 65); },
       [](Ctx& c) { CJP(c, 1, -1); }, "\tCMP\tAL,65|\tJE\tL1|", "REG"},
      {"byte selector and a larger constant", [](Ctx& c) { rax_holds_byte(c); reg(c); imm(c, 256); },
       [](Ctx& c) { CJP(c, 1, -1); }, "\tCMP\tRAX,256|\tJE\tL1|", "REG"},
      {"wide constant", [](Ctx& c) { reg(c); imm(c, -3000000000); },
       [](Ctx& c) { CJP(c, 1, -1); }, "\tMOV\tRCX,-3000000000|\tCMP\tRAX,RCX|\tJE\tL1|", "REG"},
      {"variable", [](Ctx& c) { reg(c); x(c); }, [](Ctx& c) { CJP(c, 1, -1); },
       "\tCMP\tRAX,QWORD PTR [rSI]+8|\tJE\tL1|", "REG"},
      {"computed value, selector pushed", [](Ctx& c) { stk(c); reg(c); },
       [](Ctx& c) { CJP(c, 1, -1); }, "\tMOV\tRCX,RAX|\tPOP\tRAX|\tCMP\tRAX,RCX|\tJE\tL1|", "REG"},
      {"pushed value, selector pushed", [](Ctx& c) { stk(c); stk(c); },
       [](Ctx& c) { CJP(c, 1, 0); }, "\tPOP\tRCX|\tPOP\tRAX|\tCMP\tRAX,RCX|\tJNE\tL1|", "REG"},
  });
}

// A real on top is no valid CASE value. The error must appear on the console and as a comment line
// in the generated text, and be counted once; CJP returns to its caller all the same.
TEST(Case, RealValueIsAnInternalError) {
  auto c = kobtest::fresh_ctx();
  reg(*c);
  flt(*c);
  kobtest::Captured got = kobtest::capture_all(*c, [&] { CJP(*c, 1, -1); });
  EXPECT_NE(std::string::npos, got.console.find("INTERNAL ERROR - GENCJP"));
  EXPECT_NE(std::string::npos, got.text.find(";INTERNAL ERROR - GENCJP\r\n"));
  EXPECT_EQ(1, c->drv.error_count);
}

// DRP writes one POP for each STK entry among the top entries it is asked to look at, and the
// operand stack itself stays as it was. With a count of 3 over IMM, STK, STK it pops twice, as a
// constant has no machine-stack slot. A count beyond the depth ends at the bottom entry. Popping
// into RCX keeps a REG entry in RAX intact.
TEST(Drop, PopsOnlyMachineStackEntries) {
  expect_cases({
      {"two of three from the top", [](Ctx& c) { stk(c); imm(c, 4); stk(c); stk(c); },
       [](Ctx& c) { DRP(c, 3); }, "\tPOP\tRCX|\tPOP\tRCX|", "STK IMM(4,67) STK STK"},
      {"count 0", [](Ctx& c) { stk(c); }, [](Ctx& c) { DRP(c, 0); }, "", "STK"},
      {"more than the stack holds", [](Ctx& c) { stk(c); reg(c); },
       [](Ctx& c) { DRP(c, 5); }, "\tPOP\tRCX|", "STK REG"},
  });
}

// Records the variable at offset 8 as held in RDX; no load is written.
void in_rdx(Ctx& c) { rdx_var(c, 0, 8); }

// INP steps the control variable and FOR tests it against the limit; a last argument of 0 counts
// up, -1 counts down. FOR always compares RDX, so a variable stepped in memory is reloaded there.
// If the variable lives in RDX, it is stored once, when the loop ends, already stepped past the
// limit: 11 after 1 TO 10. Against 0 the flags of INC or DEC suffice and the CMP is left out, so
// no instruction that changes flags may come between step and test.
TEST(ForLoop, StepAndTest) {
  expect_cases({
      {"INC RDX", in_rdx, [](Ctx& c) { INP(c, 0, 8, 0); }, "\tINC\tRDX|"},
      {"DEC RDX", in_rdx, [](Ctx& c) { INP(c, 0, 8, -1); }, "\tDEC\tRDX|"},
      {"stepped in memory and reloaded", [](Ctx& c) { rax_var(c, 0, 8); },
       [](Ctx& c) { INP(c, 0, 8, 0); },
       "\tINC\tQWORD PTR [rSI]+8|\tMOV\tRDX,QWORD PTR [rSI]+8|", nullptr,
       [](Ctx& c) { EXPECT_EQ(-1, c.gen.raxvar_level); }},
      {"stepped down in memory of an enclosing level", nullptr,
       [](Ctx& c) { INP(c, 2, 16, -1); },
       "\tMOV\tRBP,BASE1|\tDEC\tQWORD PTR [rBP]+16|\tMOV\tRDX,QWORD PTR [rBP]+16|", nullptr,
       nullptr, 4},
      {"small limit", [](Ctx& c) { in_rdx(c); imm(c, 10); },
       [](Ctx& c) { FOR(c, 0, 8, 5, IMM, 10, 0); },
       "\tCMP\tRDX,10|\tJLE\tL5|\tMOV\tQWORD PTR [rSI]+8,RDX||", "",
       [](Ctx& c) { EXPECT_EQ(-1, c.gen.rdxvar_level); }},
      {"limit 0 upward uses the flags of INC", [](Ctx& c) { in_rdx(c); imm(c, 0); },
       [](Ctx& c) { FOR(c, 0, 8, 5, IMM, 0, 0); },
       "\tJLE\tL5|\tMOV\tQWORD PTR [rSI]+8,RDX||", ""},
      {"downward to -7", [](Ctx& c) { in_rdx(c); imm(c, -7); },
       [](Ctx& c) { FOR(c, 0, 8, 5, IMM, -7, -1); },
       "\tCMP\tRDX,-7|\tJGE\tL5|\tMOV\tQWORD PTR [rSI]+8,RDX||", ""},
      {"wide limit through RAX", [](Ctx& c) { in_rdx(c); imm(c, 5000000000); },
       [](Ctx& c) { FOR(c, 0, 8, 5, IMM, 5000000000, 0); },
       "\tMOV\tRAX,5000000000|\tCMP\tRDX, RAX|\tJLE\tL5|\tMOV\tQWORD PTR [rSI]+8,RDX||", "",
       [](Ctx& c) {
         // Each pass loads the limit into RAX before the CMP, so it is still there when the loop
         // is left.
         EXPECT_NE(0, c.gen.raxknown);
         EXPECT_EQ(5000000000, c.gen.raxvalue);
       }},
      {"limit on the machine stack", [](Ctx& c) { in_rdx(c); stk(c); },
       [](Ctx& c) { FOR(c, 0, 8, 5, STK, 0, 0); },
       "\tCMP\tRDX,[RSP]|\tJLE\tL5|\tPOP\tRCX|\tMOV\tQWORD PTR [rSI]+8,RDX||", ""},
      {"variable kept in memory: no final store", [](Ctx& c) { imm(c, 10); },
       [](Ctx& c) { FOR(c, 0, 8, 5, IMM, 10, 0); }, "\tCMP\tRDX,10|\tJLE\tL5||", ""},
      {"pending store written between CMP and the jump",
       [](Ctx& c) {
         // The pending store has to be written inside the loop, before the jump back, or it would
         // run just once after the last pass. It may stand after the CMP because MOV leaves the
         // flags alone.
         in_rdx(c);
         imm(c, 10);
         c.gen.postkind = 1;
         // The store is one byte wide, so 321 is written as 321 - 256 = 65.
         c.gen.postval = 321;
         c.gen.postoff = 2;
       },
       [](Ctx& c) { FOR(c, 0, 8, 5, IMM, 10, 0); },
       "\tCMP\tRDX,10|\tMOV\tBYTE PTR [rBX]+2,65|\tJLE\tL5|\tMOV\tQWORD PTR [rSI]+8,RDX||", "",
       [](Ctx& c) { EXPECT_EQ(0, c.gen.postkind); }},
      {"a RAX copy of the variable is dropped",
       [](Ctx& c) { in_rdx(c); rax_var(c, 0, 8); imm(c, 3); },
       [](Ctx& c) { FOR(c, 0, 8, 5, IMM, 3, 0); },
       "\tCMP\tRDX,3|\tJLE\tL5|\tMOV\tQWORD PTR [rSI]+8,RDX||", "",
       [](Ctx& c) { EXPECT_EQ(-1, c.gen.raxvar_level); }},
  });
}

// Whole loops as the FOR statement lays them out.
void store_start(Ctx& c, int64_t value) {
  imm(c, value);
  GENSTO(c, 0, 8);
}
// OPSTRING puts the operand for level 0, offset 8 in place of the & but the test records the new
// content of RDX itself; without rdx_var, INP would step the variable in memory.
void load_rdx(Ctx& c) {
  OPSTRING(c, "\tMOV\tRDX,&|", 'A', 0, 8, 0);
  rdx_var(c, 0, 8);
}

// With 1 TO 10 both bounds are constants and the first pass is certain, so control falls into the
// body. With 1 TO N the loop may run zero times, so a jump leads to the test at the bottom first.
TEST(ForLoop, WholeLoops) {
  expect_cases({
      {"FOR I := 1 TO 10 with an empty body", nullptr,
       [](Ctx& c) {
         store_start(c, 1);
         // The limit's entry stays on the operand stack during the whole loop, and FOR removes it.
         imm(c, 10);
         load_rdx(c);
         ALIGNLOOP(c);
         int64_t body = NEWLABEL(c);
         DEFLABEL(c, body);
         INP(c, 0, 8, 0);
         FOR(c, 0, 8, body, IMM, 10, 0);
       },
       "\tMOV\tQWORD PTR [rSI]+8,1|\tMOV\tRDX,QWORD PTR [rSI]+8|"
       "|L1:\tINC\tRDX|\tCMP\tRDX,10|\tJLE\tL1|\tMOV\tQWORD PTR [rSI]+8,RDX||",
       ""},
      {"FOR I := 1 TO N", nullptr,
       [](Ctx& c) {
         store_start(c, 1);
         var(c, 0, 16);
         // N is read once and its value kept on the machine stack. FOR finds it at [RSP], so a
         // body must leave the machine stack level; the POP RCX after the loop discards it.
         TOS2STACK(c);
         load_rdx(c);
         int64_t test = NEWLABEL(c);
         JMP(c, test);
         int64_t body = NEWLABEL(c);
         DEFLABEL(c, body);
         INP(c, 0, 8, 0);
         // The label stands after the step, so the entry test sees the start value unchanged: with
         // N = 0 it compares 1 with 0, does not jump to the body and leaves 1 in the variable.
         DEFLABEL(c, test);
         FOR(c, 0, 8, body, STK, 0, 0);
       },
       "\tMOV\tQWORD PTR [rSI]+8,1|\tPUSH\tQWORD PTR [rSI]+16|\tMOV\tRDX,QWORD PTR [rSI]+8|"
       "\tJMP\tL1|"
       "|L2:\tINC\tRDX|"
       "|L1:\tCMP\tRDX,[RSP]|\tJLE\tL2|\tPOP\tRCX|\tMOV\tQWORD PTR [rSI]+8,RDX||",
       ""},
  });
}

TEST(ForLoop, DownToZeroUnderI2LComments) {
  // FOR I := 10 DOWNTO 0: the step and the test announce 74 and 73.
  auto c = kobtest::fresh_ctx();
  int64_t body = 0;
  (void)kobtest::capture(*c, [&] {
    store_start(*c, 10);
    imm(*c, 0);
    load_rdx(*c);
    body = NEWLABEL(*c);
    DEFLABEL(*c, body);
  });
  // Switched on after the setup, so that only the step and the test write comments.
  c->drv.opt_i2l = 1;
  std::string got = kobtest::capture(*c, [&] {
    INP(*c, 0, 8, -1);
    FOR(*c, 0, 8, body, IMM, 0, -1);
  });
  // Both comments show the limit 0, which is on the operand stack until FOR is done. The numbers
  // $4A and $49 are 74 and 73 in hexadecimal, and are printed with the names FABS and ABS although
  // a loop step and a loop test are written.
  const char* comment =
      "|; ==============================|; TOS> IMM - 0 - 67|; ==============================||";
  std::string want = kobtest::lines(std::string(comment) + "; $4A - FABS|\tDEC\tRDX|" + comment +
                                    "; $49 - ABS|\tJGE\tL1|\tMOV\tQWORD PTR [rSI]+8,RDX||");
  EXPECT_EQ(kobtest::visible(want), kobtest::visible(got));
  EXPECT_EQ("", stack_of(*c));
}

// Going up, INP leaves the store pending and writes just INC. Going down, the store is written
// first and DEC follows, so DEC is still the last instruction to set the flags before the loop
// test.
TEST(ForLoop, DownwardOperationsFlushAPendingStore) {
  // 73 and 74 are not among the operations that leave a pending store alone.
  for (int64_t downward : {0, -1}) {
    auto c = kobtest::fresh_ctx();
    rdx_var(*c, 0, 8);
    c->gen.postkind = 1;
    c->gen.postval = 7;
    c->gen.postoff = 0;
    std::string got = kobtest::capture(*c, [&] { INP(*c, 0, 8, downward); });
    std::string step = downward ? "\tDEC\tRDX|" : "\tINC\tRDX|";
    std::string want = downward ? "\tMOV\tBYTE PTR [rBX]+0,7|" + step : step;
    EXPECT_EQ(kobtest::visible(kobtest::lines(want)), kobtest::visible(got));
  }
}

}  // namespace
}  // namespace cgtext
