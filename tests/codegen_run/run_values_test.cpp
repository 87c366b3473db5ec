// Real arithmetic and the inline operations, run; expected values are
// computed here with the same arithmetic (x87 extended precision, round to
// nearest).
#include <cmath>
#include <cstring>

#include "run_util.h"

namespace cg2run {
namespace {

using namespace kob;

constexpr int64_t X = w(1), Y = w(2), Z = w(3), R = w(4), I = w(5), M = w(6), A = w(7),
                  B = w(8);

int64_t milli(long double v) { return std::llrint(v * 1000.0L); }

TEST(RunReal, ArithmeticOperandOrder) {
  const double pairs[][2] = {{7.0, 2.0}, {2.0, 7.0}, {-1.5, 0.1}};
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    for (const auto& p : pairs) {
      set_real(c, A, p[0]);
      set_real(c, B, p[1]);
      for (int64_t op = OP_FADD; op <= OP_FDIV; ++op) {
        FLOD(c, 0, A);
        FLOD(c, 0, B);
        FARITH(c, op);
        print_milli(c);
        long double a = p[0], b = p[1];
        long double r = op == OP_FADD ? a + b : op == OP_FSUB ? a - b : op == OP_FMUL ? a * b : a / b;
        want.push_back(milli(r));
      }
      // unary forms on A
      FLOD(c, 0, A);
      FNEG(c);
      print_milli(c);
      want.push_back(milli(-(long double)p[0]));
      FLOD(c, 0, A);
      FABS(c);
      print_milli(c);
      want.push_back(milli(std::fabs((long double)p[0])));
      FLOD(c, 0, A);
      FSQ(c);
      print_milli(c);
      want.push_back(milli((long double)p[0] * p[0]));
      FLOD(c, 0, A);
      FABS(c);
      FSQRT(c);
      print_milli(c);
      want.push_back(milli(std::sqrt(std::fabs((long double)p[0]))));
    }
    // A deep expression: (a - b) / (a * b + (b - a) * 2.5)
    FLOD(c, 0, A);
    FLOD(c, 0, B);
    FARITH(c, OP_FSUB);
    FLOD(c, 0, A);
    FLOD(c, 0, B);
    FARITH(c, OP_FMUL);
    FLOD(c, 0, B);
    FLOD(c, 0, A);
    FARITH(c, OP_FSUB);
    real_const(c, 2.5);
    FARITH(c, OP_FMUL);
    FARITH(c, OP_FADD);
    FARITH(c, OP_FDIV);
    print_milli(c);
    long double a = pairs[2][0], b = pairs[2][1];
    want.push_back(milli((a - b) / (a * b + (b - a) * 2.5L)));
  };
  expect_run("real_arith", nullptr, body, want);
}

TEST(RunReal, ConversionsAndStores) {
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    // FIX rounds to nearest, ties to even; out of range gives the most negative
    for (double v : {2.5, 3.5, -2.5, -3.5, 0.49999, 1e30, -7.0}) {
      real_const(c, v);
      FIX(c);
      print(c);
      want.push_back(v == 1e30 ? INT64_MIN : std::llrint(v));
    }
    set(c, X, 11);
    // FLOAT of REG, STK, a variable, a constant, a wide constant
    lod(c, X);
    imm(c, 1);
    ARITH(c, OP_ADD);
    FLOAT(c);
    print_milli(c);
    want.push_back(12000);
    lod(c, X);
    TOS2STACK(c);
    FLOAT(c);
    print_milli(c);
    want.push_back(11000);
    lod(c, X);
    FLOAT(c);
    print_milli(c);
    want.push_back(11000);
    imm(c, -7);
    FLOAT(c);
    print_milli(c);
    want.push_back(-7000);
    // (x + 1) + Fix(Float(3000000000) * 2.0): the REG entry below is pushed
    lod(c, X);
    imm(c, 1);
    ARITH(c, OP_ADD);
    imm(c, 3000000000);
    FLOAT(c);
    real_const(c, 2.0);
    FARITH(c, OP_FMUL);
    FIX(c);
    ARITH(c, OP_ADD);
    print(c);
    want.push_back(6000000012);
    // the value in RAX survives FLOAT: x + 1 used as integer and as real
    lod(c, X);
    imm(c, 1);
    ARITH(c, OP_ADD);
    sto(c, Y);
    lod(c, Y);
    FLOAT(c);
    FIX(c);
    lod(c, Y);
    ARITH(c, OP_ADD);
    print(c);
    want.push_back(24);
    // real variables of a procedure-less main: HEAPLO+ for offsets beyond 127
    set_real(c, w(40), 0.1);
    set_real(c, w(41), 0.2);
    FLOD(c, 0, w(40));
    FLOD(c, 0, w(41));
    FARITH(c, OP_FADD);
    FSTO(c, 0, w(42));
    FLOD(c, 0, w(42));
    real_const(c, 1e6);
    FARITH(c, OP_FMUL);
    FIX(c);
    print(c);
    const long double tenth = 0.1, fifth = 0.2;  // the doubles nearest 0.1 and 0.2
    want.push_back(std::llrint(static_cast<long double>(static_cast<double>(tenth + fifth)) * 1e6L));
  };
  expect_run("real_convert", nullptr, body, want);
}

TEST(RunReal, ArraysOfReals) {
  const double init[] = {1.5, 2.5, 3.5, 4.5};
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    int64_t data = NEWLABEL(c);
    DATASEG(c);
    EMIT(c, "\tALIGN\t8|");
    EMITLABEL(c, data);
    for (int k = 0; k < 4; ++k) {
      uint64_t bits;
      std::memcpy(&bits, &init[k], 8);
      char line[40];
      std::snprintf(line, sizeof line, "\tDQ\t0%016llXH|", static_cast<unsigned long long>(bits));
      EMIT(c, line);
    }
    CODESEG(c);
    PPUSH(c, IMM, data, 'L');
    sto(c, R);
    // R(3), R(I) with I = 1
    lod(c, R);
    imm(c, 3);
    TRI(c);
    print_milli(c);
    want.push_back(4500);
    set(c, I, 1);
    lod(c, R);
    lod(c, I);
    TRI(c);
    print_milli(c);
    want.push_back(2500);
    // R(2) := 9.25; R(I + 2) := R(0) * 2.0
    lod(c, R);
    imm(c, 2);
    TRA(c);
    real_const(c, 9.25);
    STT(c);
    lod(c, R);
    lod(c, I);
    imm(c, 2);
    ARITH(c, OP_ADD);
    TRA(c);
    lod(c, R);
    imm(c, 0);
    TRI(c);
    real_const(c, 2.0);
    FARITH(c, OP_FMUL);
    STT(c);
    for (int k = 0; k < 4; ++k) {
      lod(c, R);
      imm(c, k);
      TRI(c);
      print_milli(c);
    }
    want.insert(want.end(), {1500, 2500, 9250, 3000});
    // a 3 x 4 real array from MKARRAY: M(i, j) := i * 10 + j, read back
    for (int64_t dim : {3, 4, 2}) {
      imm(c, dim);
      TOS2STACK(c);
      PDROP(c, 1);
    }
    LOADIMM(c, 8, 'C');
    MKARRAY(c);
    PPUSH(c, REG, 0, 0);
    sto(c, M);
    for (int64_t i = 0; i < 3; ++i) {
      for (int64_t j = 0; j < 4; ++j) {
        lod(c, M);
        imm(c, i);
        TRX(c);
        if (j == 3) {
          set(c, I, j);
          lod(c, I);
        } else {
          imm(c, j);
        }
        TRA(c);
        imm(c, i * 10 + j);
        FLOAT(c);
        STT(c);
      }
    }
    for (int64_t i = 0; i < 3; ++i) {
      for (int64_t j = 0; j < 4; ++j) {
        set(c, I, i);
        lod(c, M);
        lod(c, I);
        TRX(c);
        imm(c, j);
        TRI(c);
        FIX(c);
        print(c);
        want.push_back(i * 10 + j);
      }
    }
  };
  expect_run("real_arrays", nullptr, body, want);
}

int64_t swapped(int64_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return static_cast<int64_t>(((u >> 8) & 0xFF) | ((u & 0xFF) << 8) | ((u >> 8) & 0xFF0000) |
                              ((u & 0xFF0000) << 8));
}

TEST(RunInline, UnaryOperations) {
  const int64_t values[] = {-5, 5, 0, INT64_MIN, INT64_MAX, -1, 200, 0x1122334455667788};
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    for (int64_t v : values) {
      set(c, X, v);
      lod(c, X);
      ABS(c);
      print(c);
      want.push_back(v == INT64_MIN ? v : (v < 0 ? -v : v));
      lod(c, X);
      SWAP(c);
      print(c);
      want.push_back(swapped(v));
      lod(c, X);
      EXT(c);
      print(c);
      want.push_back(static_cast<int8_t>(v & 0xFF));
      lod(c, X);
      SQ(c);
      print(c);
      want.push_back(static_cast<int64_t>(static_cast<uint64_t>(v) * static_cast<uint64_t>(v)));
      // the same on a constant (folded) must agree
      imm(c, v);
      ABS(c);
      print(c);
      want.push_back(v == INT64_MIN ? v : (v < 0 ? -v : v));
    }
  };
  expect_run("inline_unary", nullptr, body, want);
}

TEST(RunInline, Shifts) {
  const int64_t values[] = {-1000, 12345, 1, INT64_MIN};
  const int64_t counts[] = {0, 1, 3, 63, 64, 300};
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    for (int64_t v : values) {
      set(c, X, v);
      for (int64_t k : counts) {
        set(c, Y, k);
        uint64_t u = static_cast<uint64_t>(v);
        int s = static_cast<int>(k & 63);
        int64_t l = static_cast<int64_t>(u << s), r = static_cast<int64_t>(u >> s);
        int64_t a = v >> s;
        // constant count, variable count, both constant
        lod(c, X); imm(c, k); LSL(c); print(c);
        lod(c, X); lod(c, Y); LSL(c); print(c);
        imm(c, v); imm(c, k); LSL(c); print(c);
        lod(c, X); imm(c, k); LSR(c); print(c);
        lod(c, X); lod(c, Y); LSR(c); print(c);
        imm(c, v); imm(c, k); LSR(c); print(c);
        lod(c, X); imm(c, k); ASR(c); print(c);
        lod(c, X); lod(c, Y); ASR(c); print(c);
        want.insert(want.end(), {l, l, l, r, r, r, a, a});
      }
    }
  };
  expect_run("inline_shifts", nullptr, body, want);
}

TEST(RunInline, SquareRootAndRemainder) {
  const int64_t values[] = {0, 1, 15, 16, 24, 1000000, INT64_MAX};
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    for (int64_t v : values) {
      int64_t root = std::llrint(std::sqrt(static_cast<long double>(v)));
      set(c, X, v);
      lod(c, X);  // a variable
      SQRT(c);
      print(c);
      lod(c, X);  // a value in RAX, with another below it
      TOS2RAX(c);
      lod(c, X);
      TOS2RAX(c);
      SQRT(c);
      ARITH(c, OP_SUB);
      print(c);
      lod(c, X);  // a pushed value
      TOS2STACK(c);
      SQRT(c);
      print(c);
      imm(c, v);  // a constant
      SQRT(c);
      print(c);
      want.insert(want.end(), {root, v - root, root, root});
    }
    // remainders: of a division at run time, of a folded one, and REM of a
    // machine-stack operand (its slot must be popped)
    for (int64_t p : {17, -17}) {
      set(c, X, p);
      set(c, Y, 5);
      lod(c, X);
      lod(c, Y);
      ARITH(c, OP_DIV);
      REM(c);
      print(c);
      want.push_back(p % 5);
    }
    imm(c, -23);
    imm(c, 4);
    ARITH(c, OP_DIV);
    REM(c);
    print(c);
    want.push_back(-23 % 4);
    lod(c, X);
    lod(c, Y);
    ARITH(c, OP_DIV);
    print(c);
    want.push_back(-17 / 5);
    lod(c, X);
    SQRT(c);
    REM(c);
    print(c);
    want.push_back(-17 % 5);
    // REM of a pushed value with a pushed value below: the lower one stays
    imm(c, 30);
    TOS2STACK(c);
    lod(c, X);
    ABS(c);
    TOS2STACK(c);
    REM(c);
    ARITH(c, OP_ADD);
    print(c);
    want.push_back(30 + -17 % 5);
  };
  expect_run("inline_sqrt_rem", nullptr, body, want);
}

}  // namespace
}  // namespace cg2run
