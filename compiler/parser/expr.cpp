// Run-time expressions: each construct is handed to the code generator as
// soon as its operands are complete, in postfix order.
#include <cstdint>

#include "codegen.h"
#include "parse.h"
#include "parts.h"

namespace kob {
namespace {

void level2(Ctx& c);
void level4(Ctx& c);
void level8(Ctx& c);

bool is_int_cmp_op(int64_t op) { return op >= OP_EQ && op <= OP_LT; }

// Keeps the operand stack whole after an error that produced no value, so
// that later operations do not meet a malformed stack.
void placeholder(Ctx& c, int64_t type) {
  if (type == 1) PPUSH(c, IMM, 0, 'C');
  else PPUSH(c, FLT, 0, 0);
  c.ps.exprtype = type;
}

// Subscripts after a '(' of an array name: EXPRESSION for each, with
// `between` emitted between two of them.  Leaves the token after the list
// current unless the closing ')' is missing.
void subscripts(Ctx& c, void (*between)(Ctx&)) {
  for (;;) {
    next_token(c);  // the '(' or ','
    EXPRESSION(c);
    if (c.ps.exprtype != 1) report_error(c, 47);
    if (!tok_is(c, ',')) break;
    between(c);
  }
  if (tok_is(c, ')')) next_token(c);
  else report_error(c, 44);
}

void name_reference(Ctx& c) {
  lookup(c);
  int64_t kind = c.sym.look_kind;
  if (kind == 0) {
    report_error(c, 10);
    placeholder(c, 0);
    return;
  }
  mark_used(c, c.sym.look_index);
  int64_t level = sym_level_of(c.sym.look_level);
  int64_t value = c.sym.look_value;
  switch (kind) {
    case 1:
    case 3:
      LOD(c, level, value);
      next_token(c);
      if (tok_is(c, '(')) {
        subscripts(c, DBX);
        if (kind == 3) DBX(c);
        else LDX(c);
      }
      c.ps.exprtype = 1;
      return;
    case 4:
      next_token(c);
      if (tok_is(c, '(')) {
        LOD(c, level, value);
        subscripts(c, TRX);
        TRI(c);
      } else {
        FLOD(c, level, value);
      }
      c.ps.exprtype = 0;
      return;
    case 5:
      IMMOP(c, 'C', value);
      next_token(c);
      c.ps.exprtype = 1;
      return;
    case 6:
      c.lex.tok_real = (value >= 0 && value < kMaxRealConsts) ? c.sym.real_const[value] : 0.0;
      FIMM(c, 'C', 0);
      next_token(c);
      c.ps.exprtype = 0;
      return;
    default:
      break;
  }
  if (kind >= 7 && kind <= 18) {
    PROCCALL(c, -1);
    if (kind < 15) {
      if (kind & 1) PPUSH(c, REG, 0, 0);
      else FLOD(c, 0, 0);
    }
    c.ps.exprtype = (kind & 1) ? 1 : 0;
    return;
  }
  // Kind 2 is never declared; anything else cannot stand in an expression.
  report_error(c, 26);
  next_token(c);
  placeholder(c, 1);
}

void address(Ctx& c) {
  bool at_sign = tok_is(c, '@');
  next_token(c);
  if (c.lex.tok_class != 1) {
    report_error(c, 45);
    placeholder(c, 1);
    return;
  }
  lookup(c);
  int64_t kind = c.sym.look_kind;
  if (kind == 0) {
    report_error(c, 10);
    placeholder(c, 1);
    return;
  }
  mark_used(c, c.sym.look_index);
  if (kind != 1 && kind != 3 && kind != 4) {
    report_error(c, 43);
    placeholder(c, 1);
    return;
  }
  int64_t level = sym_level_of(c.sym.look_level);
  int64_t value = c.sym.look_value;
  next_token(c);
  if (tok_is(c, '(')) {
    LOD(c, level, value);
    for (;;) {
      next_token(c);
      EXPRESSION(c);
      if (c.ps.exprtype != 1) report_error(c, 47);
      if (!tok_is(c, ',')) break;
      if (kind == 4) TRX(c);
      else DBX(c);
    }
    if (kind == 3) DBA(c);
    else if (kind == 4) TRA(c);
    else ARITH(c, OP_ADD);
    if (tok_is(c, ')')) next_token(c);
    else report_error(c, 44);
  } else {
    ADR(c, level, value);
  }
  c.ps.exprtype = 1;
  if (at_sign && kind == 4) {
    TOS2RAX(c);
    EMIT(c, "\tMOV\tFPHELP,RAX|\tFLD\tQWORD PTR FPHELP|");
    PDROP(c, 1);
    PPUSH(c, FLT, 0, 0);
    c.ps.exprtype = 0;
  }
}

bool is_inline_word(int64_t code) {
  switch (code) {
    case W_ABS: case W_SQRT: case W_SQ: case W_REM: case W_SWAP: case W_EXT:
    case W_PORT: case W_FIX: case W_FLOAT:
      return true;
    default:
      return false;
  }
}

void inline_function(Ctx& c) {
  int64_t word = c.lex.tok_code;
  next_token(c);
  if (tok_is(c, '(')) next_token(c);
  else report_error(c, 39);
  EXPRESSION(c);
  int64_t t = c.ps.exprtype;
  switch (word) {
    case W_ABS:
      if (t == 1) ABS(c); else FABS(c);
      break;
    case W_SQRT:
      if (t == 1) SQRT(c); else FSQRT(c);
      break;
    case W_SQ:
      if (t == 1) SQ(c); else FSQ(c);
      break;
    case W_REM:
    case W_SWAP:
    case W_EXT:
    case W_PORT:
      // A real operand is reported and left as it is.
      if (t != 1) {
        report_error(c, 47);
        break;
      }
      if (word == W_REM) REM(c);
      else if (word == W_SWAP) SWAP(c);
      else if (word == W_EXT) EXT(c);
      else PIN(c);
      break;
    case W_FIX:
      if (t != 0) report_error(c, 37);
      else FIX(c);
      c.ps.exprtype = 1;
      break;
    case W_FLOAT:
      if (t != 1) report_error(c, 47);
      else FLOAT(c);
      c.ps.exprtype = 0;
      break;
    default:
      break;
  }
  if (tok_is(c, ')')) next_token(c);
  else report_error(c, 44);
}

void factor(Ctx& c) {
  int64_t code = c.lex.tok_code;
  if (code == '(') {
    next_token(c);
    EXPRESSION(c);
    if (!tok_is(c, ')')) report_error(c, 44);
    next_token(c);
  } else if (code == T_QUOTE) {
    DATASEG(c);
    int64_t n = STRINGLIT(c);
    CODESEG(c);
    IMMOP(c, 'L', n);
    next_token(c);
    c.ps.exprtype = 1;
  } else if (code == '[') {
    DATASEG(c);
    EMIT(c, "\tALIGN\t8|");
    int64_t n = WORDTABLE(c);
    int64_t t = c.ps.exprtype;
    CODESEG(c);
    if (t == 1) IMMOP(c, 'L', n);
    else FIMM(c, 'L', n);
    c.ps.exprtype = t;
    next_token(c);
  } else if (code == '{') {
    DATASEG(c);
    int64_t n = BYTETABLE(c);
    CODESEG(c);
    IMMOP(c, 'L', n);
    next_token(c);
    c.ps.exprtype = 1;
  } else if (code == W_ADDR || code == '@') {
    address(c);
  } else if (is_inline_word(code)) {
    inline_function(c);
  } else {
    report_error(c, 26);
    placeholder(c, 1);
  }
}

// Prefix signs, literals, names and factors.
void level8(Ctx& c) {
  Nest nest(c);
  while (tok_is(c, '+')) {
    next_token(c);
    if (tok_is(c, '+')) report_warning(c, 7);
  }
  if (tok_is(c, '-')) {
    next_token(c);
    if (tok_is(c, '-')) report_warning(c, 7);
    level8(c);
    if (c.ps.exprtype == 1) NEG(c);
    else FNEG(c);
    return;
  }
  switch (c.lex.tok_class) {
    case 0:
      factor(c);
      return;
    case 2:
      IMMOP(c, 'C', c.lex.tok_int);
      c.ps.exprtype = 1;
      next_token(c);
      return;
    case 3:
      FIMM(c, 'C', 0);
      c.ps.exprtype = 0;
      next_token(c);
      return;
    default:
      name_reference(c);
      return;
  }
}

// At most one shift.
void level7(Ctx& c) {
  level8(c);
  if (c.lex.tok_class == 0 && (c.lex.tok_code == T_LSL || c.lex.tok_code == T_LSR || c.lex.tok_code == T_ASR)) {
    int64_t op = c.lex.tok_code;
    if (c.ps.exprtype != 1) report_error(c, 47);
    next_token(c);
    level8(c);
    if (c.ps.exprtype != 1) report_error(c, 47);
    if (op == T_LSL) LSL(c);
    else if (op == T_LSR) LSR(c);
    else ASR(c);
    c.ps.exprtype = 1;
  }
}

void level6(Ctx& c) {
  level7(c);
  int64_t first = c.ps.exprtype;
  while (tok_is(c, '*') || tok_is(c, '/')) {
    bool mul = c.lex.tok_code == '*';
    next_token(c);
    level7(c);
    if (c.ps.exprtype != first) report_error(c, 46);
    if (c.ps.exprtype == 1) ARITH(c, mul ? OP_MUL : OP_DIV);
    else ARITH(c, mul ? OP_FMUL : OP_FDIV);
  }
}

void level5(Ctx& c) {
  level6(c);
  int64_t first = c.ps.exprtype;
  while (tok_is(c, '+') || tok_is(c, '-')) {
    bool add = c.lex.tok_code == '+';
    next_token(c);
    level6(c);
    if (c.ps.exprtype != first) report_error(c, 46);
    if (c.ps.exprtype == 1) ARITH(c, add ? OP_ADD : OP_SUB);
    else ARITH(c, add ? OP_FADD : OP_FSUB);
  }
}

int64_t compare_op(int64_t code) {
  switch (code) {
    case '=': return OP_EQ;
    case '#': return OP_NE;
    case T_GE: return OP_GE;
    case '>': return OP_GT;
    case T_LE: return OP_LE;
    case '<': return OP_LT;
    default: return -1;
  }
}

// Prefix not, or a sum with at most one comparison.
void level4(Ctx& c) {
  Nest nest(c);
  if (tok_is(c, W_NOT) || tok_is(c, '~')) {
    next_token(c);
    if (tok_is(c, W_NOT) || tok_is(c, '~')) report_warning(c, 7);
    level4(c);
    if (c.ps.exprtype != 1) report_error(c, 47);
    NOT(c);
    c.ps.exprtype = 1;
    return;
  }
  level5(c);
  int64_t op = c.lex.tok_class == 0 ? compare_op(c.lex.tok_code) : -1;
  if (op < 0) return;
  int64_t left = c.ps.exprtype;
  bool equality = op == OP_EQ || op == OP_NE;
  next_token(c);
  level5(c);
  if (c.ps.exprtype != left) report_error(c, 46);
  // The real comparisons are numbered 32 above the integer ones.
  COMPARE(c, c.ps.exprtype == 1 ? op : op + (OP_FEQ - OP_EQ));
  c.ps.exprtype = 1;
  if (equality && left == 0) report_warning(c, 2);
}

void level3(Ctx& c) {
  level4(c);
  while (tok_is(c, '&') || tok_is(c, W_AND)) {
    if (c.ps.exprtype != 1) report_error(c, 47);
    next_token(c);
    level4(c);
    AND(c);
    if (c.ps.exprtype != 1) report_error(c, 47);
    c.ps.exprtype = 1;
  }
}

void level2(Ctx& c) {
  level3(c);
  for (;;) {
    bool is_or = tok_is(c, '!') || tok_is(c, W_OR);
    bool is_xor = tok_is(c, '|') || tok_is(c, W_XOR);
    if (!is_or && !is_xor) return;
    if (c.ps.exprtype != 1) report_error(c, 47);
    next_token(c);
    level3(c);
    if (c.ps.exprtype != 1) report_error(c, 47);
    if (is_or) OR(c);
    else EOR(c);
    c.ps.exprtype = 1;
  }
}

void conditional(Ctx& c) {
  SPILL(c, 0);
  int64_t f;
  if (c.drv.opt_short != 0) {
    int64_t t = NEWLABEL(c);
    f = NEWLABEL(c);
    f = SHORTCOND(c, t, f);
  } else {
    next_token(c);
    EXPRESSION(c);
    int_condition(c);
    f = NEWLABEL(c);
    JPC(c, f, 0);
  }
  if (!tok_is(c, W_THEN)) report_error(c, 22);
  next_token(c);
  EXPRESSION(c);
  int64_t ta = c.ps.exprtype;
  if (ta == 1) TOS2RAX(c);
  PDROP(c, 1);
  if (!tok_is(c, W_ELSE)) report_error(c, 30);
  int64_t e = NEWLABEL(c);
  JMP(c, e);
  DEFLABEL(c, f);
  next_token(c);
  EXPRESSION(c);
  if (c.ps.exprtype == 1) TOS2RAX(c);
  if (c.ps.exprtype != ta) report_error(c, 46);
  DEFLABEL(c, e);
}

}  // namespace

void int_condition(Ctx& c) {
  if (c.ps.exprtype == 1) return;
  report_error(c, 47);
  if (c.gen.pstkptr > 0 && c.gen.pkind[c.gen.pstkptr - 1] == FLT) FIX(c);
  c.ps.exprtype = 1;
}

void EXPRESSION(Ctx& c) {
  Nest nest(c);
  if (tok_is(c, W_IF)) {
    conditional(c);
    return;
  }
  level2(c);
}

int64_t SHORTCOND(Ctx& c, int64_t t, int64_t f) {
  bool or_seen = false;
  bool and_jump = false;
  for (;;) {
    next_token(c);
    level4(c);
    while (tok_is(c, '&') || tok_is(c, W_AND)) {
      if (is_int_cmp_op(c.gen.lastop)) {
        JPC(c, f, 0);
        and_jump = true;
        next_token(c);
        level4(c);
      } else {
        next_token(c);
        level4(c);
        AND(c);
      }
    }
    int_condition(c);
    if (tok_is(c, '!') || tok_is(c, W_OR)) {
      JPC(c, t, -1);
      or_seen = true;
      if (and_jump) {
        DEFLABEL(c, f);
        f = NEWLABEL(c);
        and_jump = false;
      }
      continue;
    }
    if (tok_is(c, '|') || tok_is(c, W_XOR) || tok_is(c, W_IF)) {
      report_error(c, 75);
      continue;
    }
    JPC(c, f, 0);
    if (or_seen) DEFLABEL(c, t);
    return f;
  }
}

void PROCCALL(Ctx& c, int64_t as_function) {
  int64_t value = c.sym.look_value;
  int64_t kind = c.sym.look_kind;
  int64_t index = c.sym.look_index;
  next_token(c);
  SPILL(c, 0);
  bool own = kind >= 7 && kind <= 10;
  int64_t count = 0;
  int64_t last_type = 1;
  if (tok_is(c, '(')) {
    if (own) MARK(c);
    for (;;) {
      next_token(c);  // the '(' or ','
      EXPRESSION(c);
      count++;
      last_type = c.ps.exprtype;
      if (!tok_is(c, ',')) break;
      if (c.ps.exprtype == 1 && !own) TOS2STACK(c);
    }
    if (tok_is(c, ')')) next_token(c);
    else report_error(c, 44);
  }
  if (own) {
    if (count > 0) ARG(c, 8 * count);
    CAL(c, value, 0);
  } else if (kind == 11 || kind == 12) {
    if (count > 0) {
      report_error(c, 51);
      PDROP(c, count);
    }
    JSR(c, value);
  } else if (kind == 13 || kind == 14) {
    if (count > 0) ARG(c, 8 * count);
    CAL(c, index, -1);
  } else if (kind == 15 || kind == 16) {
    CML(c, value, last_type, kind, as_function, count);
  } else {
    CEXT(c, index, last_type, kind, as_function, count);
  }
}

}  // namespace kob
