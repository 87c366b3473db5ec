// Built-in functions compiled inline: shifts, absolute value, remainder,
// byte swap, sign extension, port input and output, integer square root and
// square, array allocation and the argument-list marker.  A constant operand
// folds at compile time; a label address is never folded, since its value is
// only known to the linker.
#include <cstdint>

#include "codegen.h"
#include "fold.h"
#include "kobart.h"
#include "parts.h"
#include "stack.h"

namespace kob {

namespace {

using cg::tos;

bool tos_const(const Ctx& c) {
  return c.gen.pstkptr > 0 && c.gen.pkind[tos(c)] == IMM && c.gen.pw2[tos(c)] == 'C';
}

int64_t sign_extend_byte(int64_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF)); }

int64_t square_wrapping(int64_t v) { return wrap_mul(v, v); }

// The integer indefinite value the x87 unit stores for a NaN.
constexpr int64_t kIndefinite = INT64_MIN;

void result_in_rax(Ctx& c) {
  PDROP(c, 1);
  PPUSH(c, REG, 0, 0);
}

// The form shared by ABS, SWAP, EXT and SQ: a constant operand is folded with
// fold; otherwise it is brought into RAX, code transforms it there, and a
// known value in RAX goes through the same fold.
void unary_in_rax(Ctx& c, int64_t (*fold)(int64_t), const char* code) {
  if (tos_const(c)) {
    c.gen.pw1[tos(c)] = fold(c.gen.pw1[tos(c)]);
    return;
  }
  SPILL(c, 1);
  TOS2REG(c, 'A');
  EMIT(c, code);
  rax_computed(c, fold(c.gen.raxvalue));
  result_in_rax(c);
}

// The count into CL, the value into RAX, and the shift.
void shift_by_cl(Ctx& c, const char* instruction) {
  SPILL(c, 2);
  TOS2REG(c, 'C');
  PDROP(c, 1);
  TOS2REG(c, 'A');
  PDROP(c, 1);
  EMIT(c, instruction);
  PPUSH(c, REG, 0, 0);
}

void shift(Ctx& c, bool left) {
  if (FOLDIDENT(c, 0, false)) return;
  if (FOLDZERO(c, false)) return;
  if (c.gen.pstkptr < 2) {
    INTERR(c, "GENOP2");
    return;
  }
  const int64_t t = tos(c), n = t - 1;
  const bool count_const = c.gen.pkind[t] == IMM && c.gen.pw2[t] == 'C';
  const bool value_const = c.gen.pkind[n] == IMM && c.gen.pw2[n] == 'C';
  const int64_t count = c.gen.pw1[t] & 255;
  if (count_const && value_const) {
    const uint64_t v = static_cast<uint64_t>(c.gen.pw1[n]);
    const int s = static_cast<int>(count % 64);
    const uint64_t r = left ? v << s : v >> s;
    PDROP(c, 2);
    PPUSH(c, IMM, static_cast<int64_t>(r), 'C');
    return;
  }
  if (count_const) {
    SPILL(c, 2);
    PDROP(c, 1);
    TOS2RAX(c);
    PDROP(c, 1);
    if (left && count == 1) {
      EMIT(c, "\tADD\tRAX,RAX|");
    } else {
      emit_line(c, left ? "\tSHL\tRAX," : "\tSHR\tRAX,", count);
    }
    PPUSH(c, REG, 0, 0);
    forget_rax(c);
    return;
  }
  shift_by_cl(c, left ? "\tSHL\tRAX,CL|" : "\tSHR\tRAX,CL|");
  // A logical right shift keeps a byte a byte.
  if (left) forget_rax(c);
  else rax_narrowed(c);
}

}  // namespace

void LSL(Ctx& c) {
  I2LCOMMENT(c, OP_LSL);
  shift(c, true);
}

void LSR(Ctx& c) {
  I2LCOMMENT(c, OP_LSR);
  shift(c, false);
}

void ASR(Ctx& c) {
  I2LCOMMENT(c, OP_ASR);
  if (c.gen.pstkptr < 2) {
    INTERR(c, "GENOP2");
    return;
  }
  shift_by_cl(c, "\tSAR\tRAX,CL|");
  rax_narrowed(c);
}

void MKARRAY(Ctx& c) {
  I2LCOMMENT(c, OP_MKARRAY);
  EMIT(c, "\tCALL\tMKARRAY|");
  forget_registers(c);
}

void ABS(Ctx& c) {
  I2LCOMMENT(c, OP_ABS);
  // NEG of the most negative integer sets both sign and overflow, so JL
  // falls through with that value, the same result the fold gives.
  unary_in_rax(c, wrap_abs, "\tNEG\tRAX|\tJL\t$-3|");
}

void REM(Ctx& c) {
  I2LCOMMENT(c, OP_REM);
  // The operand itself is not needed, but its machine-stack slot must go.
  if (c.gen.pstkptr > 0 && c.gen.pkind[tos(c)] == STK) EMIT(c, "\tPOP\tRCX|");
  PDROP(c, 1);
  SPILL(c, 0);
  EMIT(c, "\tMOV\tRAX,REMAIN|");
  forget_rax(c);
  PPUSH(c, REG, 0, 0);
}

void SWAP(Ctx& c) {
  I2LCOMMENT(c, OP_SWAP);
  unary_in_rax(c, swap_bytes, "\tXCHG\tAH,AL|\tROR\tEAX,16|\tXCHG\tAH,AL|\tROR\tEAX,16|");
}

void EXT(Ctx& c) {
  I2LCOMMENT(c, OP_EXT);
  unary_in_rax(c, sign_extend_byte, "\tMOVSX\tRAX,AL|");
}

void PIN(Ctx& c) {
  I2LCOMMENT(c, OP_PIN);
  SPILL(c, 1);
  if (tos_const(c) && c.gen.pw1[tos(c)] >= 0 && c.gen.pw1[tos(c)] <= 255) {
    emit_line(c, "\tIN\tAL,", c.gen.pw1[tos(c)]);
  } else {
    TOS2REG(c, 'D');
    EMIT(c, "\tIN\tAL,DX|");
    forget_rdx(c);
  }
  if (c.gen.raxbyte)
    c.gen.lastop = -1;  // no zero extension written for a POUT to take back
  else
    EMIT(c, "\tMOVZX\tRAX,AL|");
  rax_holds_byte(c);
  result_in_rax(c);
}

void POUT(Ctx& c) {
  const int64_t prev = c.gen.lastop;
  I2LCOMMENT(c, OP_POUT);
  // Only AL goes out: the MOVZX was not needed.
  if (prev == OP_LDX || prev == OP_PIN) take_back_zero_extension(c);
  if (c.gen.pstkptr < 2) {
    INTERR(c, "POUT");
    return;
  }
  SPILL(c, 1);
  const int64_t n = tos(c) - 1;
  if (c.gen.pkind[n] == IMM && c.gen.pw2[n] == 'C' && c.gen.pw1[n] >= 0 && c.gen.pw1[n] <= 255) {
    const int64_t port = c.gen.pw1[n];
    TOS2REG(c, 'A');
    EMIT(c, "\tOUT\t");
    emit_int(c, port);
    EMIT(c, ",AL|");
    PDROP(c, 2);
  } else {
    TOS2REG(c, 'A');
    PDROP(c, 1);
    TOS2REG(c, 'D');
    PDROP(c, 1);
    EMIT(c, "\tOUT\tDX,AL|");
    forget_rdx(c);
  }
}

void SQRT(Ctx& c) {
  I2LCOMMENT(c, OP_SQRT);
  if (tos_const(c)) {
    const int64_t v = c.gen.pw1[tos(c)];
    if (v < 0) {
      // Caught here as a faulty constant rather than by the library's
      // checked square root, which would end the compile run.
      report_error(c, 74);
      c.gen.pw1[tos(c)] = kIndefinite;
    } else {
      c.gen.pw1[tos(c)] = checked_fix(checked_sqrt(static_cast<long double>(v)));
    }
    return;
  }
  SPILL(c, 1);
  if (x87_full(c)) report_error(c, 1);  // FILD needs a free x87 register
  // A label address cannot be folded; it is loaded like a value in RAX.
  if (c.gen.pstkptr > 0 && c.gen.pkind[tos(c)] == IMM) TOS2HARD(c);
  const int64_t t = tos(c);
  switch (c.gen.pstkptr > 0 ? c.gen.pkind[t] : -2) {
    case REG:
      EMIT(c, "\tPUSH\tRAX|\tFILD\tQWORD PTR [RSP]|");
      break;
    case STK:
      EMIT(c, "\tFILD\tQWORD PTR [RSP]|");
      break;
    case ADD: {
      const int64_t l = c.gen.pw1[t], o = c.gen.pw2[t];
      drop_var_from_caches(c, l, o);
      OPSTRING(c, "\tFILD\t&|", 'A', l, o, 0);
      EMIT(c, "\tPUSH\tRCX|");
      break;
    }
    default:
      INTERR(c, "GENSQRT");
      break;
  }
  EMIT(c, "\tFSQRT|\tFISTP\tQWORD PTR [RSP]|");
  PDROP(c, 1);
  PPUSH(c, STK, 0, 0);
}

void SQ(Ctx& c) {
  I2LCOMMENT(c, OP_SQ);
  unary_in_rax(c, square_wrapping, "\tIMUL\tRAX,RAX|");
}

void MARK(Ctx& c) { I2LCOMMENT(c, OP_MARK); }

}  // namespace kob
