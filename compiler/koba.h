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
  int64_t out_dev = 3;          // assembly text; the null device after an error
  int64_t list_dev = 8;         // source echo
  int64_t in_dev = 3;           // source characters
  uint8_t cmdline[132] = {};    // [0] length, [1..130] text, then CR
  int64_t src_handle = 0;       // main source file
  int64_t asm_handle = 0;       // assembly file
  int64_t error_count = 0;
};

// ---- source reader (compiler/frontend/reader.cpp) ------------------------------
struct Reader {
  int64_t ch = 0;                        // current character; 26 = end of file
  int64_t in_handle = 0;                 // handle bound to device 3 for input
  int64_t own_handle = -1;               // codes.kob found beside the compiler:
                                         // opened by the reader, not intrinsic 29
  int64_t include_stack[kMaxIncludes] = {};
  int64_t include_depth = 0;
  int64_t d_marker = 0;                  // op_counter at the last /D copy
  int64_t lf_pending = 0;                // a bare LF was delivered as CR; LF comes next
  int64_t prev_raw = 0;                  // last byte taken from the input device
};

// ---- lexer and directives (compiler/frontend/lexer.cpp, directives.cpp) --------
struct Lexer {
  int64_t tok_class = 0;                 // 0 word/symbol, 1 name, 2 int, 3 real
  int64_t tok_code = 0;
  int64_t tok_int = 0;                   // also a constant expression's value
  double tok_real = 0.0;
  uint8_t name[kNameLen] = {};           // blank-padded
  int64_t name_hash = 0;
  int64_t cond_flag = -1;                // conditional compilation
  int64_t hibit_strings = 0;             // string-mode directive
  int64_t directive_depth = 0;           // directives being acted on, one inside another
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
  int64_t exprtype = 1;                  // 1 integer, 0 real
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
