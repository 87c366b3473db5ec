// Loads, stores and addressing: scalar variables of any level, bytes of byte
// arrays, 8-byte elements of word arrays, and the pending store (a constant
// store through RBX written as late as possible).
#include <cstdint>

#include "codegen.h"
#include "stack.h"

namespace kob {

namespace {

using cg::have;
using cg::is_const;
using cg::is_raxvar;
using cg::is_rdxvar;
using cg::nos;
using cg::tos;

// Entry i is a variable whose current value is in RDX.  A stale RDX (the
// loop head may have been reached from a path that changed it) does not
// count: the cache is dropped and the variable is read from memory.
bool held_in_rdx(Ctx& c, int64_t i) {
  if (c.gen.pkind[i] != ADD || !is_rdxvar(c, c.gen.pw1[i], c.gen.pw2[i])) return false;
  if (c.gen.rdxstale) {
    drop_stale_rdx(c);
    return false;
  }
  return true;
}

void scaled_suffix(Ctx& c, int64_t shift) {
  if (shift > 0) {
    emit_char(c, '*');
    emit_int(c, int64_t{1} << (shift & 63));
  }
}

// k * 2^shift as an instruction displacement (a signed 32-bit number).
bool fits_displacement(int64_t k, int64_t shift) {
  if (shift < 0 || shift > 31) return false;
  int64_t limit = int64_t{1} << (31 - shift);
  return k >= -limit && k < limit;
}

// The MOVZX that ended an LDX or a PIN is the last code written; a byte store
// needs AL only, so it is taken back.
void undo_zero_extension(Ctx& c, int64_t previous) {
  if (previous == OP_LDX || previous == OP_PIN) take_back_zero_extension(c);
}

}  // namespace

void LOADRBP(Ctx& c, int64_t level) {
  if (level == 0 || level == c.gen.rbplevel || level == c.ps.level) return;
  emit_line(c, "\tMOV\tRBP,BASE", level / 2);
  c.gen.rbplevel = level;
}

void LOD(Ctx& c, int64_t level, int64_t offset) {
  I2LCOMMENT(c, OP_LOD);
  if (is_raxvar(c, level, offset)) {
    PPUSH(c, REG, 0, 0);
  } else {
    PPUSH(c, ADD, level, offset);
  }
}

void GENSTO(Ctx& c, int64_t level, int64_t offset) {
  I2LCOMMENT(c, OP_STO);
  drop_var_from_caches(c, level, offset);
  if (!have(c, 1)) {
    INTERR(c, "GENSTO");
    return;
  }
  int64_t t = tos(c);
  int64_t w1 = c.gen.pw1[t], w2 = c.gen.pw2[t];
  switch (c.gen.pkind[t]) {
    case REG:
      OPSTRING(c, "\tMOV\t&,RAX|", 'A', level, offset, 0);
      rax_stored_to(c, level, offset);
      break;
    case STK:
      OPSTRING(c, "\tPOP\t&|", 'A', level, offset, 0);
      break;
    case ADD:
      if (w1 == level && w2 == offset) break;
      OPSTRING(c, "\tMOV\tRAX,&|", 'A', w1, w2, 0);
      OPSTRING(c, "\tMOV\t&,RAX|", 'A', level, offset, 0);
      rax_loaded_from(c, level, offset);
      break;
    case IMM:
      if (w2 == 'C' && w1 != 0 && !is_wide(w1)) {
        OPSTRING(c, "\tMOV\t&,", 'A', level, offset, 0);
        OPSTRING(c, "&|", 'I', w1, w2, 0);
      } else {
        LOADIMM(c, w1, w2);
        OPSTRING(c, "\tMOV\t&,RAX|", 'A', level, offset, 0);
        rax_stored_to(c, level, offset);
      }
      break;
    default:
      INTERR(c, "GENSTO");
      break;
  }
  PDROP(c, 1);
}

void ADR(Ctx& c, int64_t level, int64_t offset) {
  I2LCOMMENT(c, OP_ADR);
  SPILL(c, 0);
  // Dropping the caches first keeps the operand a memory operand.
  drop_var_from_caches(c, level, offset);
  OPSTRING(c, "\tLEA\tRAX,&|", 'A', level, offset, 0);
  forget_rax(c);
  PPUSH(c, REG, 0, 0);
}

void LDX(Ctx& c) {
  I2LCOMMENT(c, OP_LDX);
  SPILL(c, 2);
  if (!have(c, 2)) {
    INTERR(c, "LDX");
    return;
  }
  // A constant index becomes the displacement, when it fits in one.
  if (c.gen.pkind[tos(c)] == IMM && !is_wide(c.gen.pw1[tos(c)])) {
    int64_t k = c.gen.pw1[tos(c)];
    PDROP(c, 1);
    if (c.gen.pkind[tos(c)] == REG) {
      EMIT(c, "\tMOV\tAL,[rAX]+");
    } else {
      TOS2REG(c, 'B');
      EMIT(c, "\tMOV\tAL,[rBX]+");
    }
    emit_int(c, k);
  } else {
    // The address is the sum of base and index, so they may trade places.
    if (held_in_rdx(c, tos(c)) || c.gen.pkind[tos(c)] == REG) PSWAP(c);
    if (held_in_rdx(c, nos(c))) {
      TOS2REG(c, 'A');
      PDROP(c, 1);
      EMIT(c, "\tMOV\tAL,[rAX+rDX]");
    } else if (c.gen.pkind[nos(c)] == REG) {
      TOS2REG(c, 'B');
      PDROP(c, 1);
      EMIT(c, "\tMOV\tAL,[rAX+rBX]");
    } else {
      TOS2REG(c, 'B');
      PDROP(c, 1);
      ADDTOS2RBX(c);
      EMIT(c, "\tMOV\tAL,[rBX]");
    }
  }
  PDROP(c, 1);
  emit_crlf(c);
  if (c.gen.raxbyte) {
    c.gen.lastop = -1;
  } else {
    EMIT(c, "\tMOVZX\tRAX,AL|");
  }
  PPUSH(c, REG, 0, 0);
  rax_holds_byte(c);
}

void STX(Ctx& c) {
  int64_t previous = c.gen.lastop;
  I2LCOMMENT(c, OP_STX);
  undo_zero_extension(c, previous);
  if (!have(c, 2)) {
    INTERR(c, "STX");
    return;
  }
  if (is_const(c, tos(c))) {
    int64_t v = c.gen.pw1[tos(c)];
    PDROP(c, 1);
    TOS2REG(c, 'B');
    emit_line(c, "\tMOV\tBYTE PTR [rBX],", v & 255);
    PDROP(c, 1);
  } else if (c.gen.pkind[nos(c)] == REG) {
    TOS2REG(c, 'B');
    PDROP(c, 2);
    EMIT(c, "\tMOV\t[rAX],BL|");
  } else {
    TOS2REG(c, 'A');
    PDROP(c, 1);
    TOS2REG(c, 'B');
    PDROP(c, 1);
    EMIT(c, "\tMOV\t[rBX],AL|");
  }
}

bool BYTEINDEX(Ctx& c) {
  c.gen.bytedefer = kFalse;
  if (have(c, 2) && c.gen.pkind[nos(c)] == ADD) {
    c.gen.bytedefer = kTrue;
    return true;
  }
  ARITH(c, OP_ADD);
  return false;
}

void GENSTX2(Ctx& c) {
  int64_t previous = c.gen.lastop;
  I2LCOMMENT(c, OP_STX);
  undo_zero_extension(c, previous);
  if (!have(c, 3) || c.gen.pkind[c.gen.pstkptr - 3] != ADD) {
    INTERR(c, "GENSTX2");
    return;
  }
  int64_t base = c.gen.pstkptr - 3;
  // With both the index and the value on the machine stack the value is on
  // top: it must come off first, or the index pop would take it.
  if (c.gen.pkind[nos(c)] == STK && c.gen.pkind[tos(c)] == STK) {
    TOS2REG(c, 'A');
    c.gen.pkind[tos(c)] = REG;
  }
  OPSTRING(c, "\tMOV\tRBX,&|", 'A', c.gen.pw1[base], c.gen.pw2[base], 0);
  c.gen.postoff = 0;
  int64_t n = nos(c);
  switch (c.gen.pkind[n]) {
    case REG: EMIT(c, "\tADD\tRBX,RAX|"); break;
    case STK: EMIT(c, "\tPOP\tRCX|\tADD\tRBX,RCX|"); break;
    case ADD: OPSTRING(c, "\tADD\tRBX,&|", 'A', c.gen.pw1[n], c.gen.pw2[n], 0); break;
    case IMM:
      if (is_wide(c.gen.pw1[n])) {
        OPSTRING(c, "\tMOV\tRCX,&|\tADD\tRBX,RCX|", 'I', c.gen.pw1[n], c.gen.pw2[n], 0);
      } else {
        c.gen.postoff = c.gen.pw1[n];
      }
      break;
    default: INTERR(c, "GENSTX2"); break;
  }
  if (is_const(c, tos(c))) {
    c.gen.postval = c.gen.pw1[tos(c)];
    c.gen.postkind = POST_BYTE;
  } else {
    TOS2REG(c, 'A');
    EMIT(c, "\tMOV\t[rBX]+");
    emit_int(c, c.gen.postoff);
    EMIT(c, ",AL|");
  }
  PDROP(c, 3);
}

void POSTGEN(Ctx& c) {
  switch (c.gen.postkind) {
    case POST_BYTE:
      EMIT(c, "\tMOV\tBYTE PTR [rBX]+");
      emit_int(c, c.gen.postoff);
      emit_char(c, ',');
      emit_int(c, c.gen.postval & 255);
      emit_crlf(c);
      break;
    case POST_WORD:
      if (is_wide(c.gen.postval)) {
        OPSTRING(c, "\tMOV\tRCX,&|", 'I', c.gen.postval, 'C', 0);
        EMIT(c, "\tMOV\tQWORD PTR [rBX],RCX|");
      } else {
        OPSTRING(c, "\tMOV\tQWORD PTR [rBX],&|", 'I', c.gen.postval, 'C', 0);
      }
      break;
    default:
      c.gen.postkind = POST_NONE;  // before the report, which may write text of its own
      INTERR(c, "POSTGEN");
      break;
  }
  c.gen.postkind = POST_NONE;
}

void STD(Ctx& c) {
  I2LCOMMENT(c, OP_STD);
  if (!have(c, 2)) {
    INTERR(c, "STD");
    return;
  }
  if (is_const(c, tos(c))) {
    int64_t v = c.gen.pw1[tos(c)];
    PDROP(c, 1);
    TOS2REG(c, 'B');
    c.gen.postoff = 0;
    c.gen.postval = v;
    c.gen.postkind = POST_WORD;
    PDROP(c, 1);
  } else if (c.gen.pkind[nos(c)] == REG) {
    EMIT(c, "\tMOV\tRBX,RAX|");
    TOS2REG(c, 'A');
    PDROP(c, 2);
    EMIT(c, "\tMOV\t[rBX],RAX|");
  } else {
    TOS2REG(c, 'A');
    PDROP(c, 1);
    TOS2REG(c, 'B');
    PDROP(c, 1);
    EMIT(c, "\tMOV\t[rBX],RAX|");
  }
}

// Word and real arrays alike hold 8-byte elements: the element's address
// (DBA, TRA) or, for all subscripts but the last, the next dimension's
// block (DBX, TRX).
void DBA(Ctx& c) {
  I2LCOMMENT(c, OP_DBA);
  INDEXADDR(c, 3);
}

void TRA(Ctx& c) {
  I2LCOMMENT(c, OP_TRA);
  INDEXADDR(c, 3);
}

void DBX(Ctx& c) {
  I2LCOMMENT(c, OP_DBX);
  INDEXLOAD(c, 3);
}

void TRX(Ctx& c) {
  I2LCOMMENT(c, OP_TRX);
  INDEXLOAD(c, 3);
}

void INDEXADDR(Ctx& c, int64_t shift) {
  SPILL(c, 2);
  if (!have(c, 2)) {
    INTERR(c, "INDEXADDR");
    return;
  }
  int64_t nk = c.gen.pkind[nos(c)], tk = c.gen.pkind[tos(c)];
  if (nk == REG && (tk == ADD || tk == REG)) {
    TOS2REG(c, 'B');
    PDROP(c, 1);
    if (shift > 0) {
      emit_line(c, "\tSHL\tRBX,", shift);
    }
    EMIT(c, "\tADD\tRAX,RBX|");
    forget_rax(c);
    PDROP(c, 1);
    PPUSH(c, REG, 0, 0);
  } else if (tk == IMM) {
    if (!FOLDIDENT(c, 0, false)) {
      if (c.gen.pw2[tos(c)] == 'C') {
        int64_t& k = c.gen.pw1[tos(c)];
        k = static_cast<int64_t>(static_cast<uint64_t>(k) << (shift & 63));
      }
      GENOP2(c, "\tADD\tRAX,&|", false, false, "+");
    }
    forget_rax(c);
  } else {
    TOS2REG(c, 'A');
    if (shift > 0) {
      emit_line(c, "\tSHL\tRAX,", shift);
    }
    forget_rax(c);
    if (tk == REG || tk == STK || tk == ADD) c.gen.pkind[tos(c)] = REG;
    GENOP2(c, "\tADD\tRAX,&|", false, false, "+");
    forget_rax(c);
  }
}

void INDEXLOAD(Ctx& c, int64_t shift) {
  SPILL(c, 2);
  if (!have(c, 2)) {
    INTERR(c, "INDEXLOAD");
    return;
  }
  if (c.gen.pkind[tos(c)] == IMM && fits_displacement(c.gen.pw1[tos(c)], shift)) {
    int64_t disp = static_cast<int64_t>(static_cast<uint64_t>(c.gen.pw1[tos(c)]) << (shift & 63));
    PDROP(c, 1);
    if (c.gen.pkind[tos(c)] == REG) {
      EMIT(c, "\tMOV\tRAX,[rAX]+");
    } else {
      TOS2REG(c, 'B');
      EMIT(c, "\tMOV\tRAX,[rBX]+");
    }
    emit_int(c, disp);
    emit_crlf(c);
    PDROP(c, 1);
  } else if (c.gen.pkind[tos(c)] == REG) {
    PDROP(c, 1);
    TOS2REG(c, 'B');
    EMIT(c, "\tMOV\tRAX,[rBX+rAX");
    scaled_suffix(c, shift);
    EMIT(c, "]|");
    PDROP(c, 1);
  } else {
    TOS2REG(c, 'B');
    PDROP(c, 1);
    TOS2REG(c, 'A');
    EMIT(c, "\tMOV\tRAX,[rAX+rBX");
    scaled_suffix(c, shift);
    EMIT(c, "]|");
    PDROP(c, 1);
  }
  forget_rax(c);
  PPUSH(c, REG, 0, 0);
}

}  // namespace kob
