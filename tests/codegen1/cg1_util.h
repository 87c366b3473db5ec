// Helpers shared by the code-generator text tests: building operand-stack
// entries and comparing the exact text an action writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "codegen.h"
#include "koba.h"

namespace cg1 {

using kob::Ctx;

inline void var(Ctx& c, int64_t level, int64_t offset) { kob::PPUSH(c, kob::ADD, level, offset); }
inline void imm(Ctx& c, int64_t value) { kob::PPUSH(c, kob::IMM, value, 'C'); }
inline void label_imm(Ctx& c, int64_t label) { kob::PPUSH(c, kob::IMM, label, 'L'); }
inline void reg(Ctx& c) { kob::PPUSH(c, kob::REG, 0, 0); }
inline void stk(Ctx& c) { kob::PPUSH(c, kob::STK, 0, 0); }
inline void flt(Ctx& c) { kob::PPUSH(c, kob::FLT, 0, 0); }

inline void rax_holds(Ctx& c, int64_t value) {
  c.raxknown = -1;
  c.raxvalue = value;
  c.raxbyte = value >= 0 && value <= 255;
}
inline void rax_var(Ctx& c, int64_t level, int64_t offset) {
  c.raxvar_level = level;
  c.raxvar_off = offset;
}
inline void rdx_var(Ctx& c, int64_t level, int64_t offset) {
  c.rdxvar_level = level;
  c.rdxvar_off = offset;
}

// One case: what to do on a fresh context, and the text it must write
// ('|' standing for CR LF).
struct TextCase {
  const char* name;
  std::function<void(Ctx&)> action;
  const char* expected;
};

inline std::string run_case(const TextCase& tc, int64_t level = 0) {
  auto c = kobtest::fresh_ctx(level);
  return kobtest::capture(*c, [&] { tc.action(*c); });
}

inline void expect_cases(const std::vector<TextCase>& cases, int64_t level = 0) {
  for (const TextCase& tc : cases) {
    std::string got = run_case(tc, level);
    EXPECT_EQ(kobtest::visible(kobtest::lines(tc.expected)), kobtest::visible(got))
        << "case: " << tc.name;
  }
}

// The operand stack as text, for checking the entries an action leaves.
inline std::string stack_of(const Ctx& c) {
  static const char* const names[] = {"REG", "STK", "ADD", "IMM", "FLT"};
  std::string s;
  for (int64_t i = 0; i < c.pstkptr; ++i) {
    if (i) s += ' ';
    int64_t k = c.pkind[i];
    s += (k >= 0 && k <= 4) ? names[k] : "?";
    if (k == kob::ADD || k == kob::IMM) {
      s += '(' + std::to_string(c.pw1[i]) + ',' + std::to_string(c.pw2[i]) + ')';
    }
  }
  return s;
}

}  // namespace cg1
