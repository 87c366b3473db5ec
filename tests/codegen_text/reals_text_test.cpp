// Real arithmetic on the x87 stack: the exact text of each operation.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "text_cases.h"

namespace cgtext {
namespace {

using namespace kob;

// Checks the exact assembler text that the real-number operations write, together with the kind of
// operand entry they leave on the generator's stack. Tests take a fresh context, put operand
// entries or register knowledge in place first, run the generator calls inside a capture and
// compare the text in visible form. A real waiting on the x87 stack shows as FLT in the stack
// string, beside REG for RAX and STK for a pushed word. Operands are set up ahead of the action
// because their kind decides which instructions come out. Constants go through real_const, which
// hands FIMM the bit pattern of the double under the tag 'C'.
void real_const(Ctx& c, double v) { FIMM(c, 'C', real_bits(v)); }

TEST(RealConst, ZeroAndOneNeedNoData) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    double value;
    const char* text;
  };
  const Row rows[] = {
      {"0.0", 0.0, "\tFLDZ|"},
      {"-0.0 loads +0.0", -0.0, "\tFLDZ|"},
      {"a NaN compares equal to 0.0", nan, "\tFLDZ|"},
      {"1.0", 1.0, "\tFLD1|"},
  };
  for (const Row& row : rows) {
    auto c = kobtest::fresh_ctx();
    std::string got = kobtest::capture(*c, [&] { real_const(*c, row.value); });
    EXPECT_EQ(kobtest::visible(kobtest::lines(row.text)), kobtest::visible(got)) << row.name;
    EXPECT_EQ("FLT", stack_of(*c)) << row.name;
    // The counter still being 0 shows that no data label was taken, so the constant is carried by
    // the instruction alone.
    EXPECT_EQ(0, c->gen.label_counter) << row.name;
  }
}

// Such a constant switches to .DATA, aligns to 8, defines a label, switches back to .CODE and
// loads from that label. The label number is the counter after adding one, so a counter of 11
// gives L12. The hexadecimal value has a leading 0 because the assembler would read a number
// starting with a letter, such as C000000000000000H for -2.0, as a name.
TEST(RealConst, OtherValuesGetADataQuadword) {
  expect_cases({
      {"2.5 under label 12", [](Ctx& c) { c.gen.label_counter = 11; },
       [](Ctx& c) { real_const(c, 2.5); },
       "|.DATA|\tALIGN\t8||L12\tDQ\t04004000000000000H|.CODE||\tFLD\tQWORD PTR L12|", "FLT"},
      {"1.0 after 0.5: data only for 0.5", nullptr,
       [](Ctx& c) {
         // The first constant takes L1 and the second adds only FLD1, so the order of the two FLT
         // entries matches the order of the loads.
         real_const(c, 0.5);
         real_const(c, 1.0);
       },
       "|.DATA|\tALIGN\t8||L1\tDQ\t03FE0000000000000H|.CODE||\tFLD\tQWORD PTR L1|\tFLD1|",
       "FLT FLT"},
      {"equal constants are not shared", nullptr,
       [](Ctx& c) {
         // The same value twice takes two labels, L1 and L2. Pooling equal constants would change
         // this text and the numbering of later labels.
         real_const(c, -2.0);
         real_const(c, -2.0);
       },
       "|.DATA|\tALIGN\t8||L1\tDQ\t0C000000000000000H|.CODE||\tFLD\tQWORD PTR L1|"
       "|.DATA|\tALIGN\t8||L2\tDQ\t0C000000000000000H|.CODE||\tFLD\tQWORD PTR L2|",
       "FLT FLT"},
      {"a pending store is written before the data", [](Ctx& c) {
         // Puts the generator by hand into the state of having a store still unwritten. The store
         // has to come out ahead of .DATA, because an instruction written after the switch would
         // be assembled into the data segment.
         c.gen.postkind = 2;
         c.gen.postval = 9;
       },
       [](Ctx& c) { real_const(c, 3.0); },
       "\tMOV\tQWORD PTR [rBX],9||.DATA|\tALIGN\t8||L1\tDQ\t04008000000000000H|.CODE||"
       "\tFLD\tQWORD PTR L1|",
       "FLT"},
      {"address of a label as a real", nullptr, [](Ctx& c) { FIMM(c, 'L', 7); },
       "|.DATA|\tALIGN\t8||L1\tDD\tL7, 00000000H|.CODE||\tFLD\tQWORD PTR L1|", "FLT"},
  });
}

// The values cover fractions with no exact binary form, a large exponent, infinity and denormals
// of both signs. The smallest, 4.9e-324, has the bit pattern 1 and so needs all its leading zeros:
// a 0 followed by sixteen digits, the last of them 1.
TEST(RealConst, BitPatternInHexadecimal) {
  const double values[] = {0.1, -3.75, 1e300, 4.9e-324, -1e-310,
                           std::numeric_limits<double>::infinity(), 123456789.125};
  for (double v : values) {
    auto c = kobtest::fresh_ctx();
    std::string got = kobtest::capture(*c, [&] { real_const(*c, v); });
    uint64_t bits;
    // The expected bits are copied straight from the double and not taken from real_bits, so a
    // mistake in that helper would show up here.
    std::memcpy(&bits, &v, sizeof bits);
    char line[40];
    std::snprintf(line, sizeof line, "\tDQ\t0%016" PRIX64 "H\r\n", bits);
    // The line break before L1 ties the label to the start of a line, and the suffix ties the
    // quadword to that label.
    EXPECT_NE(std::string::npos, got.find(std::string("\r\nL1") + line))
        << v << "\n" << kobtest::visible(got);
  }
}

TEST(RealConst, UnknownTagIsAnInternalError) {
  auto c = kobtest::fresh_ctx();
  // The message goes to the console and not into the generated text, hence capture_all. An FLT
  // entry is pushed even so, which keeps the operand stack at the depth that following operations
  // expect.
  kobtest::Captured got = kobtest::capture_all(*c, [&] { FIMM(*c, 'X', 1); });
  EXPECT_NE(std::string::npos, got.console.find("INTERNAL ERROR - GENFIMM"));
  EXPECT_EQ("FLT", stack_of(*c));
}

// The operand form depends on where the variable lives. In the main program offsets up to 127 go
// through rSI and 200 goes through HEAPLO. In a procedure or frameless subroutine a global uses
// HEAPLO even at offset 8, while the procedure's own variables use rSI. Any other level goes
// through rBP.
TEST(RealVar, MemoryOperands) {
  struct Row {
    const char* name;
    int64_t cur_level;
    bool frameless;
    int64_t level, offset;
    const char* operand;  // after the possible RBP load
  };
  const Row rows[] = {
      {"main program, small offset", 0, false, 0, 8, "[rSI]+8"},
      {"main program, offset 127", 0, false, 0, 127, "[rSI]+127"},
      {"main program, offset 200", 0, false, 0, 200, "HEAPLO+200"},
      {"main program, word 0", 0, false, 0, 0, "[rSI]+0"},
      {"global from a procedure", 2, false, 0, 8, "HEAPLO+8"},
      {"global from a frameless subroutine", 0, true, 0, 8, "HEAPLO+8"},
      {"own level", 4, false, 4, 16, "[rSI]+16"},
      {"enclosing level", 6, false, 4, 8, "[rBP]+8"},
  };
  for (const Row& row : rows) {
    for (bool store : {false, true}) {
      auto c = kobtest::fresh_ctx(row.cur_level);
      c->ps.frameless_body = row.frameless ? -1 : 0;
      rax_var(*c, row.level, row.offset);  // a real never comes from RAX
      // A store consumes a pending real, so one must be on the stack before FSTO runs. The final
      // check expects an empty stack to show that it was taken.
      if (store) flt(*c);
      std::string got = kobtest::capture(*c, [&] {
        if (store)
          FSTO(*c, row.level, row.offset);
        else
          FLOD(*c, row.level, row.offset);
      });
      std::string want;
      // Only a level that is neither global nor current needs its base fetched. The name uses half
      // the level, so level 4 seen from level 6 gives BASE2.
      if (row.level != 0 && row.level != row.cur_level)
        want = "\tMOV\tRBP,BASE" + std::to_string(row.level / 2) + "\r\n";
      want += std::string(store ? "\tFSTP\t" : "\tFLD\t") + "QWORD PTR " + row.operand + "\r\n";
      EXPECT_EQ(kobtest::visible(want), kobtest::visible(got)) << row.name;
      EXPECT_EQ(store ? "" : "FLT", stack_of(*c)) << row.name;
    }
  }
}

TEST(RealVar, EnclosingLevelLoadsRbpOnce) {
  expect_cases({
      {"two loads from level 4 inside level 6", nullptr,
       [](Ctx& c) {
         // The first access loads RBP from BASE2. The generator then remembers that RBP serves
         // level 4, and neither the second load, the addition nor the store fetches it again.
         // Anything added here that changes RBP must also drop that knowledge.
         FLOD(c, 4, 8);
         FLOD(c, 4, 16);
         FARITH(c, OP_FADD);
         FSTO(c, 4, 24);
       },
       "\tMOV\tRBP,BASE2|\tFLD\tQWORD PTR [rBP]+8|\tFLD\tQWORD PTR [rBP]+16|\tFADD|"
       "\tFSTP\tQWORD PTR [rBP]+24|",
       "", nullptr, 6},
  });
}

TEST(RealOps, OperandLessForms) {
  struct Row {
    const char* name;
    std::function<void(Ctx&)> op;
    const char* text;
    const char* stack;
  };
  // Two-operand forms turn two FLT entries into one, while the one-operand forms work in place and
  // keep both. FSQ also ends with both, but its FLD ST briefly needs one more x87 register before
  // FMUL pops it.
  const Row rows[] = {
      {"FADD", [](Ctx& c) { FARITH(c, OP_FADD); }, "\tFADD|", "REG FLT"},
      {"FSUB", [](Ctx& c) { FARITH(c, OP_FSUB); }, "\tFSUB|", "REG FLT"},
      {"FMUL", [](Ctx& c) { FARITH(c, OP_FMUL); }, "\tFMUL|", "REG FLT"},
      {"FDIV", [](Ctx& c) { FARITH(c, OP_FDIV); }, "\tFDIV|", "REG FLT"},
      {"FNEG", [](Ctx& c) { FNEG(c); }, "\tFCHS|", "REG FLT FLT"},
      {"FABS", [](Ctx& c) { FABS(c); }, "\tFABS|", "REG FLT FLT"},
      {"FSQRT", [](Ctx& c) { FSQRT(c); }, "\tFSQRT|", "REG FLT FLT"},
      {"FSQ", [](Ctx& c) { FSQ(c); }, "\tFLD\tST|\tFMUL|", "REG FLT FLT"},
  };
  for (const Row& row : rows) {
    auto c = kobtest::fresh_ctx();
    // An integer in RAX lies under the reals to show that real arithmetic leaves it alone: no PUSH
    // RAX appears in the text and REG is still at the bottom afterwards.
    reg(*c);
    flt(*c);
    flt(*c);
    std::string got = kobtest::capture(*c, [&] { row.op(*c); });
    EXPECT_EQ(kobtest::visible(kobtest::lines(row.text)), kobtest::visible(got)) << row.name;
    EXPECT_EQ(row.stack, stack_of(*c)) << row.name;
  }
}

// The general arithmetic entry must hand real operators on without changing their text. With
// opt_i2l set, a listing of the two top entries and the operator comes before the instruction, and
// the instruction itself stays the same.
TEST(RealOps, ArithmeticEntryDispatchesToReals) {
  expect_cases({
      {"FSUB through ARITH", [](Ctx& c) { flt(c); flt(c); },
       [](Ctx& c) { ARITH(c, OP_FSUB); }, "\tFSUB|", "FLT"},
      {"FDIV through ARITH under /I", [](Ctx& c) { c.drv.opt_i2l = 1; flt(c); flt(c); },
       [](Ctx& c) { ARITH(c, OP_FDIV); },
       "|; ==============================|; NOS> FLT - 0 - 0|; TOS> FLT - 0 - 0|"
       "; ==============================||; $30 - FDIV|\tFDIV|",
       "FLT"},
  });
}

// Values move between the integer and x87 sides through a word at [RSP]. FIX uses PUSH RAX merely
// to make room and FISTP overwrites it, so with an integer already in RAX two pushes appear, the
// first saving that integer. FLOAT pushes its operand if it is not yet in memory, loads it with
// FILD and pops the word again.
TEST(RealOps, Conversions) {
  expect_cases({
      {"FIX with an integer in RAX below", [](Ctx& c) { reg(c); flt(c); },
       [](Ctx& c) { FIX(c); }, "\tPUSH\tRAX|\tPUSH\tRAX|\tFISTP\tQWORD PTR [RSP]|", "STK STK"},
      {"FIX alone", [](Ctx& c) { flt(c); }, [](Ctx& c) { FIX(c); },
       "\tPUSH\tRAX|\tFISTP\tQWORD PTR [RSP]|", "STK"},
      {"FLOAT of 3000000000 above a REG entry", [](Ctx& c) { reg(c); imm(c, 3000000000); },
       [](Ctx& c) { FLOAT(c); },
       "\tPUSH\tRAX|\tMOV\tRAX,\t3000000000|\tPUSH\tRAX|\tFILD\tQWORD PTR [RSP]|\tPOP\tRCX|",
       "STK FLT",
       [](Ctx& c) {
         // The closing POP goes to RCX, so RAX still holds 3000000000 and the generator may keep
         // relying on it. The constant went through RAX at all because it does not fit the signed
         // 32-bit immediate of PUSH, unlike the 7 in the next case.
         EXPECT_NE(0, c.gen.raxknown);
         EXPECT_EQ(3000000000, c.gen.raxvalue);
         EXPECT_EQ(0, c.gen.raxbyte);
         EXPECT_EQ(-1, c.gen.raxvar_level);
       }},
      {"FLOAT of 7", nullptr, [](Ctx& c) { imm(c, 7); FLOAT(c); },
       "\tPUSH\t7|\tFILD\tQWORD PTR [RSP]|\tPOP\tRCX|", "FLT"},
      {"FLOAT of a constant RAX holds", [](Ctx& c) { rax_holds(c, 7); imm(c, 7); },
       [](Ctx& c) { FLOAT(c); }, "\tPUSH\tRAX|\tFILD\tQWORD PTR [RSP]|\tPOP\tRCX|", "FLT"},
      {"FLOAT of a value in RAX keeps it", [](Ctx& c) { rax_holds(c, 12); reg(c); },
       [](Ctx& c) { FLOAT(c); }, "\tPUSH\tRAX|\tFILD\tQWORD PTR [RSP]|\tPOP\tRAX|", "FLT",
       [](Ctx& c) { EXPECT_NE(0, c.gen.raxknown); }},
      {"FLOAT of a pushed value", [](Ctx& c) { stk(c); }, [](Ctx& c) { FLOAT(c); },
       "\tFILD\tQWORD PTR [RSP]|\tPOP\tRCX|", "FLT"},
      {"FLOAT of a variable", [](Ctx& c) { var(c, 0, 8); }, [](Ctx& c) { FLOAT(c); },
       "\tFILD\tQWORD PTR [rSI]+8|", "FLT"},
      {"FLOAT of the variable RAX holds reads memory",
       [](Ctx& c) { rax_var(c, 0, 8); var(c, 0, 8); }, [](Ctx& c) { FLOAT(c); },
       "\tFILD\tQWORD PTR [rSI]+8|", "FLT", [](Ctx& c) { EXPECT_EQ(-1, c.gen.raxvar_level); }},
      {"FLOAT of the variable RDX holds reads memory",
       [](Ctx& c) { rdx_var(c, 0, 8); var(c, 0, 8); }, [](Ctx& c) { FLOAT(c); },
       "\tFILD\tQWORD PTR [rSI]+8|", "FLT", [](Ctx& c) { EXPECT_EQ(-1, c.gen.rdxvar_level); }},
  });
}

// The array address ends up in RCX. A constant index is folded into the displacement, 3 giving 3 *
// 8 = 24, and a variable index is scaled by 8 from RAX. When the address itself sits in RAX, it is
// pushed before the index is loaded over it and then popped into RCX.
TEST(RealArray, ElementLoadAndStore) {
  expect_cases({
      {"TRI with index 3", [](Ctx& c) { var(c, 0, 8); imm(c, 3); }, [](Ctx& c) { TRI(c); },
       "\tMOV\tRCX,QWORD PTR [rSI]+8|\tFLD\tQWORD PTR [rCX]+24|", "FLT"},
      {"TRI with an address in RAX", [](Ctx& c) { reg(c); imm(c, 0); }, [](Ctx& c) { TRI(c); },
       "\tMOV\tRCX,RAX|\tFLD\tQWORD PTR [rCX]+0|", "FLT"},
      {"TRI with a variable index", [](Ctx& c) { var(c, 0, 8); var(c, 0, 16); },
       [](Ctx& c) { TRI(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+16|\tMOV\tRCX,QWORD PTR [rSI]+8|"
       "\tFLD\tQWORD PTR [rCX+rAX*8]|",
       "FLT", [](Ctx& c) { EXPECT_EQ(-1, c.gen.raxvar_level); }},
      {"TRI with both in RAX order: address pushed first", [](Ctx& c) { reg(c); var(c, 0, 16); },
       [](Ctx& c) { TRI(c); },
       "\tPUSH\tRAX|\tMOV\tRAX,QWORD PTR [rSI]+16|\tPOP\tRCX|\tFLD\tQWORD PTR [rCX+rAX*8]|",
       "FLT"},
      {"STT through an address in RAX", [](Ctx& c) { reg(c); flt(c); }, [](Ctx& c) { STT(c); },
       "\tFSTP\tQWORD PTR [rAX]|", ""},
      {"STT through an address variable", [](Ctx& c) { var(c, 0, 8); flt(c); },
       [](Ctx& c) { STT(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tFSTP\tQWORD PTR [rAX]|", ""},
  });
}

// TRA and TRX are DBA and DBX under their own numbers.
TEST(RealArray, AddressAndRowLoadMatchWordArrays) {
  struct Row {
    const char* name;
    std::function<void(Ctx&)> operands;
  };
  const Row rows[] = {
      {"constant index", [](Ctx& c) { var(c, 0, 8); imm(c, 2); }},
      {"variable index", [](Ctx& c) { var(c, 0, 8); var(c, 0, 16); }},
      {"index in RAX", [](Ctx& c) { var(c, 0, 8); reg(c); }},
  };
  for (const Row& row : rows) {
    for (bool value : {false, true}) {
      // Two separate contexts get the same operands, so both operations start from equal register
      // knowledge and label counts and a difference in text can only come from the operation.
      auto a = kobtest::fresh_ctx();
      auto b = kobtest::fresh_ctx();
      row.operands(*a);
      row.operands(*b);
      std::string real = kobtest::capture(*a, [&] { value ? TRX(*a) : TRA(*a); });
      std::string word = kobtest::capture(*b, [&] { value ? DBX(*b) : DBA(*b); });
      // Two empty strings would compare equal, so this makes sure that something was generated.
      EXPECT_FALSE(real.empty()) << row.name;
      EXPECT_EQ(kobtest::visible(word), kobtest::visible(real)) << row.name;
      EXPECT_EQ(stack_of(*b), stack_of(*a)) << row.name;
      // Equal text cannot tell the two operations apart, so lastop shows which of them was
      // recorded.
      EXPECT_EQ(value ? OP_TRX : OP_TRA, a->gen.lastop) << row.name;
    }
  }
}

// The x87 unit has eight registers, so the ninth pending real is the first that cannot be held.
// The limit counts registers needed during an operation and not only results: FSQ on eight reals
// would end with eight but needs a ninth for its copy. An integer SQRT also passes through the x87
// stack and meets the same limit.
TEST(RealStack, MoreThanEightPendingRealsIsError1) {
  struct Row {
    const char* name;
    int pending;
    std::function<void(Ctx&)> op;
    bool error;
  };
  const Row rows[] = {
      {"eighth real", 7, [](Ctx& c) { FLOD(c, 0, 8); }, false},
      {"ninth real", 8, [](Ctx& c) { FLOD(c, 0, 8); }, true},
      {"ninth real by FLOAT", 8, [](Ctx& c) { imm(c, 2); FLOAT(c); }, true},
      {"ninth real by a constant", 8, [](Ctx& c) { real_const(c, 1.0); }, true},
      {"ninth real by an element load", 8, [](Ctx& c) { var(c, 0, 8); imm(c, 1); TRI(c); },
       true},
      {"square of the eighth needs a ninth register", 8, [](Ctx& c) { FSQ(c); }, true},
      {"square of the seventh", 7, [](Ctx& c) { FSQ(c); }, false},
      {"integer square root with eight reals pending", 8,
       [](Ctx& c) { var(c, 0, 8); SQRT(c); }, true},
  };
  for (const Row& row : rows) {
    auto c = kobtest::fresh_ctx();
    for (int i = 0; i < row.pending; ++i) flt(*c);
    kobtest::Captured got = kobtest::capture_all(*c, [&] { row.op(*c); });
    // The count and the console message are checked separately, in both directions: seven pending
    // reals must give neither, and eight must give exactly one error that is also reported.
    EXPECT_EQ(row.error ? 1 : 0, c->drv.error_count) << row.name;
    EXPECT_EQ(row.error, got.console.find("***** ERROR NO. 1 *****") != std::string::npos)
        << row.name;
  }
}

}  // namespace
}  // namespace cgtext
