// Integer arithmetic and bitwise operations.  Each tries the folds and the
// shorter instruction forms its operands allow before handing the work to
// GENOP2 with its template.
#include <cstdint>

#include "codegen.h"
#include "fold.h"
#include "parts.h"
#include "stack.h"

namespace kob {

namespace {

using cg::have;
using cg::is_const;
using cg::nos;
using cg::tos;

// The via-RCX flag of the callers: a wide constant cannot be an immediate.
bool tos_wide(const Ctx& c) { return c.gen.pkind[tos(c)] == IMM && is_wide(c.gen.pw1[tos(c)]); }

bool both_imm(const Ctx& c) { return c.gen.pkind[tos(c)] == IMM && c.gen.pkind[nos(c)] == IMM; }

// The power of two a positive constant is, or 0.
int64_t log2_of(int64_t v) {
  if (v < 2 || (v & (v - 1)) != 0) return 0;
  int64_t k = 0;
  while ((v >> k) != 1) ++k;
  return k;
}

// When NOS is the interesting constant and TOS is not, TOS takes NOS's slot
// so that dropping the top removes the constant.
void tos_into_nos(Ctx& c) {
  c.gen.pkind[nos(c)] = c.gen.pkind[tos(c)];
  c.gen.pw1[nos(c)] = c.gen.pw1[tos(c)];
  c.gen.pw2[nos(c)] = c.gen.pw2[tos(c)];
}

// Brings the remaining operand into RAX and writes one instruction on it,
// which computes `fold` of the value RAX held.
void unary_on_rax(Ctx& c, const char* instruction, int64_t (*fold)(int64_t)) {
  SPILL(c, 1);
  TOS2REG(c, 'A');
  EMIT(c, instruction);
  rax_computed(c, fold(c.gen.raxvalue));
  PDROP(c, 1);
  PPUSH(c, REG, 0, 0);
}

int64_t plus_one(int64_t v) { return wrap_add(v, 1); }
int64_t minus_one(int64_t v) { return wrap_sub(v, 1); }
int64_t negated(int64_t v) { return wrap_sub(0, v); }
int64_t inverted(int64_t v) { return ~v; }

// The increment and decrement form of ADD and SUB.
bool step_form(Ctx& c, bool add) {
  bool one_on_top = is_const(c, tos(c), 1) && c.gen.pkind[nos(c)] != IMM;
  bool one_below = add && is_const(c, nos(c), 1) && c.gen.pkind[tos(c)] != IMM;
  if (!one_on_top && !one_below) return false;
  if (!one_on_top) tos_into_nos(c);
  PDROP(c, 1);
  if (add) unary_on_rax(c, "\tINC\tRAX|", plus_one);
  else unary_on_rax(c, "\tDEC\tRAX|", minus_one);
  return true;
}

void write_remain_of_fold(Ctx& c) {
  EMIT(c, (c.gen.raxknown && c.gen.raxvalue == 0) ? "\tMOV\tREMAIN,RAX|" : "\tMOV\tREMAIN,0|");
}

void op_add(Ctx& c) {
  I2LCOMMENT(c, OP_ADD);
  if (FOLDIDENT(c, 0, true)) return;
  if (!have(c, 2)) {
    GENOP2(c, "\tADD\tRAX,&|", false, false, "+");
    return;
  }
  if (step_form(c, true)) return;
  bool folded = both_imm(c);
  GENOP2(c, "\tADD\tRAX,&|", false, tos_wide(c), "+");
  if (!folded) forget_rax(c);
}

void op_sub(Ctx& c) {
  I2LCOMMENT(c, OP_SUB);
  if (FOLDIDENT(c, 0, false)) return;
  if (!have(c, 2)) {
    GENOP2(c, "\tSUB\tRAX,&|", true, false, "-");
    return;
  }
  if (step_form(c, false)) return;
  bool folded = both_imm(c);
  GENOP2(c, "\tSUB\tRAX,&|", true, tos_wide(c), "-");
  if (!folded) forget_rax(c);
}

void op_mul(Ctx& c) {
  I2LCOMMENT(c, OP_MUL);
  if (FOLDIDENT(c, 1, true)) return;
  if (FOLDZERO(c, true)) return;
  if (!have(c, 2)) {
    GENOP2(c, "\tIMUL\tRAX,&|", false, false, "*");
    return;
  }
  int64_t k = 0;
  if (is_const(c, tos(c)) && c.gen.pkind[nos(c)] != IMM) {
    k = log2_of(c.gen.pw1[tos(c)]);
  } else if (is_const(c, nos(c)) && c.gen.pkind[tos(c)] != IMM) {
    k = log2_of(c.gen.pw1[nos(c)]);
    if (k != 0) tos_into_nos(c);
  }
  if (k != 0) {
    PDROP(c, 1);
    SPILL(c, 1);
    TOS2REG(c, 'A');
    emit_line(c, "\tSHL\tRAX,", k);
    rax_computed(c, static_cast<int64_t>(static_cast<uint64_t>(c.gen.raxvalue) << k));
    PDROP(c, 1);
    PPUSH(c, REG, 0, 0);
    return;
  }
  bool folded = both_imm(c);
  GENOP2(c, "\tIMUL\tRAX,&|", false, tos_wide(c), "*");
  if (!folded) forget_rax(c);
}

void op_div(Ctx& c) {
  I2LCOMMENT(c, OP_DIV);
  if (FOLDIDENT(c, 1, false)) {
    write_remain_of_fold(c);
    return;
  }
  // 0 / 0 is a division by the constant zero like any other, not a zero
  // dividend to fold away silently.
  bool zero_divisor = have(c, 2) && is_const(c, tos(c), 0);
  if (!zero_divisor && FOLDZERO(c, false)) {
    write_remain_of_fold(c);
    return;
  }
  bool folded = have(c, 2) && both_imm(c);
  // Two constants fold, and the fold reports the division by zero itself:
  // one fault, one report.
  if (zero_divisor && !folded) report_error(c, 73);
  forget_rdx(c);
  GENOP2(c, "\tCQO|\tIDIV\t&|\tMOV\tREMAIN,RDX|", true, true, "/");
  if (!folded) {
    forget_rdx(c);
    forget_rax(c);
  }
}

}  // namespace

void IMMOP(Ctx& c, int64_t tag, int64_t value) {
  I2LCOMMENT(c, OP_IMM);
  PPUSH(c, IMM, value, tag);
}

void ARITH(Ctx& c, int64_t op) {
  switch (op) {
    case OP_ADD: op_add(c); return;
    case OP_SUB: op_sub(c); return;
    case OP_MUL: op_mul(c); return;
    case OP_DIV: op_div(c); return;
    case OP_FADD: case OP_FSUB: case OP_FMUL: case OP_FDIV: FARITH(c, op); return;
    default: INTERR(c, "ARITH"); return;
  }
}

void NEG(Ctx& c) {
  I2LCOMMENT(c, OP_NEG);
  if (have(c, 1) && is_const(c, tos(c))) {
    c.gen.pw1[tos(c)] = negated(c.gen.pw1[tos(c)]);
    return;
  }
  unary_on_rax(c, "\tNEG\tRAX|", negated);
}

void NOT(Ctx& c) {
  I2LCOMMENT(c, OP_NOT);
  if (have(c, 1) && is_const(c, tos(c))) {
    c.gen.pw1[tos(c)] = inverted(c.gen.pw1[tos(c)]);
    return;
  }
  unary_on_rax(c, "\tNOT\tRAX|", inverted);
}

void OR(Ctx& c) {
  I2LCOMMENT(c, OP_OR);
  c.gen.flagset = kFalse;
  if (FOLDIDENT(c, 0, true)) return;
  if (have(c, 2) && is_const(c, tos(c)) && c.gen.pw1[tos(c)] >= 0 && c.gen.pw1[tos(c)] <= 255 &&
      c.gen.pkind[nos(c)] != IMM) {
    int64_t v = c.gen.pw1[tos(c)];
    SPILL(c, 2);
    PDROP(c, 1);
    TOS2RAX(c);
    PDROP(c, 1);
    emit_line(c, "\tOR\tAL,", v);
    PPUSH(c, REG, 0, 0);
  } else {
    GENOP2(c, "\tOR\tRAX,&|", false, have(c, 2) && tos_wide(c), "!");
  }
  forget_rax(c);
}

void AND(Ctx& c) {
  I2LCOMMENT(c, OP_AND);
  c.gen.flagset = kFalse;
  if (FOLDIDENT(c, -1, true)) return;
  if (FOLDZERO(c, true)) return;
  if (!have(c, 2)) {
    GENOP2(c, "\tAND\tRAX,&|", false, false, "&");
    return;
  }
  int64_t t = tos(c), n = nos(c);
  bool tos_const = is_const(c, t);
  int64_t v = c.gen.pw1[t];
  bool small_mask = tos_const && v >= 0 && v <= 255;
  // Only an instruction that really cleared RAX's upper bits may set RAXBYTE.
  bool cleared = false;
  if (tos_const && v >= -256 && v <= -1 && c.gen.pkind[n] != IMM) {
    SPILL(c, 2);
    PDROP(c, 1);
    TOS2RAX(c);
    PDROP(c, 1);
    emit_line(c, "\tAND\tAL,", v & 255);
    PPUSH(c, REG, 0, 0);
    cleared = true;
  } else if (tos_const && c.gen.pkind[n] == REG && c.gen.raxbyte) {
    SPILL(c, 2);
    PDROP(c, 2);
    if ((v & 255) != 255) {
      emit_line(c, "\tAND\tAL,", v & 255);
      cleared = true;
    }
    PPUSH(c, REG, 0, 0);
  } else if (tos_const && v == 255 && c.gen.pkind[n] != IMM) {
    SPILL(c, 2);
    PDROP(c, 1);
    TOS2RAX(c);
    PDROP(c, 1);
    EMIT(c, "\tMOVZX\tRAX,AL|");
    PPUSH(c, REG, 0, 0);
    cleared = true;
  } else {
    bool folded = both_imm(c);
    GENOP2(c, "\tAND\tRAX,&|", false, tos_wide(c), "&");
    cleared = !folded;
  }
  if (small_mask && cleared) rax_holds_byte(c);
  else rax_narrowed(c);
}

void EOR(Ctx& c) {
  I2LCOMMENT(c, OP_EOR);
  if (FOLDIDENT(c, 0, true)) return;
  GENOP2(c, "\tXOR\tRAX,&|", false, have(c, 2) && tos_wide(c), "|");
  forget_rax(c);
}

}  // namespace kob
