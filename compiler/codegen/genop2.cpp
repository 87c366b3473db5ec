// Two-operand generation: one generator chooses the code for every
// two-operand integer operation from the kinds of its operands, and folds the
// operation when both are constants.
#include <cstdint>

#include "codegen.h"
#include "fold.h"
#include "parts.h"
#include "stack.h"

namespace kob {

namespace {

using cg::is_const;
using cg::is_label;
using cg::is_wide_imm;

int64_t reg_text(const char* name) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(name)); }

// T(x) of the selection table: the operation's template with x as operand.
void t_reg(Ctx& c, const char* tmpl, const char* reg) { OPSTRING(c, tmpl, 'R', reg_text(reg), 0, 0); }
void t_var(Ctx& c, const char* tmpl, int64_t i) { OPSTRING(c, tmpl, 'A', c.gen.pw1[i], c.gen.pw2[i], 0); }
void t_imm(Ctx& c, const char* tmpl, int64_t i) { OPSTRING(c, tmpl, 'I', c.gen.pw1[i], c.gen.pw2[i], 0); }

// `tmpl` (ending in "\tMOV\tRAX,&|") with a variable; RAX then holds that
// variable.  The template is written by one OPSTRING call, so the load of an
// enclosing level's frame base comes before all of it, not just before the
// MOV that reads the variable.
void load_var_after(Ctx& c, const char* tmpl, int64_t i) {
  OPSTRING(c, tmpl, 'A', c.gen.pw1[i], c.gen.pw2[i], 0);
  rax_loaded_from(c, c.gen.pw1[i], c.gen.pw2[i]);
}

void load_var(Ctx& c, int64_t i) { load_var_after(c, "\tMOV\tRAX,&|", i); }

void pop_rax(Ctx& c) {
  EMIT(c, "\tPOP\tRAX|");
  forget_rax(c);
}

bool same_var(const Ctx& c, int64_t i, int64_t j) {
  return c.gen.pw1[i] == c.gen.pw1[j] && c.gen.pw2[i] == c.gen.pw2[j];
}

// Entry i is the variable RDX holds.
bool in_rdx(const Ctx& c, int64_t i) { return cg::is_rdxvar(c, c.gen.pw1[i], c.gen.pw2[i]); }

// An operand on the machine stack that an operation discards must leave the
// machine stack too.
void discard(Ctx& c, int64_t i) {
  if (c.gen.pkind[i] == STK) EMIT(c, "\tPOP\tRCX|");
}

}  // namespace

bool FOLDZERO(Ctx& c, bool commutative) {
  if (c.gen.pstkptr < 2 || c.gen.pstkptr > kMaxOperands) return false;
  int64_t t = c.gen.pstkptr - 1, n = c.gen.pstkptr - 2;
  if (is_const(c, n, 0)) {
    discard(c, t);
    PDROP(c, 1);
    return true;
  }
  if (commutative && is_const(c, t, 0)) {
    discard(c, n);
    c.gen.pkind[n] = IMM;
    c.gen.pw1[n] = 0;
    c.gen.pw2[n] = 'C';
    PDROP(c, 1);
    return true;
  }
  return false;
}

bool FOLDIDENT(Ctx& c, int64_t k, bool commutative) {
  if (c.gen.pstkptr < 2 || c.gen.pstkptr > kMaxOperands) return false;
  int64_t t = c.gen.pstkptr - 1, n = c.gen.pstkptr - 2;
  if (is_const(c, t, k)) {
    PDROP(c, 1);
    return true;
  }
  if (commutative && is_const(c, n, k)) {
    c.gen.pkind[n] = c.gen.pkind[t];
    c.gen.pw1[n] = c.gen.pw1[t];
    c.gen.pw2[n] = c.gen.pw2[t];
    PDROP(c, 1);
    return true;
  }
  return false;
}

void DO_IMM_IMM(Ctx& c, const char* fold_op) {
  if (c.gen.pstkptr < 2 || c.gen.pstkptr > kMaxOperands) {
    INTERR(c, "GENOP2");
    return;
  }
  int64_t t = c.gen.pstkptr - 1, n = c.gen.pstkptr - 2;
  int64_t a = c.gen.pw1[t], b = c.gen.pw1[n];
  if (c.gen.pw2[t] != 'C' || c.gen.pw2[n] != 'C') INTERR(c, "DO_IMM_IMM LABELS");
  int c1 = fold_op[0] & 0x7F;
  int c2 = (fold_op[0] != 0 && (fold_op[0] & 0x80) == 0) ? (fold_op[1] & 0x7F) : 0;
  int64_t r = 0;
  switch (c1) {
    case '=': r = truth(b == a); break;
    case '#': r = truth(b != a); break;
    case '>': r = truth(c2 == '=' ? b >= a : b > a); break;
    case '<': r = truth(c2 == '=' ? b <= a : b < a); break;
    case '!': r = b | a; break;
    case '&': r = b & a; break;
    case '|': r = b ^ a; break;
    case '+': r = wrap_add(b, a); break;
    case '-': r = wrap_sub(b, a); break;
    case '*': r = wrap_mul(b, a); break;
    case '/': {
      int64_t rem = 0;
      if (a == 0) {
        report_error(c, 73);
        r = INT64_MAX;
      } else if (a == -1) {
        // The one quotient that does not fit: it wraps like the other
        // operations (the most negative value stays), with no remainder.
        r = wrap_sub(0, b);
      } else {
        r = b / a;
        rem = b - r * a;
      }
      if (is_wide(rem)) {
        OPSTRING(c, "\tMOV\tRCX,&|", 'I', rem, 'C', 0);
        EMIT(c, "\tMOV\tREMAIN,RCX|");
      } else {
        OPSTRING(c, "\tMOV\tREMAIN,&|", 'I', rem, 'C', 0);
      }
      break;
    }
    default:
      INTERR(c, "DO_IMM_IMM");
      r = a;
      break;
  }
  PDROP(c, 2);
  PPUSH(c, IMM, r, 'C');
  c.gen.flagset = kFalse;
}

void GENOP2(Ctx& c, const char* tmpl, bool ordered, bool via_rcx, const char* fold_op) {
  if (c.gen.pstkptr < 2 || c.gen.pstkptr > kMaxOperands) {
    INTERR(c, "GENOP2");
    return;
  }
  int64_t t = c.gen.pstkptr - 1, n = c.gen.pstkptr - 2;
  // A label address is never an instruction immediate and never folded.
  if (is_label(c, t) || is_label(c, n)) {
    TOS2HARD(c);
    forget_rax(c);
    via_rcx = true;
  }
  if (is_wide_imm(c, t) || is_wide_imm(c, n)) via_rcx = true;
  if (!(c.gen.pkind[t] == IMM && c.gen.pkind[n] == IMM)) SPILL(c, 2);
  c.gen.flagset = kTrue;

  int64_t nk = c.gen.pkind[n], tk = c.gen.pkind[t];
  if (nk == REG && tk == REG) {
    t_reg(c, tmpl, "RAX");
  } else if (nk == STK && tk == REG) {
    EMIT(c, "\tPOP\tRCX|");
    if (ordered) {
      EMIT(c, "\tXCHG\tRAX,RCX|");
      forget_rax(c);
    }
    t_reg(c, tmpl, "RCX");
  } else if (nk == ADD && tk == REG) {
    if (ordered) {
      load_var_after(c, "\tMOV\tRCX,RAX|\tMOV\tRAX,&|", n);
      t_reg(c, tmpl, "RCX");
    } else {
      t_var(c, tmpl, n);
    }
  } else if (nk == IMM && tk == REG) {
    if (ordered) {
      EMIT(c, "\tMOV\tRCX,RAX|");
      LOADIMM(c, c.gen.pw1[n], c.gen.pw2[n]);
      t_reg(c, tmpl, "RCX");
    } else if (via_rcx) {
      OPSTRING(c, "\tMOV\tRCX,&|", 'I', c.gen.pw1[n], c.gen.pw2[n], 0);
      t_reg(c, tmpl, "RCX");
    } else {
      t_imm(c, tmpl, n);
    }
  } else if (nk == STK && tk == STK) {
    EMIT(c, "\tPOP\tRCX|");
    pop_rax(c);
    t_reg(c, tmpl, "RCX");
  } else if (nk == ADD && tk == STK) {
    if (ordered) {
      load_var_after(c, "\tPOP\tRCX|\tMOV\tRAX,&|", n);
      t_reg(c, tmpl, "RCX");
    } else {
      pop_rax(c);
      t_var(c, tmpl, n);
    }
  } else if (nk == IMM && tk == STK) {
    if (ordered) {
      EMIT(c, "\tPOP\tRCX|");
      LOADIMM(c, c.gen.pw1[n], c.gen.pw2[n]);
      t_reg(c, tmpl, "RCX");
    } else if (via_rcx) {
      pop_rax(c);
      OPSTRING(c, "\tMOV\tRCX,&|", 'I', c.gen.pw1[n], c.gen.pw2[n], 0);
      t_reg(c, tmpl, "RCX");
    } else {
      pop_rax(c);
      t_imm(c, tmpl, n);
    }
  } else if (nk == REG && tk == ADD) {
    t_var(c, tmpl, t);
  } else if (nk == STK && tk == ADD) {
    pop_rax(c);
    t_var(c, tmpl, t);
  } else if (nk == ADD && tk == ADD) {
    // A variable held in RDX is better as the instruction operand ("RDX")
    // than copied into RAX.
    if (!ordered && in_rdx(c, n)) PSWAP(c);
    load_var(c, n);
    if (same_var(c, n, t)) {
      t_reg(c, tmpl, "RAX");
    } else {
      t_var(c, tmpl, t);
    }
  } else if (nk == IMM && tk == ADD) {
    if (ordered || via_rcx) {
      LOADIMM(c, c.gen.pw1[n], c.gen.pw2[n]);
      t_var(c, tmpl, t);
    } else {
      load_var(c, t);
      t_imm(c, tmpl, n);
    }
  } else if ((nk == REG || nk == STK) && tk == IMM) {
    if (nk == STK) pop_rax(c);
    if (via_rcx) {
      EMIT(c, "\tMOV\tRCX,");
      emit_int(c, c.gen.pw1[t]);
      emit_crlf(c);
      t_reg(c, tmpl, "RCX");
    } else {
      t_imm(c, tmpl, t);
    }
  } else if (nk == ADD && tk == IMM) {
    if (ordered && via_rcx) {
      load_var(c, n);
      OPSTRING(c, "\tMOV\tRCX,&|", 'I', c.gen.pw1[t], c.gen.pw2[t], 0);
      t_reg(c, tmpl, "RCX");
    } else if (!ordered && via_rcx) {
      LOADIMM(c, c.gen.pw1[t], c.gen.pw2[t]);
      t_var(c, tmpl, n);
    } else {
      load_var(c, n);
      t_imm(c, tmpl, t);
    }
  } else if (nk == IMM && tk == IMM) {
    DO_IMM_IMM(c, fold_op);
    return;
  } else {
    INTERR(c, "GENOP2");
    // Keep the stack's depth what the caller expects: one result.
  }
  PDROP(c, 2);
  PPUSH(c, REG, 0, 0);
}

}  // namespace kob
