// Statements: control flow, labels and the bookkeeping of the items FOR and
// CASE keep on the operand stack while early exits leave them.
#include <cstdint>

#include "codegen.h"
#include "parse.h"
#include "parts.h"

namespace kob {

bool at_terminator(const Ctx& c) {
  if (c.lex.tok_class != TC_WORD) return false;
  switch (c.lex.tok_code) {
    case W_ELSE: case W_OTHER: case ';': case ']': case W_END: case W_UNTIL: case T_EOF:
      return true;
    default:
      return false;
  }
}

void nesting_too_deep(Ctx& c) {
  INTERR(c, "NESTING");
  end_run(c, 1);
}

// Where SKIPTO stops: a statement's end or the start of a compound one.
bool skip_stop(const Ctx& c) {
  if (c.lex.tok_class != TC_WORD) return false;
  switch (c.lex.tok_code) {
    case T_EOF: case ';': case W_END: case ']': case W_BEGIN: case '[':
      return true;
    default:
      return false;
  }
}

void SKIPTO(Ctx& c) {
  while (!skip_stop(c)) next_token(c);
}

int64_t condition(Ctx& c) {
  if (c.drv.opt_short) {
    int64_t t = NEWLABEL(c);
    int64_t f = NEWLABEL(c);
    return SHORTCOND(c, t, f);
  }
  next_token(c);
  EXPRESSION(c);
  int_condition(c);
  int64_t f = NEWLABEL(c);
  JPC(c, f, kFalse);
  return f;
}

namespace {

void need_int(Ctx& c) {
  if (c.ps.exprtype != TY_INT) report_error(c, 47);
}

// A loop head: the label jumped back to, with RDX marked stale for the body.
int64_t loop_head(Ctx& c, int64_t& saved_rdx) {
  ALIGNLOOP(c);
  int64_t l = NEWLABEL(c);
  DEFLABEL(c, l);
  saved_rdx = rdx_stale_in_loop(c);
  return l;
}

// The FOR variable held in RDX outside survives a loop whose body neither
// used nor dropped it.
void loop_end(Ctx& c, int64_t saved_rdx) { rdx_after_loop(c, saved_rdx); }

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
  JPC(c, l, kFalse);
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
  forget_rdx(c);
  c.ps.nquit++;
  next_token(c);
}

// FOR's control variable, looked up: an integer or char variable (after an
// error the parse goes on with whatever the lookup left).
void for_variable(Ctx& c, int64_t* level, int64_t* offset) {
  lookup(c);
  if (c.sym.look_kind == K_NONE) {
    report_error(c, 10);
  } else {
    if (c.sym.look_kind != K_INT && c.sym.look_kind != K_CHAR) report_error(c, 33);
    mark_used(c, c.sym.look_index);
  }
  *level = sym_level_of(c.sym.look_level);
  *offset = c.sym.look_value;
}

// The loop with its bounds known: the control variable in RDX, a jump to
// the test at the bottom unless the constant bounds show the body runs at
// least once, the body, the step and the test.
void for_loop(Ctx& c, int64_t level, int64_t offset, Operand start, Operand limit, bool down) {
  control_variable_to_rdx(c, level, offset);
  bool fixed = start.kind == IMM && limit.kind == IMM &&
               (down ? start.w1 >= limit.w1 : start.w1 <= limit.w1);
  int64_t k = 0;
  if (!fixed) {
    if (limit.kind == IMM && limit.w1 == 0) EMIT(c, "\tTEST\tRDX,RDX|");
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
  INP(c, level, offset, truth(down));
  if (!fixed) DEFLABEL(c, k);
  FOR(c, level, offset, l, limit.kind == IMM ? IMM : STK, limit.w1, truth(down));
}

void for_statement(Ctx& c) {
  next_token(c);
  if (c.lex.tok_class != TC_NAME) {
    report_error(c, 33);
    SKIPTO(c);
    return;
  }
  int64_t level = 0, offset = 0;
  for_variable(c, &level, &offset);
  next_token(c);
  if (!tok_is(c, T_GET)) {
    report_error(c, 21);
    SKIPTO(c);
    return;
  }
  next_token(c);
  EXPRESSION(c);
  const Operand start = top_operand(c);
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
  const Operand limit = top_operand(c);
  if (limit.kind != IMM) TOS2STACK(c);
  need_int(c);
  if (!tok_is(c, W_DO)) {
    report_error(c, 23);
    SKIPTO(c);
    return;
  }
  for_loop(c, level, offset, start, limit, down);
}

// One value of a CASE arm after its "of", ';' or ','.  Without a selector
// each value is a condition.
void arm_value(Ctx& c, bool cjp) {
  next_token(c);
  EXPRESSION(c);
  if (cjp) need_int(c);
  else int_condition(c);
}

// A jump to the label when the value just compiled matches (sense true) or
// does not (sense false).
void arm_jump(Ctx& c, bool cjp, int64_t label, int64_t sense) {
  if (cjp) CJP(c, label, sense);
  else JPC(c, label, sense);
}

// The values of one arm, any of which enters it; returns the label of the
// next arm, where control goes when none matches.  `selector` notes what
// RAX holds on the way there.
int64_t arm_test(Ctx& c, bool cjp, int64_t* selector) {
  arm_value(c, cjp);
  int64_t m = 0;
  while (tok_is(c, ',')) {
    if (m == 0) m = NEWLABEL(c);
    arm_jump(c, cjp, m, kTrue);
    arm_value(c, cjp);
  }
  int64_t n = NEWLABEL(c);
  arm_jump(c, cjp, n, kFalse);
  *selector = rax_byte_note(c);
  if (m != 0) DEFLABEL(c, m);
  return n;
}

// The arms of a CASE statement.  With a selector (cjp) it is held in RAX
// and compared by CJP; without one each value is a condition for JPC.
// Returns false after error 49 (the statement then ends at once).
bool case_arms(Ctx& c, bool cjp) {
  if (cjp) TOS2RAX(c);
  int64_t x = NEWLABEL(c);
  for (;;) {
    int64_t selector = 0;
    int64_t n = arm_test(c, cjp, &selector);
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
    // Every path to the next arm comes from its test, with RAX unchanged.
    rax_byte_restore(c, selector);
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
    if (c.ps.exprtype == TY_INT) {
      if (c.ps.level == 0 && !c.ps.frameless_body) {
        GENSTO(c, 0, 0);
      } else {
        TOS2RAX(c);
        PDROP(c, 1);
      }
    } else {
      FSTO(c, 0, 0);
    }
  }
  if (c.ps.frameless_body) RTS(c, c.ps.level);
  else RET(c, c.ps.level);
  forget_rdx(c);
}

void exit_statement(Ctx& c) {
  next_token(c);
  if (!at_terminator(c)) {
    EXPRESSION(c);
    if (c.ps.exprtype == TY_INT) GENSTO(c, 0, 0);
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
    if (kind == K_REAL) TRX(c);
    else DBX(c);
  }
  if (tok_is(c, ')')) next_token(c);
  else report_error(c, 44);
}

// name(i, j ...) := value, with the subscripts current: the element's
// address, then the store its kind needs.
void element_assignment(Ctx& c, int64_t kind, int64_t level, int64_t offset) {
  LOD(c, level, offset);
  element_subscripts(c, kind);
  bool deferred = false;
  if (kind == K_INT) DBA(c);
  else if (kind == K_REAL) TRA(c);
  else deferred = BYTEINDEX(c);
  if (!tok_is(c, T_GET)) report_error(c, 21);
  next_token(c);
  EXPRESSION(c);
  if (c.ps.exprtype != (kind == K_REAL ? TY_REAL : TY_INT)) report_error(c, 46);
  if (kind == K_INT) STD(c);
  else if (kind == K_REAL) STT(c);
  else if (deferred) GENSTX2(c);
  else STX(c);
}

// A statement that starts with a name: a call, or an assignment to a
// variable or to an element of an array.
void name_statement(Ctx& c) {
  if (c.lex.tok_class != TC_NAME) {
    report_error(c, 20);
    SKIPTO(c);
    return;
  }
  lookup(c);
  int64_t kind = c.sym.look_kind;
  if (kind == K_NONE) {
    report_error(c, 10);
    SKIPTO(c);
    return;
  }
  if (is_routine_kind(kind)) {
    mark_used(c, c.sym.look_index);
    PROCCALL(c, kFalse);
    return;
  }
  if (!is_variable_kind(kind)) {
    report_error(c, 27);
    SKIPTO(c);
    return;
  }
  int64_t level = sym_level_of(c.sym.look_level);
  int64_t offset = c.sym.look_value;
  int64_t index = c.sym.look_index;
  next_token(c);
  if (tok_is(c, '(')) {
    mark_used(c, index);
    element_assignment(c, kind, level, offset);
    return;
  }
  if (!tok_is(c, T_GET)) report_error(c, 21);
  next_token(c);
  EXPRESSION(c);
  // After a mismatch the value's own type chooses the store, so that the
  // operand stack meets an operation it can translate.
  if (c.ps.exprtype != (kind == K_REAL ? TY_REAL : TY_INT)) report_error(c, 46);
  if (c.ps.exprtype == TY_INT) GENSTO(c, level, offset);
  else FSTO(c, level, offset);
}

}  // namespace

void STATEMENT(Ctx& c) {
  Nest nest(c);
  if (c.lex.tok_class == TC_WORD) {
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
