// Procedures, functions, nested procedures with the shared epilogue,
// frameless subroutines, EXIT and intrinsic calls, run.
#include <cmath>

#include "run_util.h"

namespace cg2run {
namespace {

using namespace kob;

constexpr int64_t X = w(1), Y = w(2), G = w(3);

// A procedure of level 2 whose body prints each of its `words` words, the
// arguments first; `reals` marks the words that hold reals.
void printing_proc(Ctx& c, int64_t label, int64_t words, uint32_t reals) {
  ENTRYLABEL(c, label);
  c.ps.level = 2;
  c.ps.nested_procs = 0;
  HPI_ENTRY(c, 2, 8 * words);
  for (int64_t k = 0; k < words; ++k) {
    if (reals & (1u << k)) {
      FLOD(c, 2, 8 * k);
      print_milli(c);
    } else {
      LOD(c, 2, 8 * k);
      print(c);
    }
  }
  RET(c, 2);
}

void call(Ctx& c, int64_t label, int64_t args, const std::function<void(Ctx&)>& push_args) {
  SPILL(c, 0);
  MARK(c);
  push_args(c);
  if (args) ARG(c, 8 * args);
  CAL(c, label);
}

TEST(RunCall, ArgumentForms) {
  int64_t p4 = 0, pr = 0;
  auto procs = [&](Ctx& c) {
    p4 = NEWLABEL(c);
    printing_proc(c, p4, 4, 0);
    pr = NEWLABEL(c);
    printing_proc(c, pr, 4, 0b1001);
  };
  auto body = [&](Ctx& c) {
    set(c, X, 11);
    set(c, Y, 2);
    call(c, p4, 4, [](Ctx& c) {  // f(5, 5, x, x)
      imm(c, 5);
      imm(c, 5);
      lod(c, X);
      lod(c, X);
    });
    call(c, p4, 4, [](Ctx& c) {  // f(0, -1, 7, y + 1)
      imm(c, 0);
      imm(c, -1);
      imm(c, 7);
      lod(c, Y);
      imm(c, 1);
      ARITH(c, OP_ADD);
    });
    call(c, p4, 4, [](Ctx& c) {  // f(0, 0, -1, -1): shared constants
      imm(c, 0);
      imm(c, 0);
      imm(c, -1);
      imm(c, -1);
    });
    call(c, p4, 4, [](Ctx& c) {  // f(fix(2.6), 3000000000, x, x + x)
      real_const(c, 2.6);
      FIX(c);
      imm(c, 3000000000);
      lod(c, X);
      lod(c, X);
      lod(c, X);
      ARITH(c, OP_ADD);
    });
    call(c, pr, 4, [](Ctx& c) {  // g(2.5, y + 1, x, 0.25): stored one by one
      real_const(c, 2.5);
      lod(c, Y);
      imm(c, 1);
      ARITH(c, OP_ADD);
      lod(c, X);
      real_const(c, 0.25);
    });
    call(c, pr, 4, [](Ctx& c) {  // g(-1.0, 4000000000, -9, 1.0)
      real_const(c, -1.0);
      imm(c, 4000000000);
      imm(c, -9);
      real_const(c, 1.0);
    });
  };
  expect_run("call_args", procs, body,
             {5, 5, 11, 11, 0, -1, 7, 3, 0, 0, -1, -1, 3, 3000000000, 11, 22, 2500, 3, 11, 250,
              -1000, 4000000000, -9, 1000});
}

TEST(RunCall, FunctionResults) {
  int64_t sq1 = 0, twice = 0;
  auto procs = [&](Ctx& c) {
    // SQ1(A) = A * A + 1, returned in RAX
    sq1 = NEWLABEL(c);
    ENTRYLABEL(c, sq1);
    c.ps.level = 2;
    HPI_ENTRY(c, 2, 8);
    LOD(c, 2, 0);
    LOD(c, 2, 0);
    ARITH(c, OP_MUL);
    imm(c, 1);
    ARITH(c, OP_ADD);
    TOS2RAX(c);
    PDROP(c, 1);
    RET(c, 2);
    RET(c, 2);
    // TWICE(R) = R * 2.0, returned in word 0 of the main frame
    twice = NEWLABEL(c);
    ENTRYLABEL(c, twice);
    HPI_ENTRY(c, 2, 8);
    FLOD(c, 2, 0);
    real_const(c, 2.0);
    FARITH(c, OP_FMUL);
    FSTO(c, 0, 0);
    RET(c, 2);
  };
  auto body = [&](Ctx& c) {
    set(c, X, 11);
    set(c, Y, 2);
    call(c, sq1, 1, [](Ctx& c) { lod(c, X); });
    PPUSH(c, REG, 0, 0);
    print(c);
    // y + SQ1(x) - SQ1(3)
    lod(c, Y);
    call(c, sq1, 1, [](Ctx& c) { lod(c, X); });
    PPUSH(c, REG, 0, 0);
    ARITH(c, OP_ADD);
    call(c, sq1, 1, [](Ctx& c) { imm(c, 3); });
    PPUSH(c, REG, 0, 0);
    ARITH(c, OP_SUB);
    print(c);
    // 1.25 + TWICE(2.5)
    real_const(c, 1.25);
    call(c, twice, 1, [](Ctx& c) { real_const(c, 2.5); });
    FLOD(c, 0, 0);
    FARITH(c, OP_FADD);
    print_milli(c);
    set(c, 0, 0);
  };
  expect_run("call_functions", procs, body, {122, 114, 6250});
}

TEST(RunCall, NestedProceduresAndSharedEpilogue) {
  // A (level 2) owns B (level 4), which adds 10 to A's V through BASE1.
  // C (level 2) owns D (level 4) and the frameless E; D calls A, which
  // publishes its own frame in BASE1 and must restore C's on return.
  int64_t a = 0, b = 0, cc = 0, d = 0, e = 0, g0 = 0;
  auto procs = [&](Ctx& c) {
    // G0: frameless subroutine of the main program: G := G + 1
    g0 = NEWLABEL(c);
    ENTRYLABEL(c, g0);
    c.ps.level = 0;
    c.ps.frameless_body = -1;
    FRAMELESS_ENTRY(c, 0);
    LOD(c, 0, G);
    imm(c, 1);
    ARITH(c, OP_ADD);
    GENSTO(c, 0, G);
    RTS(c, 0);
    RTS(c, 0);
    c.ps.frameless_body = 0;

    a = NEWLABEL(c);
    ENTRYLABEL(c, a);
    int64_t a_body = NEWLABEL(c);
    JMP(c, a_body);
    b = NEWLABEL(c);
    ENTRYLABEL(c, b);
    c.ps.level = 4;
    c.ps.nested_procs = 0;
    HPI_ENTRY(c, 4, 8);
    LOD(c, 2, 0);
    imm(c, 10);
    ARITH(c, OP_ADD);
    GENSTO(c, 2, 0);
    RET(c, 4);
    DEFLABEL(c, a_body);
    c.ps.level = 2;
    c.ps.nested_procs = -1;
    HPI_ENTRY(c, 2, 8);
    imm(c, 1);
    GENSTO(c, 2, 0);
    CAL(c, b);
    CAL(c, b);
    LOD(c, 2, 0);
    print(c);
    {  // IF V > 20 THEN RETURN
      int64_t skip = NEWLABEL(c);
      LOD(c, 2, 0);
      imm(c, 20);
      COMPARE(c, OP_GT);
      JPC(c, skip, 0);
      RET(c, 2);
      DEFLABEL(c, skip);
    }
    print_value(c, 999);
    RET(c, 2);

    cc = NEWLABEL(c);
    ENTRYLABEL(c, cc);
    int64_t c_body = NEWLABEL(c);
    JMP(c, c_body);
    d = NEWLABEL(c);
    ENTRYLABEL(c, d);
    c.ps.level = 4;
    c.ps.nested_procs = 0;
    HPI_ENTRY(c, 4, 8);
    CAL(c, a);
    LOD(c, 2, 0);
    imm(c, 3);
    ARITH(c, OP_MUL);
    GENSTO(c, 2, 0);
    RET(c, 4);
    e = NEWLABEL(c);
    ENTRYLABEL(c, e);
    c.ps.level = 2;
    c.ps.frameless_body = -1;
    FRAMELESS_ENTRY(c, 2);
    LOD(c, 2, 0);
    imm(c, 100);
    ARITH(c, OP_ADD);
    GENSTO(c, 2, 0);
    RTS(c, 2);
    c.ps.frameless_body = 0;
    DEFLABEL(c, c_body);
    c.ps.level = 2;
    c.ps.nested_procs = -1;
    HPI_ENTRY(c, 2, 8);
    imm(c, 5);
    GENSTO(c, 2, 0);
    JSR(c, e);
    CAL(c, d);
    LOD(c, 2, 0);
    print(c);
    RET(c, 2);
  };
  auto body = [&](Ctx& c) {
    set(c, G, 0);
    CAL(c, a);
    CAL(c, cc);
    JSR(c, g0);
    JSR(c, g0);
    lod(c, G);
    print(c);
  };
  Result r = run_program("call_nested", procs, body);
  ASSERT_EQ("", r.failure);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(lines_of({21, 21, 315, 2}), r.out);
  // one shared epilogue for level 2, reached by jumps from both procedures
  size_t first = r.asm_text.find("\tXCHG\tRDI,BASE1\r\n");
  ASSERT_NE(std::string::npos, first);
  EXPECT_EQ(std::string::npos, r.asm_text.find("\tXCHG\tRDI,BASE1\r\n", first + 1));
}

TEST(RunCall, ExitFromDepth) {
  int64_t p = 0, q = 0;
  auto procs = [&](Ctx& c) {
    q = NEWLABEL(c);
    ENTRYLABEL(c, q);
    c.ps.level = 4;
    HPI_ENTRY(c, 4, 8);
    print_value(c, 7);
    EXIT(c);
    RET(c, 4);
    p = NEWLABEL(c);
    ENTRYLABEL(c, p);
    c.ps.level = 2;
    HPI_ENTRY(c, 2, 8);
    imm(c, 1);  // a pushed value left on the machine stack
    TOS2STACK(c);
    CAL(c, q);
    PDROP(c, 1);
    RET(c, 2);
  };
  auto body = [&](Ctx& c) {
    set(c, 0, 42);
    CAL(c, p);
    print_value(c, 1);
  };
  expect_run("call_exit", procs, body, {7}, 42);
}

TEST(RunCall, Intrinsics) {
  auto body = [&](Ctx& c) {
    set(c, X, 11);
    set_real(c, Y, 0.5);
    // Abs(-9): the argument in RAX
    imm(c, -9);
    CML(c, 0, 1, 15, -1, 1);
    print(c);
    // Text(0, "hi") zero-terminated, then high-bit terminated
    int64_t z = NEWLABEL(c), h = NEWLABEL(c);
    DATASEG(c);
    EMITLABEL(c, z);
    EMIT(c, "\tDB\t\"hi\"|\tDB\t0|");
    EMITLABEL(c, h);
    EMIT(c, "\tDB\t\"h\"|\tDB\t233|");
    CODESEG(c);
    for (bool hibit : {false, true}) {
      imm(c, 0);
      TOS2STACK(c);
      PPUSH(c, IMM, hibit ? h : z, 'L');
      CML(c, 12, 1, 15, 0, 2, hibit);
      imm(c, 0);
      CML(c, 9, 1, 15, 0, 1);
    }
    // x + Fix(3.5): the value pushed below the real survives POP RAX
    lod(c, X);
    TOS2STACK(c);
    real_const(c, 3.5);
    CML(c, 50, 0, 15, -1, 1);
    ARITH(c, OP_ADD);
    print(c);
    // Sqrt(2.0)
    real_const(c, 2.0);
    CML(c, 53, 0, 16, -1, 1);
    print_milli(c);
    // 7.5 Mod 2.0: the first real is deeper on the x87 stack
    real_const(c, 7.5);
    real_const(c, 2.0);
    CML(c, 58, 0, 16, -1, 2);
    print_milli(c);
    // 4.0 * Sin(y): a real pending below the intrinsic's argument
    real_const(c, 4.0);
    FLOD(c, 0, Y);
    CML(c, 56, 0, 16, -1, 1);
    FARITH(c, OP_FMUL);
    print_milli(c);
    // Float(7) through the real group: the integer is pushed
    imm(c, 7);
    CML(c, 49, 1, 16, -1, 1);
    print_milli(c);
  };
  Result r = run_program("call_intrinsics", nullptr, body);
  ASSERT_EQ("", r.failure);
  EXPECT_EQ(0, r.status);
  std::string want = "9\r\nhi\r\nhi\r\n" +
                     lines_of({15, std::llrint(std::sqrt(2.0L) * 1000), 1500,
                               std::llrint(4.0L * std::sin(0.5L) * 1000), 7000});
  EXPECT_EQ(want, r.out);
}

}  // namespace
}  // namespace cg2run

namespace cg2run {
namespace {

using namespace kob;

TEST(RunCall, ExternalRoutines) {
  // Two routines written elsewhere, here in the same file: EXT_DIFF takes
  // two pushed integers, removes them and leaves its result on the machine
  // stack; EXT_SCALE takes a real on the x87 stack and a pushed integer and
  // returns the real times the integer.
  auto procs = [&](Ctx& c) {
    EMIT(c, "EXT_DIFF:|\tPOP\tRCX|\tPOP\tRAX|\tPOP\tRDX|\tSUB\tRDX,RAX|\tPUSH\tRDX|\tJMP\tRCX|");
    EMIT(c, "EXT_SCALE:|\tPOP\tRCX|\tFILD\tQWORD PTR [RSP]|\tPOP\tRAX|\tFMUL|\tJMP\tRCX|");
  };
  auto body = [&](Ctx& c) {
    set(c, X, 30);
    // 100 + EXT_DIFF(x, 12)
    imm(c, 100);
    lod(c, X);
    TOS2STACK(c);
    imm(c, 12);
    CEXT(c, "EXT_DIFF", 1, kob::K_EXTERNAL, -1, 2);
    ARITH(c, OP_ADD);
    print(c);
    // EXT_SCALE(2.5, 3) with the integer pushed and the real on the x87 stack
    real_const(c, 2.5);
    imm(c, 3);
    CEXT(c, "EXT_SCALE", 1, kob::real_form(kob::K_EXTERNAL), -1, 2);
    print_milli(c);
  };
  expect_run("call_external", procs, body, {118, 7500});
}

}  // namespace
}  // namespace cg2run
