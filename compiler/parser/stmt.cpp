// Statements: control flow, labels and the bookkeeping of the items FOR and
// CASE keep on the operand stack while early exits leave them.
#include <cstdint>

#include "codegen.h"
#include "parse.h"
#include "parts.h"

namespace kob {

bool at_terminator(const Ctx& c) {
  if (c.lex.tok_class != 0) return false;
  switch (c.lex.tok_code) {
    case W_ELSE: case W_OTHER: case ';': case ']': case W_END: case W_UNTIL: case T_EOF:
      return true;
    default:
      return false;
  }
}

void emit_sym_name(Ctx& c, int64_t index) {
  if (index < 0 || index >= kMaxSymbols) return;
  for (int k = 0; k < kNameLen; k++) {
    uint8_t ch = c.sym.name[k * kMaxSymbols + index];
    if (ch == ' ') break;
    emit_char(c, ch);
  }
}

void nesting_too_deep(Ctx& c) {
  INTERR(c, "NESTING");
  end_run(c, 1);
}

void SKIPTO(Ctx& c) {
  for (;;) {
    if (c.lex.tok_class == 0 && (c.lex.tok_code == T_EOF || c.lex.tok_code == ';' || c.lex.tok_code == W_END ||
                             c.lex.tok_code == ']' || c.lex.tok_code == W_BEGIN || c.lex.tok_code == '[')) {
      return;
    }
    next_token(c);
  }
}

namespace {

void need_int(Ctx& c) {
  if (c.ps.exprtype != 1) report_error(c, 47);
}

// Condition of IF and WHILE with the keyword current; returns the label
// placed where control goes when the condition is false.
int64_t condition(Ctx& c) {
  if (c.drv.opt_short != 0) {
    int64_t t = NEWLABEL(c);
    int64_t f = NEWLABEL(c);
    return SHORTCOND(c, t, f);
  }
  next_token(c);
  EXPRESSION(c);
  int_condition(c);
  int64_t f = NEWLABEL(c);
  JPC(c, f, 0);
  return f;
}

// A loop head: the label jumped back to, with RDX marked stale for the body.
int64_t loop_head(Ctx& c, int64_t& saved_rdx) {
  ALIGNLOOP(c);
  int64_t l = NEWLABEL(c);
  DEFLABEL(c, l);
  saved_rdx = c.gen.rdxvar_level;
  c.gen.rdxstale = -1;
  return l;
}

// The FOR variable held in RDX outside survives a loop whose body neither
// used nor dropped it.
void loop_end(Ctx& c, int64_t saved_rdx) {
  if (c.gen.rdxvar_level >= 0 && c.gen.rdxstale != 0) {
    c.gen.rdxvar_level = saved_rdx;
    c.gen.rdxstale = 0;
  }
}

void compound(Ctx& c) {
  next_token(c);
  for (;;) {
    if (tok_is(c, W_ELSE)) {
      report_error(c, 52);
      next_token(c);
    }
    if (tok_is(c, W_OTHER)) {
      report_error(c, 53);
      next_token(c);
    }
    STATEMENT(c);
    if (tok_is(c, ';')) {
      next_token(c);
      continue;
    }
    if (tok_is(c, W_END) || tok_is(c, ']')) {
      next_token(c);
      return;
    }
    if (tok_is(c, T_EOF)) report_fatal(c, 62);
    report_error(c, 41);
    // An "until" here is a statement terminator that no statement consumes;
    // taking it keeps the list moving.
    if (tok_is(c, W_UNTIL)) next_token(c);
  }
}

void if_statement(Ctx& c) {
  int64_t f = condition(c);
  if (!tok_is(c, W_THEN)) {
    report_error(c, 22);
    SKIPTO(c);
    return;
  }
  next_token(c);
  STATEMENT(c);
  if (tok_is(c, W_ELSE)) {
    int64_t e = NEWLABEL(c);
    JMP(c, e);
    DEFLABEL(c, f);
    f = e;
    next_token(c);
    STATEMENT(c);
  }
  DEFLABEL(c, f);
}

void while_statement(Ctx& c) {
  int64_t saved;
  int64_t l = loop_head(c, saved);
  int64_t f = condition(c);
  if (!tok_is(c, W_DO)) {
    report_error(c, 23);
    SKIPTO(c);
    return;
  }
  next_token(c);
  STATEMENT(c);
  JMP(c, l);
  DEFLABEL(c, f);
  loop_end(c, saved);
}

void repeat_statement(Ctx& c) {
  int64_t saved;
  int64_t l = loop_head(c, saved);
  do {
    next_token(c);
    STATEMENT(c);
  } while (tok_is(c, ';'));
  if (!tok_is(c, W_UNTIL)) {
    report_error(c, 28);
    SKIPTO(c);
    return;
  }
  next_token(c);
  EXPRESSION(c);
  int_condition(c);
  JPC(c, l, 0);
  loop_end(c, saved);
}

void loop_statement(Ctx& c) {
  int64_t nq = c.ps.nquit;
  next_token(c);
  int64_t saved;
  int64_t l = loop_head(c, saved);
  int64_t outer = c.ps.loop_fordepth;
  c.ps.loop_fordepth = c.ps.fordepth;
  STATEMENT(c);
  c.ps.loop_fordepth = outer;
  JMP(c, l);
  while (c.ps.nquit > nq) {
    c.ps.nquit--;
    DEFLABEL(c, c.ps.quit_stack[c.ps.nquit]);
  }
  loop_end(c, saved);
}

void quit_statement(Ctx& c) {
  DRP(c, c.ps.fordepth - c.ps.loop_fordepth);
  if (c.ps.nquit >= kMaxQuits) {
    report_error(c, 4);
    c.ps.nquit = kMaxQuits - 1;
  }
  int64_t q = NEWLABEL(c);
  c.ps.quit_stack[c.ps.nquit] = q;
  JMP(c, q);
  c.gen.rdxvar_level = -1;
  c.ps.nquit++;
  next_token(c);
}

void for_statement(Ctx& c) {
  next_token(c);
  if (c.lex.tok_class != 1) {
    report_error(c, 33);
    SKIPTO(c);
    return;
  }
  lookup(c);
  if (c.sym.look_kind == 0) {
    report_error(c, 10);
  } else {
    if (c.sym.look_kind != 3 && c.sym.look_kind != 1) report_error(c, 33);
    mark_used(c, c.sym.look_index);
  }
  int64_t level = sym_level_of(c.sym.look_level);
  int64_t offset = c.sym.look_value;
  next_token(c);
  if (!tok_is(c, T_GET)) {
    report_error(c, 21);
    SKIPTO(c);
    return;
  }
  next_token(c);
  EXPRESSION(c);
  int64_t top = c.gen.pstkptr - 1;
  int64_t start_kind = top >= 0 ? c.gen.pkind[top] : DONE;
  int64_t start_value = top >= 0 ? c.gen.pw1[top] : 0;
  need_int(c);
  GENSTO(c, level, offset);
  bool down;
  if (tok_is(c, W_TO) || tok_is(c, ',')) {
    down = false;
  } else if (tok_is(c, W_DOWNTO)) {
    down = true;
  } else {
    report_error(c, 24);
    SKIPTO(c);
    return;
  }
  next_token(c);
  EXPRESSION(c);
  top = c.gen.pstkptr - 1;
  int64_t limit_kind = top >= 0 ? c.gen.pkind[top] : DONE;
  int64_t limit_value = top >= 0 ? c.gen.pw1[top] : 0;
  if (limit_kind != IMM) TOS2STACK(c);
  need_int(c);
  if (!tok_is(c, W_DO)) {
    report_error(c, 23);
    SKIPTO(c);
    return;
  }
  if (c.gen.raxvar_level == level && c.gen.raxvar_off == offset) {
    EMIT(c, "\tXCHG\tRDX,RAX|");
    forget_rax(c);
  } else {
    OPSTRING(c, "\tMOV\tRDX,&|", 'A', level, offset, 0);
  }
  c.gen.rdxvar_level = level;
  c.gen.rdxvar_off = offset;
  c.gen.rdxstale = 0;
  bool fixed = start_kind == IMM && limit_kind == IMM &&
               (down ? start_value >= limit_value : start_value <= limit_value);
  int64_t k = 0;
  if (!fixed) {
    if (limit_kind == IMM && limit_value == 0) EMIT(c, "\tTEST\tRDX,RDX|");
    k = NEWLABEL(c);
    JMP(c, k);
  }
  ALIGNLOOP(c);
  int64_t l = NEWLABEL(c);
  DEFLABEL(c, l);
  next_token(c);
  c.ps.fordepth++;
  STATEMENT(c);
  c.ps.fordepth--;
  INP(c, level, offset, down ? -1 : 0);
  if (!fixed) DEFLABEL(c, k);
  FOR(c, level, offset, l, limit_kind == IMM ? IMM : STK, limit_value, down ? -1 : 0);
}

// The arms of a CASE statement.  With a selector (cjp) it is held in RAX
// and compared by CJP; without one each value is a condition for JPC.
// Returns false after error 49 (the statement then ends at once).
bool case_arms(Ctx& c, bool cjp) {
  if (cjp) TOS2RAX(c);
  int64_t x = NEWLABEL(c);
  for (;;) {
    // Without a selector each value is a condition.
    next_token(c);  // "of" or ';'
    EXPRESSION(c);
    if (cjp) need_int(c);
    else int_condition(c);
    int64_t m = 0;
    while (tok_is(c, ',')) {
      if (m == 0) m = NEWLABEL(c);
      if (cjp) CJP(c, m, -1);
      else JPC(c, m, -1);
      next_token(c);
      EXPRESSION(c);
      if (cjp) need_int(c);
      else int_condition(c);
    }
    int64_t n = NEWLABEL(c);
    if (cjp) CJP(c, n, 0);
    else JPC(c, n, 0);
    int64_t saved_byte = c.gen.raxbyte;
    if (m != 0) DEFLABEL(c, m);
    if (!tok_is(c, ':')) {
      report_error(c, 49);
      SKIPTO(c);
      return false;
    }
    if (cjp) {
      PDROP(c, 1);
      c.ps.fordepth--;
    }
    next_token(c);
    STATEMENT(c);
    if (cjp) {
      PPUSH(c, REG, 0, 0);
      c.ps.fordepth++;
    }
    JMP(c, x);
    DEFLABEL(c, n);
    c.gen.raxbyte = saved_byte;
    if (!tok_is(c, ';')) break;
  }
  if (tok_is(c, W_ELSE)) {
    report_warning(c, 4);
  } else if (!tok_is(c, W_OTHER)) {
    report_error(c, 29);
  }
  next_token(c);
  if (cjp) {
    PDROP(c, 1);
    c.ps.fordepth--;
  }
  STATEMENT(c);
  if (cjp) {
    PPUSH(c, REG, 0, 0);
    c.ps.fordepth++;
  }
  DEFLABEL(c, x);
  return true;
}

void case_statement(Ctx& c) {
  next_token(c);
  if (tok_is(c, W_OF)) {
    case_arms(c, false);
    return;
  }
  EXPRESSION(c);
  need_int(c);
  if (!tok_is(c, W_OF)) {
    report_error(c, 48);
    PDROP(c, 1);  // the selector, so that the operand stack stays balanced
    SKIPTO(c);
    return;
  }
  c.ps.fordepth++;
  case_arms(c, true);
  DRP(c, 1);
  PDROP(c, 1);
  c.ps.fordepth--;
}

void return_statement(Ctx& c) {
  next_token(c);
  DRP(c, c.ps.fordepth);
  if (!at_terminator(c)) {
    EXPRESSION(c);
    if (c.ps.exprtype == 1) {
      if (c.ps.level == 0 && c.ps.frameless_body == 0) {
        GENSTO(c, 0, 0);
      } else {
        TOS2RAX(c);
        PDROP(c, 1);
      }
    } else {
      FSTO(c, 0, 0);
    }
  }
  if (c.ps.frameless_body != 0) RTS(c, c.ps.level);
  else RET(c, c.ps.level);
  c.gen.rdxvar_level = -1;
}

void exit_statement(Ctx& c) {
  next_token(c);
  if (!at_terminator(c)) {
    EXPRESSION(c);
    if (c.ps.exprtype == 1) GENSTO(c, 0, 0);
    else FSTO(c, 0, 0);
  }
  EXIT(c);
}

void port_statement(Ctx& c) {
  next_token(c);
  if (tok_is(c, '(')) next_token(c);
  else report_error(c, 39);
  EXPRESSION(c);
  need_int(c);
  if (tok_is(c, ')')) next_token(c);
  else report_error(c, 44);
  if (!tok_is(c, T_GET)) report_error(c, 21);
  next_token(c);
  EXPRESSION(c);
  POUT(c);
  need_int(c);
}

void element_subscripts(Ctx& c, int64_t kind) {
  for (;;) {
    next_token(c);  // the '(' or ','
    EXPRESSION(c);
    need_int(c);
    if (!tok_is(c, ',')) break;
    if (kind == 4) TRX(c);
    else DBX(c);
  }
  if (tok_is(c, ')')) next_token(c);
  else report_error(c, 44);
}

void name_statement(Ctx& c) {
  if (c.lex.tok_class != 1) {
    report_error(c, 20);
    SKIPTO(c);
    return;
  }
  lookup(c);
  int64_t kind = c.sym.look_kind;
  if (kind == 0) {
    report_error(c, 10);
    SKIPTO(c);
    return;
  }
  if (kind >= 7 && kind <= 18) {
    mark_used(c, c.sym.look_index);
    PROCCALL(c, 0);
    return;
  }
  if (kind != 1 && kind != 3 && kind != 4) {
    report_error(c, 27);
    SKIPTO(c);
    return;
  }
  int64_t target = kind == 4 ? 0 : 1;
  int64_t level = sym_level_of(c.sym.look_level);
  int64_t offset = c.sym.look_value;
  int64_t index = c.sym.look_index;
  next_token(c);
  if (!tok_is(c, '(')) {
    if (!tok_is(c, T_GET)) report_error(c, 21);
    next_token(c);
    EXPRESSION(c);
    // After a mismatch the value's own type chooses the store, so that the
    // operand stack meets an operation it can translate.
    if (c.ps.exprtype != target) report_error(c, 46);
    if (c.ps.exprtype == 1) GENSTO(c, level, offset);
    else FSTO(c, level, offset);
    return;
  }
  mark_used(c, index);
  LOD(c, level, offset);
  element_subscripts(c, kind);
  bool deferred = false;
  if (kind == 3) {
    DBA(c);
  } else if (kind == 4) {
    TRA(c);
  } else {
    BYTEINDEX(c);
    deferred = c.gen.bytedefer != 0;
  }
  if (!tok_is(c, T_GET)) report_error(c, 21);
  next_token(c);
  EXPRESSION(c);
  if (c.ps.exprtype != target) report_error(c, 46);
  if (kind == 3) STD(c);
  else if (kind == 4) STT(c);
  else if (deferred) GENSTX2(c);
  else STX(c);
}

}  // namespace

void STATEMENT(Ctx& c) {
  Nest nest(c);
  if (c.lex.tok_class == 0) {
    switch (c.lex.tok_code) {
      case W_BEGIN: case '[': compound(c); return;
      case W_IF: if_statement(c); return;
      case W_WHILE: while_statement(c); return;
      case W_REPEAT: repeat_statement(c); return;
      case W_LOOP: loop_statement(c); return;
      case W_QUIT: quit_statement(c); return;
      case W_FOR: for_statement(c); return;
      case W_CASE: case_statement(c); return;
      case W_RETURN: return_statement(c); return;
      case W_EXIT: exit_statement(c); return;
      case W_PORT: port_statement(c); return;
      default:
        if (at_terminator(c)) return;
        break;
    }
  }
  name_statement(c);
}

}  // namespace kob
