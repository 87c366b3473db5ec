// Helpers shared by the parsers and the block structure (compiler/parser,
// compiler/frontend/block.cpp); the entries of every part are in parts.h.
#pragma once

#include <cstdint>

#include "koba.h"
#include "parts.h"

namespace kob {

// The parsers are recursive; a source nested deeper than this ends the run
// with an internal-error report instead of exhausting the machine stack.
constexpr int64_t kMaxNesting = 1000;
[[noreturn]] void nesting_too_deep(Ctx& c);

struct Nest {
  Ctx& c;
  explicit Nest(Ctx& ctx) : c(ctx) {
    if (++c.ps.nesting > kMaxNesting) nesting_too_deep(c);
  }
  ~Nest() { --c.ps.nesting; }
  Nest(const Nest&) = delete;
  Nest& operator=(const Nest&) = delete;
};

// The condition of IF and WHILE and of a conditional expression, with the
// keyword current: the jump to the returned label is taken when it is
// false (with /B, each comparison jumps as soon as the outcome is known).
int64_t condition(Ctx& c);

// The current token is a shift operator (<<, >>, ->).
inline bool at_shift(const Ctx& c) {
  return tok_is(c, T_LSL) || tok_is(c, T_LSR) || tok_is(c, T_ASR);
}

// After the EXPRESSION of a condition: a condition is an integer (any
// nonzero value is true).  A real one gets error 47 and is converted, so
// that the jump testing it still meets an integer and the parse goes on.
void int_condition(Ctx& c);

// Statement terminators: else, other, ';', ']', end, until and the end of the source.
bool at_terminator(const Ctx& c);

}  // namespace kob
