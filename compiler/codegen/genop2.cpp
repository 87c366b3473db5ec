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

int64_t reg_text(const char* name) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(name));
}

// T(x) of the selection table: the operation's template with x as operand.
void t_reg(Ctx& c, const char* tmpl, const char* reg) {
  OPSTRING(c, tmpl, 'R', reg_text(reg), 0, 0);
}
void t_var(Ctx& c, const char* tmpl, int64_t i) {
  OPSTRING(c, tmpl, 'A', c.gen.pw1[i], c.gen.pw2[i], 0);
}
void t_imm(Ctx& c, const char* tmpl, int64_t i) {
  OPSTRING(c, tmpl, 'I', c.gen.pw1[i], c.gen.pw2[i], 0);
}
// T(RCX) with the immediate of entry i loaded into RCX first.
void t_rcx(Ctx& c, const char* tmpl, int64_t i) {
  OPSTRING(c, "\tMOV\tRCX,&|", 'I', c.gen.pw1[i], c.gen.pw2[i], 0);
  t_reg(c, tmpl, "RCX");
}
// The immediate of entry i into RAX.
void load_imm(Ctx& c, int64_t i) { LOADIMM(c, c.gen.pw1[i], c.gen.pw2[i]); }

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

namespace {

// One two-operand operation being chosen: its template, whether the
// operands may not trade places, whether a constant must go through RCX,
// and the operand-stack entries of the left (n) and right (t) operand.
struct Op2 {
  const char* tmpl;
  bool ordered;
  bool via_rcx;
  int64_t n, t;
};

// The left operand when the right one is in RAX.
bool right_in_rax(Ctx& c, const Op2& o) {
  switch (c.gen.pkind[o.n]) {
    case REG:
      t_reg(c, o.tmpl, "RAX");
      return true;
    case STK:
      EMIT(c, "\tPOP\tRCX|");
      if (o.ordered) {
        EMIT(c, "\tXCHG\tRAX,RCX|");
        forget_rax(c);
      }
      t_reg(c, o.tmpl, "RCX");
      return true;
    case ADD:
      if (o.ordered) {
        load_var_after(c, "\tMOV\tRCX,RAX|\tMOV\tRAX,&|", o.n);
        t_reg(c, o.tmpl, "RCX");
      } else {
        t_var(c, o.tmpl, o.n);
      }
      return true;
    case IMM:
      if (o.ordered) {
        EMIT(c, "\tMOV\tRCX,RAX|");
        load_imm(c, o.n);
        t_reg(c, o.tmpl, "RCX");
      } else if (o.via_rcx) {
        t_rcx(c, o.tmpl, o.n);
      } else {
        t_imm(c, o.tmpl, o.n);
      }
      return true;
    default:
      return false;
  }
}

// The left operand when the right one is on the machine stack.
bool right_pushed(Ctx& c, const Op2& o) {
  switch (c.gen.pkind[o.n]) {
    case STK:
      EMIT(c, "\tPOP\tRCX|");
      pop_rax(c);
      t_reg(c, o.tmpl, "RCX");
      return true;
    case ADD:
      if (o.ordered) {
        load_var_after(c, "\tPOP\tRCX|\tMOV\tRAX,&|", o.n);
        t_reg(c, o.tmpl, "RCX");
      } else {
        pop_rax(c);
        t_var(c, o.tmpl, o.n);
      }
      return true;
    case IMM:
      if (o.ordered) {
        EMIT(c, "\tPOP\tRCX|");
        load_imm(c, o.n);
        t_reg(c, o.tmpl, "RCX");
        return true;
      }
      pop_rax(c);
      if (o.via_rcx) {
        t_rcx(c, o.tmpl, o.n);
      } else {
        t_imm(c, o.tmpl, o.n);
      }
      return true;
    default:
      return false;
  }
}

// The left operand when the right one is a variable.
bool right_variable(Ctx& c, Op2 o) {
  switch (c.gen.pkind[o.n]) {
    case REG:
      t_var(c, o.tmpl, o.t);
      return true;
    case STK:
      pop_rax(c);
      t_var(c, o.tmpl, o.t);
      return true;
    case ADD:
      // A variable held in RDX is better as the instruction operand ("RDX")
      // than copied into RAX.
      if (!o.ordered && in_rdx(c, o.n)) PSWAP(c);
      load_var(c, o.n);
      if (same_var(c, o.n, o.t)) {
        t_reg(c, o.tmpl, "RAX");
      } else {
        t_var(c, o.tmpl, o.t);
      }
      return true;
    case IMM:
      if (o.ordered || o.via_rcx) {
        load_imm(c, o.n);
        t_var(c, o.tmpl, o.t);
      } else {
        load_var(c, o.t);
        t_imm(c, o.tmpl, o.n);
      }
      return true;
    default:
      return false;
  }
}

// The left operand when the right one is a constant (both constants fold
// before this).
bool right_constant(Ctx& c, const Op2& o) {
  switch (c.gen.pkind[o.n]) {
    case REG:
    case STK:
      if (c.gen.pkind[o.n] == STK) pop_rax(c);
      if (o.via_rcx) {
        emit_line(c, "\tMOV\tRCX,", c.gen.pw1[o.t]);
        t_reg(c, o.tmpl, "RCX");
      } else {
        t_imm(c, o.tmpl, o.t);
      }
      return true;
    case ADD:
      if (o.ordered && o.via_rcx) {
        load_var(c, o.n);
        t_rcx(c, o.tmpl, o.t);
      } else if (!o.ordered && o.via_rcx) {
        load_imm(c, o.t);
        t_var(c, o.tmpl, o.n);
      } else {
        load_var(c, o.n);
        t_imm(c, o.tmpl, o.t);
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

void GENOP2(Ctx& c, const char* tmpl, bool ordered, bool via_rcx, const char* fold_op) {
  if (c.gen.pstkptr < 2 || c.gen.pstkptr > kMaxOperands) {
    INTERR(c, "GENOP2");
    return;
  }
  Op2 o{tmpl, ordered, via_rcx, c.gen.pstkptr - 2, c.gen.pstkptr - 1};
  // A label address is never an instruction immediate and never folded.
  if (is_label(c, o.t) || is_label(c, o.n)) {
    TOS2HARD(c);
    forget_rax(c);
    o.via_rcx = true;
  }
  if (is_wide_imm(c, o.t) || is_wide_imm(c, o.n)) o.via_rcx = true;
  const bool both_constant = c.gen.pkind[o.t] == IMM && c.gen.pkind[o.n] == IMM;
  if (!both_constant) SPILL(c, 2);
  c.gen.flagset = kTrue;
  if (both_constant) {
    DO_IMM_IMM(c, fold_op);
    return;
  }
  bool chosen = false;
  switch (c.gen.pkind[o.t]) {
    case REG: chosen = right_in_rax(c, o); break;
    case STK: chosen = right_pushed(c, o); break;
    case ADD: chosen = right_variable(c, o); break;
    case IMM: chosen = right_constant(c, o); break;
    default: break;
  }
  // After the report the stack's depth is still what the caller expects:
  // one result.
  if (!chosen) INTERR(c, "GENOP2");
  PDROP(c, 2);
  PPUSH(c, REG, 0, 0);
}

}  // namespace kob
