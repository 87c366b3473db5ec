// Helpers shared by the expression, statement, constant and literal parsers.
#pragma once

#include <cstdint>

#include "koba.h"

namespace kob {

// True when the current token is the word or symbol with this code.
inline bool tok_is(const Ctx& c, int64_t code) { return c.lex.tok_class == 0 && c.lex.tok_code == code; }

// A symbol's level as a signed number ("codes.kob" entries are stored as 254).
inline int64_t sym_level_of(int64_t stored) { return static_cast<int8_t>(static_cast<uint8_t>(stored)); }

inline void mark_used(Ctx& c, int64_t index) {
  if (index >= 0 && index < kMaxSymbols) c.sym.flags[index] |= 1;
}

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

// Writes an entry's name as stored, up to its first blank.
void emit_sym_name(Ctx& c, int64_t index);

// After the EXPRESSION of a condition: a condition is an integer (any
// nonzero value is true).  A real one gets error 47 and is converted, so
// that the jump testing it still meets an integer and the parse goes on.
void int_condition(Ctx& c);

// Statement terminators: else, other, ';', ']', end, until and the end of the source.
bool at_terminator(const Ctx& c);

}  // namespace kob
