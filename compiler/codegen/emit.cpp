// The assembly text emitter: every byte of the output goes through here, one
// character at a time, to the output device of the run-time library.
#include <cstdint>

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

const char* const kRuler = "; ==============================";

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

void emit_hex2(Ctx& c, int64_t n) {
  emit_char(c, kHexDigits[(n >> 4) & 15]);
  emit_char(c, kHexDigits[n & 15]);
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
  emit_text(c, "QWORD PTR ");
  if (level == 0) {
    bool near = c.ps.level == 0 && c.ps.frameless_body == 0 && offset >= -127 && offset <= 127;
    emit_text(c, near ? "[rSI]+" : "HEAPLO+");
  } else if (level == c.ps.level) {
    emit_text(c, "[rSI]+");
  } else {
    emit_text(c, "[rBP]+");
  }
  emit_int(c, offset);
}

namespace {

void emit_operand(Ctx& c, int64_t kind, int64_t w1, int64_t w2) {
  switch (kind) {
    case 'R': {
      const char* text = reinterpret_cast<const char*>(static_cast<intptr_t>(w1));
      if (text == nullptr) return;
      for (int i = 0; i < kMaxTemplate && text[i] != 0; ++i) {
        emit_char(c, text[i] & 0x7F);
        if (text[i] & 0x80) break;
      }
      return;
    }
    case 'A':
      if (is_rdxvar(c, w1, w2)) {
        emit_text(c, "RDX");
      } else if (is_raxvar(c, w1, w2)) {
        emit_text(c, "RAX");
      } else {
        emit_memory_operand(c, w1, w2);
      }
      return;
    case 'I':
      if (w2 == 'L') {
        emit_text(c, "OFFSET L");
        emit_int(c, w1);
      } else if (c.gen.raxknown && c.gen.raxvalue == w1) {
        emit_text(c, "RAX");
      } else {
        emit_int(c, w1);
      }
      return;
    default:
      return;
  }
}

void emit_register(Ctx& c, int64_t reg) {
  switch (reg) {
    case 'A':
      emit_text(c, "RAX");
      forget_rax(c);
      return;
    case 'B': emit_text(c, "RBX"); return;
    case 'C': emit_text(c, "RCX"); return;
    case 'D':
      emit_text(c, "RDX");
      forget_rdx(c);
      return;
    case 'S': emit_text(c, "RSI"); return;
    case 'I': emit_text(c, "RDI"); return;
    case 'P': emit_text(c, "RBP"); return;
    default:
      INTERR(c, "OPSTRING");
      return;
  }
}

void write_i2l_comment(Ctx& c, int64_t op) {
  emit_crlf(c);
  emit_text(c, kRuler);
  emit_crlf(c);
  int64_t n = c.gen.pstkptr;
  if (n > kMaxOperands) n = kMaxOperands;
  for (int64_t i = 0; i < n; ++i) {
    emit_text(c, "; ");
    if (i == n - 1) {
      emit_text(c, "TOS> ");
    } else if (i == n - 2) {
      emit_text(c, "NOS> ");
    } else {
      emit_text(c, "     ");
    }
    int64_t kind = c.gen.pkind[i];
    if (kind >= 0 && kind <= 4) emit_text(c, kKindNames[kind]);
    emit_text(c, " - ");
    emit_int(c, c.gen.pw1[i]);
    emit_text(c, " - ");
    emit_int(c, c.gen.pw2[i]);
    emit_crlf(c);
  }
  emit_text(c, kRuler);
  emit_crlf(c);
  emit_crlf(c);
  emit_text(c, "; $");
  emit_hex2(c, op);
  emit_text(c, " - ");
  if (op >= 0 && op <= 85) {
    emit_text(c, kMnemonics[op]);
  } else if (op >= 251 && op <= 255) {
    emit_text(c, kDirectives[op - 251]);
  }
  emit_crlf(c);
}

}  // namespace

void emit_char(Ctx& c, int64_t ch) { rt::chout(c.drv.out_dev, ch); }

void emit_text(Ctx& c, const char* s) {
  for (int i = 0; s[i] != 0 && i < kMaxTemplate; ++i) emit_char(c, s[i] & 0x7F);
}

void emit_crlf(Ctx& c) { rt::crlf(c.drv.out_dev); }

void emit_line(Ctx& c, const char* head, int64_t n) {
  EMIT(c, head);
  emit_int(c, n);
  emit_crlf(c);
}

void emit_hex_quad(Ctx& c, uint64_t bits) {
  for (int shift = 60; shift >= 0; shift -= 4) emit_char(c, kHexDigits[(bits >> shift) & 15]);
}

void emit_int(Ctx& c, int64_t n) {
  // Work on the magnitude as unsigned so that the most negative value prints.
  uint64_t m = static_cast<uint64_t>(n);
  if (n < 0) {
    emit_char(c, '-');
    m = 0 - m;
  }
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  while (count > 0) emit_char(c, digits[--count]);
}

void I2LCOMMENT(Ctx& c, int64_t op) {
  c.gen.lastop = op;
  c.gen.op_counter += 1;
  if (!keeps_pending_store(op)) flush_pending_store(c);
  if (c.drv.opt_i2l) write_i2l_comment(c, op);
}

void EMIT(Ctx& c, const char* tmpl) {
  for (int i = 0; i < kMaxTemplate && tmpl[i] != 0; ++i) {
    int ch = tmpl[i] & 0x7F;
    if (ch == '|') {
      emit_crlf(c);
    } else {
      emit_char(c, ch);
    }
    if (tmpl[i] & 0x80) break;
  }
}

void OPSTRING(Ctx& c, const char* tmpl, int64_t kind, int64_t w1, int64_t w2, int64_t reg) {
  if (kind == 'A') {
    int64_t first_reg = register_before_operand(tmpl, reg);
    bool in_rdx = is_rdxvar(c, w1, w2) && first_reg != 'D';
    bool in_rax = is_raxvar(c, w1, w2) && first_reg != 'A';
    if (is_rdxvar(c, w1, w2) && c.gen.rdxstale) {
      drop_stale_rdx(c);
      LOADRBP(c, w1);
    } else if (!in_rdx && !in_rax) {
      LOADRBP(c, w1);
    }
  }
  for (int i = 0; i < kMaxTemplate && tmpl[i] != 0; ++i) {
    int ch = tmpl[i] & 0x7F;
    if (ch == '&') {
      emit_operand(c, kind, w1, w2);
    } else if (ch == '#') {
      emit_register(c, reg);
    } else if (ch == '|') {
      emit_crlf(c);
    } else {
      emit_char(c, ch);
    }
    if (tmpl[i] & 0x80) break;
  }
}

int64_t NEWLABEL(Ctx& c) {
  c.gen.label_counter += 1;
  return c.gen.label_counter;
}

void EMITLABEL(Ctx& c, int64_t n) {
  emit_crlf(c);
  emit_char(c, 'L');
  emit_int(c, n);
}

void ENTRYLABEL(Ctx& c, int64_t n) {
  EMITLABEL(c, n);
  emit_char(c, ':');
  emit_crlf(c);
  c.gen.lastop = -1;
  forget_registers(c);
}

void DEFLABEL(Ctx& c, int64_t n) {
  flush_pending_store(c);
  EMITLABEL(c, n);
  emit_char(c, ':');
  if (c.drv.opt_source) emit_crlf(c);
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
  const char* lead = "INTERNAL ERROR - ";
  for (int i = 0; lead[i] != 0; ++i) rt::chout(kConsole, lead[i]);
  for (int i = 0; i < kMaxTemplate && name[i] != 0; ++i) rt::chout(kConsole, name[i] & 0x7F);
  rt::crlf(kConsole);
  emit_char(c, ';');
  emit_text(c, lead);
  emit_text(c, name);
  emit_crlf(c);
  report_error(c, 0);
}

}  // namespace kob
