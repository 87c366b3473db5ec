// Comparisons, fused jumps, CASE tests and FOR loops, run.
#include "run_util.h"

namespace cg2run {
namespace {

using namespace kob;

constexpr int64_t X = w(1), Y = w(2), S = w(3), I = w(4), N = w(5), J = w(6);

bool truth(int64_t op, int64_t a, int64_t b) {
  switch (op) {
    case OP_EQ: return a == b;
    case OP_NE: return a != b;
    case OP_GE: return a >= b;
    case OP_GT: return a > b;
    case OP_LE: return a <= b;
    default: return a < b;
  }
}

// Ways of presenting the two operands of a comparison; k is a constant
// operand where the form has one.
struct Form {
  const char* name;
  void (*push)(Ctx& c, int64_t k);  // leaves NOS and TOS on the operand stack
  bool constant_right;              // TOS is k (otherwise y)
  bool constant_left;               // NOS is k (otherwise x)
};

const Form kForms[] = {
    {"x op y", [](Ctx& c, int64_t) { lod(c, X); lod(c, Y); }, false, false},
    {"x op k", [](Ctx& c, int64_t k) { lod(c, X); imm(c, k); }, true, false},
    {"k op y", [](Ctx& c, int64_t k) { imm(c, k); lod(c, Y); }, false, true},
    {"(x+0) op y, x in RAX",
     [](Ctx& c, int64_t) {
       lod(c, X);
       TOS2RAX(c);
       lod(c, Y);
     },
     false, false},
    {"x op y in RAX",
     [](Ctx& c, int64_t) {
       lod(c, X);
       lod(c, Y);
       TOS2RAX(c);
     },
     false, false},
    {"pushed x op y in RAX",
     [](Ctx& c, int64_t) {
       lod(c, X);
       TOS2STACK(c);
       lod(c, Y);
       TOS2RAX(c);
     },
     false, false},
    {"x op pushed y",
     [](Ctx& c, int64_t) {
       lod(c, X);
       lod(c, Y);
       TOS2STACK(c);
     },
     false, false},
    {"pushed x op pushed y",
     [](Ctx& c, int64_t) {
       lod(c, X);
       TOS2STACK(c);
       lod(c, Y);
       TOS2STACK(c);
     },
     false, false},
    {"k op y in RAX",
     [](Ctx& c, int64_t k) {
       imm(c, k);
       lod(c, Y);
       TOS2RAX(c);
     },
     false, true},
    {"x in RAX op k",
     [](Ctx& c, int64_t k) {
       lod(c, X);
       TOS2RAX(c);
       imm(c, k);
     },
     true, false},
};

TEST(RunCompare, IntegerValuesAndJumps) {
  const int64_t pairs[][2] = {{-5, 3}, {3, 3}, {7, -2}, {INT64_MIN, 1}, {0, 0}, {200, 65}};
  const int64_t constants[] = {0, 5, 500, -128, 3000000000, -3000000000};
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    for (const auto& p : pairs) {
      set(c, X, p[0]);
      set(c, Y, p[1]);
      for (const Form& f : kForms) {
        for (int64_t k : constants) {
          if (!f.constant_left && !f.constant_right && k != 0) continue;
          for (int64_t op = OP_EQ; op <= OP_LT; ++op) {
            int64_t a = f.constant_left ? k : p[0];
            int64_t b = f.constant_right ? k : p[1];
            bool t = truth(op, a, b);
            // as a value
            f.push(c, k);
            COMPARE(c, op);
            print(c);
            want.push_back(t ? -1 : 0);
            // as a condition, in both senses
            for (int64_t sense : {0, -1}) {
              f.push(c, k);
              COMPARE(c, op);
              print_truth_by_jump(c, sense);
              want.push_back(t ? 1 : 0);
            }
          }
        }
      }
    }
  };
  expect_run("compare_int", nullptr, body, want);
}

TEST(RunCompare, ByteInAlAgainstConstant) {
  // LDX leaves a byte: EQ and NE compare AL alone.
  const int64_t bytes[] = {0, 65, 200, 255};
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    int64_t data = NEWLABEL(c);
    DATASEG(c);
    EMITLABEL(c, data);
    EMIT(c, "\tDB\t0,65,200,255|");
    CODESEG(c);
    PPUSH(c, IMM, data, 'L');
    sto(c, S);
    for (int64_t i = 0; i < 4; ++i) {
      for (int64_t k : {int64_t{65}, int64_t{200}, int64_t{300}}) {
        for (int64_t op : {OP_EQ, OP_NE, OP_LT}) {
          lod(c, S);
          imm(c, i);
          LDX(c);
          imm(c, k);
          COMPARE(c, op);
          print(c);
          want.push_back(truth(op, bytes[i], k) ? -1 : 0);
        }
      }
    }
  };
  expect_run("compare_byte", nullptr, body, want);
}

TEST(RunCompare, RealValuesAndJumps) {
  const double pairs[][2] = {{1.5, 2.5}, {2.5, 1.5}, {2.0, 2.0}, {-0.0, 0.0}, {-1e300, 1e-300}};
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    for (const auto& p : pairs) {
      set_real(c, X, p[0]);
      set_real(c, Y, p[1]);
      for (int64_t op = OP_FEQ; op <= OP_FLT; ++op) {
        bool t = truth(op - OP_FEQ + OP_EQ, p[0] < p[1] ? -1 : p[0] > p[1] ? 1 : 0, 0);
        FLOD(c, 0, X);
        FLOD(c, 0, Y);
        COMPARE(c, op);
        print(c);
        want.push_back(t ? -1 : 0);
        for (int64_t sense : {0, -1}) {
          FLOD(c, 0, X);
          FLOD(c, 0, Y);
          COMPARE(c, op);
          print_truth_by_jump(c, sense);
          want.push_back(t ? 1 : 0);
        }
      }
    }
  };
  expect_run("compare_real", nullptr, body, want);
}

TEST(RunJump, FusedTests) {
  // Conditions that are not comparisons: byte loads, OR, AND, NOT, a
  // variable, a value in RAX, a pushed value, and constants.
  const int64_t bytes[] = {0, 5, 0, 200};
  const int64_t values[][2] = {{0, 0}, {1, 2}, {6, 3}, {-1, 0}, {0, 4}};
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    int64_t data = NEWLABEL(c);
    DATASEG(c);
    EMITLABEL(c, data);
    EMIT(c, "\tDB\t0,5,0,200|");
    CODESEG(c);
    PPUSH(c, IMM, data, 'L');
    sto(c, S);
    for (int64_t sense : {0, -1}) {
      for (int64_t i = 0; i < 4; ++i) {
        // constant index, then variable index
        lod(c, S);
        imm(c, i);
        LDX(c);
        print_truth_by_jump(c, sense);
        want.push_back(bytes[i] != 0);
        set(c, I, i);
        lod(c, S);
        lod(c, I);
        LDX(c);
        print_truth_by_jump(c, sense);
        want.push_back(bytes[i] != 0);
      }
      for (const auto& v : values) {
        int64_t a = v[0], b = v[1];
        set(c, X, a);
        set(c, Y, b);
        struct Cond {
          std::function<void(Ctx&)> push;
          bool truth;
        };
        const Cond conds[] = {
            {[](Ctx& c) { lod(c, X); lod(c, Y); OR(c); }, (a | b) != 0},
            {[](Ctx& c) { lod(c, X); lod(c, Y); AND(c); }, (a & b) != 0},
            {[](Ctx& c) { lod(c, X); imm(c, 1); OR(c); }, true},
            {[](Ctx& c) { lod(c, X); imm(c, 2); AND(c); }, (a & 2) != 0},
            {[](Ctx& c) { lod(c, X); NOT(c); }, ~a != 0},
            {[](Ctx& c) { lod(c, X); }, a != 0},
            {[](Ctx& c) { lod(c, X); lod(c, Y); ARITH(c, OP_ADD); }, a + b != 0},
            {[](Ctx& c) { lod(c, X); TOS2STACK(c); }, a != 0},
            {[](Ctx& c) { imm(c, 0); NOT(c); }, true},
            {[](Ctx& c) { imm(c, 3); imm(c, 4); COMPARE(c, OP_GT); }, false},
        };
        for (const Cond& cond : conds) {
          cond.push(c);
          print_truth_by_jump(c, sense);
          want.push_back(cond.truth);
        }
      }
    }
  };
  expect_run("jump_fused", nullptr, body, want);
}

TEST(RunJump, ZeroKnownAfterJumpIfTrue) {
  // The fall-through of a jump-if-true reuses RAX = 0 for a constant 0 or a
  // small constant.
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    for (int64_t a : {int64_t{0}, int64_t{9}}) {
      set(c, X, a);
      int64_t skip = NEWLABEL(c);
      lod(c, X);
      lod(c, X);
      ARITH(c, OP_ADD);
      JPC(c, skip, -1);
      imm(c, 0);
      sto(c, Y);
      imm(c, 7);
      sto(c, J);
      lod(c, Y);
      print(c);
      lod(c, J);
      print(c);
      DEFLABEL(c, skip);
      if (a == 0) {
        want.push_back(0);
        want.push_back(7);
      }
    }
    print_value(c, 1);
    want.push_back(1);
  };
  expect_run("jump_known_zero", nullptr, body, want);
}

TEST(RunCase, SelectorAgainstArms) {
  const int64_t arms[] = {1, 2, 300, 3000000000, -7};
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    set(c, Y, -7);
    for (int64_t sel : {int64_t{2}, int64_t{300}, int64_t{3000000000}, int64_t{-7}, int64_t{5}, int64_t{1}}) {
      set(c, X, sel);
      int64_t end = NEWLABEL(c);
      lod(c, X);
      TOS2RAX(c);
      for (int k = 0; k < 5; ++k) {
        int64_t next = NEWLABEL(c);
        if (k == 4)
          lod(c, Y);  // a variable arm value
        else
          imm(c, arms[k]);
        CJP(c, next, 0);
        PDROP(c, 1);  // the selector is not on the stack during an arm
        print_value(c, k + 1);
        JMP(c, end);
        PPUSH(c, REG, 0, 0);
        DEFLABEL(c, next);
      }
      PDROP(c, 1);
      print_value(c, 0);
      DEFLABEL(c, end);
      int found = 0;
      for (int k = 0; k < 5; ++k)
        if (arms[k] == sel) {
          found = k + 1;
          break;
        }
      want.push_back(found);
    }
    // a byte selector compared in AL, jump on equal to a shared arm
    int64_t data = NEWLABEL(c);
    DATASEG(c);
    EMITLABEL(c, data);
    EMIT(c, "\tDB\t7,65,200|");
    CODESEG(c);
    PPUSH(c, IMM, data, 'L');
    sto(c, S);
    for (int64_t i = 0; i < 3; ++i) {
      int64_t hit = NEWLABEL(c), end = NEWLABEL(c);
      lod(c, S);
      imm(c, i);
      LDX(c);
      imm(c, 65);
      CJP(c, hit, -1);
      imm(c, 200);
      CJP(c, hit, -1);
      PDROP(c, 1);
      print_value(c, 0);
      JMP(c, end);
      DEFLABEL(c, hit);
      print_value(c, 1);
      DEFLABEL(c, end);
      want.push_back(i > 0);
    }
  };
  expect_run("case_arms", nullptr, body, want);
}

TEST(RunFor, LoopShapes) {
  std::vector<int64_t> want;
  auto sum_body = [](Ctx& c) {  // S := S + I, with I read from RDX
    lod(c, S);
    lod(c, I);
    ARITH(c, OP_ADD);
    sto(c, S);
  };
  auto print_body = [](Ctx& c) {  // the call drops RDX: I is stepped in memory
    lod(c, I);
    print(c);
  };
  auto report = [](Ctx& c) {
    lod(c, S);
    print(c);
    lod(c, I);
    print(c);
  };
  auto body = [&](Ctx& c) {
    // FOR I := 1 TO 10 (static): S = 55, I ends at 11
    set(c, S, 0);
    for_loop(c, 0, I, [](Ctx& c) { imm(c, 1); }, [](Ctx& c) { imm(c, 10); }, false, sum_body);
    report(c);
    want.insert(want.end(), {55, 11});
    // FOR I := 1 TO N with N = 4, 0 and -3
    for (int64_t n : {int64_t{4}, int64_t{0}, int64_t{-3}}) {
      set(c, N, n);
      set(c, S, 0);
      for_loop(c, 0, I, [](Ctx& c) { imm(c, 1); }, [](Ctx& c) { lod(c, N); }, false, sum_body);
      report(c);
      int64_t s = 0, i = 1;
      for (; i <= n; ++i) s += i;
      want.insert(want.end(), {s, i});
    }
    // FOR I := 10 DOWNTO 0: flags of DEC, no compare
    set(c, S, 0);
    for_loop(c, 0, I, [](Ctx& c) { imm(c, 10); }, [](Ctx& c) { imm(c, 0); }, true, sum_body);
    report(c);
    want.insert(want.end(), {55, -1});
    // FOR I := N DOWNTO 0 with N = -1 (the entry test is TEST RDX,RDX) and 3
    for (int64_t n : {int64_t{-1}, int64_t{3}}) {
      set(c, N, n);
      set(c, S, 0);
      for_loop(c, 0, I, [](Ctx& c) { lod(c, N); }, [](Ctx& c) { imm(c, 0); }, true, sum_body);
      report(c);
      want.insert(want.end(), {n < 0 ? 0 : n * (n + 1) / 2, n < 0 ? n : -1});
    }
    // FOR I := N TO 0 upward with N = -2: INC flags against limit 0
    set(c, N, -2);
    set(c, S, 0);
    for_loop(c, 0, I, [](Ctx& c) { lod(c, N); }, [](Ctx& c) { imm(c, 0); }, false, sum_body);
    report(c);
    want.insert(want.end(), {-3, 1});
    // FOR I := 3 TO 1 (constants, never runs)
    set(c, S, 0);
    for_loop(c, 0, I, [](Ctx& c) { imm(c, 3); }, [](Ctx& c) { imm(c, 1); }, false, sum_body);
    report(c);
    want.insert(want.end(), {0, 3});
    // wide bounds: FOR I := 4999999998 TO 5000000001, and down to -5000000000
    set(c, S, 0);
    for_loop(c, 0, I, [](Ctx& c) { imm(c, 4999999998); }, [](Ctx& c) { imm(c, 5000000001); },
             false, [](Ctx& c) {
               lod(c, S);
               imm(c, 1);
               ARITH(c, OP_ADD);
               sto(c, S);
             });
    report(c);
    want.insert(want.end(), {4, 5000000002});
    set(c, S, 0);
    for_loop(c, 0, I, [](Ctx& c) { imm(c, -4999999999); }, [](Ctx& c) { imm(c, -5000000000); },
             true, sum_body);
    report(c);
    want.insert(want.end(), {-9999999999, -5000000001});
    // FOR I := 5 DOWNTO N, N = 2, with a call in the body
    set(c, N, 2);
    for_loop(c, 0, I, [](Ctx& c) { imm(c, 5); }, [](Ctx& c) { lod(c, N); }, true, print_body);
    lod(c, I);
    print(c);
    want.insert(want.end(), {5, 4, 3, 2, 1});
    // nested: FOR I := 1 TO 3 DO FOR J := I TO 3 DO S := S + J
    set(c, S, 0);
    for_loop(c, 0, I, [](Ctx& c) { imm(c, 1); }, [](Ctx& c) { imm(c, 3); }, false, [](Ctx& c) {
      int64_t saved_l = c.gen.rdxvar_level, saved_o = c.gen.rdxvar_off;
      for_loop(c, 0, J, [](Ctx& c) { lod(c, I); }, [](Ctx& c) { imm(c, 3); }, false,
               [](Ctx& c) {
                 lod(c, S);
                 lod(c, J);
                 ARITH(c, OP_ADD);
                 sto(c, S);
               });
      (void)saved_l;
      (void)saved_o;
    });
    report(c);
    want.insert(want.end(), {14, 4});
  };
  expect_run("for_shapes", nullptr, body, want);
}

TEST(RunFor, LeavingLoopsPopsTheirLimits) {
  // FOR I := 1 TO N DO FOR J := 1 TO N DO IF J = 2 THEN quit both:
  // DRP pops both pushed limits before the jump out; the program then
  // returns cleanly only if the machine stack is balanced.
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    set(c, N, 5);
    set(c, S, 0);
    int64_t out = NEWLABEL(c);
    for_loop(c, 0, I, [](Ctx& c) { imm(c, 1); }, [](Ctx& c) { lod(c, N); }, false,
             [&](Ctx& c) {
               for_loop(c, 0, J, [](Ctx& c) { imm(c, 1); }, [](Ctx& c) { lod(c, N); }, false,
                        [&](Ctx& c) {
                          lod(c, S);
                          imm(c, 1);
                          ARITH(c, OP_ADD);
                          sto(c, S);
                          int64_t go_on = NEWLABEL(c);
                          lod(c, J);
                          imm(c, 2);
                          COMPARE(c, OP_EQ);
                          JPC(c, go_on, 0);
                          DRP(c, 2);
                          c.gen.rdxvar_level = -1;
                          JMP(c, out);
                          DEFLABEL(c, go_on);
                        });
             });
    DEFLABEL(c, out);
    lod(c, S);
    print(c);
    want.push_back(2);
  };
  expect_run("for_quit", nullptr, body, want);
}

}  // namespace
}  // namespace cg2run

namespace cg2run {
namespace {

using namespace kob;

TEST(RunCompare, TestAgainstZeroKeepsAnEqualValueBelow) {
  // Y + (Y = 0) right after Y := X: both loads of Y are the RAX entry, and
  // the SETcc of the comparison must not destroy the lower one.
  std::vector<int64_t> want;
  auto body = [&](Ctx& c) {
    for (int64_t v : {int64_t{5}, int64_t{0}, int64_t{-3}}) {
      set(c, w(1), v);
      lod(c, w(1));
      sto(c, w(2));
      lod(c, w(2));
      lod(c, w(2));
      imm(c, 0);
      COMPARE(c, OP_EQ);
      ARITH(c, OP_ADD);
      print(c);
      want.push_back(v + (v == 0 ? -1 : 0));
    }
  };
  expect_run("compare_zero_below", nullptr, body, want);
}

}  // namespace
}  // namespace cg2run
