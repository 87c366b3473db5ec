// Helpers of the code-generator tests: pushing operand-stack entries, naming
// what RAX and RDX hold, and the operand stack as text.
#pragma once

#include <cstdint>
#include <string>

#include "codegen.h"
#include "koba.h"

namespace kobtest {

inline void var(kob::Ctx& c, int64_t level, int64_t offset) { kob::PPUSH(c, kob::ADD, level, offset); }
inline void imm(kob::Ctx& c, int64_t value) { kob::PPUSH(c, kob::IMM, value, 'C'); }
inline void label_imm(kob::Ctx& c, int64_t label) { kob::PPUSH(c, kob::IMM, label, 'L'); }
inline void reg(kob::Ctx& c) { kob::PPUSH(c, kob::REG, 0, 0); }
inline void stk(kob::Ctx& c) { kob::PPUSH(c, kob::STK, 0, 0); }
inline void flt(kob::Ctx& c) { kob::PPUSH(c, kob::FLT, 0, 0); }

inline void rax_var(kob::Ctx& c, int64_t level, int64_t offset) {
  c.gen.raxvar_level = level;
  c.gen.raxvar_off = offset;
}
inline void rdx_var(kob::Ctx& c, int64_t level, int64_t offset) {
  c.gen.rdxvar_level = level;
  c.gen.rdxvar_off = offset;
}

// The operand stack as text: kinds from the bottom, with the words of
// variables and immediates.
inline std::string stack_of(const kob::Ctx& c) {
  static const char* const names[] = {"REG", "STK", "ADD", "IMM", "FLT"};
  std::string s;
  for (int64_t i = 0; i < c.gen.pstkptr; ++i) {
    if (i) s += ' ';
    int64_t k = c.gen.pkind[i];
    s += (k >= 0 && k <= 4) ? names[k] : "?";
    if (k == kob::ADD || k == kob::IMM)
      s += '(' + std::to_string(c.gen.pw1[i]) + ',' + std::to_string(c.gen.pw2[i]) + ')';
  }
  return s;
}

}  // namespace kobtest
