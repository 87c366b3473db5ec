// Real arithmetic on the x87 register stack.  Every FLT entry of the operand
// stack is one value on the x87 stack, in the same order, so the unit's
// eight registers bound how many reals an expression may keep pending.
#include <cmath>
#include <cstring>

#include "codegen.h"
#include "parts.h"

namespace kob {

namespace {

constexpr int64_t kX87Depth = 8;

// A real variable's memory operand; reals are never cached in RAX or RDX.
void real_operand(Ctx& c, const char* mnemonic, int64_t level, int64_t offset) {
  LOADRBP(c, level);
  EMIT(c, mnemonic);
  emit_memory_operand(c, level, offset);
  emit_crlf(c);
}

// Equality as the x87 comparison sees it: -0.0 equals 0.0, and an unordered
// comparison (a NaN) sets the zero flag, so it counts as equal too.
bool x87_equal(long double x, long double y) { return std::isnan(x) || x == y; }

}  // namespace

bool x87_full(const Ctx& c) {
  int64_t n = 0;
  for (int64_t i = 0; i < c.gen.pstkptr; ++i)
    if (c.gen.pkind[i] == FLT) ++n;
  return n >= kX87Depth;
}

int64_t real_bits(double value) {
  int64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

void push_real(Ctx& c) {
  if (x87_full(c)) report_error(c, 1);
  PPUSH(c, FLT, 0, 0);
}

void FLOD(Ctx& c, int64_t level, int64_t offset) {
  I2LCOMMENT(c, OP_FLOD);
  real_operand(c, "\tFLD\t", level, offset);
  push_real(c);
}

void FSTO(Ctx& c, int64_t level, int64_t offset) {
  I2LCOMMENT(c, OP_FSTO);
  real_operand(c, "\tFSTP\t", level, offset);
  PDROP(c, 1);
}

void FIMM(Ctx& c, int64_t tag, int64_t value) {
  I2LCOMMENT(c, OP_FIMM);
  if (tag == 'C') {
    double d = 0.0;
    std::memcpy(&d, &value, sizeof d);
    const long double v = d;
    if (x87_equal(v, 0.0L)) {
      EMIT(c, "\tFLDZ|");
    } else if (x87_equal(v, 1.0L)) {
      EMIT(c, "\tFLD1|");
    } else {
      const uint64_t bits = static_cast<uint64_t>(value);
      DATASEG(c);
      EMIT(c, "\tALIGN\t8|");
      const int64_t n = NEWLABEL(c);
      EMITLABEL(c, n);
      EMIT(c, "\tDQ\t0");
      emit_hex_quad(c, bits);
      EMIT(c, "H|");
      CODESEG(c);
      emit_line(c, "\tFLD\tQWORD PTR L", n);
    }
  } else if (tag == 'L') {
    DATASEG(c);
    EMIT(c, "\tALIGN\t8|");
    const int64_t n = NEWLABEL(c);
    EMITLABEL(c, n);
    EMIT(c, "\tDD\tL");
    emit_int(c, value);
    EMIT(c, ", 00000000H|");
    CODESEG(c);
    emit_line(c, "\tFLD\tQWORD PTR L", n);
  } else {
    INTERR(c, "GENFIMM");
  }
  push_real(c);
}

void FARITH(Ctx& c, int64_t op) {
  static const char* const kLine[] = {"\tFADD|", "\tFSUB|", "\tFMUL|", "\tFDIV|"};
  I2LCOMMENT(c, op);
  if (op < OP_FADD || op > OP_FDIV) {
    INTERR(c, "FARITH");
    return;
  }
  // The operand-less forms pop: ST(1) := ST(1) op ST(0), NOS op TOS.
  EMIT(c, kLine[op - OP_FADD]);
  PDROP(c, 1);
}

void FNEG(Ctx& c) {
  I2LCOMMENT(c, OP_FNEG);
  EMIT(c, "\tFCHS|");
}

void FABS(Ctx& c) {
  I2LCOMMENT(c, OP_FABS);
  EMIT(c, "\tFABS|");
}

void FSQRT(Ctx& c) {
  I2LCOMMENT(c, OP_FSQRT);
  EMIT(c, "\tFSQRT|");
}

void FSQ(Ctx& c) {
  I2LCOMMENT(c, OP_FSQ);
  // The duplicate needs one more x87 register for a moment.
  if (x87_full(c)) report_error(c, 1);
  EMIT(c, "\tFLD\tST|\tFMUL|");
}

void FIX(Ctx& c) {
  I2LCOMMENT(c, OP_FIX);
  SPILL(c, 0);
  PDROP(c, 1);
  EMIT(c, "\tPUSH\tRAX|\tFISTP\tQWORD PTR [RSP]|");
  PPUSH(c, STK, 0, 0);
}

void FLOAT(Ctx& c) {
  I2LCOMMENT(c, OP_FLOAT);
  if (c.gen.pstkptr < 1) {
    INTERR(c, "GENFLOAT");
    push_real(c);
    return;
  }
  const int64_t t = c.gen.pstkptr - 1;
  const int64_t w1 = c.gen.pw1[t], w2 = c.gen.pw2[t];
  switch (c.gen.pkind[t]) {
    case REG:
      EMIT(c, "\tPUSH\tRAX|\tFILD\tQWORD PTR [RSP]|\tPOP\tRAX|");
      break;
    case STK:
      EMIT(c, "\tFILD\tQWORD PTR [RSP]|\tPOP\tRCX|");
      break;
    case ADD:
      drop_var_from_caches(c, w1, w2);
      OPSTRING(c, "\tFILD\t&|", 'A', w1, w2, 0);
      break;
    case IMM:
      if (is_wide(w1)) {
        SPILL(c, 1);
        OPSTRING(c, "\tMOV\tRAX,\t&|", 'I', w1, w2, 0);
        rax_loaded_value(c, w1, true);
        EMIT(c, "\tPUSH\tRAX|");
      } else {
        OPSTRING(c, "\tPUSH\t&|", 'I', w1, w2, 0);
      }
      EMIT(c, "\tFILD\tQWORD PTR [RSP]|\tPOP\tRCX|");
      break;
    default:
      INTERR(c, "GENFLOAT");
      break;
  }
  PDROP(c, 1);
  push_real(c);
}

void TRI(Ctx& c) {
  I2LCOMMENT(c, OP_TRI);
  if (c.gen.pstkptr >= 2 && c.gen.pkind[c.gen.pstkptr - 1] == IMM) {
    const int64_t k = c.gen.pw1[c.gen.pstkptr - 1];
    PDROP(c, 1);
    TOS2REG(c, 'C');
    PDROP(c, 1);
    emit_line(c, "\tFLD\tQWORD PTR [rCX]+", static_cast<int64_t>(static_cast<uint64_t>(k) * 8u));
  } else {
    TOS2RAX(c);
    PDROP(c, 1);
    TOS2REG(c, 'C');
    PDROP(c, 1);
    EMIT(c, "\tFLD\tQWORD PTR [rCX+rAX*8]|");
    forget_rax(c);
  }
  push_real(c);
}

void STT(Ctx& c) {
  I2LCOMMENT(c, OP_STT);
  PDROP(c, 1);
  TOS2REG(c, 'A');
  EMIT(c, "\tFSTP\tQWORD PTR [rAX]|");
  PDROP(c, 1);
}

}  // namespace kob
