// The entries each part of the compiler offers the others.  The owner of a
// part may add entries of its own; the names below are what the others call.
#pragma once

#include <cstdint>

#include "koba.h"

namespace kob {

// ---- driver (compiler/driver) ------------------------------------------------
// Resets every cell to its start-of-compilation value (the tables empty, the
// hash heads -1, the caches empty).
void reset_state(Ctx& c);
// Ends the run at once with the given exit status; nothing more is written.
[[noreturn]] void end_run(Ctx& c, int64_t status);

// ---- diagnostics (compiler/driver) ---------------------------------------
void report_error(Ctx& c, int64_t n);      // returns unless the answer is N
void report_warning(Ctx& c, int64_t n);
[[noreturn]] void report_fatal(Ctx& c, int64_t n);  // 62, 63: report, then exit 1
void not_used_report(Ctx& c, int64_t first);

// ---- source reader (compiler/frontend) ---------------------------------------
void read_char(Ctx& c);          // comments removed, listing echo, /D copying
void read_raw(Ctx& c);           // listing echo only
void include_directive(Ctx& c);
void default_include(Ctx& c);
void end_include(Ctx& c);
// Names the file read at an include depth (0: the main source), as
// diagnostics show it; n bytes, cut to what the record holds.
void set_file_name(Ctx& c, int64_t depth, const char* name, int n);

// ---- lexer (compiler/frontend) -----------------------------------------------
void next_token(Ctx& c);
void read_char_skip_us(Ctx& c);
// True when the current token is the word or symbol with this code.
inline bool tok_is(const Ctx& c, int64_t code) {
  return c.lex.tok_class == TC_WORD && c.lex.tok_code == code;
}
// Token codes of the reserved words and multi-character operators.
enum : int64_t {
  T_EOF = kEof, T_QUOTE = 34,
  T_GET = 0x90D4, T_GE = 0x0C85, T_LE = 0x0DE5, T_LSL = 0xBE0C, T_LSR = 0xBE92, T_ASR = 0x8A12,
  W_TRUE = 0xDE35, W_FALSE = 0x944C, W_CON = 0x818E, W_STR = 0xC2F2, W_ASM = 0x8A0D,
  W_INCLUDE = 0xA9A3, W_INT = 0xA9B4, W_REAL = 0xC4C1, W_CHAR = 0x8161, W_ADDR = 0x88E4,
  W_COD = 0x8184, W_DEFINE = 0x9CC6, W_EXT = 0x9B74, W_EPROC = 0x9A72, W_EFU = 0x98B5,
  W_FPROC = 0x9672, W_FFU = 0x94B5, W_PROC = 0xCE2F, W_FUNC = 0x96CE, W_PUBLIC = 0xCEC2,
  W_BEGIN = 0x84C7, W_END = 0x99A4, W_IF = 0x0D46, W_THEN = 0xDD65, W_ELSE = 0x99F3,
  W_CASE = 0x8053, W_OF = 0x0D86, W_OTHER = 0xB2E8, W_WHILE = 0xD169, W_DO = 0x0CEF,
  W_REPEAT = 0xC4D0, W_UNTIL = 0xD9B4, W_FOR = 0x9592, W_TO = 0x0EEF, W_DOWNTO = 0x9D97,
  W_LOOP = 0xBD8F, W_QUIT = 0xCAC9, W_EXIT = 0x9B69, W_RETURN = 0xC4D4, W_PORT = 0xCD92,
  W_ABS = 0x8833, W_FIX = 0x9558, W_FLOAT = 0x95EF, W_REM = 0xC4CD, W_SQ = 0x0E11,
  W_SQRT = 0xC252, W_SWAP = 0xC281, W_NOT = 0xB594, W_AND = 0x89A4, W_OR = 0x0D92,
  W_XOR = 0xED92,
};

// ---- directives (compiler/frontend) ------------------------------------------
void directive_condition(Ctx& c);   // con
void directive_string_mode(Ctx& c); // str
void directive_asm(Ctx& c);         // asm

// ---- symbol table (compiler/frontend) ------------------------------------------
void lookup(Ctx& c);                                   // the name in c.lex.name
void declare(Ctx& c, int64_t kind, int64_t level, int64_t value);
void remove_symbols(Ctx& c, int64_t count);
int64_t entry_hash(const Ctx& c, int64_t index);
void mark_used(Ctx& c, int64_t index);
// A level as the table stores it (one byte) read back as a signed number:
// the standard declarations' -2 is stored as 254.
inline int64_t sym_level_of(int64_t stored) {
  return static_cast<int8_t>(static_cast<uint8_t>(stored));
}
// An entry's name as a C string, without the blanks that pad it; empty for
// an index outside the table.
struct SymbolName {
  char text[kNameLen + 1];
};
SymbolName symbol_name(const Ctx& c, int64_t index);

// ---- blocks and parser (compiler/frontend, compiler/parser) --------------------
void block(Ctx& c, int64_t owner);
// The standard declarations (codes.kob, level -2) are over: the main
// program's level 0 begins, if it has not already.
void standard_declarations_end(Ctx& c);
void STATEMENT(Ctx& c);
void SKIPTO(Ctx& c);
void EXPRESSION(Ctx& c);
int64_t SHORTCOND(Ctx& c, int64_t true_label, int64_t false_label);
void PROCCALL(Ctx& c, int64_t as_function);
void CONSTEXPR(Ctx& c);
void SIGNEDCONST(Ctx& c);
int64_t STRINGLIT(Ctx& c);
int64_t WORDTABLE(Ctx& c);
int64_t BYTETABLE(Ctx& c);

// ---- compile-time reals (compiler/parser) ---------------------------------------
// The run-time library's checked square root and conversion to an integer,
// for values the compiler folds.  The library judges them by the x87 unit's
// sticky exception flags, which any earlier real operation of the compiler
// may have left set (reading the literal 0.1E-308 leaves underflow behind);
// these clear the flags first, so a fold sees only the faults it raised.
long double checked_sqrt(long double x);
int64_t checked_fix(long double x);

}  // namespace kob
