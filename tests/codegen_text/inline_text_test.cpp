// Inline functions and operators: folds of constant operands, and the exact
// text of each operation on other operands.
#include <cstdint>

#include "text_cases.h"

namespace cgtext {
namespace {

using namespace kob;

// Level 0 variables at offsets 8 and 16, written as [rSI]+8 and [rSI]+16, so the expected text
// shows which operand an instruction reads.
void x(Ctx& c) { var(c, 0, 8); }
void y(Ctx& c) { var(c, 0, 16); }
const char* const kLoadX = "\tMOV\tRAX,QWORD PTR [rSI]+8|";

// Constant counts use only their low 8 bits: 300 - 256 = 44, and 3 << 44 is 52776558133248. The
// fold for a count of 0 looks at the full count, so x << 256 still writes SHL RAX,0. A variable
// count has to be in CL, so RCX is filled before RAX is loaded or popped; ASR takes that route for
// constants too. The byte record survives right shifts, as a value of 0 to 255 cannot grow, but
// not SHL.
TEST(Shift, FoldsAndForms) {
  expect_cases({
      {"x << 0", [](Ctx& c) { x(c); imm(c, 0); }, [](Ctx& c) { LSL(c); }, "", "ADD(0,8)"},
      {"x >> 0", [](Ctx& c) { x(c); imm(c, 0); }, [](Ctx& c) { LSR(c); }, "", "ADD(0,8)"},
      {"0 >> x", [](Ctx& c) { imm(c, 0); x(c); }, [](Ctx& c) { LSR(c); }, "", "IMM(0,67)"},
      {"0 << pushed count drops the slot", [](Ctx& c) { imm(c, 0); stk(c); },
       [](Ctx& c) { LSL(c); }, "\tPOP\tRCX|", "IMM(0,67)"},
      {"3 << 2", [](Ctx& c) { imm(c, 3); imm(c, 2); }, [](Ctx& c) { LSL(c); }, "", "IMM(12,67)"},
      {"3 << 300 shifts by 44", [](Ctx& c) { imm(c, 3); imm(c, 300); }, [](Ctx& c) { LSL(c); },
       "", "IMM(52776558133248,67)"},
      {"-16 >> 2 fills with zeros", [](Ctx& c) { imm(c, -16); imm(c, 2); },
       [](Ctx& c) { LSR(c); }, "", "IMM(4611686018427387900,67)"},
      {"1 << 63", [](Ctx& c) { imm(c, 1); imm(c, 63); }, [](Ctx& c) { LSL(c); }, "",
       "IMM(-9223372036854775808,67)"},
      {"x << 1 with x in RAX", [](Ctx& c) { reg(c); imm(c, 1); }, [](Ctx& c) { LSL(c); },
       "\tADD\tRAX,RAX|", "REG"},
      {"x >> 1", [](Ctx& c) { x(c); imm(c, 1); }, [](Ctx& c) { LSR(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tSHR\tRAX,1|", "REG",
       [](Ctx& c) { EXPECT_EQ(-1, c.gen.raxvar_level); }},
      {"x << 300", [](Ctx& c) { x(c); imm(c, 300); }, [](Ctx& c) { LSL(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tSHL\tRAX,44|", "REG"},
      {"x << 256 is not a count of 0", [](Ctx& c) { x(c); imm(c, 256); },
       [](Ctx& c) { LSL(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tSHL\tRAX,0|", "REG"},
      {"computed value below is pushed", [](Ctx& c) { reg(c); x(c); imm(c, 3); },
       [](Ctx& c) { LSL(c); }, "\tPUSH\tRAX|\tMOV\tRAX,QWORD PTR [rSI]+8|\tSHL\tRAX,3|",
       "STK REG"},
      {"x << y", [](Ctx& c) { x(c); y(c); }, [](Ctx& c) { LSL(c); },
       "\tMOV\tRCX,QWORD PTR [rSI]+16|\tMOV\tRAX,QWORD PTR [rSI]+8|\tSHL\tRAX,CL|", "REG"},
      {"byte >> y stays a byte", [](Ctx& c) { rax_holds_byte(c); reg(c); y(c); },
       [](Ctx& c) { LSR(c); }, "\tMOV\tRCX,QWORD PTR [rSI]+16|\tSHR\tRAX,CL|", "REG",
       [](Ctx& c) { EXPECT_NE(0, c.gen.raxbyte); }},
      {"byte << y does not", [](Ctx& c) { rax_holds_byte(c); reg(c); y(c); },
       [](Ctx& c) { LSL(c); }, "\tMOV\tRCX,QWORD PTR [rSI]+16|\tSHL\tRAX,CL|", "REG",
       [](Ctx& c) { EXPECT_EQ(0, c.gen.raxbyte); }},
      {"pushed value >> count in RAX", [](Ctx& c) { stk(c); reg(c); },
       [](Ctx& c) { LSR(c); }, "\tMOV\tRCX,RAX|\tPOP\tRAX|\tSHR\tRAX,CL|", "REG"},
      {"x ->> 2", [](Ctx& c) { x(c); imm(c, 2); }, [](Ctx& c) { ASR(c); },
       "\tMOV\tRCX,2|\tMOV\tRAX,QWORD PTR [rSI]+8|\tSAR\tRAX,CL|", "REG"},
      {"constants are not folded by ->>", [](Ctx& c) { imm(c, -8); imm(c, 0); },
       [](Ctx& c) { ASR(c); }, "\tXOR\tRCX,RCX|\tMOV\tRAX,-8|\tSAR\tRAX,CL|", "REG"},
      {"->> keeps a byte a byte", [](Ctx& c) { rax_holds_byte(c); reg(c); y(c); },
       [](Ctx& c) { ASR(c); }, "\tMOV\tRCX,QWORD PTR [rSI]+16|\tSAR\tRAX,CL|", "REG",
       [](Ctx& c) { EXPECT_NE(0, c.gen.raxbyte); }},
      {"label address is shifted at run time", [](Ctx& c) { label_imm(c, 3); imm(c, 1); },
       [](Ctx& c) { LSR(c); }, "\tMOV\teAX,OFFSET L3|\tSHR\tRAX,1|", "REG"},
  });
}

TEST(Unary, ConstantFolds) {
  struct Row {
    const char* name;
    void (*op)(Ctx&);
    int64_t in, out;
  };
  // SWAP exchanges the bytes within each 16-bit half and clears the upper 32 bits, so -1 gives
  // 4294967295. EXT sign-extends the low byte: 200 - 256 = -56, and 0x17F is cut to 0x7F, or 127.
  // ABS of INT64_MIN stays put, since its positive counterpart does not fit 64 bits.
  const Row rows[] = {
      {"ABS -5", ABS, -5, 5},
      {"ABS 5", ABS, 5, 5},
      {"ABS of the most negative", ABS, INT64_MIN, INT64_MIN},
      {"SWAP 0x11223344", SWAP, 0x11223344, 0x22114433},
      {"SWAP clears bits 32-63", SWAP, 0x7766554411223344, 0x22114433},
      {"SWAP of -1", SWAP, -1, 0xFFFFFFFF},
      {"EXT 200", EXT, 200, -56},
      {"EXT 0x17F", EXT, 0x17F, 127},
      {"EXT 0x80", EXT, 0x80, -128},
      {"SQ -7", SQ, -7, 49},
      {"SQ wraps", SQ, 3037000500, -9223372036709301616},
      {"SQRT 17", SQRT, 17, 4},
      {"SQRT 24 rounds to nearest", SQRT, 24, 5},
      {"SQRT 0", SQRT, 0, 0},
      {"SQRT of the largest", SQRT, INT64_MAX, 3037000500},
  };
  for (const Row& row : rows) {
    auto c = kobtest::fresh_ctx();
    imm(*c, row.in);
    std::string got = kobtest::capture(*c, [&] { row.op(*c); });
    EXPECT_EQ("", got) << row.name;
    EXPECT_EQ("IMM(" + std::to_string(row.out) + ",67)", stack_of(*c)) << row.name;
    EXPECT_EQ(0, c->drv.error_count) << row.name;
  }
}

// The error is reported once, and a constant still takes the place of the operand, so the stack
// depth is right for what follows.
TEST(Unary, NegativeConstantSquareRootIsError74) {
  auto c = kobtest::fresh_ctx();
  imm(*c, -4);
  kobtest::Captured got = kobtest::capture_all(*c, [&] { SQRT(*c); });
  EXPECT_EQ("", got.text);
  EXPECT_NE(std::string::npos, got.console.find("***** ERROR NO. 74 *****"));
  EXPECT_NE(std::string::npos, got.console.find("MATH ERROR IN A CONSTANT EXPRESSION"));
  EXPECT_EQ(1, c->drv.error_count);
  EXPECT_EQ("IMM(-9223372036854775808,67)", stack_of(*c));
}

TEST(Unary, Forms) {
  // ABS loops: JL $-3 jumps back to the 3-byte NEG RAX while the result is negative. 5 turns into
  // -5, jumps, and turns back into 5; -5 turns into 5 and falls through. For INT64_MIN the NEG
  // overflows, which makes JL fail, so the loop ends. SWAP works on EAX, and a 32-bit write clears
  // bits 32 to 63, as the constant fold does.
  expect_cases({
      {"ABS x", [](Ctx& c) { x(c); }, [](Ctx& c) { ABS(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tNEG\tRAX|\tJL\t$-3|", "REG",
       [](Ctx& c) { EXPECT_EQ(-1, c.gen.raxvar_level); }},
      {"SWAP x", [](Ctx& c) { x(c); }, [](Ctx& c) { SWAP(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tXCHG\tAH,AL|\tROR\tEAX,16|\tXCHG\tAH,AL|\tROR\tEAX,16|",
       "REG"},
      {"EXT x", [](Ctx& c) { x(c); }, [](Ctx& c) { EXT(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tMOVSX\tRAX,AL|", "REG"},
      {"SQ x", [](Ctx& c) { x(c); }, [](Ctx& c) { SQ(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tIMUL\tRAX,RAX|", "REG"},
      {"ABS of a pushed value", [](Ctx& c) { stk(c); stk(c); },
       [](Ctx& c) { ABS(c); }, "\tPOP\tRAX|\tNEG\tRAX|\tJL\t$-3|", "STK REG"},
      {"SQ of a label address", [](Ctx& c) { label_imm(c, 2); }, [](Ctx& c) { SQ(c); },
       "\tMOV\teAX,OFFSET L2|\tIMUL\tRAX,RAX|", "REG"},
  });
}

// The transforms that keep RAXKNOWN apply themselves to RAXVALUE, so that
// loading the transformed value afterwards costs nothing.
TEST(Unary, KnownValueFollowsTheTransform) {
  struct Row {
    const char* name;
    void (*op)(Ctx&);
    int64_t before;
    int64_t after;
  };
  const Row rows[] = {
      {"ABS", ABS, -9, 9},
      {"SWAP", SWAP, 0x1234, 0x3412},
      {"EXT", EXT, 0xFF, -1},
      {"SQ", SQ, 12, 144},
  };
  for (const Row& row : rows) {
    auto c = kobtest::fresh_ctx();
    rax_holds(*c, row.before);
    reg(*c);
    (void)kobtest::capture(*c, [&] { row.op(*c); });
    EXPECT_NE(0, c->gen.raxknown) << row.name;
    // The record must follow the code: EXT turns 0xFF into -1, and a record left at 255 would make
    // a later load of 255 vanish while RAX holds -1.
    EXPECT_EQ(row.after, c->gen.raxvalue) << row.name;
    EXPECT_EQ(0, c->gen.raxbyte) << row.name;
    // LOADIMM finds the wanted value already recorded in RAX and writes an empty line in place of
    // a MOV.
    std::string load = kobtest::capture(*c, [&] { LOADIMM(*c, row.after, 'C'); });
    EXPECT_EQ("\t\r\n", load) << row.name;
  }
}

TEST(Port, InputAndOutput) {
  // Text written by the setup is not compared, so the LDX and ARITH rows expect none for it. The
  // port is pushed before the value. PIN widens AL with a 4-byte MOVZX; OUT needs only AL, so POUT
  // moves the location counter back with ORG $-4 and writes over it. An immediate port has to fit
  // 8 bits, so 300 goes through RDX, whose recorded variable is then dropped.
  expect_cases({
      {"copy port 96 to port 97", [](Ctx& c) { imm(c, 97); imm(c, 96); },
       [](Ctx& c) { PIN(c); POUT(c); },
       "\tIN\tAL,96|\tMOVZX\tRAX,AL|\tORG\t$-4|\tOUT\t97,AL|", ""},
      {"RAX already a byte: no extension, nothing to take back",
       [](Ctx& c) { rax_holds_byte(c); imm(c, 97); imm(c, 96); },
       [](Ctx& c) { PIN(c); POUT(c); }, "\tIN\tAL,96|\tOUT\t97,AL|", ""},
      {"after PIN without extension LASTOP is cleared",
       [](Ctx& c) { rax_holds_byte(c); imm(c, 96); }, [](Ctx& c) { PIN(c); }, "\tIN\tAL,96|",
       "REG", [](Ctx& c) { EXPECT_EQ(-1, c.gen.lastop); }},
      {"port in a variable", [](Ctx& c) { x(c); }, [](Ctx& c) { PIN(c); },
       "\tMOV\tRDX,QWORD PTR [rSI]+8|\tIN\tAL,DX|\tMOVZX\tRAX,AL|", "REG",
       [](Ctx& c) {
         EXPECT_NE(0, c.gen.raxbyte);
         // lastop tells POUT that a MOVZX was just written and can be taken back. Where PIN writes
         // none it must be -1, or POUT would overwrite 4 bytes of other code.
         EXPECT_EQ(OP_PIN, c.gen.lastop);
       }},
      {"port above 255", [](Ctx& c) { rdx_var(c, 0, 24); imm(c, 300); },
       [](Ctx& c) { PIN(c); }, "\tMOV\tRDX,300|\tIN\tAL,DX|\tMOVZX\tRAX,AL|", "REG",
       [](Ctx& c) { EXPECT_EQ(-1, c.gen.rdxvar_level); }},
      {"port input with a value in RAX below", [](Ctx& c) { reg(c); imm(c, 5); },
       [](Ctx& c) { PIN(c); }, "\tPUSH\tRAX|\tIN\tAL,5|\tMOVZX\tRAX,AL|", "STK REG"},
      {"byte element to a port", [](Ctx& c) { imm(c, 97); x(c); imm(c, 3); LDX(c); },
       [](Ctx& c) { POUT(c); }, "\tORG\t$-4|\tOUT\t97,AL|", ""},
      {"variable to a variable port", [](Ctx& c) { x(c); y(c); },
       [](Ctx& c) { POUT(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+16|\tMOV\tRDX,QWORD PTR [rSI]+8|\tOUT\tDX,AL|", "",
       [](Ctx& c) { EXPECT_EQ(-1, c.gen.rdxvar_level); }},
      {"computed port and value", [](Ctx& c) { x(c); y(c); ARITH(c, OP_ADD); imm(c, 65); },
       [](Ctx& c) { POUT(c); },
       "\tPUSH\tRAX|\tMOV\tEAX,65|\tPOP\tRDX|\tOUT\tDX,AL|", ""},
  });
}

TEST(SquareRoot, Forms) {
  const char* tail = "\tFSQRT|\tFISTP\tQWORD PTR [RSP]|";
  // FILD reads memory only, so a value in RAX is pushed first, while a pushed value is used where
  // it lies. A variable is loaded directly, and PUSH RCX then merely reserves the 8 bytes that
  // FISTP fills. A REG entry below has to be pushed before that slot, to keep both stacks in the
  // same order.
  expect_cases({
      {"variable with an integer REG value below", [](Ctx& c) { reg(c); x(c); },
       [](Ctx& c) { SQRT(c); },
       "\tPUSH\tRAX|\tFILD\tQWORD PTR [rSI]+8|\tPUSH\tRCX|\tFSQRT|\tFISTP\tQWORD PTR [RSP]|",
       "STK STK"},
      {"value in RAX", [](Ctx& c) { reg(c); }, [](Ctx& c) { SQRT(c); },
       "\tPUSH\tRAX|\tFILD\tQWORD PTR [RSP]|\tFSQRT|\tFISTP\tQWORD PTR [RSP]|", "STK"},
      {"pushed value", [](Ctx& c) { stk(c); }, [](Ctx& c) { SQRT(c); },
       "\tFILD\tQWORD PTR [RSP]|\tFSQRT|\tFISTP\tQWORD PTR [RSP]|", "STK"},
      {"the variable RAX holds is read from memory", [](Ctx& c) { rax_var(c, 0, 8); x(c); },
       [](Ctx& c) { SQRT(c); },
       "\tFILD\tQWORD PTR [rSI]+8|\tPUSH\tRCX|\tFSQRT|\tFISTP\tQWORD PTR [RSP]|", "STK",
       [](Ctx& c) { EXPECT_EQ(-1, c.gen.raxvar_level); }},
      {"label address", [](Ctx& c) { label_imm(c, 4); }, [](Ctx& c) { SQRT(c); },
       "\tMOV\teAX,OFFSET L4|\tPUSH\tRAX|\tFILD\tQWORD PTR [RSP]|\tFSQRT|"
       "\tFISTP\tQWORD PTR [RSP]|",
       "STK"},
  });
  (void)tail;
}

TEST(Remainder, Forms) {
  // REM discards its operand and loads REMAIN, so the division has to come first. An operand on
  // the machine stack is still popped, into RCX, to keep the stacks in step. After a folded
  // division RAX is read from memory, so no known value is recorded.
  expect_cases({
      {"after a folded division", [](Ctx& c) { imm(c, 7); imm(c, 2); },
       [](Ctx& c) { ARITH(c, OP_DIV); REM(c); }, "\tMOV\tREMAIN,1|\tMOV\tRAX,REMAIN|", "REG",
       [](Ctx& c) { EXPECT_EQ(0, c.gen.raxknown); }},
      {"operand on the machine stack is popped", [](Ctx& c) { stk(c); stk(c); },
       [](Ctx& c) { REM(c); }, "\tPOP\tRCX|\tMOV\tRAX,REMAIN|", "STK REG"},
      {"a value in RAX below is pushed", [](Ctx& c) { reg(c); x(c); },
       [](Ctx& c) { REM(c); }, "\tPUSH\tRAX|\tMOV\tRAX,REMAIN|", "STK REG"},
      {"operand in RAX is simply replaced", [](Ctx& c) { rax_var(c, 0, 8); reg(c); },
       [](Ctx& c) { REM(c); }, "\tMOV\tRAX,REMAIN|", "REG",
       [](Ctx& c) { EXPECT_EQ(-1, c.gen.raxvar_level); }},
  });
}

TEST(Misc, ArrayCallAndMark) {
  expect_cases({
      {"MKARRAY", [](Ctx& c) {
         // Three records are filled in so that the checks below can see them dropped: RAX as the
         // constant 8, RDX as a variable, RBP as level 4.
         rax_holds(c, 8);
         rdx_var(c, 0, 8);
         c.gen.rbplevel = 4;
         stk(c);
       },
       [](Ctx& c) { MKARRAY(c); }, "\tCALL\tMKARRAY|", "STK",
       [](Ctx& c) {
         // The called routine may change the registers, so nothing recorded about them can be kept
         // after the CALL.
         EXPECT_EQ(0, c.gen.raxknown);
         EXPECT_EQ(-1, c.gen.rdxvar_level);
         EXPECT_EQ(-1, c.gen.rbplevel);
       }},
      {"MARK writes no code", [](Ctx& c) { reg(c); }, [](Ctx& c) { MARK(c); }, "", "REG",
       [](Ctx& c) { EXPECT_EQ(OP_MARK, c.gen.lastop); }},
      {"MARK under /I", [](Ctx& c) { c.drv.opt_i2l = 1; }, [](Ctx& c) { MARK(c); },
       "|; ==============================|; ==============================||; $3C - MARK|"},
  });
}

TEST(Misc, FoldsAnnounceTheirOperation) {
  // Every operation is counted and named, also when it writes no code.
  struct Row {
    void (*op)(Ctx&);
    int64_t number;
  };
  const Row rows[] = {{ABS, OP_ABS}, {SWAP, OP_SWAP}, {EXT, OP_EXT}, {SQ, OP_SQ},
                      {SQRT, OP_SQRT}, {LSL, OP_LSL}, {LSR, OP_LSR}};
  for (const Row& row : rows) {
    auto c = kobtest::fresh_ctx();
    imm(*c, 4);
    // Two constants serve both kinds of operation: the unary ones use the 1 on top, the shifts
    // compute from 4 and 1.
    imm(*c, 1);
    // Read after the pushes, so the difference of 1 belongs to the operation alone.
    int64_t before = c->gen.op_counter;
    (void)kobtest::capture(*c, [&] { row.op(*c); });
    EXPECT_EQ(before + 1, c->gen.op_counter) << row.number;
    EXPECT_EQ(row.number, c->gen.lastop) << row.number;
  }
}

}  // namespace
}  // namespace cgtext
