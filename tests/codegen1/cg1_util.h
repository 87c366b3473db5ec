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
#include "operand_stack.h"

namespace cg1 {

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

}  // namespace cg1
