// Generated code proven by running it: sequences of the integer operations,
// loads and stores are written through the code-generator entries into a
// program, assembled with kobasm, linked with the run-time library and run.
// Every operand shape must print what the compile-time fold of the same
// operation gives, and that in turn what 64-bit arithmetic gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "testkit.h"
#include "codegen.h"

namespace cg1run {
namespace {

using namespace kob;

// Main-program words: X and Y operands, S and T byte-array addresses, W a
// word-array address, P and Q scratch; the arrays themselves lie further up
// in the main frame.
constexpr int64_t X = 8, Y = 16, S = 24, T = 32, W = 48, P = 56, Q = 64;
constexpr int64_t kSArea = 2048, kTArea = 2304, kWArea = 2560, kFrame = 4096;

// Writes the program around `body`, builds and runs it; returns its standard
// output, or a description of the step that failed.
std::string build_and_run(const std::string& name, const std::function<void(Ctx&)>& body) {
  auto c = kobtest::fresh_ctx(0);
  std::string text = kobtest::capture(*c, [&] {
    write_header(*c);
    // The frame stack starts above the main frame's words.
    EMIT(*c, "\tADD\tRDI,4096|");
    body(*c);
    if (c->gen.postkind != 0) POSTGEN(*c);
    EMIT(*c, "\tRET|PUBLIC\tPROGRAM|");
    write_trailer(*c);
    emit_char(*c, 26);
  });
  if (c->drv.error_count != 0) return "compile errors";
  kobtest::Scratch dir("cgrun");
  const kobtest::ProgramRun p = kobtest::build_and_run_asm(dir.path(), name, text);
  if (!p.built.ok()) return p.built.log;
  if (p.run.status != 0) {
    return "run failed (status " + std::to_string(p.run.status) + "): " + p.run.out;
  }
  return p.run.out;
}

// Prints the top entry in decimal on a line of its own (intrinsic 11 with
// the device pushed and the number in RAX, then intrinsic 9) and drops it.
void print_tos(Ctx& c) {
  TOS2RAX(c);
  PDROP(c, 1);
  if (c.gen.postkind != 0) POSTGEN(c);
  EMIT(c, "\tPUSH\t0|\tCALL\tINTR11|\tXOR\teAX,eAX|\tCALL\tINTR9|");
  // A call keeps none of the register caches.
  forget_rax(c);
  c.gen.rdxvar_level = -1;
  c.gen.rbplevel = -1;
}

void print_remain(Ctx& c) {
  EMIT(c, "\tMOV\tRAX,REMAIN|");
  forget_rax(c);
  PPUSH(c, REG, 0, 0);
  print_tos(c);
}

// The byte store the parser chooses after BYTEINDEX.
void store_byte(Ctx& c) {
  if (c.gen.bytedefer) {
    GENSTX2(c);
  } else {
    STX(c);
  }
}

void set_var(Ctx& c, int64_t offset, int64_t value) {
  PPUSH(c, IMM, value, 'C');
  GENSTO(c, 0, offset);
}

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::string line;
  for (char ch : s) {
    if (ch == '\n') {
      out.push_back(line);
      line.clear();
    } else if (ch != '\r') {
      line += ch;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// ---- binary operations: every operand shape against the fold ---------------

struct Op {
  const char* name;
  std::function<void(Ctx&)> entry;
  bool division;
};

uint64_t u(int64_t v) { return static_cast<uint64_t>(v); }

int64_t expected(const std::string& op, int64_t b, int64_t a, int64_t* remainder) {
  *remainder = 0;
  if (op == "add") return static_cast<int64_t>(u(b) + u(a));
  if (op == "sub") return static_cast<int64_t>(u(b) - u(a));
  if (op == "mul") return static_cast<int64_t>(u(b) * u(a));
  if (op == "or") return b | a;
  if (op == "and") return b & a;
  if (op == "eor") return b ^ a;
  *remainder = b % a;
  return b / a;
}

// The shapes in which the two operands reach the operation.
using Shape = std::function<void(Ctx&, int64_t b, int64_t a)>;

const std::vector<std::pair<const char*, Shape>>& shapes() {
  static const std::vector<std::pair<const char*, Shape>> list = {
      {"IMM IMM (fold)", [](Ctx& c, int64_t b, int64_t a) { IMMOP(c, 'C', b); IMMOP(c, 'C', a); }},
      {"ADD ADD", [](Ctx& c, int64_t, int64_t) { LOD(c, 0, X); LOD(c, 0, Y); }},
      {"ADD IMM", [](Ctx& c, int64_t, int64_t a) { LOD(c, 0, X); IMMOP(c, 'C', a); }},
      {"IMM ADD", [](Ctx& c, int64_t b, int64_t) { IMMOP(c, 'C', b); LOD(c, 0, Y); }},
      {"REG IMM",
       [](Ctx& c, int64_t, int64_t a) {
         LOD(c, 0, X);
         TOS2RAX(c);
         IMMOP(c, 'C', a);
       }},
      {"REG ADD",
       [](Ctx& c, int64_t, int64_t) {
         LOD(c, 0, X);
         TOS2RAX(c);
         LOD(c, 0, Y);
       }},
      {"ADD REG",
       [](Ctx& c, int64_t, int64_t) {
         LOD(c, 0, X);
         LOD(c, 0, Y);
         TOS2RAX(c);
       }},
      {"IMM REG",
       [](Ctx& c, int64_t b, int64_t) {
         IMMOP(c, 'C', b);
         LOD(c, 0, Y);
         TOS2RAX(c);
       }},
      {"STK REG",
       [](Ctx& c, int64_t, int64_t) {
         LOD(c, 0, X);
         TOS2STACK(c);
         LOD(c, 0, Y);
         TOS2RAX(c);
       }},
      {"STK STK",
       [](Ctx& c, int64_t, int64_t) {
         LOD(c, 0, X);
         TOS2STACK(c);
         LOD(c, 0, Y);
         TOS2STACK(c);
       }},
      {"STK IMM",
       [](Ctx& c, int64_t, int64_t a) {
         LOD(c, 0, X);
         TOS2STACK(c);
         IMMOP(c, 'C', a);
       }},
      {"IMM STK",
       [](Ctx& c, int64_t b, int64_t) {
         IMMOP(c, 'C', b);
         LOD(c, 0, Y);
         TOS2STACK(c);
       }},
      {"ADD STK",
       [](Ctx& c, int64_t, int64_t) {
         LOD(c, 0, X);
         LOD(c, 0, Y);
         TOS2STACK(c);
       }},
      {"STK ADD",
       [](Ctx& c, int64_t, int64_t) {
         LOD(c, 0, X);
         TOS2STACK(c);
         LOD(c, 0, Y);
       }},
      {"REG REG (same value)",
       [](Ctx& c, int64_t, int64_t) {
         LOD(c, 0, X);
         TOS2RAX(c);
         LOD(c, 0, X);  // RAX holds X: a second REG entry
       }},
  };
  return list;
}

const int64_t kLeft[] = {7, -7, 0, 255, 300, INT64_MAX, INT64_MIN, 123456789012, -1};
const int64_t kRight[] = {1, -2, 8, 15, 255, -256, 3, -1, 2147483648, 3037000500, -4294967296};

void check_operation(const Op& op) {
  // One line per (pair, shape); remember what each line must be.
  std::vector<std::string> want;
  std::vector<std::string> what;
  auto body = [&](Ctx& c) {
    for (int64_t b : kLeft) {
      for (int64_t a : kRight) {
        if (op.division && b == INT64_MIN && a == -1) continue;  // traps at run time
        int64_t rem = 0;
        int64_t r = expected(op.name, b, a, &rem);
        for (const auto& [shape_name, shape] : shapes()) {
          bool same = std::string(shape_name).rfind("REG REG", 0) == 0;
          if (same && a != b) continue;
          set_var(c, X, b);
          set_var(c, Y, a);
          shape(c, b, a);
          op.entry(c);
          print_tos(c);
          std::string label = std::to_string(b) + " " + op.name + " " + std::to_string(a) +
                              " [" + shape_name + "]";
          want.push_back(std::to_string(r));
          what.push_back(label);
          if (op.division) {
            print_remain(c);
            want.push_back(std::to_string(rem));
            what.push_back(label + " remainder");
          }
          EXPECT_EQ(c.gen.pstkptr, 0) << label;
        }
      }
    }
    // The same value twice, so the REG REG shape runs for every operation.
    for (int64_t v : {int64_t{5}, int64_t{-3}, int64_t{1} << 40}) {
      int64_t rem = 0;
      int64_t r = expected(op.name, v, v, &rem);
      set_var(c, X, v);
      LOD(c, 0, X);
      TOS2RAX(c);
      LOD(c, 0, X);
      op.entry(c);
      print_tos(c);
      want.push_back(std::to_string(r));
      what.push_back(std::to_string(v) + " " + op.name + " itself [REG REG]");
      if (op.division) {
        print_remain(c);
        want.push_back(std::to_string(rem));
        what.push_back(std::to_string(v) + " remainder");
      }
    }
  };
  std::string out = build_and_run(std::string("binary_") + op.name, body);
  std::vector<std::string> got = split_lines(out);
  ASSERT_EQ(got.size(), want.size()) << out.substr(0, 400);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << what[i];
}

// Every binary operation, each in its own program.
class RunBinary : public ::testing::TestWithParam<Op> {};

TEST_P(RunBinary, EveryPairInEveryShape) { check_operation(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Run, RunBinary,
    ::testing::Values(Op{"add", [](Ctx& c) { ARITH(c, OP_ADD); }, false},
                      Op{"sub", [](Ctx& c) { ARITH(c, OP_SUB); }, false},
                      Op{"mul", [](Ctx& c) { ARITH(c, OP_MUL); }, false},
                      Op{"div", [](Ctx& c) { ARITH(c, OP_DIV); }, true},
                      Op{"or", [](Ctx& c) { OR(c); }, false},
                      Op{"and", [](Ctx& c) { AND(c); }, false},
                      Op{"eor", [](Ctx& c) { EOR(c); }, false}),
    [](const ::testing::TestParamInfo<Op>& info) { return std::string(info.param.name); });

// ---- the immediate loader ----------------------------------------------------

TEST(Run, LoadImmDerivesEachValueFromTheLast) {
  // Each value is loaded while RAX is known to hold the one before, so every
  // rule (AL, AH, INC, DEC, NEG, NOT, ADD, AX, EAX, RAX, XOR) is used; each
  // result is stored, then all are printed.
  const int64_t values[] = {4,      5,        0x1234,    0x1334,  255,        256,
                            255,    1000,     -1000,     999,     ~int64_t{999}, 100000,
                            200000, 0x10000,  0x1FFFF,   INT64_MAX, INT64_MIN, -1,
                            0,      4294967295, 4294967296, 77,   77};
  auto body = [&](Ctx& c) {
    int64_t offset = 512;
    for (int64_t v : values) {
      LOADIMM(c, v, 'C');
      PPUSH(c, REG, 0, 0);
      GENSTO(c, 0, offset);
      offset += 8;
    }
    offset = 512;
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
      LOD(c, 0, offset);
      print_tos(c);
      offset += 8;
    }
  };
  std::vector<std::string> got = split_lines(build_and_run("loadimm", body));
  ASSERT_EQ(got.size(), sizeof values / sizeof values[0]);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], std::to_string(values[i])) << i;
}

// ---- byte and word elements ------------------------------------------------------

TEST(Run, ByteAndWordElements) {
  std::vector<std::string> want;
  auto body = [&](Ctx& c) {
    // S, T and W hold the addresses of three arrays in the main frame.
    ADR(c, 0, kSArea);
    GENSTO(c, 0, S);
    ADR(c, 0, kTArea);
    GENSTO(c, 0, T);
    ADR(c, 0, kWArea);
    GENSTO(c, 0, W);
    // s(k) := 3k + 1 for k = 0..7: constant stores left pending, flushed by
    // the next store's own start.
    for (int64_t k = 0; k < 8; ++k) {
      LOD(c, 0, S);
      IMMOP(c, 'C', k);
      BYTEINDEX(c);
      IMMOP(c, 'C', 3 * k + 1);
      store_byte(c);
    }
    // s(3) with a constant index.
    LOD(c, 0, S);
    IMMOP(c, 'C', 3);
    LDX(c);
    print_tos(c);
    want.push_back("10");
    // X := 5; s(X) through memory, then with X held in RDX.
    set_var(c, X, 5);
    LOD(c, 0, S);
    LOD(c, 0, X);
    LDX(c);
    print_tos(c);
    want.push_back("16");
    EMIT(c, "\tMOV\tRDX,QWORD PTR [rSI]+8|");
    c.gen.rdxvar_level = 0;
    c.gen.rdxvar_off = X;
    LOD(c, 0, S);
    LOD(c, 0, X);
    LDX(c);
    GENSTO(c, 0, P);
    LOD(c, 0, P);
    print_tos(c);
    want.push_back("16");
    // t(X) := s(Y) with Y = 7: the zero extension is taken back.
    set_var(c, Y, 7);
    LOD(c, 0, T);
    LOD(c, 0, X);
    BYTEINDEX(c);
    LOD(c, 0, S);
    LOD(c, 0, Y);
    LDX(c);
    GENSTX2(c);
    LOD(c, 0, T);
    IMMOP(c, 'C', 5);
    LDX(c);
    print_tos(c);
    want.push_back("22");
    // t(2) := 321 stores its low byte 65.
    LOD(c, 0, T);
    IMMOP(c, 'C', 2);
    BYTEINDEX(c);
    IMMOP(c, 'C', 321);
    GENSTX2(c);
    LOD(c, 0, T);
    IMMOP(c, 'C', 2);
    LDX(c);
    print_tos(c);
    want.push_back("65");
    // Address form: t(X+1) := 200 with the base in RAX (pushed by the
    // increment), and t(X+2) := s(1) with the address pushed by the load.
    LOD(c, 0, T);
    TOS2RAX(c);
    LOD(c, 0, X);
    IMMOP(c, 'C', 1);
    ARITH(c, OP_ADD);
    BYTEINDEX(c);
    EXPECT_FALSE(c.gen.bytedefer);
    IMMOP(c, 'C', 200);
    STX(c);
    LOD(c, 0, T);
    LOD(c, 0, X);
    TOS2RAX(c);
    IMMOP(c, 'C', 2);
    ARITH(c, OP_ADD);
    ARITH(c, OP_ADD);
    LOD(c, 0, S);
    IMMOP(c, 'C', 1);
    LDX(c);
    STX(c);
    LOD(c, 0, T);
    IMMOP(c, 'C', 6);
    LDX(c);
    print_tos(c);
    want.push_back("200");
    LOD(c, 0, T);
    IMMOP(c, 'C', 7);
    LDX(c);
    print_tos(c);
    want.push_back("4");
    // Index and value both on the machine stack: t(X - 5) := Y * 9.
    LOD(c, 0, T);
    LOD(c, 0, X);
    TOS2STACK(c);
    IMMOP(c, 'C', 5);
    ARITH(c, OP_SUB);
    TOS2STACK(c);
    BYTEINDEX(c);
    LOD(c, 0, Y);
    TOS2STACK(c);
    IMMOP(c, 'C', 9);
    ARITH(c, OP_MUL);
    TOS2STACK(c);
    GENSTX2(c);
    LOD(c, 0, T);
    IMMOP(c, 'C', 0);
    LDX(c);
    print_tos(c);
    want.push_back("63");
    // Words: w(2) := -5 (pending), w(X) := 4294967296 (wide, pending), w(1) := Y.
    LOD(c, 0, W);
    IMMOP(c, 'C', 2);
    DBA(c);
    IMMOP(c, 'C', -5);
    STD(c);
    LOD(c, 0, W);
    LOD(c, 0, X);
    DBA(c);
    IMMOP(c, 'C', 4294967296);
    STD(c);
    LOD(c, 0, W);
    IMMOP(c, 'C', 1);
    DBA(c);
    LOD(c, 0, Y);
    STD(c);
    for (int64_t k : {2, 5, 1}) {
      LOD(c, 0, W);
      IMMOP(c, 'C', k);
      DBX(c);
      print_tos(c);
    }
    want.push_back("-5");
    want.push_back("4294967296");
    want.push_back("7");
    // w(X - 3) by a variable index and by an index in RAX.
    LOD(c, 0, W);
    LOD(c, 0, X);
    IMMOP(c, 'C', 3);
    ARITH(c, OP_SUB);
    DBX(c);
    print_tos(c);
    want.push_back("-5");
    set_var(c, Q, 5);
    LOD(c, 0, W);
    LOD(c, 0, Q);
    DBX(c);
    print_tos(c);
    want.push_back("4294967296");
    // The element address of a base in RAX: (W + 0) (X - 4).
    LOD(c, 0, W);
    TOS2RAX(c);
    LOD(c, 0, X);
    IMMOP(c, 'C', 4);
    ARITH(c, OP_SUB);
    TOS2STACK(c);
    DBA(c);
    IMMOP(c, 'C', 0);
    DBX(c);
    print_tos(c);
    want.push_back("7");
  };
  std::string out = build_and_run("elements", body);
  std::vector<std::string> got = split_lines(out);
  ASSERT_EQ(got.size(), want.size()) << out.substr(0, 400);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i;
}

// ---- nested expressions --------------------------------------------------------

// Random expression trees over variables, constants and byte elements,
// translated in postfix order as the parser would: deep operand stacks make
// the operations spill and pop in every order.  A fixed seed keeps the run
// reproducible.
struct Gen {
  uint64_t state = 0x9E3779B97F4A7C15u;
  uint64_t next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state >> 17;
  }
  int64_t pick(int64_t n) { return static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }
};

const int64_t kVarValues[] = {7, -3, 1000000007, INT64_MIN + 5, 255, 0x7FFFFFFF};
const int64_t kConsts[] = {0, 1, -1, 2, 3, 8, 15, 255, -256, 1000, 2147483648, -7, 64, 4294967296};
const int64_t kDivisors[] = {1, 3, 7, -5, 1000, 2147483648};
constexpr int64_t kBytes = 6;  // s(k) = 40k + 13 for k < kBytes

int64_t var_offset(int64_t k) { return 512 + 8 * k; }

// Emits one expression and returns its value.
int64_t emit_expr(Ctx& c, Gen& g, int depth) {
  int64_t choice = depth <= 0 ? g.pick(3) : g.pick(12);
  switch (choice) {
    case 0: {
      int64_t k = g.pick(6);
      LOD(c, 0, var_offset(k));
      return kVarValues[k];
    }
    case 1: {
      int64_t v = kConsts[g.pick(sizeof kConsts / sizeof kConsts[0])];
      IMMOP(c, 'C', v);
      return v;
    }
    case 2: {
      int64_t k = g.pick(kBytes);
      LOD(c, 0, S);
      IMMOP(c, 'C', k);
      LDX(c);
      return 40 * k + 13;
    }
    case 3: {
      int64_t v = emit_expr(c, g, depth - 1);
      NEG(c);
      return static_cast<int64_t>(0 - u(v));
    }
    case 4: {
      int64_t v = emit_expr(c, g, depth - 1);
      NOT(c);
      return ~v;
    }
    case 5: {
      int64_t a = emit_expr(c, g, depth - 1);
      int64_t d = kDivisors[g.pick(sizeof kDivisors / sizeof kDivisors[0])];
      IMMOP(c, 'C', d);
      ARITH(c, OP_DIV);
      return a / d;
    }
    case 6: {
      // A byte element indexed by an expression (kept in range by AND 3).
      LOD(c, 0, S);
      int64_t i = emit_expr(c, g, depth - 1);
      IMMOP(c, 'C', 3);
      AND(c);
      LDX(c);
      return 40 * (i & 3) + 13;
    }
    default: {
      int64_t a = emit_expr(c, g, depth - 1);
      int64_t b = emit_expr(c, g, depth - 1);
      switch (choice) {
        case 7: ARITH(c, OP_ADD); return static_cast<int64_t>(u(a) + u(b));
        case 8: ARITH(c, OP_SUB); return static_cast<int64_t>(u(a) - u(b));
        case 9: ARITH(c, OP_MUL); return static_cast<int64_t>(u(a) * u(b));
        case 10: OR(c); return a | b;
        case 11: AND(c); return a & b;
        default: EOR(c); return a ^ b;
      }
    }
  }
}

TEST(Run, NestedExpressions) {
  std::vector<std::string> want;
  auto body = [&](Ctx& c) {
    ADR(c, 0, kSArea);
    GENSTO(c, 0, S);
    for (int64_t k = 0; k < kBytes; ++k) {
      LOD(c, 0, S);
      IMMOP(c, 'C', k);
      BYTEINDEX(c);
      IMMOP(c, 'C', 40 * k + 13);
      store_byte(c);
    }
    for (int64_t k = 0; k < 6; ++k) set_var(c, var_offset(k), kVarValues[k]);
    Gen g;
    for (int n = 0; n < 400; ++n) {
      int64_t v = emit_expr(c, g, 1 + n % 5);
      EXPECT_EQ(c.gen.pstkptr, 1) << "expression " << n;
      print_tos(c);
      want.push_back(std::to_string(v));
    }
  };
  std::string out = build_and_run("nested", body);
  std::vector<std::string> got = split_lines(out);
  ASSERT_EQ(got.size(), want.size()) << out.substr(0, 400);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "expression " << i;
}

// ---- register caches across folds, byte loads and nested frames ---------------

TEST(Run, AndFoldBeforeAByteLoad) {
  // RAX holds a large value when "s(-3 - 106 & 15)" folds its index to 3:
  // the byte load must still clear RAX's upper bits.
  auto body = [](Ctx& c) {
    ADR(c, 0, kSArea);
    GENSTO(c, 0, S);
    LOD(c, 0, S);
    IMMOP(c, 'C', 3);
    BYTEINDEX(c);
    IMMOP(c, 'C', 200);
    store_byte(c);
    set_var(c, X, 0x123456789ABCDEF);
    LOD(c, 0, X);
    GENSTO(c, 0, Y);  // RAX now holds X
    LOD(c, 0, S);
    IMMOP(c, 'C', -3);
    IMMOP(c, 'C', 106);
    ARITH(c, OP_SUB);
    IMMOP(c, 'C', 15);
    AND(c);
    LDX(c);
    GENSTO(c, 0, P);
    LOD(c, 0, P);
    print_tos(c);
  };
  EXPECT_EQ(build_and_run("and_fold", body), "200\r\n");
}

TEST(Run, FoldedOperandOnTheMachineStackIsPopped) {
  // Y, then X, pushed; X * 0 folds and X's slot must leave the machine
  // stack, or the sum would take X and the program's return would fail.
  auto body = [](Ctx& c) {
    set_var(c, X, 11);
    set_var(c, Y, 22);
    LOD(c, 0, Y);
    TOS2STACK(c);
    LOD(c, 0, X);
    TOS2STACK(c);
    IMMOP(c, 'C', 0);
    ARITH(c, OP_MUL);
    ARITH(c, OP_ADD);
    print_tos(c);
    IMMOP(c, 'C', 0);
    LOD(c, 0, X);
    TOS2STACK(c);
    ARITH(c, OP_DIV);
    LOD(c, 0, Y);
    ARITH(c, OP_SUB);
    print_tos(c);
    print_remain(c);
  };
  EXPECT_EQ(build_and_run("foldzero_stack", body), "22\r\n-22\r\n0\r\n");
}

}  // namespace
}  // namespace cg1run
