// The case table of the code-generator text tests: each case runs a setup
// (whose text is ignored), then the action under test, and compares the
// exact text the action wrote; optionally the operand stack afterwards and
// further expectations.  Also operand-stack entries and register states.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "codegen.h"
#include "koba.h"
#include "operand_stack.h"
#include "parts.h"

namespace cgtext {

using kob::Ctx;

using kobtest::flt;
using kobtest::imm;
using kobtest::label_imm;
using kobtest::rax_var;
using kobtest::rdx_var;
using kobtest::reg;
using kobtest::stack_of;
using kobtest::stk;
using kobtest::var;

inline void rax_holds(Ctx& c, int64_t value) { kob::rax_value_known(c, value); }

// Gives a symbol-table entry a name (blank-padded, as the table stores it).
inline void name_symbol(Ctx& c, int64_t index, const std::string& name) {
  for (int k = 0; k < kob::kNameLen; ++k)
    c.sym.name[k * kob::kMaxSymbols + index] =
        k < static_cast<int>(name.size()) ? static_cast<uint8_t>(name[k]) : ' ';
}

struct Case {
  // An action on a fresh context and the text it must write.
  Case(const char* name, std::function<void(Ctx&)> action, const char* expected)
      : name(name), action(std::move(action)), expected(expected) {}
  Case(const char* name, std::function<void(Ctx&)> setup, std::function<void(Ctx&)> action,
       const char* expected, const char* stack = nullptr,
       std::function<void(Ctx&)> check = nullptr, int64_t level = 0)
      : name(name), setup(std::move(setup)), action(std::move(action)), expected(expected),
        stack(stack), check(std::move(check)), level(level) {}

  const char* name;
  std::function<void(Ctx&)> setup;   // text ignored
  std::function<void(Ctx&)> action;  // text compared
  const char* expected;              // '|' is CR LF
  const char* stack = nullptr;       // operand stack afterwards, when given
  std::function<void(Ctx&)> check = nullptr;  // further expectations
  int64_t level = 0;                 // level being compiled
};

struct Outcome {
  std::string text;
  std::string console;
};

inline Outcome run_case(Ctx& c, const Case& tc) {
  if (tc.setup) (void)kobtest::capture(c, [&] { tc.setup(c); });
  kobtest::Captured got = kobtest::capture_all(c, [&] { tc.action(c); });
  return {got.text, got.console};
}

inline void expect_cases(const std::vector<Case>& cases) {
  for (const Case& tc : cases) {
    auto c = kobtest::fresh_ctx(tc.level);
    Outcome got = run_case(*c, tc);
    EXPECT_EQ(kobtest::visible(kobtest::lines(tc.expected)), kobtest::visible(got.text))
        << "case: " << tc.name;
    if (tc.stack) {
      EXPECT_EQ(tc.stack, stack_of(*c)) << "case: " << tc.name;
    }
    if (tc.check) {
      SCOPED_TRACE(tc.name);
      tc.check(*c);
    }
    EXPECT_EQ(std::string::npos, got.console.find("INTERNAL ERROR")) << "case: " << tc.name;
  }
}

// The same, every case compiled at the given level.
inline void expect_cases(std::vector<Case> cases, int64_t level) {
  for (Case& tc : cases) tc.level = level;
  expect_cases(cases);
}

}  // namespace cgtext
