// Comparisons, jumps and loops: truth values from flags, jumps that take the
// flag-to-value instructions back when they follow at once, CASE tests and
// the bottom of FOR loops with the control variable held in RDX.
#include "codegen.h"
#include "stack.h"

namespace kob {

namespace {

using cg::is_raxvar;
using cg::is_rdxvar;
using cg::tos;

bool is_int_compare(int64_t op) { return op >= OP_EQ && op <= OP_LT; }
bool is_real_compare(int64_t op) { return op >= OP_FEQ && op <= OP_FLT; }

// Condition suffix of SETcc, by operation.
const char* set_suffix(int64_t op) {
  static const char* const kInt[] = {"E", "NE", "GE", "G", "LE", "L"};
  static const char* const kReal[] = {"E", "NE", "BE", "B", "AE", "A"};
  if (is_int_compare(op)) return kInt[op - OP_EQ];
  if (is_real_compare(op)) return kReal[op - OP_FEQ];
  return "E";
}

// The jump taken when the comparison is false.
const char* false_jump(int64_t op) {
  static const char* const kInt[] = {"JNE", "JE", "JL", "JLE", "JG", "JGE"};
  static const char* const kReal[] = {"JNE", "JE", "JA", "JAE", "JB", "JBE"};
  if (is_int_compare(op)) return kInt[op - OP_EQ];
  if (is_real_compare(op)) return kReal[op - OP_FEQ];
  return "JE";
}

const char* fold_text(int64_t op) {
  static const char* const kText[] = {"=", "#", ">=", ">", "<=", "<"};
  return kText[op - OP_EQ];
}

// Records what RAX held before the SETcc sequence, which is the only code
// that changes RAX between the comparison and a fused jump; the jump takes
// the sequence back and, with it, RAX's state.
void save_rax(Ctx& c) {
  c.gen.saved_raxknown = c.gen.raxknown;
  c.gen.saved_raxvar_level = c.gen.raxvar_level;
  c.gen.saved_raxbyte = c.gen.raxbyte;
}

void restore_rax(Ctx& c) {
  c.gen.raxknown = c.gen.saved_raxknown;
  c.gen.raxvar_level = c.gen.saved_raxvar_level;
  c.gen.raxbyte = c.gen.saved_raxbyte;
}

void set_sequence(Ctx& c, int64_t op) {
  save_rax(c);
  EMIT(c, "\tSET");
  EMIT(c, set_suffix(op));
  EMIT(c, "\tAL|\tNEG\tAL|\tSBB\tRAX,RAX|");
  forget_rax(c);
}

void ICMP(Ctx& c, int64_t op) {
  if (c.gen.pstkptr < 2) {
    INTERR(c, "ICMP");
    return;
  }
  const int64_t t = tos(c), n = t - 1;
  const int64_t nk = c.gen.pkind[n], tk = c.gen.pkind[t];
  if (tk == IMM && c.gen.pw2[t] == 'C' && c.gen.pw1[t] == 0 && nk == REG) {
    // A REG entry lower down stands for the same RAX that SETcc overwrites.
    SPILL(c, 2);
    PDROP(c, 1);
    EMIT(c, "\tTEST\tRAX,RAX|");
  } else if ((nk == STK && tk == REG) || (nk == ADD && tk == REG) || (nk == IMM && tk == REG) ||
             (nk == ADD && tk == STK)) {
    GENOP2(c, "\tCMP\t&,RAX|", false, true, fold_text(op));
  } else if (nk == ADD && tk == IMM && c.gen.pw2[t] == 'C') {
    SPILL(c, 2);
    const int64_t vl = c.gen.pw1[n], vo = c.gen.pw2[n], k = c.gen.pw1[t];
    if (is_wide(k)) {
      OPSTRING(c, "\tMOV\tRCX,&|", 'I', k, 'C', 0);
      OPSTRING(c, "\tCMP\t&,RCX|", 'A', vl, vo, 0);
    } else if ((k > 127 || k < -127) && vl == 0) {
      OPSTRING(c, "\tMOV\tRAX,&|", 'A', vl, vo, 0);
      rax_loaded_from(c, vl, vo);
      OPSTRING(c, "\tCMP\tRAX,&|", 'I', k, 'C', 0);
    } else {
      OPSTRING(c, "\tCMP\t&,", 'A', vl, vo, 0);
      OPSTRING(c, "&|", 'I', k, 'C', 0);
    }
    PDROP(c, 2);
    PPUSH(c, REG, 0, 0);
  } else if (nk == REG && tk == IMM && c.gen.pw2[t] == 'C' && c.gen.raxbyte && c.gen.pw1[t] >= 0 &&
             c.gen.pw1[t] <= 255 && (op == OP_EQ || op == OP_NE)) {
    const int64_t k = c.gen.pw1[t];
    SPILL(c, 2);
    emit_line(c, "\tCMP\tAL,", k);
    PDROP(c, 2);
    PPUSH(c, REG, 0, 0);
  } else {
    const bool wide = tk == IMM && is_wide(c.gen.pw1[t]);
    GENOP2(c, "\tCMP\tRAX,&|", true, wide, fold_text(op));
  }
  if (c.gen.pstkptr > 0 && c.gen.pkind[tos(c)] == IMM) {
    c.gen.lastop = -1;  // folded: nothing for a jump to fuse with
    return;
  }
  set_sequence(c, op);
}

void FCMP(Ctx& c, int64_t op) {
  SPILL(c, 0);
  EMIT(c, "\tFCOMIP\tST(0),ST(1)|\tFSTP\tST(0)|");
  set_sequence(c, op);
  PDROP(c, 2);
  PPUSH(c, REG, 0, 0);
}

// Writes the jump for mnemonic m (given as its jump-if-false form), inverted
// when the jump is to be taken on a true condition.
void cond_jump(Ctx& c, const char* m, int64_t label, int64_t sense) {
  EMIT(c, "\tJ");
  const char* cc = m + 1;
  if (sense) {
    if (cc[0] == 'N')
      ++cc;
    else
      EMIT(c, "N");
  }
  EMIT(c, cc);
  emit_line(c, "\tL", label);
}

}  // namespace

void COMPARE(Ctx& c, int64_t op) {
  I2LCOMMENT(c, op);
  if (is_real_compare(op))
    FCMP(c, op);
  else if (is_int_compare(op))
    ICMP(c, op);
  else
    INTERR(c, "ICMP");
}

void JMP(Ctx& c, int64_t label) {
  const int64_t prev = c.gen.lastop;
  if (prev == OP_EXIT || prev == OP_RET || prev == OP_JMP || prev == OP_RTS) return;
  I2LCOMMENT(c, OP_JMP);
  emit_line(c, "\tJMP\tL", label);
  ALIGNLOOP(c);
}

void JMP_RAW(Ctx& c, int64_t label) {
  I2LCOMMENT(c, OP_JMP);
  emit_line(c, "\tJMP\tL", label);
}

void JPC(Ctx& c, int64_t label, int64_t sense) {
  const int64_t prev = c.gen.lastop;
  I2LCOMMENT(c, OP_JPC);
  sense = truth(sense != 0);
  if (c.gen.pstkptr < 1) {
    INTERR(c, "JPC");
    return;
  }
  const int64_t t = tos(c);
  if (c.gen.pkind[t] == IMM) {
    if (truth(c.gen.pw1[t] != 0) == sense) {
      emit_crlf(c);
      JMP(c, label);
    }
  } else if (is_int_compare(prev) || is_real_compare(prev)) {
    EMIT(c, "\tORG\t$-8|");
    restore_rax(c);
    cond_jump(c, false_jump(prev), label, sense);
  } else if (prev == OP_LDX || prev == OP_PIN) {
    take_back_zero_extension(c);
    EMIT(c, "\tTEST\tAL,AL|");
    cond_jump(c, "JE", label, sense);
  } else if ((prev == OP_OR || prev == OP_AND) && c.gen.flagset) {
    cond_jump(c, "JE", label, sense);
  } else if (prev == OP_NOT && c.gen.pkind[t] == REG) {
    // The same value as the NOT it replaces, but with the flags set.
    EMIT(c, "\tORG\t$-3|\tXOR\tRAX,-1|");
    rax_computed(c, c.gen.raxvalue);
    cond_jump(c, "JE", label, sense);
  } else if (c.gen.pkind[t] == ADD) {
    OPSTRING(c, "\tCMP\t&,0|", 'A', c.gen.pw1[t], c.gen.pw2[t], 0);
    cond_jump(c, "JE", label, sense);
  } else {
    SPILL(c, 1);
    TOS2REG(c, 'A');
    EMIT(c, "\tTEST\tRAX,RAX|");
    cond_jump(c, "JE", label, sense);
    // Falling through a jump-if-true means RAX was 0.
    if (sense) rax_value_known(c, 0);
  }
  PDROP(c, 1);
}

void CJP(Ctx& c, int64_t label, int64_t jump_if_equal) {
  I2LCOMMENT(c, OP_CJP);
  if (c.gen.pstkptr < 2) {
    INTERR(c, "GENCJP");
    return;
  }
  const int64_t t = tos(c);
  switch (c.gen.pkind[t]) {
    case REG:
    case STK:
      TOS2REG(c, 'C');
      PDROP(c, 1);
      TOS2RAX(c);
      EMIT(c, "\tCMP\tRAX,RCX|");
      break;
    case ADD:
      OPSTRING(c, "\tCMP\tRAX,&|", 'A', c.gen.pw1[t], c.gen.pw2[t], 0);
      PDROP(c, 1);
      break;
    case IMM: {
      const int64_t v = c.gen.pw1[t], tag = c.gen.pw2[t];
      if (tag == 'C' && v >= 0 && v <= 255 && c.gen.pkind[t - 1] == REG && c.gen.raxbyte) {
        SPILL(c, 2);
        PDROP(c, 2);
        emit_line(c, "\tCMP\tAL,", v);
        PPUSH(c, REG, 0, 0);
      } else {
        if (tag == 'C' && is_wide(v)) {
          OPSTRING(c, "\tMOV\tRCX,&|", 'I', v, tag, 0);
          EMIT(c, "\tCMP\tRAX,RCX|");
        } else {
          OPSTRING(c, "\tCMP\tRAX,&|", 'I', v, tag, 0);
        }
        PDROP(c, 1);
      }
      break;
    }
    default:
      INTERR(c, "GENCJP");
      break;
  }
  emit_line(c, jump_if_equal ? "\tJE\tL" : "\tJNE\tL", label);
}

void INP(Ctx& c, int64_t level, int64_t offset, int64_t downward) {
  I2LCOMMENT(c, downward ? OP_FABS : OP_INP);
  if (is_rdxvar(c, level, offset)) {
    EMIT(c, downward ? "\tDEC\tRDX|" : "\tINC\tRDX|");
    return;
  }
  drop_var_from_caches(c, level, offset);
  OPSTRING(c, downward ? "\tDEC\t&|" : "\tINC\t&|", 'A', level, offset, 0);
  OPSTRING(c, "\tMOV\tRDX,&|", 'A', level, offset, 0);
}

void FOR(Ctx& c, int64_t level, int64_t offset, int64_t body_label, int64_t limit_kind,
         int64_t limit_value, int64_t downward) {
  I2LCOMMENT(c, downward ? OP_ABS : OP_FOR);
  const bool on_stack = limit_kind != IMM;
  if (!on_stack) {
    if (limit_value == 0) {
      // the flags of INC/DEC (or of the TEST before the entry jump) decide
    } else if (is_wide(limit_value)) {
      emit_line(c, "\tMOV\tRAX,", limit_value);
      rax_loaded_value(c, limit_value, true);
      EMIT(c, "\tCMP\tRDX, RAX|");
    } else {
      emit_line(c, "\tCMP\tRDX,", limit_value);
    }
  } else {
    EMIT(c, "\tCMP\tRDX,[RSP]|");
  }
  flush_pending_store(c);  // a MOV: the flags survive it
  emit_line(c, downward ? "\tJGE\tL" : "\tJLE\tL", body_label);
  if (on_stack) EMIT(c, "\tPOP\tRCX|");
  if (is_rdxvar(c, level, offset)) {
    drop_var_from_caches(c, level, offset);
    OPSTRING(c, "\tMOV\t&,RDX|", 'A', level, offset, 0);
  }
  PDROP(c, 1);
  emit_crlf(c);
  forget_rdx(c);
}

void DRP(Ctx& c, int64_t count) {
  I2LCOMMENT(c, OP_DRP);
  if (count > c.gen.pstkptr) count = c.gen.pstkptr;
  for (int64_t i = c.gen.pstkptr - 1; i >= c.gen.pstkptr - count; --i)
    if (c.gen.pkind[i] == STK) EMIT(c, "\tPOP\tRCX|");
}

}  // namespace kob
