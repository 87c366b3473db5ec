// The assembly text emitter: every byte of the output goes through here to
// the output device of the run-time library.  The text of one call is
// placed straight into the device's file buffer (or gathered in a small
// buffer of our own for the other devices) and handed over when the call
// returns, so the library is entered a few times per call rather than once
// per character, and nothing is ever left waiting between calls (other
// writers, an error that switches the device, the end of the run).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "codegen.h"
#include "kobart.h"
#include "parts.h"
#include "stack.h"

namespace kob {

namespace {

using cg::is_raxvar;
using cg::is_rdxvar;

// A template never runs past this many characters, even without its end mark.
constexpr int kMaxTemplate = 32001;

const char* const kMnemonics[86] = {
    "EXIT", "LOD",  "LDX",   "STO",    "STX",  "CAL",  "RET",   "JMP",    "JPC",  "HPI",
    "ARG",  "IMM",  "CML",   "ADD",    "SUB",  "MUL",  "DIV",   "NEG",    "EQ",   "NE",
    "GE",   "GT",   "LE",    "LT",     "FOR",  "INP",  "OR",    "AND",    "NOT",  "EOR",
    "DBA",  "STD",  "DBX",   "ADR",    "LDI",  "LDA",  "IMS",   "CJP",    "JSR",  "RTS",
    "DRP",  "CEXT", "FLOD",  "FSTO",   "FIMM", "FADD", "FSUB",  "FMUL",   "FDIV", "FNEG",
    "FEQ",  "FNE",  "FGE",   "FGT",    "FLE",  "FLT",  "TRA",   "TRX",    "TRI",  "STT",
    "MARK", "ASR",  "LSL",   "LSR",    "LDSI", "LDSB", "LDSR",  "STSI",   "STSB", "STSR",
    "LSHORT", "SSHORT", "MKARRAY", "ABS", "FABS", "REM", "SWAP", "EXT", "PIN", "POUT",
    "FIX",  "FLOAT", "FSQRT", "SQRT",  "FSQ",  "SQ",
};

const char* const kDirectives[5] = {"TXT", "FLT", "INT", "END", "NUL"};

const char* const kKindNames[5] = {"REG", "STK", "ADD", "IMM", "FLT"};

constexpr char kRuler[] = "; ==============================";

// Operations that never touch RBX and so may leave a pending store in place.
bool keeps_pending_store(int64_t op) {
  switch (op) {
    case OP_LOD: case OP_STO: case OP_ARG: case OP_IMM: case OP_ADD: case OP_SUB:
    case OP_MUL: case OP_DIV: case OP_NEG: case OP_FOR: case OP_INP: case OP_OR:
    case OP_AND: case OP_EOR: case OP_ADR: case OP_DRP: case OP_MARK: case OP_ASR:
    case OP_LSL: case OP_LSR:
      return true;
    default:
      return false;
  }
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// "00" "01" ... "99": the decimal digits of 0 to 99 in pairs.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int v = 0; v < 100; ++v) {
    pairs[2 * v] = static_cast<char>('0' + v / 10);
    pairs[2 * v + 1] = static_cast<char>('0' + v % 10);
  }
  return pairs;
}();

// Where the text of the current call goes: straight into the output
// device's file buffer while it is a buffered file (the assembly text), or
// else into a buffer of our own that is handed over as one block.  Either
// way everything is handed over when the call returns, so nothing waits
// here between calls (other writers, an error that switches the device, the
// end of the run).  A window is opened by the first byte of a call.
constexpr int kPendingSize = 4096;
uint8_t g_pending[kPendingSize];

struct Window {
  uint8_t* start = nullptr;
  uint8_t* cur = nullptr;  // the next byte goes here
  uint8_t* end = nullptr;
  bool direct = false;     // inside the device's own buffer
};
Window g_win;

// What the open window holds goes to the device, and the window is closed.
[[gnu::noinline]] void hand_over(Ctx& c) {
  const Window w = g_win;
  g_win = Window{};
  const int64_t n = w.cur - w.start;
  if (n == 0) return;
  if (w.direct) {
    rt::out_advance(n);
  } else {
    rt::write_block(c.drv.out_dev, w.start, n);
  }
}

// Every call ends here; most open a window, so the test is made inline.
inline void flush(Ctx& c) {
  if (g_win.start != nullptr) hand_over(c);
}

void open_window(Ctx& c) {
  int64_t room = 0;
  uint8_t* at = rt::out_window(c.drv.out_dev, &room);
  g_win.direct = at != nullptr && room > 0;
  if (!g_win.direct) {
    at = g_pending;
    room = kPendingSize;
  }
  g_win.start = g_win.cur = at;
  g_win.end = at + room;
}

// The window is full (or not open yet): what it holds is handed over and a
// fresh one opened.
[[gnu::noinline]] void make_room(Ctx& c) {
  flush(c);
  open_window(c);
}

inline void put(Ctx& c, int64_t ch) {
  if (g_win.cur == g_win.end) make_room(c);
  *g_win.cur++ = static_cast<uint8_t>(ch);
}

inline void put_crlf(Ctx& c) {
  put(c, 13);
  put(c, 10);
}

// n bytes as they are: one copy when the window has room (almost always),
// else window by window.
[[gnu::noinline]] void put_bytes_slow(Ctx& c, const uint8_t* s, int64_t n) {
  while (n > 0) {
    if (g_win.cur == g_win.end) make_room(c);
    const int64_t k = std::min<int64_t>(n, g_win.end - g_win.cur);
    std::memcpy(g_win.cur, s, static_cast<size_t>(k));
    g_win.cur += k;
    s += k;
    n -= k;
  }
}

inline void put_bytes(Ctx& c, const void* s, int64_t n) {
  if (g_win.end - g_win.cur >= n) {
    std::memcpy(g_win.cur, s, static_cast<size_t>(n));
    g_win.cur += n;
  } else {
    put_bytes_slow(c, static_cast<const uint8_t*>(s), n);
  }
}

// A fixed text of the emitter's own (no marks, no end bit): its length is
// known where it is written, so it costs one copy.
template <size_t N>
inline void put_lit(Ctx& c, const char (&s)[N]) {
  // An empty one would copy nothing to a window that may not be open.
  static_assert(N > 1);
  put_bytes(c, s, N - 1);
}

// The bytes every text copies as they are: not 0, no end mark (high bit),
// none of the template's marks.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int b = 1; b < 0x80; ++b) plain[b] = b != '|' && b != '&' && b != '#';
  return plain;
}();

// As many plain bytes from s[i] on as both the window and the template
// limit allow, with a single bound; returns the index reached.  The window
// is kept in locals: a byte stored through a pointer may alias any global,
// which would reload a global cursor for every byte.
inline int copy_plain(const char* s, int i) {
  const auto* from = reinterpret_cast<const uint8_t*>(s) + i;
  uint8_t* at = g_win.cur;
  const int64_t n = std::min<int64_t>(g_win.end - at, kMaxTemplate - i);
  int64_t k = 0;
  while (k < n && kPlain[from[k]]) {
    at[k] = from[k];
    ++k;
  }
  g_win.cur = at + k;
  return i + static_cast<int>(k);
}

// The window filled up (or was not open) with a plain byte still to come:
// a fresh window for each such byte, as a byte-by-byte writer would.
[[gnu::noinline]] int put_plain_more(Ctx& c, const char* s, int i) {
  while (i < kMaxTemplate && kPlain[static_cast<uint8_t>(s[i])]) {
    make_room(c);
    i = copy_plain(s, i);
  }
  return i;
}

// Copies s[i], s[i+1] ... up to the first byte that is not plain (or the
// template limit) and returns its index.  Most of the assembly text goes
// through here, a few bytes at a time, so the common case (the run fits the
// window) is inline in each loop over a template.
inline int put_plain(Ctx& c, const char* s, int i) {
  i = copy_plain(s, i);
  if (g_win.cur == g_win.end) i = put_plain_more(c, s, i);
  return i;
}

void put_text(Ctx& c, const char* s) {
  for (int i = put_plain(c, s, 0); i < kMaxTemplate && s[i] != 0; i = put_plain(c, s, i + 1))
    put(c, s[i] & 0x7F);
}

void put_int(Ctx& c, int64_t n) {
  // Work on the magnitude as unsigned so that the most negative value prints.
  uint64_t m = static_cast<uint64_t>(n);
  if (n < 0) m = 0 - m;
  int digits = 1;
  for (uint64_t power = 10; digits < 20 && m >= power; power *= 10) ++digits;
  const int length = digits + (n < 0 ? 1 : 0);
  // Written from the last digit back, straight into the window when it has
  // room, as it nearly always has.
  uint8_t text[21];
  const bool direct = g_win.end - g_win.cur >= length;
  uint8_t* at = (direct ? g_win.cur : text) + length;
  // Two digits a step: half the divisions.
  for (; m >= 100; m /= 100) {
    at -= 2;
    std::memcpy(at, kDigitPairs.data() + 2 * (m % 100), 2);
  }
  if (m >= 10) {
    at -= 2;
    std::memcpy(at, kDigitPairs.data() + 2 * m, 2);
  } else {
    *--at = static_cast<uint8_t>('0' + m);
  }
  if (n < 0) *--at = '-';
  if (direct) {
    g_win.cur += length;
  } else {
    put_bytes_slow(c, text, length);
  }
}

void put_hex2(Ctx& c, int64_t n) {
  put(c, kHexDigits[(n >> 4) & 15]);
  put(c, kHexDigits[n & 15]);
}

void put_memory_operand(Ctx& c, int64_t level, int64_t offset) {
  put_lit(c, "QWORD PTR ");
  if (level == 0) {
    bool near = c.ps.level == 0 && c.ps.frameless_body == 0 && offset >= -127 && offset <= 127;
    if (near) {
      put_lit(c, "[rSI]+");
    } else {
      put_lit(c, "HEAPLO+");
    }
  } else if (level == c.ps.level) {
    put_lit(c, "[rSI]+");
  } else {
    put_lit(c, "[rBP]+");
  }
  put_int(c, offset);
}

// A template's characters up to the one with the high bit; '|' is a line end.
void put_template(Ctx& c, const char* tmpl) {
  for (int i = put_plain(c, tmpl, 0); i < kMaxTemplate && tmpl[i] != 0;
       i = put_plain(c, tmpl, i + 1)) {
    int ch = tmpl[i] & 0x7F;
    if (ch == '|') {
      put_crlf(c);
    } else {
      put(c, ch);
    }
    if (tmpl[i] & 0x80) break;
  }
}

void put_label(Ctx& c, int64_t n) {
  put_crlf(c);
  put(c, 'L');
  put_int(c, n);
}

// The register a '#' that comes before the first '&' of a template will name,
// or 0.  Naming RAX or RDX there drops that register's cache before the operand
// is formed, so the operand must then be addressed in memory.
int64_t register_before_operand(const char* tmpl, int64_t reg) {
  for (int i = 0; i < kMaxTemplate && tmpl[i] != 0; ++i) {
    int ch = tmpl[i] & 0x7F;
    if (ch == '&') return 0;
    if (ch == '#') return reg;
    if (tmpl[i] & 0x80) break;
  }
  return 0;
}

}  // namespace

void emit_memory_operand(Ctx& c, int64_t level, int64_t offset) {
  put_memory_operand(c, level, offset);
  flush(c);
}

namespace {

void emit_operand(Ctx& c, int64_t kind, int64_t w1, int64_t w2) {
  switch (kind) {
    case 'R': {
      const char* text = reinterpret_cast<const char*>(static_cast<intptr_t>(w1));
      if (text == nullptr) return;
      for (int i = put_plain(c, text, 0); i < kMaxTemplate && text[i] != 0;
           i = put_plain(c, text, i + 1)) {
        put(c, text[i] & 0x7F);
        if (text[i] & 0x80) break;
      }
      return;
    }
    case 'A':
      if (is_rdxvar(c, w1, w2)) {
        put_lit(c, "RDX");
      } else if (is_raxvar(c, w1, w2)) {
        put_lit(c, "RAX");
      } else {
        put_memory_operand(c, w1, w2);
      }
      return;
    case 'I':
      if (w2 == 'L') {
        put_lit(c, "OFFSET L");
        put_int(c, w1);
      } else if (c.gen.raxknown && c.gen.raxvalue == w1) {
        put_lit(c, "RAX");
      } else {
        put_int(c, w1);
      }
      return;
    default:
      return;
  }
}

void emit_register(Ctx& c, int64_t reg) {
  switch (reg) {
    case 'A':
      put_lit(c, "RAX");
      forget_rax(c);
      return;
    case 'B': put_lit(c, "RBX"); return;
    case 'C': put_lit(c, "RCX"); return;
    case 'D':
      put_lit(c, "RDX");
      forget_rdx(c);
      return;
    case 'S': put_lit(c, "RSI"); return;
    case 'I': put_lit(c, "RDI"); return;
    case 'P': put_lit(c, "RBP"); return;
    default:
      INTERR(c, "OPSTRING");
      return;
  }
}

// Out of line: only /I writes these, and inlined it would burden every
// operation with the stack frame it needs.
[[gnu::noinline]] void write_i2l_comment(Ctx& c, int64_t op) {
  put_crlf(c);
  put_lit(c, kRuler);
  put_crlf(c);
  int64_t n = c.gen.pstkptr;
  if (n > kMaxOperands) n = kMaxOperands;
  for (int64_t i = 0; i < n; ++i) {
    put_lit(c, "; ");
    if (i == n - 1) {
      put_lit(c, "TOS> ");
    } else if (i == n - 2) {
      put_lit(c, "NOS> ");
    } else {
      put_lit(c, "     ");
    }
    int64_t kind = c.gen.pkind[i];
    if (kind >= 0 && kind <= 4) put_text(c, kKindNames[kind]);
    put_lit(c, " - ");
    put_int(c, c.gen.pw1[i]);
    put_lit(c, " - ");
    put_int(c, c.gen.pw2[i]);
    put_crlf(c);
  }
  put_lit(c, kRuler);
  put_crlf(c);
  put_crlf(c);
  put_lit(c, "; $");
  put_hex2(c, op);
  put_lit(c, " - ");
  if (op >= 0 && op <= 85) {
    put_text(c, kMnemonics[op]);
  } else if (op >= 251 && op <= 255) {
    put_text(c, kDirectives[op - 251]);
  }
  put_crlf(c);
}

}  // namespace

void emit_char(Ctx& c, int64_t ch) {
  put(c, ch);
  flush(c);
}

void emit_text(Ctx& c, const char* s) {
  put_text(c, s);
  flush(c);
}

void emit_crlf(Ctx& c) {
  put_crlf(c);
  flush(c);
}

void emit_line(Ctx& c, const char* head, int64_t n) {
  put_template(c, head);
  put_int(c, n);
  put_crlf(c);
  flush(c);
}

void emit_hex_quad(Ctx& c, uint64_t bits) {
  for (int shift = 60; shift >= 0; shift -= 4) put(c, kHexDigits[(bits >> shift) & 15]);
  flush(c);
}

void emit_int(Ctx& c, int64_t n) {
  put_int(c, n);
  flush(c);
}

void I2LCOMMENT(Ctx& c, int64_t op) {
  c.gen.lastop = op;
  c.gen.op_counter += 1;
  if (!keeps_pending_store(op)) flush_pending_store(c);
  if (c.drv.opt_i2l) {
    write_i2l_comment(c, op);
    flush(c);
  }
}

void EMIT(Ctx& c, const char* tmpl) {
  put_template(c, tmpl);
  flush(c);
}

void OPSTRING(Ctx& c, const char* tmpl, int64_t kind, int64_t w1, int64_t w2, int64_t reg) {
  if (kind == 'A') {
    const bool rdx = is_rdxvar(c, w1, w2);
    const bool rax = is_raxvar(c, w1, w2);
    if (rdx && c.gen.rdxstale) {
      drop_stale_rdx(c);
      LOADRBP(c, w1);
    } else {
      // The template is looked at only when a register holds the variable.
      int64_t first_reg = rdx || rax ? register_before_operand(tmpl, reg) : 0;
      bool in_rdx = rdx && first_reg != 'D';
      bool in_rax = rax && first_reg != 'A';
      if (!in_rdx && !in_rax) LOADRBP(c, w1);
    }
  }
  for (int i = put_plain(c, tmpl, 0); i < kMaxTemplate && tmpl[i] != 0;
       i = put_plain(c, tmpl, i + 1)) {
    int ch = tmpl[i] & 0x7F;
    if (ch == '&') {
      emit_operand(c, kind, w1, w2);
    } else if (ch == '#') {
      emit_register(c, reg);
    } else if (ch == '|') {
      put_crlf(c);
    } else {
      put(c, ch);
    }
    if (tmpl[i] & 0x80) break;
  }
  flush(c);
}

int64_t NEWLABEL(Ctx& c) {
  c.gen.label_counter += 1;
  return c.gen.label_counter;
}

void EMITLABEL(Ctx& c, int64_t n) {
  put_label(c, n);
  flush(c);
}

void ENTRYLABEL(Ctx& c, int64_t n) {
  put_label(c, n);
  put(c, ':');
  put_crlf(c);
  flush(c);
  c.gen.lastop = -1;
  forget_registers(c);
}

void DEFLABEL(Ctx& c, int64_t n) {
  flush_pending_store(c);
  put_label(c, n);
  put(c, ':');
  if (c.drv.opt_source) put_crlf(c);
  flush(c);
  c.gen.lastop = -1;
  c.gen.rbplevel = -1;
  forget_rax(c);
}

void ALIGNLOOP(Ctx& c) {
  if (c.drv.loop_align == 1) {
    EMIT(c, "\tEVEN|");
  } else if (c.drv.loop_align == 2) {
    EMIT(c, "\tALIGN 4|");
  }
}

void INTERR(Ctx& c, const char* name) {
  // What a template wrote before the fault goes out first: under /A the
  // assembly text and this report share the console.
  flush(c);
  const char* lead = "INTERNAL ERROR - ";
  for (int i = 0; lead[i] != 0; ++i) rt::chout(kConsole, lead[i]);
  for (int i = 0; i < kMaxTemplate && name[i] != 0; ++i) rt::chout(kConsole, name[i] & 0x7F);
  rt::crlf(kConsole);
  put(c, ';');
  put_text(c, lead);
  put_text(c, name);
  put_crlf(c);
  // Written out before the error switches the output to the null device.
  flush(c);
  report_error(c, 0);
}

}  // namespace kob
