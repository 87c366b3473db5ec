// The compiler's shared state, one record per part that owns it.
//
// Each record's cells are written by its owner and read by the others; where
// another part must change them it calls a named entry of the owner (parts.h,
// codegen.h).  The start value of every cell is its initializer here, and
// nowhere else: a fresh record is the state a compile run begins with.  The
// context gathers the records and is passed explicitly, so that a unit test
// can compile a fragment with fresh state.  Every table has its fixed size
// here and lives as long as the context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kob {

constexpr int kMaxSymbols = 1600;
constexpr int kMaxRealConsts = 160;
constexpr int kMaxQuits = 160;
constexpr int kMaxOperands = 100;
constexpr int kMaxIncludes = 8;
constexpr int kNameLen = 16;
constexpr int kFileNameLen = 256;    // a file's name as diagnostics show it
constexpr int kSourceNameLen = 140;  // the source name derived from the tail

// The run-time library's devices the compiler uses.
constexpr int64_t kConsole = 0;     // the terminal: reports, prompts, the banner
constexpr int64_t kFiles = 3;       // the source and assembly files (and includes)
constexpr int64_t kNullDevice = 7;  // takes everything and keeps nothing
constexpr int64_t kRingDevice = 8;  // keeps the last 255 characters; at first
                                    // it holds the command tail

// The end-of-file character: every input device delivers it past the end,
// and the assembly text ends with it.
constexpr int64_t kEof = 26;

// The language's truth values, which the compiler's own flags use too: any
// nonzero value counts as true, and true is stored as -1.
constexpr int64_t kTrue = -1;
constexpr int64_t kFalse = 0;
constexpr int64_t truth(bool b) { return b ? kTrue : kFalse; }

// Token classes (Lexer::tok_class).
enum : int64_t { TC_WORD = 0, TC_NAME = 1, TC_INT = 2, TC_REAL = 3 };

// Types of a value (Parser::exprtype).
enum : int64_t { TY_REAL = 0, TY_INT = 1 };

// Symbol kinds.  The routine kinds come in pairs, the odd one returning an
// integer and the next one a real (`real` after the declaring word adds 1).
enum : int64_t {
  K_NONE = 0,           // what a lookup finds for an undeclared name
  K_CHAR = 1,           // char or addr variable: bytes when subscripted
  K_INT = 3,            // integer variable
  K_REAL = 4,           // real variable
  K_CONST = 5,          // integer constant (define)
  K_REAL_CONST = 6,     // real constant: value is its slot in real_const
  K_PROC = 7,           // procedure or function of this program; value its label
  K_FORWARD = 9,        // fproc / ffunc, not yet defined
  K_FRAMELESS = 11,     // a proc that needs no frame of its own
  K_EPROC = 13,         // eproc: called as _NAME
  K_INTRINSIC = 15,     // cod: value the intrinsic's number
  K_EXTERNAL = 17,      // ext: called by its own name
  K_LAST_ROUTINE = 18,  // the real form of K_EXTERNAL
};

// Variables, which hold a value and have an address.
constexpr bool is_variable_kind(int64_t k) { return k == K_CHAR || k == K_INT || k == K_REAL; }
// Routines: every kind from K_PROC on.
constexpr bool is_routine_kind(int64_t k) { return k >= K_PROC && k <= K_LAST_ROUTINE; }
// A routine that returns an integer (the odd kind of each pair).
constexpr bool returns_integer(int64_t k) { return (k & 1) != 0; }
// The real-returning form of a routine kind, and the integer one.
constexpr int64_t real_form(int64_t k) { return k + 1; }
constexpr int64_t int_form(int64_t k) { return returns_integer(k) ? k : k - 1; }

// Operand-stack kinds.
enum : int64_t { REG = 0, STK = 1, ADD = 2, IMM = 3, FLT = 4, DONE = -1 };

// ---- driver (compiler/driver): options, devices, files, the error count -------
struct Driver {
  int64_t opt_short = 0;        // /B
  int64_t opt_case = 0;         // /C
  int64_t opt_source = 0;       // /D
  int64_t opt_i2l = 0;          // /I
  int64_t opt_warnings = 0;     // /W
  int64_t loop_align = 0;       // 0 none, 1 EVEN (/2), 2 ALIGN 4 (/3 /4)
  int64_t out_dev = kFiles;     // assembly text; the null device after an error
  int64_t list_dev = kRingDevice;  // source echo (/L: the console)
  int64_t in_dev = kFiles;      // source characters
  uint8_t cmdline[132] = {};    // [0] length, [1..130] text, then CR
  int64_t gcc_diagnostics = 0;  // also one FILE:LINE:COLUMN line per report
                                // on standard error (KOB_DIAGNOSTICS=gcc)
  char src_name[kSourceNameLen] = {};  // as opened: blanks before it, text after it
  int64_t src_handle = 0;       // main source file
  int64_t asm_handle = 0;       // assembly file
  int64_t error_count = 0;
};

// ---- source reader (compiler/frontend/reader.cpp) ------------------------------
struct Reader {
  int64_t ch = 0;                        // current character; kEof at the end
  int64_t in_handle = 0;                 // handle bound to device 3 for input
  int64_t own_handle = -1;               // codes.kob found beside the compiler:
                                         // opened by the reader, not intrinsic 29
  int64_t include_stack[kMaxIncludes] = {};
  int64_t include_depth = 0;
  int64_t d_marker = 0;                  // op_counter at the last /D copy
  int64_t lf_pending = 0;                // a bare LF was delivered as CR; LF comes next
  int64_t prev_raw = 0;                  // last byte taken from the input device
  // An included file is bound to device 3 unbuffered (the one buffer holds
  // the main source), one system call per byte, and the main source one
  // library call per byte; a regular file, main or included, is read ahead
  // here instead: ahead[ahead_pos, ahead_len) come next.
  int64_t ahead_on = 0;
  int64_t ahead_pos = 0;
  int64_t ahead_len = 0;
  uint8_t ahead[4096] = {};
  // Where the current character is, for diagnostics: its line in the file
  // being read, the bytes taken from that file (the current character's
  // column is pos - line_start), and the same of every file suspended by an
  // include; the names of the files, by include depth.
  int64_t line = 1;
  int64_t pos = 0;
  int64_t line_start = 0;
  int64_t include_line[kMaxIncludes] = {};
  int64_t include_pos[kMaxIncludes] = {};
  int64_t include_line_start[kMaxIncludes] = {};
  char file_name[kMaxIncludes + 1][kFileNameLen] = {};
};

// ---- lexer and directives (compiler/frontend/lexer.cpp, directives.cpp) --------
struct Lexer {
  int64_t tok_class = TC_WORD;
  int64_t tok_code = 0;
  int64_t tok_int = 0;                   // also a constant expression's value
  double tok_real = 0.0;
  uint8_t name[kNameLen] = {};           // blank-padded
  int64_t name_hash = 0;
  int64_t cond_flag = kTrue;             // conditional compilation
  int64_t hibit_strings = 0;             // string-mode directive
  int64_t directive_depth = 0;           // directives being acted on, one inside another
  // Where the current token starts: line and column in the file being read
  // (a token is reported before the reader leaves its file: a file is left
  // only while the next token is looked for).
  int64_t tok_line = 0;
  int64_t tok_col = 0;
};

// ---- symbol table (compiler/frontend/symtab.cpp) --------------------------------
template <std::size_t N>
constexpr std::array<int64_t, N> filled(int64_t v) {
  std::array<int64_t, N> a{};
  for (int64_t& x : a) x = v;
  return a;
}

struct SymbolTable {
  uint8_t name[kNameLen * kMaxSymbols] = {};  // row k = character k of all entries
  uint8_t kind[kMaxSymbols] = {};
  uint8_t level[kMaxSymbols] = {};       // -2 stored as 254
  uint8_t flags[kMaxSymbols] = {};       // bit 0 used; bits 4-7 dimensions
  int64_t value[kMaxSymbols] = {};
  int64_t link[kMaxSymbols] = {};
  std::array<int64_t, 256> hash_head = filled<256>(-1);  // -1 = empty chain
  int64_t count = 0;
  double real_const[kMaxRealConsts] = {};
  int64_t real_count = 0;
  // What the last lookup found (look_kind 0: nothing).
  int64_t look_kind = 0, look_level = 0, look_value = 0, look_index = 0;
};

// ---- blocks and parser (compiler/frontend/block.cpp, compiler/parser) -----------
struct Parser {
  int64_t level = -2;                    // current lexical level (-2: codes.kob)
  int64_t frameless_body = 0;
  int64_t nested_procs = 0;
  int64_t body_code_mark = 0;
  int64_t exprtype = TY_INT;                  // 1 integer, 0 real
  int64_t fordepth = 0;
  int64_t quit_stack[kMaxQuits] = {};
  int64_t nquit = 0;
  int64_t constrem = 0;
  int64_t loop_fordepth = 0;             // FORDEPTH at the innermost loop frame
  int64_t nesting = 0;                   // depth of the recursive parsers
};

// ---- code generator (compiler/codegen) -------------------------------------------
struct CodeGen {
  int64_t op_counter = 0;                // I2L operations announced so far
  int64_t label_counter = 0;
  int64_t lastop = -1;
  int64_t ret_label[8] = {};             // shared epilogue per level/2
  int64_t pkind[kMaxOperands] = {};
  int64_t pw1[kMaxOperands] = {};
  int64_t pw2[kMaxOperands] = {};
  int64_t pstkptr = 0;
  // register caches; a level of -1 means "none"
  int64_t raxvar_level = -1, raxvar_off = 0;
  int64_t raxknown = 0, raxvalue = 0, raxbyte = 0;
  int64_t rdxvar_level = -1, rdxvar_off = 0;
  int64_t rdxstale = 0;
  int64_t rbplevel = -1;
  int64_t flagset = 0;
  int64_t saved_raxknown = 0, saved_raxvar_level = -1, saved_raxbyte = 0;  // SAVEDRAX
  // pending store
  int64_t postkind = 0, postval = 0, postoff = 0;
  int64_t bytedefer = 0;
};

struct Ctx {
  Driver drv;
  Reader rd;
  Lexer lex;
  SymbolTable sym;
  Parser ps;
  CodeGen gen;
};

}  // namespace kob
