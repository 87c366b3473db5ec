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
  if (type == TY_INT) PPUSH(c, IMM, 0, 'C');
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
    if (c.ps.exprtype != TY_INT) report_error(c, 47);
    if (!tok_is(c, ',')) break;
    between(c);
  }
  if (tok_is(c, ')')) next_token(c);
  else report_error(c, 44);
}

// Looks the current name up and marks it used; an undeclared one is
// reported and stands for a value of the given type.
bool found(Ctx& c, int64_t type_if_not) {
  lookup(c);
  if (c.sym.look_kind == K_NONE) {
    report_error(c, 10);
    placeholder(c, type_if_not);
    return false;
  }
  mark_used(c, c.sym.look_index);
  return true;
}

// A variable's value, or an element's when subscripts follow.
void variable_value(Ctx& c, int64_t kind, int64_t level, int64_t offset) {
  if (kind == K_REAL) {
    next_token(c);
    if (tok_is(c, '(')) {
      LOD(c, level, offset);
      subscripts(c, TRX);
      TRI(c);
    } else {
      FLOD(c, level, offset);
    }
    c.ps.exprtype = TY_REAL;
    return;
  }
  LOD(c, level, offset);
  next_token(c);
  if (tok_is(c, '(')) {
    subscripts(c, DBX);
    if (kind == K_INT) DBX(c);
    else LDX(c);
  }
  c.ps.exprtype = TY_INT;
}

// A function's value: a routine of the program leaves its result in RAX or
// in its frame's word 0; intrinsics and external functions place it
// themselves.
void function_value(Ctx& c, int64_t kind) {
  PROCCALL(c, kTrue);
  if (kind < K_INTRINSIC) {
    if (returns_integer(kind)) PPUSH(c, REG, 0, 0);
    else FLOD(c, 0, 0);
  }
  c.ps.exprtype = returns_integer(kind) ? TY_INT : TY_REAL;
}

void name_reference(Ctx& c) {
  if (!found(c, TY_REAL)) return;
  int64_t kind = c.sym.look_kind;
  int64_t value = c.sym.look_value;
  if (is_variable_kind(kind)) {
    variable_value(c, kind, sym_level_of(c.sym.look_level), value);
  } else if (kind == K_CONST) {
    IMMOP(c, 'C', value);
    next_token(c);
    c.ps.exprtype = TY_INT;
  } else if (kind == K_REAL_CONST) {
    // The value also stands in the token's real cell, as if the constant
    // had been written as a literal here.
    c.lex.tok_real = (value >= 0 && value < kMaxRealConsts) ? c.sym.real_const[value] : 0.0;
    FIMM(c, 'C', real_bits(c.lex.tok_real));
    next_token(c);
    c.ps.exprtype = TY_REAL;
  } else if (is_routine_kind(kind)) {
    function_value(c, kind);
  } else {
    // Kind 2 is never declared; anything else cannot stand in an expression.
    report_error(c, 26);
    next_token(c);
    placeholder(c, TY_INT);
  }
}

void address(Ctx& c) {
  bool at_sign = tok_is(c, '@');
  next_token(c);
  if (c.lex.tok_class != TC_NAME) {
    report_error(c, 45);
    placeholder(c, TY_INT);
    return;
  }
  if (!found(c, TY_INT)) return;
  int64_t kind = c.sym.look_kind;
  if (!is_variable_kind(kind)) {
    report_error(c, 43);
    placeholder(c, TY_INT);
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
      if (c.ps.exprtype != TY_INT) report_error(c, 47);
      if (!tok_is(c, ',')) break;
      if (kind == K_REAL) TRX(c);
      else DBX(c);
    }
    if (kind == K_INT) DBA(c);
    else if (kind == K_REAL) TRA(c);
    else ARITH(c, OP_ADD);
    if (tok_is(c, ')')) next_token(c);
    else report_error(c, 44);
  } else {
    ADR(c, level, value);
  }
  c.ps.exprtype = TY_INT;
  if (at_sign && kind == K_REAL) {
    TOS2RAX(c);
    EMIT(c, "\tMOV\tFPHELP,RAX|\tFLD\tQWORD PTR FPHELP|");
    PDROP(c, 1);
    PPUSH(c, FLT, 0, 0);
    c.ps.exprtype = TY_REAL;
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
      if (t == TY_INT) ABS(c); else FABS(c);
      break;
    case W_SQRT:
      if (t == TY_INT) SQRT(c); else FSQRT(c);
      break;
    case W_SQ:
      if (t == TY_INT) SQ(c); else FSQ(c);
      break;
    case W_REM:
    case W_SWAP:
    case W_EXT:
    case W_PORT:
      // A real operand is reported and left as it is.
      if (t != TY_INT) {
        report_error(c, 47);
        break;
      }
      if (word == W_REM) REM(c);
      else if (word == W_SWAP) SWAP(c);
      else if (word == W_EXT) EXT(c);
      else PIN(c);
      break;
    case W_FIX:
      if (t != TY_REAL) report_error(c, 37);
      else FIX(c);
      c.ps.exprtype = TY_INT;
      break;
    case W_FLOAT:
      if (t != TY_INT) report_error(c, 47);
      else FLOAT(c);
      c.ps.exprtype = TY_REAL;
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
    c.ps.exprtype = TY_INT;
  } else if (code == '[') {
    DATASEG(c);
    EMIT(c, "\tALIGN\t8|");
    int64_t n = WORDTABLE(c);
    int64_t t = c.ps.exprtype;
    CODESEG(c);
    if (t == TY_INT) IMMOP(c, 'L', n);
    else FIMM(c, 'L', n);
    c.ps.exprtype = t;
    next_token(c);
  } else if (code == '{') {
    DATASEG(c);
    int64_t n = BYTETABLE(c);
    CODESEG(c);
    IMMOP(c, 'L', n);
    next_token(c);
    c.ps.exprtype = TY_INT;
  } else if (code == W_ADDR || code == '@') {
    address(c);
  } else if (is_inline_word(code)) {
    inline_function(c);
  } else {
    report_error(c, 26);
    placeholder(c, TY_INT);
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
    if (c.ps.exprtype == TY_INT) NEG(c);
    else FNEG(c);
    return;
  }
  switch (c.lex.tok_class) {
    case TC_WORD:
      factor(c);
      return;
    case TC_INT:
      IMMOP(c, 'C', c.lex.tok_int);
      c.ps.exprtype = TY_INT;
      next_token(c);
      return;
    case TC_REAL:
      FIMM(c, 'C', real_bits(c.lex.tok_real));
      c.ps.exprtype = TY_REAL;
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
  if (at_shift(c)) {
    int64_t op = c.lex.tok_code;
    if (c.ps.exprtype != TY_INT) report_error(c, 47);
    next_token(c);
    level8(c);
    if (c.ps.exprtype != TY_INT) report_error(c, 47);
    if (op == T_LSL) LSL(c);
    else if (op == T_LSR) LSR(c);
    else ASR(c);
    c.ps.exprtype = TY_INT;
  }
}

// A level of two arithmetic operators, `ops` the symbols and `codes` the
// operations (integer, then real, for each): operands of one type, any
// number of them, left to right.
struct ArithLevel {
  char ops[2];
  int64_t codes[2][2];
};

void arith_level(Ctx& c, const ArithLevel& level, void (*operand)(Ctx&)) {
  operand(c);
  int64_t first = c.ps.exprtype;
  while (tok_is(c, level.ops[0]) || tok_is(c, level.ops[1])) {
    const int64_t* codes = level.codes[c.lex.tok_code == level.ops[0] ? 0 : 1];
    next_token(c);
    operand(c);
    if (c.ps.exprtype != first) report_error(c, 46);
    ARITH(c, codes[c.ps.exprtype == TY_INT ? 0 : 1]);
  }
}

void level6(Ctx& c) {
  static const ArithLevel kMul = {{'*', '/'}, {{OP_MUL, OP_FMUL}, {OP_DIV, OP_FDIV}}};
  arith_level(c, kMul, level7);
}

void level5(Ctx& c) {
  static const ArithLevel kAdd = {{'+', '-'}, {{OP_ADD, OP_FADD}, {OP_SUB, OP_FSUB}}};
  arith_level(c, kAdd, level6);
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
    if (c.ps.exprtype != TY_INT) report_error(c, 47);
    NOT(c);
    c.ps.exprtype = TY_INT;
    return;
  }
  level5(c);
  int64_t op = c.lex.tok_class == TC_WORD ? compare_op(c.lex.tok_code) : -1;
  if (op < 0) return;
  int64_t left = c.ps.exprtype;
  bool equality = op == OP_EQ || op == OP_NE;
  next_token(c);
  level5(c);
  if (c.ps.exprtype != left) report_error(c, 46);
  // The real comparisons are numbered 32 above the integer ones.
  COMPARE(c, c.ps.exprtype == TY_INT ? op : op + (OP_FEQ - OP_EQ));
  c.ps.exprtype = TY_INT;
  if (equality && left == TY_REAL) report_warning(c, 2);
}

void level3(Ctx& c) {
  level4(c);
  while (tok_is(c, '&') || tok_is(c, W_AND)) {
    if (c.ps.exprtype != TY_INT) report_error(c, 47);
    next_token(c);
    level4(c);
    AND(c);
    if (c.ps.exprtype != TY_INT) report_error(c, 47);
    c.ps.exprtype = TY_INT;
  }
}

void level2(Ctx& c) {
  level3(c);
  for (;;) {
    bool is_or = tok_is(c, '!') || tok_is(c, W_OR);
    bool is_xor = tok_is(c, '|') || tok_is(c, W_XOR);
    if (!is_or && !is_xor) return;
    if (c.ps.exprtype != TY_INT) report_error(c, 47);
    next_token(c);
    level3(c);
    if (c.ps.exprtype != TY_INT) report_error(c, 47);
    if (is_or) OR(c);
    else EOR(c);
    c.ps.exprtype = TY_INT;
  }
}

// if COND then A else B: both values end in RAX (or on the x87 stack).
void conditional(Ctx& c) {
  SPILL(c, 0);
  int64_t f = condition(c);
  if (!tok_is(c, W_THEN)) report_error(c, 22);
  next_token(c);
  EXPRESSION(c);
  int64_t ta = c.ps.exprtype;
  if (ta == TY_INT) TOS2RAX(c);
  PDROP(c, 1);
  if (!tok_is(c, W_ELSE)) report_error(c, 30);
  int64_t e = NEWLABEL(c);
  JMP(c, e);
  DEFLABEL(c, f);
  next_token(c);
  EXPRESSION(c);
  if (c.ps.exprtype == TY_INT) TOS2RAX(c);
  if (c.ps.exprtype != ta) report_error(c, 46);
  DEFLABEL(c, e);
}

}  // namespace

void int_condition(Ctx& c) {
  if (c.ps.exprtype == TY_INT) return;
  report_error(c, 47);
  if (top_operand(c).kind == FLT) FIX(c);
  c.ps.exprtype = TY_INT;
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
      if (is_int_cmp_op(last_operation(c))) {
        JPC(c, f, kFalse);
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
      JPC(c, t, kTrue);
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
    JPC(c, f, kFalse);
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
  const int64_t base = int_form(kind);
  // A procedure of this program (perhaps declared forward) takes its
  // arguments into its frame; the others take them on the machine stack.
  bool own = base == K_PROC || base == K_FORWARD;
  int64_t count = 0;
  int64_t last_type = TY_INT;
  if (tok_is(c, '(')) {
    if (own) MARK(c);
    for (;;) {
      next_token(c);  // the '(' or ','
      EXPRESSION(c);
      count++;
      last_type = c.ps.exprtype;
      if (!tok_is(c, ',')) break;
      if (c.ps.exprtype == TY_INT && !own) TOS2STACK(c);
    }
    if (tok_is(c, ')')) next_token(c);
    else report_error(c, 44);
  }
  if (own) {
    if (count > 0) ARG(c, 8 * count);
    CAL(c, value);
  } else if (base == K_FRAMELESS) {
    if (count > 0) {
      report_error(c, 51);
      PDROP(c, count);
    }
    JSR(c, value);
  } else if (base == K_EPROC) {
    if (count > 0) ARG(c, 8 * count);
    CAL_EXTERN(c, symbol_name(c, index).text);
  } else if (base == K_INTRINSIC) {
    CML(c, value, last_type, kind, as_function, count, c.lex.hibit_strings != 0);
  } else {
    CEXT(c, symbol_name(c, index).text, last_type, kind, as_function, count);
  }
}

}  // namespace kob
