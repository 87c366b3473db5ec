#!/usr/bin/env python3
"""Random KOB programs that stress what the plain generator's C twin cannot:

- reals computed on the x87 unit, against a C reference in long double
  (the extended format), rounded to double wherever KOB stores a real;
- procedures nested up to the deepest level, each with parameters, local
  variables and arrays, reaching the variables of every enclosing level,
  calling inner and outer routines and themselves (the C twin uses GCC's
  nested functions, which keep the same static links);
- byte arrays, byte tables and string literals read and written by index;
- rem after every kind of division (constant, wide constant, 1 and -1,
  powers of two, variables of every level, byte elements, function results,
  folded constants, zero dividends, inside conditions and loops, after a
  real division that leaves the remainder alone);
- FOR loops whose control variable is used in every position: subscript,
  argument, dividend, inner limit, condition, assigned in the body, changed
  by a called routine, an outer level's variable, a char variable, after
  the loop, left by quit and by return.

gen_stress.py SEED CASES OUTDIR writes OUTDIR/d.kob and OUTDIR/d.c, like
gen.py.  The same seed always gives the same program.
"""
import os
import random
import sys

import gen
from gen import Node, par, ADD, MUL, AND, ATOM, NEG, CMP, OR

MIN = -(1 << 63)

# Divisors: every constant kind the code generator treats apart.
CONST_DIVISORS = [1, -1, 2, -2, 3, -3, 4, 7, -7, 8, 10, 16, 255, 256, 1024, -4096,
                  (1 << 31) - 1, 1 << 31, 1 << 33, -(1 << 40), (1 << 62) + 3]

KOB_GLOBALS = r"""int V0, V1, V2, V3, V4, V5, X, I, A(8), M(2, 4);
int D0, D1, D2, D3, Y, Z, K, J;
char B(8), S, T, CB, CM(3, 5);
real R0, R1, R2, R3, RX, RA(4), RY;
"""

C_GLOBALS = r"""static int64_t V0, V1, V2, V3, V4, V5, X, I, A[8], M[2][4];
static int64_t D0, D1, D2, D3, Y, Z, K, J, CB;
static uint8_t B[8], CM[3][5];
static const uint8_t *S, *T;
static double R0, R1, R2, R3, RX, RA[4], RY;
static int64_t REM_;
static int64_t dv(int64_t a, int64_t b) { REM_ = a % b; return a / b; }
static int64_t nz(int64_t a) { return (a & 15) + 1; }
"""

# Extra routines: a function whose result is a divisor, one that changes
# the global FOR control variable, and a real function of two reals.
KOB_ROUTINES = r"""
func Nz(P);
int P;
return (P & 15) + 1;

proc Bump(N);
int N;
I:= I + N;

func FindK(P, Lim);
int P, Lim;
int K;
[for K:= 0 to Lim do
    if K = P then return K * 3 + Lim;
return -1];

func real Mix(P, Q);
real P, Q;
real W;
[W:= P * 0.25 - Q;
return W * W / (abs(P) + 1.0) + Q]; 
"""

C_ROUTINES = r"""
static void Bump(int64_t n) { I = add(I, n); }
static int64_t FindK(int64_t p, int64_t lim) {
  int64_t k;
  for (k = 0; k <= lim; k++)
    if (k == p) return add(mul(k, 3), lim);
  return -1;
}
static double Mix(double p, double q) {
  double w = (double)((long double)p * 0.25L - q);
  return (double)((long double)w * w / (fabsl(p) + 1.0L) + q);
}
"""


def lit(v):
    return gen.Gen.int_lit(None, v)


class Stress(gen.Gen):
    def __init__(self, seed):
        super().__init__(seed)
        self.label = 0
        self.scope = []       # names of integer variables visible here (besides globals)
        self.arrays = []      # (name, size) of integer arrays visible here

    def new_label(self):
        self.label += 1
        return "q%d" % self.label

    # ---- integers with the variables of the enclosing levels ------------------
    def int_atom(self):
        r = self.r
        if self.scope and r.random() < 0.45:
            v = r.choice(self.scope)
            return Node(v, v, ATOM)
        if self.arrays and r.random() < 0.2:
            name, size = r.choice(self.arrays)
            i = r.randrange(size)
            return Node("%s(%d)" % (name, i), "%s[%d]" % (name, i), ATOM)
        if r.random() < 0.1:
            i = r.randrange(4)
            return Node("CM(%d, %d)" % (i % 3, i), "(int64_t)CM[%d][%d]" % (i % 3, i), ATOM)
        return super().int_atom()

    def int_kind(self, k, depth):
        # Divisions only where the generator places them, so that the C twin
        # knows which one ran last.
        if k in (4, 5):
            k = 0
        return super().int_kind(k, depth)

    def small(self, depth=1):
        """An integer expression and its value kept small: e & 15."""
        e = self.int_expr(depth)
        return Node("(%s & 15)" % par(e, e.level <= AND), "(%s & 15)" % e.c, ATOM)

    def dividend(self, depth):
        """Never the most negative number, so that a divisor of -1 is safe."""
        r = self.r
        k = r.randrange(6)
        if k == 0:
            v = r.choice([0, 7, -7, 17, -17, 1 << 40, -(1 << 50) - 3, (1 << 63) - 1, 100])
            return lit(v)
        if k == 1:
            i = r.randrange(8)
            return Node("B(%d)" % i, "(int64_t)B[%d]" % i, ATOM)
        e = self.int_expr(depth)
        return Node("(%s ->> 1)" % par(e, e.level <= 7), "sar(%s, 1)" % e.c, ATOM)

    def divisor(self, depth):
        r = self.r
        k = r.randrange(7)
        if k <= 1:
            return lit(r.choice(CONST_DIVISORS))
        if k == 2:
            d = r.choice(["D0", "D1", "D2", "D3"])
            return Node(d, d, ATOM)
        if k == 3:
            i = r.randrange(8)
            return Node("B(%d)" % i, "(int64_t)B[%d]" % i, ATOM)    # B(i) is never 0
        if k == 4:
            e = self.int_expr(depth)
            return Node("Nz(%s)" % e.kob, "nz(%s)" % e.c, ATOM)
        if k == 5 and self.scope:
            v = r.choice(self.scope)
            return Node("((%s & 255) + 1)" % v, "((%s & 255) + 1)" % v, ATOM)
        e = self.int_expr(depth)
        return Node("-((%s & 1023) + 1)" % par(e, e.level <= AND),
                    "neg((%s & 1023) + 1)" % e.c, NEG)

    def division(self, depth):
        a, b = self.dividend(depth), self.divisor(depth)
        if a.c.startswith("(-") or a.c == "INT64_MIN":
            a = Node("(%s)" % a.kob, a.c, ATOM)
        return Node("%s / %s" % (par(a, a.level < MUL), par(b, b.level <= MUL)),
                    "dv(%s, %s)" % (a.c, b.c), MUL)

    # ---- reals -------------------------------------------------------------
    def real_atom(self):
        r = self.r
        if r.random() < 0.15:
            i = r.randrange(4)
            return Node("RA(%d)" % i, "(long double)RA[%d]" % i, ATOM)
        return super().real_atom()

    def real_expr(self, depth):
        r = self.r
        if depth > 0 and r.random() < 0.3:
            a = self.real_expr(depth - 1)
            k = r.randrange(4)
            if k == 0:
                return Node("sqrt(abs(%s))" % a.kob, "sqrtl(fabsl(%s))" % a.c, ATOM)
            if k == 1:
                # Of an atom: squares of squares would leave the double range
                # (an overflow flag that a later fix would report).
                a = self.real_atom()
                return Node("sq(%s)" % a.kob, "(%s * %s)" % (a.c, a.c), ATOM)
            if k == 2:
                b = self.real_expr(depth - 1)
                return Node("Mix(%s, %s)" % (a.kob, b.kob),
                            "(long double)Mix(%s, %s)" % (a.c, b.c), ATOM)
            b = self.real_expr(depth - 1)
            return Node("%s / (abs(%s) + 0.5)" % (par(a, a.level < MUL), b.kob),
                        "(%s / (fabsl(%s) + 0.5L))" % (a.c, b.c), MUL)
        return super().real_expr(depth)

    def bounded_fix(self, depth):
        """fix of a real kept well inside the integer range."""
        a = self.real_expr(depth)
        return Node("fix(%s / (abs(%s) + 1.0) * 1000.0)" % (par(a, a.level < MUL), a.kob),
                    "rfix(%s / (fabsl(%s) + 1.0L) * 1000.0L)" % (a.c, a.c), ATOM)

    # ---- statements ------------------------------------------------------------
    def show(self, kob, c, e):
        kob.append("Show(%s);" % e.kob)
        c.append("show(%s);" % e.c)

    def rem_case(self, kob, c, d):
        r = self.r
        k = r.randrange(9)
        if k == 0:
            q = self.division(d)
            kob.append("X:= %s;  Show(X);  Show(rem(0));" % q.kob)
            c.append("X = %s; show(X); show(REM_);" % q.c)
        elif k == 1:
            q = self.division(d)
            kob.append("Show(rem(%s));" % q.kob)
            c.append("%s; show(REM_);" % q.c)
        elif k == 2:
            # Both operands literals: folded at compile time, REMAIN still set.
            a = r.choice([7, -7, 17, -17, 1 << 40, 100, 0, 12345678901])
            b = r.choice([v for v in CONST_DIVISORS])
            kob.append("X:= %s / %s;  Show(X);  Show(rem(0));" % (
                lit(a).kob, "(%s)" % lit(b).kob if b < 0 else lit(b).kob))
            c.append("X = dv(%s, %s); show(X); show(REM_);" % (lit(a).c, lit(b).c))
        elif k == 3:
            # A zero dividend and a division by one fold, yet set REMAIN.
            e = self.int_expr(d)
            if r.random() < 0.5:
                kob.append("X:= 0 / (%s);  Show(X);  Show(rem(0));" % self.divisor(d).kob)
                c.append("X = 0; REM_ = 0; show(X); show(REM_);")
            else:
                kob.append("X:= %s / 1;  Show(X);  Show(rem(0));" % par(e, e.level < MUL))
                c.append("X = %s; REM_ = 0; show(X); show(REM_);" % e.c)
        elif k == 4:
            q, t = self.division(d), self.int_expr(d)
            kob.append("if %s > %s then X:= 1 else X:= 2;  Show(X);  Show(rem(0));"
                       % (par(q, q.level <= CMP), par(t, t.level <= CMP)))
            c.append("if (%s > %s) X = 1; else X = 2; show(X); show(REM_);" % (q.c, t.c))
        elif k == 5:
            # The last division of a loop, and a real division after it.
            a = self.dividend(d)
            lo, hi = r.randint(0, 3), r.randint(-1, 5)
            kob.append("X:= 0;  for K:= %d to %d do X:= X + %s / (K + 3);  RY:= R1 / 4.0;  "
                       "Show(X);  Show(rem(0));" % (lo, hi, par(a, a.level < MUL)))
            c.append("X = 0; for (K = %d; K <= %d; K++) X = add(X, dv(%s, K + 3)); "
                     "RY = (double)((long double)R1 / 4.0L); show(X); show(REM_);" % (lo, hi, a.c))
        elif k == 6:
            q = self.division(d)
            kob.append("Y:= rem(%s) * 2 + 1;  Show(Y);" % q.kob)
            c.append("Y = (%s, add(mul(REM_, 2), 1)); show(Y);" % q.c)
        elif k == 7:
            q = self.division(d)
            kob.append("A(rem(%s) & 7):= 5;  Show(A(0) + A(3) + A(7));" % q.kob)
            c.append("%s; A[REM_ & 7] = 5; show(add(add(A[0], A[3]), A[7]));" % q.c)
        else:
            q = self.division(d)
            kob.append("X:= %s;  Show(X);  Show(Rem(0));" % q.kob)
            c.append("X = %s; show(X); show(REM_);" % q.c)

    def for_case(self, kob, c, d):
        r = self.r
        k = r.randrange(11)
        lo, hi = r.randint(-2, 3), r.randint(-3, 6)
        down = r.random() < 0.3
        to, cmp, step = ("downto", ">=", "--") if down else ("to", "<=", "++")
        if down:
            lo, hi = hi, lo
        v = r.choice(["I", "I", "CB"])
        if k == 0:
            # Control variable as subscript, on both sides.
            kob.append("for %s:= %d %s %d do A(%s & 7):= A(%s & 7) + %s;  Show(%s);  Show(A(2) + A(5));"
                       % (v, lo, to, hi, v, v, v, v))
            c.append("for (%s = %d; %s %s %d; %s%s) A[%s & 7] = add(A[%s & 7], %s); show(%s); "
                     "show(add(A[2], A[5]));" % (v, lo, v, cmp, hi, v, step, v, v, v, v))
        elif k == 1:
            # As an argument, a dividend and in a condition.
            kob.append("X:= 0;  for %s:= %d %s %d do [X:= X + F(%s, X) / 3;  "
                       "if %s = 2 then X:= X xor %s];  Show(X);  Show(%s);"
                       % (v, lo, to, hi, v, v, v, v))
            c.append("X = 0; for (%s = %d; %s %s %d; %s%s) { X = add(X, dv(F(%s, X), 3)); "
                     "if (%s == 2) X = X ^ %s; } show(X); show(%s);"
                     % (v, lo, v, cmp, hi, v, step, v, v, v, v))
        elif k == 2:
            # As the limit of an inner loop.
            kob.append("X:= 0;  for I:= %d to %d do for J:= I downto -1 do X:= X * 3 + I - J;  "
                       "Show(X);  Show(I);  Show(J);" % (lo, abs(hi)))
            c.append("X = 0; for (I = %d; I <= %d; I++) for (J = I; J >= -1; J--) "
                     "X = sub(add(mul(X, 3), I), J); show(X); show(I); show(J);" % (lo, abs(hi)))
        elif k == 3:
            # Assigned in the body (forward only, so the loop ends).
            kob.append("X:= 0;  for I:= %d to %d do [X:= X + I;  if I = 1 then I:= I + 2];  "
                       "Show(X);  Show(I);" % (lo, hi))
            c.append("X = 0; for (I = %d; I <= %d; I++) { X = add(X, I); if (I == 1) I = I + 2; } "
                     "show(X); show(I);" % (lo, hi))
        elif k == 4:
            # Changed by a called routine.
            kob.append("X:= 0;  for I:= %d to %d do [Bump(%d);  X:= X * 2 + I];  Show(X);  Show(I);"
                       % (lo, hi + 4, r.randint(0, 2)))
            c.append("X = 0; for (I = %d; I <= %d; I++) { Bump(%d); X = add(mul(X, 2), I); } "
                     "show(X); show(I);" % (lo, hi + 4, int(kob[-1].split("Bump(")[1].split(")")[0])))
        elif k == 5:
            # A variable limit and a limit of 0 (the limit kept on the machine
            # stack), left early by quit.
            e = self.small(d)
            lk = r.randrange(3)
            if lk == 0:
                lim, clim = "0", "0"
            elif lk == 1:
                i = r.randrange(6)
                lim, clim = "V%d & 7" % i, "(V%d & 7)" % i
            else:
                lim, clim = "%s - 3" % e.kob, "sub(%s, 3)" % e.c
            lab = self.new_label()
            stop = r.randint(2, 30)
            kob.append("X:= 0;  loop [for I:= %d %s %s do [X:= X + I + 1;  if X > %d then quit];  quit];  "
                       "Show(X);  Show(I);" % (lo, to, lim, stop))
            c.append("X = 0; { int64_t lim_ = %s; for (I = %d; I %s lim_; I%s) { X = add(add(X, I), 1); "
                     "if (X > %d) goto %s; } } %s:; show(X); show(I);"
                     % (clim, lo, cmp, step, stop, lab, lab))
        elif k == 6:
            # A static loop that never runs, and one from a start beyond an
            # expression limit.
            e = self.small(d)
            kob.append("I:= 77;  for I:= 5 to 1 do X:= 0;  Show(I);  for I:= %s downto %d do Y:= I;  Show(I);"
                       % (e.kob, hi))
            c.append("I = 77; I = 5; show(I); for (I = %s; I >= %d; I--) Y = I; show(I);" % (e.c, hi))
        elif k == 7:
            # Byte elements copied with the control variable as the index.
            kob.append("for I:= 0 to 4 do B(I + 1):= S(I) + I;  Show(B(1) + B(2) * 256 + B(5) * 65536);")
            c.append("for (I = 0; I <= 4; I++) B[I + 1] = (uint8_t)(S[I] + I); "
                     "show(B[1] + B[2] * 256 + B[5] * 65536);")
        elif k == 8:
            # Reals accumulated in the loop.
            e = self.real_expr(min(d, 2))
            kob.append("RX:= 0.0;  for %s:= %d %s %d do RX:= RX + float(%s) * %s;  ShowR(RX);"
                       % (v, lo, to, hi, v, par(e, e.level < MUL)))
            c.append("RX = 0.0; for (%s = %d; %s %s %d; %s%s) RX = (double)((long double)RX + "
                     "(long double)(%s) * %s); showr(RX);" % (v, lo, v, cmp, hi, v, step, v, e.c))
        elif k == 10:
            # As an argument of a routine whose own FOR loop (with its limit
            # on the machine stack) is left by return.
            e = self.small(d)
            kob.append("X:= 0;  for %s:= %d %s %d do X:= X * 5 + FindK(%s, %s);  Show(X);  Show(%s);"
                       % (v, lo, to, hi, v, e.kob, v))
            c.append("X = 0; for (%s = %d; %s %s %d; %s%s) X = add(mul(X, 5), FindK(%s, %s)); show(X); show(%s);"
                     % (v, lo, v, cmp, hi, v, step, v, e.c, v))
        else:
            # Read in a division (which drops the register copy), with rem.
            kob.append("X:= 0;  for I:= %d %s %d do X:= X + 100 / (I + 10) + rem(0);  Show(X);  Show(I);"
                       % (lo, to, hi))
            c.append("X = 0; for (I = %d; I %s %d; I%s) { int64_t q_ = dv(100, I + 10); "
                     "X = add(add(X, q_), REM_); } show(X); show(I);" % (lo, cmp, hi, step))

    def bytes_case(self, kob, c, d):
        r = self.r
        k = r.randrange(5)
        if k == 0:
            i, e = r.randrange(8), self.int_expr(d)
            kob.append("B(%d):= %s;  Show(B(%d));  Show(B(%d) - 128);" % (i, e.kob, i, i))
            c.append("B[%d] = (uint8_t)(%s); show(B[%d]); show(B[%d] - 128);" % (i, e.c, i, i))
            # B(i) must stay nonzero: it is a divisor elsewhere.
            kob.append("if B(%d) = 0 then B(%d):= 1;" % (i, i))
            c.append("if (B[%d] == 0) B[%d] = 1;" % (i, i))
        elif k == 1:
            i, j, e = r.randrange(3), r.randrange(5), self.int_expr(d)
            kob.append("CM(%d, %d):= %s;  Show(CM(%d, %d) + CM(%d, %d));" % (i, j, e.kob, i, j, (i + 1) % 3, j))
            c.append("CM[%d][%d] = (uint8_t)(%s); show(CM[%d][%d] + CM[%d][%d]);"
                     % (i, j, e.c, i, j, (i + 1) % 3, j))
        elif k == 2:
            e = self.int_expr(d)
            kob.append("X:= S(%s);  Show(X);" % self.small_index(e, 7).kob)
            c.append("X = S[%s]; show(X);" % self.small_index(e, 7).c)
        elif k == 3:
            e = self.int_expr(d)
            kob.append("Show(T(%s) * 3 + T(0));" % self.small_index(e, 5).kob)
            c.append("show(T[%s] * 3 + T[0]);" % self.small_index(e, 5).c)
        else:
            e = self.int_expr(d)
            kob.append("CB:= S;  Show(CB(1) + CB(%s));" % self.small_index(e, 7).kob)
            c.append("show(S[1] + S[%s]);" % self.small_index(e, 7).c)

    def small_index(self, e, mask):
        return Node("%s & %d" % (par(e, e.level <= AND), mask), "(%s & %d)" % (e.c, mask), AND)

    def real_case(self, kob, c, d):
        r = self.r
        k = r.randrange(4)
        if k == 0:
            e = self.real_expr(d + 1)
            kob.append("RX:= %s;  ShowR(RX);" % e.kob)
            c.append("RX = (double)(%s); showr(RX);" % e.c)
        elif k == 1:
            # Kept below 64 in magnitude: RA is an atom of later expressions.
            i, e = r.randrange(4), self.real_expr(d)
            kob.append("RA(%d):= %s / (abs(%s) + 1.0) * 64.0;  ShowR(RA(%d));"
                       % (i, par(e, e.level < MUL), e.kob, i))
            c.append("RA[%d] = (double)(%s / (fabsl(%s) + 1.0L) * 64.0L); showr(RA[%d]);" % (i, e.c, e.c, i))
        elif k == 2:
            f = self.bounded_fix(d)
            kob.append("X:= %s;  Show(X);" % f.kob)
            c.append("X = %s; show(X);" % f.c)
        else:
            a, b = self.real_expr(d), self.real_expr(d)
            kob.append("if %s < %s then X:= 1 else X:= 0;  Show(X);"
                       % (par(a, a.level <= CMP), par(b, b.level <= CMP)))
            c.append("X = (%s < %s) ? 1 : 0; show(X);" % (a.c, b.c))

    def case(self, kob, c):
        r = self.r
        d = r.randint(1, 3)
        k = r.randrange(10)
        if k < 3:
            self.rem_case(kob, c, d)
        elif k < 6:
            self.for_case(kob, c, d)
        elif k < 8:
            self.bytes_case(kob, c, d)
        else:
            self.real_case(kob, c, d)

    # ---- nested procedures ---------------------------------------------------------
    def nest(self, depth):
        """A chain of functions N1 .. Nn nested one in another, n = depth.
        Returns the KOB and C texts of N1 (declared at the main level)."""
        r = self.r
        kob, c = [], []
        saved_scope, saved_arrays = list(self.scope), list(self.arrays)

        def level(n, ind):
            p, l, arr = "P%d" % n, "L%d" % n, "W%d" % n
            size = r.randint(2, 4)
            pad = "  " * (n - 1)
            kob.append(pad + "func N%d(%s, Q%d);" % (n, p, n))
            kob.append(pad + "int %s, Q%d;" % (p, n))
            kob.append(pad + "int %s, T%d, %s(%d);" % (l, n, arr, size))
            c.append(pad + "int64_t N%d(int64_t %s, int64_t Q%d) {" % (n, p, n))
            c.append(pad + "  int64_t %s, T%d, %s[%d];" % (l, n, arr, size))
            self.scope += [p, "Q%d" % n, l]
            self.arrays.append((arr, size))
            # A leaf routine at this level, called from deeper ones.
            kob.append(pad + "  func E%d(U);" % n)
            kob.append(pad + "  int U;")
            e = self.int_expr(1)
            kob.append(pad + "  return U * 5 + %s + %s(%d) - %s;" % (l, arr, size - 1, par(e, e.level <= ADD)))
            c.append(pad + "  int64_t E%d(int64_t U) { return sub(add(add(mul(U, 5), %s), %s[%d]), %s); }"
                     % (n, l, arr, size - 1, e.c))
            self.scope.append("U")
            self.scope.remove("U")
            if n < depth:
                level(n + 1, ind + 1)
            # The body: locals set first, then statements over every level.
            body_k, body_c = [], []
            body_k.append("%s:= %s + Q%d;" % (l, p, n))
            body_c.append("%s = add(%s, Q%d);" % (l, p, n))
            for i in range(size):
                body_k.append("%s(%d):= %s * %d;" % (arr, i, l, i + 1))
                body_c.append("%s[%d] = mul(%s, %d);" % (arr, i, l, i + 1))
            for _ in range(r.randint(2, 5)):
                self.nest_statement(n, depth, body_k, body_c)
            if n < depth:
                a = self.int_expr(1)
                a = Node("(%s & 3)" % par(a, a.level <= AND), "(%s & 3)" % a.c, ATOM)
                # The result goes through T first: in "L + N(...)", where the
                # call changes L, L is read before the call when the register
                # cache holds it and after the call otherwise.
                body_k.append("T%d:= N%d(%s, %s);  %s:= %s + T%d;" % (n, n + 1, a.kob, l, l, l, n))
                body_c.append("T%d = N%d(%s, %s); %s = add(%s, T%d);" % (n, n + 1, a.c, l, l, l, n))
            # Recursion, bounded by the parameter.
            body_k.append("if %s > 0 & %s < 3 then [T%d:= N%d(%s - 1, Q%d);  %s:= %s - T%d];"
                          % (p, p, n, n, p, n, l, l, n))
            body_c.append("if (%s > 0 && %s < 3) { T%d = N%d(%s - 1, Q%d); %s = sub(%s, T%d); }"
                          % (p, p, n, n, p, n, l, l, n))
            e = self.int_expr(1)
            body_k.append("return %s + %s(0) xor %s" % (l, arr, par(e, e.level <= OR)))
            body_c.append("return add(%s, %s[0]) ^ %s;" % (l, arr, e.c))
            kob.append(pad + "[" + ("\n" + pad + " ").join(body_k) + "];")
            c.extend(pad + "  " + s for s in body_c)
            c.append(pad + "}")
            self.scope = [v for v in self.scope if v not in (p, "Q%d" % n, l)]
            self.arrays = [a for a in self.arrays if a[0] != arr]

        level(1, 0)
        self.scope, self.arrays = saved_scope, saved_arrays
        return kob, c

    def nest_statement(self, n, depth, kob, c):
        r = self.r
        k = r.randrange(6)
        outer = r.randint(1, n)
        l = "L%d" % outer
        if k == 0:
            e = self.int_expr(2)
            kob.append("%s:= %s;" % (l, e.kob))
            c.append("%s = %s;" % (l, e.c))
        elif k == 1:
            # An element of an enclosing level's array.
            arr, size = r.choice(self.arrays)
            e, i = self.int_expr(1), self.int_expr(1)
            kob.append("%s(%s & %d):= %s;" % (arr, par(i, i.level <= AND), size - 2 if size > 2 else 1, e.kob))
            c.append("%s[%s & %d] = %s;" % (arr, i.c, size - 2 if size > 2 else 1, e.c))
        elif k == 2:
            # A leaf routine of an enclosing level.
            e = self.small(1)
            kob.append("%s:= %s + E%d(%s);" % (l, l, outer, e.kob))
            c.append("%s = add(%s, E%d(%s));" % (l, l, outer, e.c))
        elif k == 3:
            # A FOR loop over an enclosing level's variable, which a leaf
            # routine of that level reads.
            lo, hi = r.randint(-1, 2), r.randint(0, 4)
            kob.append("for %s:= %d to %d do X:= X + %s * 7 + E%d(%s);" % (l, lo, hi, l, outer, l))
            c.append("for (%s = %d; %s <= %d; %s++) X = add(add(X, mul(%s, 7)), E%d(%s));"
                     % (l, lo, l, hi, l, l, outer, l))
        elif k == 4:
            q = self.division(1)
            kob.append("%s:= %s;  Show(rem(0) + %s);" % (l, q.kob, l))
            c.append("%s = %s; show(add(REM_, %s));" % (l, q.c, l))
        else:
            self.show(kob, c, self.int_expr(2))


KOB_MAIN_INIT = r"""D0:= 7;  D1:= -3;  D2:= 1 << 35;  D3:= -1;
S:= "Stress bytes: ok";
T:= {3, 1, 4, 1, 5, 9, 2, 6, 255, 128};
"""

C_MAIN_INIT = r"""D0 = 7; D1 = -3; D2 = 1LL << 35; D3 = -1;
S = (const uint8_t*)"Stress bytes: ok";
T = (const uint8_t*)"\x03\x01\x04\x01\x05\x09\x02\x06\xff\x80";
"""


def program(seed, cases):
    g = Stress(seed)
    kob, c = [], []
    for i in range(6):
        v = g.int_const()
        kob.append("V%d:= %s;" % (i, v.kob))
        c.append("V%d = %s;" % (i, v.c))
    for i in range(8):
        v = g.int_const()
        kob.append("A(%d):= %s;  B(%d):= %d;" % (i, v.kob, i, i * 37 % 255 + 1))
        c.append("A[%d] = %s; B[%d] = %d;" % (i, v.c, i, i * 37 % 255 + 1))
    for i in range(2):
        for j in range(4):
            v = g.int_const()
            kob.append("M(%d, %d):= %s;" % (i, j, v.kob))
            c.append("M[%d][%d] = %s;" % (i, j, v.c))
    for i in range(4):
        v = g.real_lit()
        kob.append("R%d:= %s;  RA(%d):= %s;" % (i, v.kob, i, v.kob))
        c.append("R%d = (double)%s; RA[%d] = R%d;" % (i, v.c, i, i))
    for i in range(3):
        for j in range(5):
            kob.append("CM(%d, %d):= %d;" % (i, j, (i * 5 + j) * 11))
            c.append("CM[%d][%d] = %d;" % (i, j, (i * 5 + j) * 11))
    # Down to the deepest level the display allows: N6 at level 12, its leaf
    # routine E6 at level 14.
    depth = g.r.randint(3, 6)
    nest_k, nest_c = g.nest(depth)
    mark = os.environ.get("KOB_DIFF_MARK")  # a numbered line before each case, for finding one
    for n in range(cases):
        if mark:
            kob.append("Show(%d);" % (-1000000 - n))
            c.append("show(%d);" % (-1000000 - n))
        g.case(kob, c)
        if g.r.random() < 0.15:
            a, b = g.small(1), g.int_expr(1)
            kob.append("Show(N1(%s, %s));" % (a.kob, b.kob))
            c.append("show(N1(%s, %s));" % (a.c, b.c))
    kob.append("Show(N1(3, V0));  Show(X);")
    c.append("show(N1(3, V0)); show(X);")

    head_k, procs_k = gen.KOB_HEAD.split("proc Show", 1)
    head_k = head_k.replace("int V0, V1, V2, V3, V4, V5, X, I, A(8), M(2, 4);\nchar B(8);\n"
                            "real R0, R1, R2, R3, RX;\n", KOB_GLOBALS)
    head_k = head_k.replace("cod ChOut=8, CrLf=9, IntOut=11;", "cod Rem=2, ChOut=8, CrLf=9, IntOut=11;")
    head_k = head_k.replace("gen.py", "gen_stress.py")
    procs_k = "proc Show" + procs_k[:-len("begin\n")]
    kob_text = (head_k + procs_k + KOB_ROUTINES + "\n" + "\n".join(nest_k) + "\n\nbegin\n" +
                KOB_MAIN_INIT + "\n".join(kob) + "\nend\n")

    head_c, rest_c = gen.C_HEAD.split("static int64_t add(", 1)
    head_c = head_c.replace("static int64_t V0, V1, V2, V3, V4, V5, X, I, A[8], M[2][4];\n"
                            "static uint8_t B[8];\nstatic double R0, R1, R2, R3, RX;\n", "")
    head_c = head_c.replace("gen.py", "gen_stress.py")
    rest_c = "static int64_t add(" + rest_c
    fns, main_c = rest_c.split("int main(void) {\n", 1)
    c_text = (head_c + C_GLOBALS + fns + C_ROUTINES +
              "int main(void) {\n" + "\n".join("  " + s for s in nest_c) + "\n" +
              "\n".join("  " + s for s in C_MAIN_INIT.strip().split("\n")) + "\n" +
              "\n".join("  " + s for s in c) + "\n  return 0;\n}\n")
    return kob_text, c_text


def main():
    seed, cases, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    kob, c = program(seed, cases)
    with open(out + "/d.kob", "w") as f:
        f.write(kob)
    with open(out + "/d.c", "w") as f:
        f.write(c)


if __name__ == "__main__":
    main()
