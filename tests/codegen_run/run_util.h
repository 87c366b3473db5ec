// Programs built from code-generator calls, assembled with kobasm, linked
// with the run-time library and run: the generated code is proven by what
// it prints and by its exit status.
//
// A program is a main frame of kWords words (word 0 is the exit code,
// kTmp a scratch word of the printing helpers), optional procedures placed
// after a jump at the start, and the main body.
#pragma once

#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "testkit.h"
#include "codegen.h"
#include "koba.h"

namespace cg2run {

using kob::Ctx;

constexpr int64_t kWords = 64;
constexpr int64_t kTmp = 8 * 63;

// Main-program variable n (word n of the main frame).
constexpr int64_t w(int64_t n) { return 8 * n; }

struct Result {
  std::string out;   // standard output
  int status = -1;   // exit status, or -1 when it did not exit normally
  std::string asm_text;
  std::string failure;  // a build step that failed
};

// Writes the whole file: header, a jump over the procedures, the main body
// between its prologue and epilogue, the trailer and the end mark.
inline std::string program_text(const std::function<void(Ctx&)>& procs,
                                const std::function<void(Ctx&)>& body) {
  auto c = kobtest::fresh_ctx(0);
  return kobtest::capture(*c, [&] {
    kob::write_header(*c);
    int64_t main_label = kob::NEWLABEL(*c);
    kob::JMP_RAW(*c, main_label);
    if (procs) procs(*c);
    c->ps.level = 0;
    c->ps.nested_procs = 0;
    c->ps.frameless_body = 0;
    kob::DEFLABEL(*c, main_label);
    kob::HPI_ENTRY(*c, 0, 8 * kWords);
    body(*c);
    kob::RET(*c, 0);
    kob::EMIT(*c, "PUBLIC\tPROGRAM|");
    kob::write_trailer(*c);
    kob::emit_char(*c, 26);
  });
}

// Builds the text with kob (the tests' one link recipe) in a scratch folder
// and runs it with empty input.
inline Result build_and_run(const std::string& name, const std::string& text) {
  Result r;
  r.asm_text = text;
  kobtest::Scratch dir("cgrun");
  const kobtest::ProgramRun p = kobtest::build_and_run_asm(dir.path(), name, text);
  if (!p.built.ok()) {
    r.failure = p.built.log;
    return r;
  }
  if (p.run.status >= 0 && p.run.status < 128) r.status = p.run.status;
  r.out = p.run.out;
  return r;
}

inline Result run_program(const std::string& name, const std::function<void(Ctx&)>& procs,
                          const std::function<void(Ctx&)>& body) {
  return build_and_run(name, program_text(procs, body));
}

// ---- building blocks of bodies -------------------------------------------------

inline void lod(Ctx& c, int64_t off) { kob::LOD(c, 0, off); }
inline void imm(Ctx& c, int64_t v) { kob::PPUSH(c, kob::IMM, v, 'C'); }
inline void sto(Ctx& c, int64_t off) { kob::GENSTO(c, 0, off); }
inline void set(Ctx& c, int64_t off, int64_t v) {
  imm(c, v);
  sto(c, off);
}
inline void real_const(Ctx& c, double v) {
  kob::FIMM(c, 'C', kob::real_bits(v));
}
inline void set_real(Ctx& c, int64_t off, double v) {
  real_const(c, v);
  kob::FSTO(c, 0, off);
}

// Prints the integer on top of the operand stack and a line end.
inline void print(Ctx& c) {
  kob::GENSTO(c, 0, kTmp);
  imm(c, 0);
  kob::TOS2STACK(c);
  kob::LOD(c, 0, kTmp);
  kob::CML(c, 11, 1, 15, 0, 2);
  imm(c, 0);
  kob::CML(c, 9, 1, 15, 0, 1);
}
inline void print_value(Ctx& c, int64_t v) {
  imm(c, v);
  print(c);
}
// Prints the real on top of the operand stack times 1000, rounded.
inline void print_milli(Ctx& c) {
  real_const(c, 1000.0);
  kob::FARITH(c, kob::OP_FMUL);
  kob::FIX(c);
  print(c);
}

// IF cond THEN print 1 ELSE print 0, with the condition's jump in either sense.
inline void print_truth_by_jump(Ctx& c, int64_t sense) {
  int64_t other = kob::NEWLABEL(c), end = kob::NEWLABEL(c);
  kob::JPC(c, other, sense);
  print_value(c, sense ? 0 : 1);
  kob::JMP(c, end);
  kob::DEFLABEL(c, other);
  print_value(c, sense ? 1 : 0);
  kob::DEFLABEL(c, end);
}

// The FOR statement's layout: start stored, limit kept (pushed unless a
// constant), the control variable in RDX, an entry test unless the loop
// surely runs, the body, the step and the bottom test.
inline void for_loop(Ctx& c, int64_t level, int64_t off, const std::function<void(Ctx&)>& start,
                     const std::function<void(Ctx&)>& limit, bool down,
                     const std::function<void(Ctx&)>& body) {
  start(c);
  int64_t sk = c.gen.pkind[c.gen.pstkptr - 1], sv = c.gen.pw1[c.gen.pstkptr - 1];
  kob::GENSTO(c, level, off);
  limit(c);
  int64_t lk = c.gen.pkind[c.gen.pstkptr - 1], lv = c.gen.pw1[c.gen.pstkptr - 1];
  if (lk != kob::IMM) kob::TOS2STACK(c);
  kob::control_variable_to_rdx(c, level, off);
  bool is_static = sk == kob::IMM && lk == kob::IMM && (down ? sv >= lv : sv <= lv);
  int64_t test = 0;
  if (!is_static) {
    if (lk == kob::IMM && lv == 0) kob::EMIT(c, "\tTEST\tRDX,RDX|");
    test = kob::NEWLABEL(c);
    kob::JMP(c, test);
  }
  kob::ALIGNLOOP(c);
  int64_t top = kob::NEWLABEL(c);
  kob::DEFLABEL(c, top);
  body(c);
  kob::INP(c, level, off, down ? -1 : 0);
  if (!is_static) kob::DEFLABEL(c, test);
  kob::FOR(c, level, off, top, lk, lv, down ? -1 : 0);
}

inline std::string lines_of(const std::vector<int64_t>& values) {
  std::string s;
  for (int64_t v : values) s += std::to_string(v) + "\r\n";
  return s;
}

// Runs the program and compares its output with the expected values.
inline void expect_run(const std::string& name, const std::function<void(Ctx&)>& procs,
                       const std::function<void(Ctx&)>& body,
                       const std::vector<int64_t>& expected, int status = 0) {
  Result r = run_program(name, procs, body);
  ASSERT_EQ("", r.failure) << name;
  EXPECT_EQ(status, r.status) << name;
  std::string want = lines_of(expected);
  if (want != r.out) {
    // Line by line, so that the failing check is easy to find.
    std::istringstream a(want), b(r.out);
    std::string la, lb;
    int line = 1;
    while (true) {
      bool ga = static_cast<bool>(std::getline(a, la));
      bool gb = static_cast<bool>(std::getline(b, lb));
      if (!ga && !gb) break;
      if (la != lb || ga != gb) {
        ADD_FAILURE() << name << ": output line " << line << " is \"" << lb << "\", expected \""
                      << la << "\"";
        break;
      }
      ++line;
    }
  }
}

}  // namespace cg2run
