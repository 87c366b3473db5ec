// Constant expressions: evaluated while they are read, no code written.
//
// The value ends in the lexer's token-value cells with EXPRTYPE saying which
// one counts.  Reals are computed in x87 extended precision (long double) and
// rounded to a 64-bit double wherever a value is kept, as the language's own
// evaluator does when it stores a level's operand.  Integer arithmetic wraps.
#include <cmath>
#include <cstdint>

#include "fold.h"
#include "kobart.h"
#include "parse.h"
#include "parts.h"

namespace kob {
namespace {

struct Val {
  int64_t type = TY_INT;
  int64_t i = 0;
  double r = 0.0;
};

Val cx_expr(Ctx& c);

double rnd(long double x) { return static_cast<double>(x); }

void need_int(Ctx& c, const Val& v) {
  if (v.type != TY_INT) report_error(c, 47);
}

// The right operand of an integer-only operator at the current token: a and
// the operand parsed by operand must both be integers.
Val int_operand(Ctx& c, const Val& a, Val (*operand)(Ctx&)) {
  need_int(c, a);
  next_token(c);
  Val b = operand(c);
  need_int(c, b);
  return b;
}

// The right operand of an arithmetic operator at the current token: it must
// be of a's type, and a takes its type.
Val same_type_operand(Ctx& c, Val& a, Val (*operand)(Ctx&)) {
  next_token(c);
  Val b = operand(c);
  if (b.type != a.type) report_error(c, 46);
  a.type = b.type;
  return b;
}

void negate(Val& v) {
  if (v.type == TY_INT) v.i = wrap_sub(0, v.i);
  else v.r = -v.r;
}

// An optional sign before a value, taken; true for a minus.
bool sign(Ctx& c) {
  if (tok_is(c, '+')) {
    next_token(c);
    return false;
  }
  if (tok_is(c, '-')) {
    next_token(c);
    return true;
  }
  return false;
}

// The value the current literal or constant name stands for; reports 42 for
// anything else.  Nothing is consumed.
Val signed_const(Ctx& c) {
  Val v;
  bool neg = sign(c);
  if (c.lex.tok_class == TC_INT) {
    v.type = TY_INT;
    v.i = c.lex.tok_int;
    v.r = c.lex.tok_real;
  } else if (c.lex.tok_class == TC_REAL) {
    v.type = TY_REAL;
    v.r = c.lex.tok_real;
    v.i = c.lex.tok_int;
  } else if (c.lex.tok_class == TC_NAME) {
    lookup(c);
    if (c.sym.look_kind == K_CONST) {
      mark_used(c, c.sym.look_index);
      v.type = TY_INT;
      v.i = c.sym.look_value;
    } else if (c.sym.look_kind == K_REAL_CONST) {
      mark_used(c, c.sym.look_index);
      v.type = TY_REAL;
      int64_t slot = c.sym.look_value;
      v.r = (slot >= 0 && slot < kMaxRealConsts) ? c.sym.real_const[slot] : 0.0;
    } else {
      report_error(c, 42);
    }
  } else {
    report_error(c, 42);
  }
  if (neg) negate(v);
  return v;
}

// Integer square root through the x87 unit, rounded to nearest (ties even).
int64_t int_sqrt(int64_t x) {
  long double r = checked_sqrt(static_cast<long double>(x));
  if (x < 0 || !(r == r)) return INT64_MIN;
  return static_cast<int64_t>(std::nearbyintl(r));
}

// A function word: word "(" expression ")".
Val cx_function(Ctx& c, int64_t word) {
  next_token(c);
  if (!tok_is(c, '(')) report_error(c, 39);
  else next_token(c);
  Val v = cx_expr(c);
  switch (word) {
    case W_ABS:
      if (v.type == TY_INT) v.i = wrap_abs(v.i);
      else v.r = std::fabs(v.r);
      break;
    case W_SQRT:
      if (v.type == TY_INT) v.i = int_sqrt(v.i);
      else v.r = rnd(checked_sqrt(static_cast<long double>(v.r)));
      break;
    case W_SQ:
      if (v.type == TY_INT) v.i = wrap_mul(v.i, v.i);
      else v.r = rnd(static_cast<long double>(v.r) * v.r);
      break;
    case W_SWAP:
      need_int(c, v);
      v.i = swap_bytes(v.i);
      v.type = TY_INT;
      break;
    case W_REM:
      need_int(c, v);
      v.i = c.ps.constrem;
      v.type = TY_INT;
      break;
    case W_FIX:
      if (v.type != TY_REAL) report_error(c, 37);
      else v.i = checked_fix(static_cast<long double>(v.r));
      v.type = TY_INT;
      break;
    case W_FLOAT:
      need_int(c, v);
      v.r = rnd(static_cast<long double>(v.i));
      v.type = TY_REAL;
      break;
    default:
      break;
  }
  if (!tok_is(c, ')')) report_error(c, 44);
  next_token(c);
  return v;
}

Val cx_factor(Ctx& c) {
  bool neg = sign(c);
  Val v;
  if (tok_is(c, '(')) {
    next_token(c);
    v = cx_expr(c);
    if (!tok_is(c, ')')) report_error(c, 44);
    next_token(c);
  } else if (c.lex.tok_class == TC_WORD &&
             (c.lex.tok_code == W_ABS || c.lex.tok_code == W_SQRT || c.lex.tok_code == W_SQ ||
              c.lex.tok_code == W_SWAP || c.lex.tok_code == W_REM || c.lex.tok_code == W_FIX ||
              c.lex.tok_code == W_FLOAT)) {
    v = cx_function(c, c.lex.tok_code);
  } else {
    v = signed_const(c);
    next_token(c);
  }
  if (neg) negate(v);
  return v;
}

Val cx_shift(Ctx& c) {
  Val a = cx_factor(c);
  if (at_shift(c)) {
    int64_t op = c.lex.tok_code;
    Val b = int_operand(c, a, cx_factor);
    int n = static_cast<int>(b.i & 63);
    uint64_t u = static_cast<uint64_t>(a.i);
    if (op == T_LSL) a.i = static_cast<int64_t>(u << n);
    else if (op == T_LSR) a.i = static_cast<int64_t>(u >> n);
    else a.i = a.i >> n;
    a.type = TY_INT;
  }
  return a;
}

void divide(Ctx& c, Val& a, const Val& b) {
  if (a.type == TY_INT) {
    if (b.i == 0) {
      report_error(c, 73);
      a.i = INT64_MAX;
      c.ps.constrem = 0;
    } else if (a.i == INT64_MIN && b.i == -1) {
      // The hardware faults here; the quotient wraps to itself.
      c.ps.constrem = 0;
    } else {
      c.ps.constrem = a.i % b.i;
      a.i = a.i / b.i;
    }
  } else {
    if (b.r == 0.0) report_error(c, 73);
    a.r = rnd(static_cast<long double>(a.r) / b.r);
  }
}

Val cx_term(Ctx& c) {
  Val a = cx_shift(c);
  while (tok_is(c, '*') || tok_is(c, '/')) {
    int64_t op = c.lex.tok_code;
    Val b = same_type_operand(c, a, cx_shift);
    if (op == '*') {
      if (a.type == TY_INT) a.i = wrap_mul(a.i, b.i);
      else a.r = rnd(static_cast<long double>(a.r) * b.r);
    } else {
      divide(c, a, b);
    }
  }
  return a;
}

Val cx_sum(Ctx& c) {
  Val a = cx_term(c);
  while (tok_is(c, '+') || tok_is(c, '-')) {
    int64_t op = c.lex.tok_code;
    Val b = same_type_operand(c, a, cx_term);
    if (a.type == TY_INT) a.i = op == '+' ? wrap_add(a.i, b.i) : wrap_sub(a.i, b.i);
    else if (op == '+') a.r = rnd(static_cast<long double>(a.r) + b.r);
    else a.r = rnd(static_cast<long double>(a.r) - b.r);
  }
  return a;
}

// The comparison op (=, #, <, >, >= or <=) of two integers or two reals.
template <typename T>
bool compare(int64_t op, T a, T b) {
  switch (op) {
    case '=': return a == b;
    case '#': return a != b;
    case '<': return a < b;
    case '>': return a > b;
    case T_GE: return a >= b;
    default: return a <= b;
  }
}

bool is_compare(const Ctx& c) {
  return tok_is(c, '=') || tok_is(c, '#') || tok_is(c, '<') || tok_is(c, '>') ||
         tok_is(c, T_GE) || tok_is(c, T_LE);
}

Val cx_not(Ctx& c) {
  Nest nest(c);
  if (tok_is(c, W_NOT) || tok_is(c, '~')) {
    next_token(c);
    Val v = cx_not(c);
    need_int(c, v);
    v.i = ~v.i;
    v.type = TY_INT;
    return v;
  }
  Val a = cx_sum(c);
  if (is_compare(c)) {
    int64_t op = c.lex.tok_code;
    next_token(c);
    Val b = cx_sum(c);
    if (b.type != a.type) report_error(c, 46);
    bool t;
    if (b.type == TY_INT) {
      t = compare(op, a.i, b.i);
    } else {
      t = compare(op, a.r, b.r);
      if (op == '=' || op == '#') report_warning(c, 2);
    }
    a.type = TY_INT;
    a.i = truth(t);
  }
  return a;
}

Val cx_and(Ctx& c) {
  Val a = cx_not(c);
  while (tok_is(c, '&') || tok_is(c, W_AND)) {
    Val b = int_operand(c, a, cx_not);
    a.i &= b.i;
    a.type = TY_INT;
  }
  return a;
}

Val cx_expr(Ctx& c) {
  Nest nest(c);
  if (tok_is(c, W_IF)) {
    next_token(c);
    Val cond = cx_expr(c);
    need_int(c, cond);
    if (!tok_is(c, W_THEN)) report_error(c, 22);
    next_token(c);
    Val a = cx_expr(c);
    if (!tok_is(c, W_ELSE)) report_error(c, 30);
    next_token(c);
    Val b = cx_expr(c);
    if (b.type != a.type) report_error(c, 46);
    return cond.i != 0 ? a : b;
  }
  Val a = cx_and(c);
  while (tok_is(c, '!') || tok_is(c, W_OR) || tok_is(c, '|') || tok_is(c, W_XOR)) {
    bool is_or = tok_is(c, '!') || tok_is(c, W_OR);
    Val b = int_operand(c, a, cx_and);
    a.i = is_or ? (a.i | b.i) : (a.i ^ b.i);
    a.type = TY_INT;
  }
  return a;
}

// The value goes where the lexer keeps a literal's value, EXPRTYPE saying
// which of the two cells counts.
void store(Ctx& c, const Val& v) {
  c.ps.exprtype = v.type;
  if (v.type == TY_INT) c.lex.tok_int = v.i;
  else c.lex.tok_real = v.r;
}

}  // namespace

long double checked_sqrt(long double x) {
  asm volatile("fnclex");
  return rt::real_sqrt(x);
}

int64_t checked_fix(long double x) {
  asm volatile("fnclex");
  return rt::real_fix(x);
}

// The trap mask is lowered once for the whole expression: a parenthesis or
// an if-part is evaluated inside it, so a later run-time fault (a square root
// of a negative number after a parenthesis) is still only recorded.
void CONSTEXPR(Ctx& c) {
  rt::set_trap_mask(0);
  Val v = cx_expr(c);
  rt::set_trap_mask(-1);
  if (rt::take_error() != 0) report_error(c, 74);
  store(c, v);
}

void SIGNEDCONST(Ctx& c) {
  Val v = signed_const(c);
  store(c, v);
}

}  // namespace kob
