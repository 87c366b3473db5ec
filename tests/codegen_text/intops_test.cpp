// Integer operations: folds, the short instruction forms, and the caches
// they leave.  x is the main-program variable at offset 8, y at 16.
#include "text_cases.h"

namespace cgtext {
namespace {

using namespace kob;

// The one-letter and three-letter helpers let a row read in postfix order: 5 - x is imm(5), x,
// sub. Pushing a variable writes no code. It leaves an ADD(level,offset) entry, so x is ADD(0,8)
// until an operation needs its value.
void x(Ctx& c) { var(c, 0, 8); }
void y(Ctx& c) { var(c, 0, 16); }
// The left operand is pushed first and the right one second. The order matters for sub and dvd,
// while add and mul may swap their operands to reach a shorter form.
void add(Ctx& c) { ARITH(c, OP_ADD); }
void sub(Ctx& c) { ARITH(c, OP_SUB); }
void mul(Ctx& c) { ARITH(c, OP_MUL); }
void dvd(Ctx& c) { ARITH(c, OP_DIV); }

// A constant on either side of a sum gives the same code, but 5 - x must load 5 first because
// subtraction does not commute. 2147483648 is one more than a signed 32-bit immediate can hold, so
// it goes through a register. A sum loads it into EAX, which zero-extends into RAX, and adds x
// from memory; x - 2147483648 has to keep x in RAX and so puts the constant in RCX.
TEST(IntOps, AddSub) {
  expect_cases({
      {"x + 1", [](Ctx& c) { x(c); imm(c, 1); add(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tINC\tRAX|"},
      {"1 + x", [](Ctx& c) { imm(c, 1); x(c); add(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tINC\tRAX|"},
      {"x - 1", [](Ctx& c) { x(c); imm(c, 1); sub(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tDEC\tRAX|"},
      {"1 - x", [](Ctx& c) { imm(c, 1); x(c); sub(c); }, "\tMOV\tEAX,1|\tSUB\tRAX,QWORD PTR [rSI]+8|"},
      {"x + 5", [](Ctx& c) { x(c); imm(c, 5); add(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tADD\tRAX,5|"},
      {"5 + x", [](Ctx& c) { imm(c, 5); x(c); add(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tADD\tRAX,5|"},
      {"5 - x", [](Ctx& c) { imm(c, 5); x(c); sub(c); }, "\tMOV\tEAX,5|\tSUB\tRAX,QWORD PTR [rSI]+8|"},
      {"x - 5", [](Ctx& c) { x(c); imm(c, 5); sub(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tSUB\tRAX,5|"},
      {"x + x", [](Ctx& c) { x(c); x(c); add(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tADD\tRAX,RAX|"},
      {"x + y", [](Ctx& c) { x(c); y(c); add(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tADD\tRAX,QWORD PTR [rSI]+16|"},
      {"x + 2147483648", [](Ctx& c) { x(c); imm(c, 2147483648); add(c); },
       "\tMOV\tEAX,2147483648|\tADD\tRAX,QWORD PTR [rSI]+8|"},
      {"2147483648 + x", [](Ctx& c) { imm(c, 2147483648); x(c); add(c); },
       "\tMOV\tEAX,2147483648|\tADD\tRAX,QWORD PTR [rSI]+8|"},
      {"x - 2147483648", [](Ctx& c) { x(c); imm(c, 2147483648); sub(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tMOV\tRCX,2147483648|\tSUB\tRAX,RCX|"},
      {"x + 0", [](Ctx& c) { x(c); imm(c, 0); add(c); EXPECT_EQ(stack_of(c), "ADD(0,8)"); }, ""},
      {"0 + x", [](Ctx& c) { imm(c, 0); x(c); add(c); EXPECT_EQ(stack_of(c), "ADD(0,8)"); }, ""},
      {"x - 0", [](Ctx& c) { x(c); imm(c, 0); sub(c); EXPECT_EQ(stack_of(c), "ADD(0,8)"); }, ""},
      {"0 - x", [](Ctx& c) { imm(c, 0); x(c); sub(c); },
       "\tXOR\teAX,eAX|\tSUB\tRAX,QWORD PTR [rSI]+8|"},
      {"2 + 3 folds", [](Ctx& c) { imm(c, 2); imm(c, 3); add(c); EXPECT_EQ(stack_of(c), "IMM(5,67)"); }, ""},
      {"1 + 1 folds", [](Ctx& c) { imm(c, 1); imm(c, 1); add(c); EXPECT_EQ(stack_of(c), "IMM(2,67)"); }, ""},
      {"INC of a known value keeps it known",
       [](Ctx& c) {
         // INC is still written, because the register itself has to change. The generator follows
         // the value alongside it: 41 + 1 gives a known 42.
         rax_holds(c, 41);
         reg(c);
         imm(c, 1);
         add(c);
         EXPECT_TRUE(c.gen.raxknown);
         EXPECT_EQ(c.gen.raxvalue, 42);
         // The byte flag is off after the INC even though 42 would fit in a byte; it is not worked
         // out again from the new value.
         EXPECT_FALSE(c.gen.raxbyte);
       },
       "\tINC\tRAX|"},
      {"INC of a pushed value",
       [](Ctx& c) {
         // The operand is already on the machine stack, so it has to be popped into RAX before INC
         // can work on it. The result is then an ordinary REG entry.
         stk(c);
         imm(c, 1);
         add(c);
         EXPECT_EQ(stack_of(c), "REG");
       },
       "\tPOP\tRAX|\tINC\tRAX|"},
      {"INC spills a REG below", [](Ctx& c) { reg(c); x(c); imm(c, 1); add(c); },
       "\tPUSH\tRAX|\tMOV\tRAX,QWORD PTR [rSI]+8|\tINC\tRAX|"},
      {"the sum forgets RAX",
       [](Ctx& c) {
         // After the ADD, RAX holds x + 5 and no longer x. If the variable cache survived, a later
         // load of x would wrongly reuse the sum. No known value can be given either, since x is
         // not a constant.
         x(c);
         imm(c, 5);
         add(c);
         EXPECT_EQ(c.gen.raxvar_level, -1);
         EXPECT_FALSE(c.gen.raxknown);
       },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tADD\tRAX,5|"},
  });
}

// A positive power of two becomes a shift by its exponent: 8 gives 3 and 2^62 gives 62. The most
// negative value also has a single bit set, but it is not treated as a power; it does not fit an
// IMUL immediate, so it is loaded and x is multiplied from memory. A product with 0 drops the
// other operand, yet a pushed operand must still be popped, here into RCX, to keep the machine
// stack balanced.
TEST(IntOps, Mul) {
  expect_cases({
      {"x * 8", [](Ctx& c) { x(c); imm(c, 8); mul(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tSHL\tRAX,3|"},
      {"8 * x", [](Ctx& c) { imm(c, 8); x(c); mul(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tSHL\tRAX,3|"},
      {"x * 2", [](Ctx& c) { x(c); imm(c, 2); mul(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tSHL\tRAX,1|"},
      {"x * 2^62", [](Ctx& c) { x(c); imm(c, int64_t{1} << 62); mul(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tSHL\tRAX,62|"},
      {"x * 6", [](Ctx& c) { x(c); imm(c, 6); mul(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tIMUL\tRAX,6|"},
      {"x * -8", [](Ctx& c) { x(c); imm(c, -8); mul(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tIMUL\tRAX,-8|"},
      {"x * most negative (not a positive power)", [](Ctx& c) { x(c); imm(c, INT64_MIN); mul(c); },
       "\tMOV\tRAX,-9223372036854775808|\tIMUL\tRAX,QWORD PTR [rSI]+8|"},
      {"x * y", [](Ctx& c) { x(c); y(c); mul(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tIMUL\tRAX,QWORD PTR [rSI]+16|"},
      {"x * 0", [](Ctx& c) { x(c); imm(c, 0); mul(c); EXPECT_EQ(stack_of(c), "IMM(0,67)"); }, ""},
      {"0 * x", [](Ctx& c) { imm(c, 0); x(c); mul(c); EXPECT_EQ(stack_of(c), "IMM(0,67)"); }, ""},
      {"pushed value * 0", [](Ctx& c) { stk(c); imm(c, 0); mul(c); EXPECT_EQ(stack_of(c), "IMM(0,67)"); },
       "\tPOP\tRCX|"},
      {"x * 1", [](Ctx& c) { x(c); imm(c, 1); mul(c); EXPECT_EQ(stack_of(c), "ADD(0,8)"); }, ""},
      {"1 * x", [](Ctx& c) { imm(c, 1); x(c); mul(c); EXPECT_EQ(stack_of(c), "ADD(0,8)"); }, ""},
      {"SHL of a known value",
       [](Ctx& c) {
         // 4 is 2^2, so the known 3 is shifted left by 2 and the tracked value becomes 12.
         rax_holds(c, 3);
         reg(c);
         imm(c, 4);
         mul(c);
         EXPECT_TRUE(c.gen.raxknown);
         EXPECT_EQ(c.gen.raxvalue, 12);
       },
       "\tSHL\tRAX,2|"},
      {"6 * 7 folds", [](Ctx& c) { imm(c, 6); imm(c, 7); mul(c); EXPECT_EQ(stack_of(c), "IMM(42,67)"); }, ""},
  });
}

// Each division also stores its remainder in REMAIN, so even a folded one writes code: 7 / 2
// leaves IMM(3) and stores 1. Division truncates toward zero, so -7 / 2 is -3 with remainder -1,
// and -3 * 2 - 1 gives back -7. IDIV has no immediate form, which is why the 3 in x / 3 goes
// through RCX.
TEST(IntOps, Div) {
  expect_cases({
      {"x / 3", [](Ctx& c) { x(c); imm(c, 3); dvd(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tMOV\tRCX,3|\tCQO|\tIDIV\tRCX|\tMOV\tREMAIN,RDX|"},
      {"x / y", [](Ctx& c) { x(c); y(c); dvd(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tCQO|\tIDIV\tQWORD PTR [rSI]+16|\tMOV\tREMAIN,RDX|"},
      {"x / y with y in RDX: read from memory",
       [](Ctx& c) {
         // CQO fills RDX with the sign of RAX before IDIV reads its divisor. A divisor taken from
         // RDX would already be lost, so y is read from memory and the RDX cache is dropped.
         rdx_var(c, 0, 16);
         x(c);
         y(c);
         dvd(c);
         EXPECT_EQ(c.gen.rdxvar_level, -1);
       },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tCQO|\tIDIV\tQWORD PTR [rSI]+16|\tMOV\tREMAIN,RDX|"},
      {"1 / x", [](Ctx& c) { imm(c, 1); x(c); dvd(c); },
       "\tMOV\tEAX,1|\tCQO|\tIDIV\tQWORD PTR [rSI]+8|\tMOV\tREMAIN,RDX|"},
      {"REG / pushed value", [](Ctx& c) { stk(c); reg(c); dvd(c); },
       "\tPOP\tRCX|\tXCHG\tRAX,RCX|\tCQO|\tIDIV\tRCX|\tMOV\tREMAIN,RDX|"},
      {"x / 1", [](Ctx& c) { x(c); imm(c, 1); dvd(c); EXPECT_EQ(stack_of(c), "ADD(0,8)"); },
       "\tMOV\tREMAIN,0|"},
      {"x / 1 with RAX known 0", [](Ctx& c) { rax_holds(c, 0); x(c); imm(c, 1); dvd(c); },
       "\tMOV\tREMAIN,RAX|"},
      {"0 / x", [](Ctx& c) { imm(c, 0); x(c); dvd(c); EXPECT_EQ(stack_of(c), "IMM(0,67)"); },
       "\tMOV\tREMAIN,0|"},
      {"0 / pushed value", [](Ctx& c) { imm(c, 0); stk(c); dvd(c); }, "\tPOP\tRCX|\tMOV\tREMAIN,0|"},
      {"7 / 2", [](Ctx& c) { imm(c, 7); imm(c, 2); dvd(c); EXPECT_EQ(stack_of(c), "IMM(3,67)"); },
       "\tMOV\tREMAIN,1|"},
      {"-7 / 2", [](Ctx& c) { imm(c, -7); imm(c, 2); dvd(c); EXPECT_EQ(stack_of(c), "IMM(-3,67)"); },
       "\tMOV\tREMAIN,-1|"},
      {"the quotient forgets RAX and RDX",
       [](Ctx& c) {
         // IDIV puts the quotient in RAX and the remainder in RDX, so neither the known 3 nor the
         // variable at offset 40 describes its register any more.
         rdx_var(c, 0, 40);
         rax_holds(c, 3);
         reg(c);
         y(c);
         dvd(c);
         EXPECT_EQ(c.gen.rdxvar_level, -1);
         EXPECT_FALSE(c.gen.raxknown);
       },
       "\tCQO|\tIDIV\tQWORD PTR [rSI]+16|\tMOV\tREMAIN,RDX|"},
  });
}

// With a variable dividend the result is a plain REG entry. With two constants it is the largest
// 64-bit integer, and 0 / 0 gives that too, so the rule that turns 0 / x into 0 does not apply
// here.
TEST(IntOps, DivisionByTheConstantZero) {
  struct Row {
    const char* name;
    // Pushes the dividend and then the divisor; the loop below runs the division itself.
    std::function<void(Ctx&)> operands;
    const char* stack;
  };
  const Row rows[] = {
      {"x / 0", [](Ctx& c) { x(c); imm(c, 0); }, "REG"},
      {"7 / 0", [](Ctx& c) { imm(c, 7); imm(c, 0); }, "IMM(9223372036854775807,67)"},
      {"0 / 0", [](Ctx& c) { imm(c, 0); imm(c, 0); }, "IMM(9223372036854775807,67)"},
  };
  for (const Row& row : rows) {
    // A new context for each row makes the error count of 1 belong to that row alone.
    auto c = kobtest::fresh_ctx();
    kobtest::Captured out = kobtest::capture_all(*c, [&] {
      row.operands(*c);
      dvd(*c);
    });
    // An exact count also catches a division that is reported once while folding and again while
    // writing code.
    EXPECT_EQ(c->drv.error_count, 1) << row.name << ": one fault, one report";
    EXPECT_NE(out.console.find("***** ERROR NO. 73 *****"), std::string::npos) << row.name;
    EXPECT_EQ(stack_of(*c), row.stack) << row.name;
  }
}

TEST(IntOps, DivisionCodeWithAZeroDivisor) {
  // What DIV writes after reporting x / 0: the division goes through RCX = 0.
  auto c = kobtest::fresh_ctx();
  std::string got = kobtest::capture(*c, [&] {
    x(*c);
    imm(*c, 0);
    // Calling GENOP2 directly shows the code text without the error report around it. The & in the
    // template marks where the divisor goes; the constant 0 is first loaded into RCX, and the &
    // then becomes RCX.
    GENOP2(*c, "\tCQO|\tIDIV\t&|\tMOV\tREMAIN,RDX|", true, true, "/");
  });
  EXPECT_EQ(kobtest::visible(kobtest::lines(
                "\tMOV\tRAX,QWORD PTR [rSI]+8|\tMOV\tRCX,0|\tCQO|\tIDIV\tRCX|\tMOV\tREMAIN,RDX|")),
            kobtest::visible(got));
}

// In two's complement NOT n equals -n - 1, so NOT 0 is -1 and NOT 5 is -6. Negating the most
// negative 64-bit value wraps back to the same value. A label address is not a number known here,
// so it cannot fold and is loaded before the NEG.
TEST(IntOps, NegNot) {
  expect_cases({
      {"-5", [](Ctx& c) { imm(c, 5); NEG(c); EXPECT_EQ(stack_of(c), "IMM(-5,67)"); }, ""},
      {"- most negative", [](Ctx& c) { imm(c, INT64_MIN); NEG(c); EXPECT_EQ(c.gen.pw1[0], INT64_MIN); }, ""},
      {"NOT 0", [](Ctx& c) { imm(c, 0); NOT(c); EXPECT_EQ(stack_of(c), "IMM(-1,67)"); }, ""},
      {"-x", [](Ctx& c) { x(c); NEG(c); EXPECT_EQ(stack_of(c), "REG"); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tNEG\tRAX|"},
      {"NOT x", [](Ctx& c) { x(c); NOT(c); }, "\tMOV\tRAX,QWORD PTR [rSI]+8|\tNOT\tRAX|"},
      {"- label address", [](Ctx& c) { label_imm(c, 2); NEG(c); }, "\tMOV\teAX,OFFSET L2|\tNEG\tRAX|"},
      {"NEG of a known value",
       [](Ctx& c) {
         // The tracked value follows the instruction from 5 to -5. The byte flag must go, because
         // the upper bits of RAX are now ones.
         rax_holds(c, 5);
         reg(c);
         NEG(c);
         EXPECT_TRUE(c.gen.raxknown);
         EXPECT_EQ(c.gen.raxvalue, -5);
         EXPECT_FALSE(c.gen.raxbyte);
       },
       "\tNEG\tRAX|"},
      {"NOT of a known value",
       [](Ctx& c) {
         rax_holds(c, 5);
         reg(c);
         NOT(c);
         EXPECT_EQ(c.gen.raxvalue, -6);
       },
       "\tNOT\tRAX|"},
      {"NEG of a pushed value over a REG", [](Ctx& c) { stk(c); NEG(c); }, "\tPOP\tRAX|\tNEG\tRAX|"},
  });
}

// The mask decides the instruction. AND -2 leaves the upper 56 bits alone, so changing AL with 254
// is enough, while AND 15 has to clear those bits and needs all of RAX. -4294967296 does not fit a
// 32-bit immediate, so the constant is loaded and x is combined from memory.
TEST(IntOps, OrAndEor) {
  expect_cases({
      {"x OR 1",
       [](Ctx& c) {
         // OR on AL sets the processor flags from the low byte alone, so they do not describe RAX.
         // With x = -256 the byte becomes 1, which looks positive, while RAX is -255.
         x(c);
         imm(c, 1);
         OR(c);
         EXPECT_FALSE(c.gen.flagset);
       },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tOR\tAL,1|"},
      {"x OR 256",
       [](Ctx& c) {
         x(c);
         // 256 is bit 8, just outside AL, so the full-width form is needed. Its flags do describe
         // the whole of RAX.
         imm(c, 256);
         OR(c);
         EXPECT_TRUE(c.gen.flagset);
         EXPECT_EQ(c.gen.raxvar_level, -1);
       },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tOR\tRAX,256|"},
      {"x OR y", [](Ctx& c) { x(c); y(c); OR(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tOR\tRAX,QWORD PTR [rSI]+16|"},
      {"x OR 0", [](Ctx& c) { x(c); imm(c, 0); OR(c); EXPECT_EQ(stack_of(c), "ADD(0,8)"); }, ""},
      {"x OR wide", [](Ctx& c) { x(c); imm(c, -4294967296); OR(c); },
       "\tMOV\tRAX,-4294967296|\tOR\tRAX,QWORD PTR [rSI]+8|"},
      {"12 OR 3", [](Ctx& c) { imm(c, 12); imm(c, 3); OR(c); EXPECT_EQ(stack_of(c), "IMM(15,67)"); }, ""},
      {"x AND 255",
       [](Ctx& c) {
         x(c);
         // MOVZX does the work of the mask: it keeps the low byte and clears the rest. It sets no
         // processor flags, so flagset stays off although the result is a byte.
         imm(c, 255);
         AND(c);
         EXPECT_TRUE(c.gen.raxbyte);
         EXPECT_FALSE(c.gen.flagset);
       },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tMOVZX\tRAX,AL|"},
      {"x AND -2",
       [](Ctx& c) {
         x(c);
         // The upper bits of x survive this AND, so the result cannot be called a byte.
         imm(c, -2);
         AND(c);
         EXPECT_FALSE(c.gen.raxbyte);
       },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tAND\tAL,254|"},
      {"x AND -256", [](Ctx& c) { x(c); imm(c, -256); AND(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tAND\tAL,0|"},
      {"byte in RAX AND 15: no mask load",
       [](Ctx& c) {
         // The upper bits are already zero, so only the low byte of the mask counts. For 15 that
         // is an AND on AL; for 255 and 511 it is all ones and nothing is written; for 256 it is
         // 0, which clears AL.
         rax_holds_byte(c);
         reg(c);
         imm(c, 15);
         AND(c);
         EXPECT_TRUE(c.gen.raxbyte);
       },
       "\tAND\tAL,15|"},
      {"byte in RAX AND 255: nothing", [](Ctx& c) { rax_holds_byte(c); reg(c); imm(c, 255); AND(c); }, ""},
      {"byte in RAX AND 511: nothing", [](Ctx& c) { rax_holds_byte(c); reg(c); imm(c, 511); AND(c); }, ""},
      {"byte in RAX AND 256", [](Ctx& c) { rax_holds_byte(c); reg(c); imm(c, 256); AND(c); }, "\tAND\tAL,0|"},
      {"x AND 15",
       [](Ctx& c) {
         x(c);
         // No result can exceed 15, so RAX holds a byte afterwards, and the full-width AND leaves
         // usable flags.
         imm(c, 15);
         AND(c);
         EXPECT_TRUE(c.gen.raxbyte);
         EXPECT_TRUE(c.gen.flagset);
       },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tAND\tRAX,15|"},
      {"x AND 4096",
       [](Ctx& c) {
         x(c);
         // The result is 0 or 4096, so the byte flag must stay off.
         imm(c, 4096);
         AND(c);
         EXPECT_FALSE(c.gen.raxbyte);
       },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tAND\tRAX,4096|"},
      {"x AND -1", [](Ctx& c) { x(c); imm(c, -1); AND(c); EXPECT_EQ(stack_of(c), "ADD(0,8)"); }, ""},
      {"x AND 0", [](Ctx& c) { x(c); imm(c, 0); AND(c); EXPECT_EQ(stack_of(c), "IMM(0,67)"); }, ""},
      {"x EOR 5", [](Ctx& c) { x(c); imm(c, 5); EOR(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tXOR\tRAX,5|"},
      {"x EOR 0", [](Ctx& c) { x(c); imm(c, 0); EOR(c); EXPECT_EQ(stack_of(c), "ADD(0,8)"); }, ""},
      {"12 EOR 10", [](Ctx& c) { imm(c, 12); imm(c, 10); EOR(c); EXPECT_EQ(stack_of(c), "IMM(6,67)"); }, ""},
  });
}

// A fold of two constants writes nothing that touches RAX, so AND must not
// claim RAX holds a byte afterwards.
TEST(IntOps, AndFoldLeavesRaxByteAlone) {
  auto c = kobtest::fresh_ctx();
  std::string got = kobtest::capture(*c, [&] {
    x(*c);
    GENSTO(*c, 0, 16);  // RAX holds x, an arbitrary value
    var(*c, 0, 24);     // a byte array
    imm(*c, -109);
    // -109 ends in the bits 10010011, so AND 15 leaves 3, the displacement in the expected byte
    // load.
    imm(*c, 15);
    AND(*c);
    EXPECT_FALSE(c->gen.raxbyte);
    // LDX leaves out the MOVZX when RAX is marked as a byte. A false mark here would leave the
    // upper bits of x above the loaded byte.
    LDX(*c);
  });
  EXPECT_EQ(kobtest::visible(kobtest::lines("\tMOV\tRAX,QWORD PTR [rSI]+8|\tMOV\tQWORD PTR "
                                            "[rSI]+16,RAX|\tMOV\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,"
                                            "[rBX]+3|\tMOVZX\tRAX,AL|")),
            kobtest::visible(got));
}

TEST(IntOps, FoldsEndTheBitwiseOperations) {
  // RAX holds 7 (a byte value, cached as the variable x) before each fold; no
  // fold writes code.  An identity or zero fold ends the operation at once; a
  // fold of two constants still clears the caches, and AND then leaves RAXBYTE
  // as it was.
  struct Row {
    const char* name;
    std::function<void(Ctx&)> action;
    bool caches_kept;
    // Kept apart from caches_kept because AND of two constants clears the caches and still leaves
    // the byte flag on.
    bool byte_after;
  };
  const Row rows[] = {
      {"OR identity", [](Ctx& c) { reg(c); imm(c, 0); OR(c); }, true, true},
      {"AND identity", [](Ctx& c) { reg(c); imm(c, -1); AND(c); }, true, true},
      {"AND zero", [](Ctx& c) { reg(c); imm(c, 0); AND(c); }, true, true},
      {"EOR identity", [](Ctx& c) { reg(c); imm(c, 0); EOR(c); }, true, true},
      {"OR of two constants", [](Ctx& c) { imm(c, 1); imm(c, 2); OR(c); }, false, false},
      {"AND of two constants", [](Ctx& c) { imm(c, 1); imm(c, 3); AND(c); }, false, true},
      {"EOR of two constants", [](Ctx& c) { imm(c, 1); imm(c, 3); EOR(c); }, false, false},
  };
  for (const Row& row : rows) {
    auto c = kobtest::fresh_ctx();
    std::string got = kobtest::capture(*c, [&] {
      rax_holds(*c, 7);
      rax_var(*c, 0, 8);
      row.action(*c);
    });
    EXPECT_EQ(got, "") << row.name;
    EXPECT_EQ(c->gen.raxknown != 0, row.caches_kept) << row.name;
    // Level 0 is a real level, the main program, so an empty cache is marked by -1.
    EXPECT_EQ(c->gen.raxvar_level, row.caches_kept ? 0 : -1) << row.name;
    EXPECT_EQ(c->gen.raxbyte != 0, row.byte_after) << row.name;
  }
}

TEST(IntOps, ArithDispatch) {
  auto c = kobtest::fresh_ctx();
  // OP_NEG takes one operand and is not an operation ARITH handles. It must end in one counted
  // internal error.
  kobtest::Captured out = kobtest::capture_all(*c, [&] { ARITH(*c, OP_NEG); });
  EXPECT_NE(out.console.find("INTERNAL ERROR - ARITH"), std::string::npos);
  EXPECT_EQ(c->drv.error_count, 1);
}

TEST(IntOps, ImmOperation) {
  auto c = kobtest::fresh_ctx();
  // Turns on the listing of operations, which puts the "; $0B - IMM" line in the captured text.
  c->drv.opt_i2l = -1;
  std::string got = kobtest::capture(*c, [&] {
    IMMOP(*c, 'L', 12);
    IMMOP(*c, 'C', -4);
  });
  // The second number of an IMM entry is the character code of its type letter: 'L' is 76 and 'C'
  // is 67. That is where the 67 in the folded results above comes from.
  EXPECT_EQ(stack_of(*c), "IMM(12,76) IMM(-4,67)");
  EXPECT_EQ(c->gen.lastop, OP_IMM);
  EXPECT_NE(got.find("; $0B - IMM"), std::string::npos);
}

}  // namespace
}  // namespace cgtext
