// The compile-time operand stack, its conversions and the immediate loader.
//
// An entry converted in place (SPILL, TOS2STACK, TOS2HARD, TOS2RAX) changes
// only its kind; its words stay, and the /I stack pictures show them.
#include <cstdint>

#include "codegen.h"

namespace kob {

namespace {

// Also true when the depth exceeds kMaxOperands, so a caller that gets false may index entry
// pstkptr - 1 without a further check. The fault is reported here under the caller's name; the
// caller just returns.
bool stack_empty(Ctx& c, const char* who) {
  if (c.gen.pstkptr > 0 && c.gen.pstkptr <= kMaxOperands) return false;
  INTERR(c, who);
  return true;
}

}  // namespace

// 2147483647 is not wide, 2147483648 is: x86-64 instructions other than MOV to a register take at
// most a sign-extended 32-bit immediate.
bool is_wide(int64_t value) { return value < INT32_MIN || value > INT32_MAX; }

// Reports nothing: an empty or overfull stack yields a DONE entry.
Operand top_operand(const Ctx& c) {
  const int64_t t = c.gen.pstkptr - 1;
  if (t < 0 || t >= kMaxOperands) return {DONE, 0, 0};
  return {c.gen.pkind[t], c.gen.pw1[t], c.gen.pw2[t]};
}

// A full stack drops the new entry after the report, so the depth never passes kMaxOperands here.
void PPUSH(Ctx& c, int64_t kind, int64_t w1, int64_t w2) {
  if (c.gen.pstkptr < 0) c.gen.pstkptr = 0;
  if (c.gen.pstkptr >= kMaxOperands) {
    INTERR(c, "PPUSH OVERFLOW");
    return;
  }
  c.gen.pkind[c.gen.pstkptr] = kind;
  c.gen.pw1[c.gen.pstkptr] = w1;
  c.gen.pw2[c.gen.pstkptr] = w2;
  c.gen.pstkptr += 1;
}

// Moves the compile-time depth only. An STK entry dropped without a POP leaves its word on the
// machine stack.
void PDROP(Ctx& c, int64_t n) {
  c.gen.pstkptr -= n;
  if (c.gen.pstkptr < 0) {
    c.gen.pstkptr = 0;
    INTERR(c, "PDROP PSTKPTR<0");
  }
}

// Swaps the descriptions without moving any value, so two STK entries must not trade places: their
// machine stack order would no longer match.
void PSWAP(Ctx& c) {
  if (c.gen.pstkptr < 2 || c.gen.pstkptr > kMaxOperands) return;
  int64_t t = c.gen.pstkptr - 1, n = c.gen.pstkptr - 2;
  int64_t k = c.gen.pkind[t], a = c.gen.pw1[t], b = c.gen.pw2[t];
  c.gen.pkind[t] = c.gen.pkind[n];
  c.gen.pw1[t] = c.gen.pw1[n];
  c.gen.pw2[t] = c.gen.pw2[n];
  c.gen.pkind[n] = k;
  c.gen.pw1[n] = a;
  c.gen.pw2[n] = b;
}

// Frees RAX by pushing a REG entry lying below the top n; with depth 3 and n = 1, entries 0 and 1
// are examined. Working from the bottom up keeps the pushes in operand order.
void SPILL(Ctx& c, int64_t n) {
  int64_t top = c.gen.pstkptr > kMaxOperands ? kMaxOperands : c.gen.pstkptr;
  for (int64_t i = 0; i < top - n; ++i) {
    if (c.gen.pkind[i] == REG) {
      EMIT(c, "\tPUSH\tRAX|");
      c.gen.pkind[i] = STK;
    }
  }
}

// The entry keeps its kind and its place, so the caller must drop or re-mark it; a second call on
// an STK entry would pop another word. Nothing is spilled here either, so a deeper REG entry needs
// SPILL before a load into 'A'.
void TOS2REG(Ctx& c, int64_t reg) {
  if (stack_empty(c, "TOS2REG")) return;
  int64_t t = c.gen.pstkptr - 1;
  int64_t w1 = c.gen.pw1[t], w2 = c.gen.pw2[t];
  switch (c.gen.pkind[t]) {
    case REG:
      if (reg != 'A') OPSTRING(c, "\tMOV\t#,RAX|", 0, 0, 0, reg);
      return;
    case STK:
      OPSTRING(c, "\tPOP\t#|", 0, 0, 0, reg);
      return;
    case ADD:
      OPSTRING(c, "\tMOV\t#,&|", 'A', w1, w2, reg);
      if (reg == 'A') rax_loaded_from(c, w1, w2);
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
  int64_t t = c.gen.pstkptr - 1;
  switch (c.gen.pkind[t]) {
    case REG: case STK: case FLT:
      return;
    case ADD:
      // A deeper entry may still live in RAX, which the load overwrites.
      SPILL(c, 1);
      OPSTRING(c, "\tMOV\tRAX,&|", 'A', c.gen.pw1[t], c.gen.pw2[t], 0);
      rax_loaded_from(c, c.gen.pw1[t], c.gen.pw2[t]);
      break;
    case IMM:
      SPILL(c, 1);
      LOADIMM(c, c.gen.pw1[t], c.gen.pw2[t]);
      break;
    default:
      INTERR(c, "TOS2HARD");
      return;
  }
  c.gen.pkind[t] = REG;
}

void TOS2STACK(Ctx& c) {
  if (stack_empty(c, "TOS2STACK")) return;
  // Deeper values must reach the machine stack before this one, or later pops would come off in
  // the wrong order.
  SPILL(c, 1);
  int64_t t = c.gen.pstkptr - 1;
  int64_t w1 = c.gen.pw1[t], w2 = c.gen.pw2[t];
  switch (c.gen.pkind[t]) {
    case REG:
      EMIT(c, "\tPUSH\tRAX|");
      break;
    case STK:
      break;
    case ADD:
      OPSTRING(c, "\tPUSH\t&|", 'A', w1, w2, 0);
      break;
    case IMM:
      // Label offsets and wide constants do not go into the PUSH itself; they pass through RAX,
      // which the SPILL above has freed.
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
  c.gen.pkind[t] = STK;
}

void TOS2RAX(Ctx& c) {
  SPILL(c, 1);
  if (c.gen.pstkptr <= 0 || c.gen.pstkptr > kMaxOperands) {
    TOS2REG(c, 'A');  // reports the empty stack
    return;
  }
  int64_t kind = c.gen.pkind[c.gen.pstkptr - 1];
  TOS2REG(c, 'A');
  // Other kinds were reported by TOS2REG and loaded nothing, so they are not marked as being in
  // RAX.
  if (kind == REG || kind == STK || kind == ADD || kind == IMM)
    c.gen.pkind[c.gen.pstkptr - 1] = REG;
}

void ADDTOS2RBX(Ctx& c) {
  if (stack_empty(c, "ADDTOS2RBX")) return;
  int64_t t = c.gen.pstkptr - 1;
  int64_t w1 = c.gen.pw1[t], w2 = c.gen.pw2[t];
  switch (c.gen.pkind[t]) {
    case REG:
      EMIT(c, "\tADD\tRBX,RAX|");
      return;
    case STK:
      // RCX serves as scratch, leaving RAX untouched.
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

// Picks the first form that fits, relating v to what RAX is known to hold.
void LOADIMM(Ctx& c, int64_t v, int64_t tag) {
  // Relations to the known value are computed on unsigned copies: they wrap.
  uint64_t uv = static_cast<uint64_t>(v);
  uint64_t known = static_cast<uint64_t>(c.gen.raxvalue);
  bool k = c.gen.raxknown != 0;
  emit_char(c, '\t');
  // Here v is a label number, not the value loaded, so it must not be compared with RAX.
  if (tag == 'L') {
    emit_text(c, "MOV\teAX,OFFSET L");
    emit_int(c, v);
  } else if (k && uv == known) {
    // RAX already holds it: the line keeps only its TAB.
  } else if (v == 0) {
    emit_text(c, "XOR\teAX,eAX");
  } else if (k && ((uv ^ known) & ~uint64_t{0xFF}) == 0) {
    // With 0x1234 known and 0x1256 wanted, the XOR is 0x62: only the low byte differs, and AL gets
    // 86.
    emit_text(c, "MOV\tAL,");
    emit_int(c, v & 255);
  } else if (k && ((uv ^ known) & ~uint64_t{0xFF00}) == 0) {
    emit_text(c, "MOV\tAH,");
    emit_int(c, (v >> 8) & 255);
  } else if (k && uv == known + 1) {
    // Reached when a carry leaves the low byte, as from 255 to 256.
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
    // Writing EAX clears the upper half of RAX, so this covers 0 to 4294967295; negative values
    // are huge as unsigned and take the full form.
    emit_text(c, "MOV\tEAX,");
    emit_int(c, v);
  } else {
    emit_text(c, "MOV\tRAX,");
    emit_int(c, v);
  }
  emit_crlf(c);
  if (tag == 'L') {
    forget_rax(c);
  } else {
    // RAX now stands for a constant, no longer for a variable's value.
    c.gen.raxvar_level = -1;
    rax_value_known(c, v);
  }
}

}  // namespace kob
