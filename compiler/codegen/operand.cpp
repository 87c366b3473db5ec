// The compile-time operand stack, its conversions and the immediate loader.
//
// An entry converted in place (SPILL, TOS2STACK, TOS2HARD, TOS2RAX) changes
// only its kind; its words stay, and the /I stack pictures show them.
#include <cstdint>

#include "codegen.h"

namespace kob {

namespace {

bool stack_empty(Ctx& c, const char* who) {
  if (c.pstkptr > 0 && c.pstkptr <= kMaxOperands) return false;
  INTERR(c, who);
  return true;
}

void emit_text(Ctx& c, const char* s) {
  for (int i = 0; s[i] != 0; ++i) emit_char(c, s[i]);
}

}  // namespace

bool is_wide(int64_t value) { return value < INT32_MIN || value > INT32_MAX; }

void forget_rax(Ctx& c) {
  c.raxvar_level = -1;
  c.raxknown = 0;
  c.raxbyte = 0;
}

void PPUSH(Ctx& c, int64_t kind, int64_t w1, int64_t w2) {
  if (c.pstkptr < 0) c.pstkptr = 0;
  if (c.pstkptr >= kMaxOperands) {
    INTERR(c, "PPUSH OVERFLOW");
    return;
  }
  c.pkind[c.pstkptr] = kind;
  c.pw1[c.pstkptr] = w1;
  c.pw2[c.pstkptr] = w2;
  c.pstkptr += 1;
}

void PDROP(Ctx& c, int64_t n) {
  c.pstkptr -= n;
  if (c.pstkptr < 0) {
    c.pstkptr = 0;
    INTERR(c, "PDROP PSTKPTR<0");
  }
}

void PSWAP(Ctx& c) {
  if (c.pstkptr < 2 || c.pstkptr > kMaxOperands) return;
  int64_t t = c.pstkptr - 1, n = c.pstkptr - 2;
  int64_t k = c.pkind[t], a = c.pw1[t], b = c.pw2[t];
  c.pkind[t] = c.pkind[n];
  c.pw1[t] = c.pw1[n];
  c.pw2[t] = c.pw2[n];
  c.pkind[n] = k;
  c.pw1[n] = a;
  c.pw2[n] = b;
}

void SPILL(Ctx& c, int64_t n) {
  int64_t top = c.pstkptr > kMaxOperands ? kMaxOperands : c.pstkptr;
  for (int64_t i = 0; i < top - n; ++i) {
    if (c.pkind[i] == REG) {
      EMIT(c, "\tPUSH\tRAX|");
      c.pkind[i] = STK;
    }
  }
}

void TOS2REG(Ctx& c, int64_t reg) {
  if (stack_empty(c, "TOS2REG")) return;
  int64_t t = c.pstkptr - 1;
  int64_t w1 = c.pw1[t], w2 = c.pw2[t];
  switch (c.pkind[t]) {
    case REG:
      if (reg != 'A') OPSTRING(c, "\tMOV\t#,RAX|", 0, 0, 0, reg);
      return;
    case STK:
      OPSTRING(c, "\tPOP\t#|", 0, 0, 0, reg);
      return;
    case ADD:
      OPSTRING(c, "\tMOV\t#,&|", 'A', w1, w2, reg);
      if (reg == 'A') {
        c.raxvar_level = w1;
        c.raxvar_off = w2;
        c.raxknown = 0;
        c.raxbyte = 0;
      }
      return;
    case IMM:
      if (reg == 'A') {
        LOADIMM(c, w1, w2);
      } else if (w1 == 0) {
        OPSTRING(c, "\tXOR\t#,#|", 0, 0, 0, reg);
      } else {
        OPSTRING(c, "\tMOV\t#,&|", 'I', w1, w2, reg);
      }
      return;
    default:
      INTERR(c, "TOS2REG");
      return;
  }
}

void TOS2HARD(Ctx& c) {
  if (stack_empty(c, "TOS2HARD")) return;
  int64_t t = c.pstkptr - 1;
  switch (c.pkind[t]) {
    case REG: case STK: case FLT:
      return;
    case ADD:
      SPILL(c, 1);
      OPSTRING(c, "\tMOV\tRAX,&|", 'A', c.pw1[t], c.pw2[t], 0);
      c.raxvar_level = c.pw1[t];
      c.raxvar_off = c.pw2[t];
      c.raxknown = 0;
      c.raxbyte = 0;
      break;
    case IMM:
      SPILL(c, 1);
      LOADIMM(c, c.pw1[t], c.pw2[t]);
      break;
    default:
      INTERR(c, "TOS2HARD");
      return;
  }
  c.pkind[t] = REG;
}

void TOS2STACK(Ctx& c) {
  if (stack_empty(c, "TOS2STACK")) return;
  SPILL(c, 1);
  int64_t t = c.pstkptr - 1;
  int64_t w1 = c.pw1[t], w2 = c.pw2[t];
  switch (c.pkind[t]) {
    case REG:
      EMIT(c, "\tPUSH\tRAX|");
      break;
    case STK:
      break;
    case ADD:
      OPSTRING(c, "\tPUSH\t&|", 'A', w1, w2, 0);
      break;
    case IMM:
      if (w2 == 'C' && !is_wide(w1)) {
        OPSTRING(c, "\tPUSH\t&|", 'I', w1, w2, 0);
      } else {
        LOADIMM(c, w1, w2);
        EMIT(c, "\tPUSH\tRAX|");
      }
      break;
    case FLT:
      return;
    default:
      INTERR(c, "TOS2STACK");
      return;
  }
  c.pkind[t] = STK;
}

void TOS2RAX(Ctx& c) {
  SPILL(c, 1);
  if (c.pstkptr <= 0 || c.pstkptr > kMaxOperands) {
    TOS2REG(c, 'A');  // reports the empty stack
    return;
  }
  int64_t kind = c.pkind[c.pstkptr - 1];
  TOS2REG(c, 'A');
  if (kind == REG || kind == STK || kind == ADD || kind == IMM) c.pkind[c.pstkptr - 1] = REG;
}

void ADDTOS2RBX(Ctx& c) {
  if (stack_empty(c, "ADDTOS2RBX")) return;
  int64_t t = c.pstkptr - 1;
  int64_t w1 = c.pw1[t], w2 = c.pw2[t];
  switch (c.pkind[t]) {
    case REG:
      EMIT(c, "\tADD\tRBX,RAX|");
      return;
    case STK:
      EMIT(c, "\tPOP\tRCX|\tADD\tRBX,RCX|");
      return;
    case ADD:
      OPSTRING(c, "\tADD\tRBX,&|", 'A', w1, w2, 0);
      return;
    case IMM:
      if (w1 != 0) OPSTRING(c, "\tADD\tRBX,&|", 'I', w1, w2, 0);
      return;
    default:
      INTERR(c, "ADDTOS2RBX");
      return;
  }
}

void LOADIMM(Ctx& c, int64_t v, int64_t tag) {
  // Relations to the known value are computed on unsigned copies: they wrap.
  uint64_t uv = static_cast<uint64_t>(v);
  uint64_t known = static_cast<uint64_t>(c.raxvalue);
  bool k = c.raxknown != 0;
  emit_char(c, '\t');
  if (tag == 'L') {
    emit_text(c, "MOV\teAX,OFFSET L");
    emit_int(c, v);
  } else if (k && uv == known) {
    // RAX already holds it: the line keeps only its TAB.
  } else if (v == 0) {
    emit_text(c, "XOR\teAX,eAX");
  } else if (k && ((uv ^ known) & ~uint64_t{0xFF}) == 0) {
    emit_text(c, "MOV\tAL,");
    emit_int(c, v & 255);
  } else if (k && ((uv ^ known) & ~uint64_t{0xFF00}) == 0) {
    emit_text(c, "MOV\tAH,");
    emit_int(c, (v >> 8) & 255);
  } else if (k && uv == known + 1) {
    emit_text(c, "INC\tRAX");
  } else if (k && uv == known - 1) {
    emit_text(c, "DEC\tRAX");
  } else if (k && uv == 0 - known) {
    emit_text(c, "NEG\tRAX");
  } else if (k && uv == ~known) {
    emit_text(c, "NOT\tRAX");
  } else if (k && uv == known * 2) {
    emit_text(c, "ADD\tRAX,RAX");
  } else if (k && ((uv ^ known) & ~uint64_t{0xFFFF}) == 0) {
    emit_text(c, "MOV\tAX,");
    emit_int(c, v & 65535);
  } else if (uv < (uint64_t{1} << 32)) {
    emit_text(c, "MOV\tEAX,");
    emit_int(c, v);
  } else {
    emit_text(c, "MOV\tRAX,");
    emit_int(c, v);
  }
  emit_crlf(c);
  c.raxknown = tag != 'L';
  if (c.raxknown) c.raxvalue = v;
  c.raxbyte = c.raxknown && v >= 0 && v <= 255;
  c.raxvar_level = -1;
}

}  // namespace kob
