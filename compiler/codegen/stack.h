// Questions about the operand stack and the register caches, asked the same
// way by several parts of the code generator.
#pragma once

#include <cstdint>

#include "codegen.h"

namespace kob::cg {

// The top and the next-to-top entry of the operand stack.
inline int64_t tos(const Ctx& c) { return c.gen.pstkptr - 1; }
inline int64_t nos(const Ctx& c) { return c.gen.pstkptr - 2; }

// At least n entries, and no more than the stack can hold.
inline bool have(const Ctx& c, int64_t n) {
  return c.gen.pstkptr >= n && c.gen.pstkptr <= kMaxOperands;
}

// Entry i is a constant (not a label address); the second form asks for v.
inline bool is_const(const Ctx& c, int64_t i) {
  return c.gen.pkind[i] == IMM && c.gen.pw2[i] == 'C';
}
inline bool is_const(const Ctx& c, int64_t i, int64_t v) {
  return is_const(c, i) && c.gen.pw1[i] == v;
}
// Entry i is a label's address (an immediate only the linker knows).
inline bool is_label(const Ctx& c, int64_t i) {
  return c.gen.pkind[i] == IMM && c.gen.pw2[i] != 'C';
}
// Entry i is an immediate that does not fit an instruction's 32 bits.
inline bool is_wide_imm(const Ctx& c, int64_t i) {
  return c.gen.pkind[i] == IMM && is_wide(c.gen.pw1[i]);
}

// RAX or RDX holds the variable at this level and offset.
inline bool is_raxvar(const Ctx& c, int64_t level, int64_t offset) {
  return c.gen.raxvar_level != -1 && c.gen.raxvar_level == level && c.gen.raxvar_off == offset;
}
inline bool is_rdxvar(const Ctx& c, int64_t level, int64_t offset) {
  return c.gen.rdxvar_level != -1 && c.gen.rdxvar_level == level && c.gen.rdxvar_off == offset;
}

}  // namespace kob::cg
