#!/usr/bin/env python3
"""Random KOB programs and their C twins, for differential testing.

gen.py SEED CASES OUTDIR writes OUTDIR/d.kob and OUTDIR/d.c.  Both print the
same lines when the compiler is right: one value per test case (integers in
decimal, reals as the decimal of their 64 bits).  Expressions are built as
trees and written twice: for KOB with only the parentheses its precedence
needs, for C fully parenthesised with helpers that give the language's
wrapping 64-bit arithmetic.  Reals in C are computed in long double, as the
x87 unit computes them, and rounded to double where a variable stores them.
The same seed always gives the same programs.
"""
import random
import sys

MIN = -(1 << 63)

# KOB binding levels (loosest 2 .. tightest 9).
OR, AND, CMP, ADD, MUL, SHIFT, NEG, ATOM = 2, 3, 4, 5, 6, 7, 8, 9


class Node:
    def __init__(self, kob, c, level):
        self.kob, self.c, self.level = kob, c, level


def par(n, need):
    return "(" + n.kob + ")" if need else n.kob


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    # ---- integers ---------------------------------------------------------
    def int_const(self):
        r = self.r
        v = r.choice([r.randint(0, 9), r.randint(0, 300), r.randint(-300, 300),
                      r.randint(-(1 << 40), 1 << 40), r.randint(MIN, (1 << 63) - 1),
                      255, 256, 2147483647, 2147483648, -2147483648, MIN, (1 << 63) - 1, -1, 0])
        return self.int_lit(v)

    def int_lit(self, v):
        if v == MIN:
            return Node("-9223372036854775808", "INT64_MIN", NEG)
        if v < 0:
            return Node("-%d" % -v, "(-%dLL)" % -v, NEG)
        return Node("%d" % v, "%dLL" % v, ATOM)

    def int_atom(self):
        r = self.r
        k = r.randrange(6)
        if k == 0:
            return self.int_const()
        if k in (1, 2):
            i = r.randrange(6)
            return Node("V%d" % i, "V%d" % i, ATOM)
        if k == 3:
            i = r.randrange(8)
            return Node("A(%d)" % i, "A[%d]" % i, ATOM)
        if k == 4:
            i, j = r.randrange(2), r.randrange(4)
            return Node("M(%d, %d)" % (i, j), "M[%d][%d]" % (i, j), ATOM)
        b = r.randrange(8)
        return Node("B(%d)" % b, "(int64_t)B[%d]" % b, ATOM)

    def int_expr(self, depth):
        r = self.r
        if depth <= 0 or r.random() < 0.2:
            return self.int_atom()
        return self.int_kind(r.randrange(22), depth)

    def int_kind(self, k, depth):
        r = self.r
        if k < 4:
            op = r.choice(["+", "-", "*"])
            a, b = self.int_expr(depth - 1), self.int_expr(depth - 1)
            lev = ADD if op != "*" else MUL
            fn = {"+": "add", "-": "sub", "*": "mul"}[op]
            return Node("%s %s %s" % (par(a, a.level < lev), op, par(b, b.level <= lev)),
                        "%s(%s, %s)" % (fn, a.c, b.c), lev)
        if k == 4:
            a, b = self.int_expr(depth - 1), self.int_expr(depth - 1)
            d = Node("(%s & 255) + 1" % par(b, b.level <= AND), "((%s & 255) + 1)" % b.c, ADD)
            return Node("%s / (%s)" % (par(a, a.level < MUL), d.kob),
                        "(%s / %s)" % (a.c, d.c), MUL)
        if k == 5:
            a, b = self.int_expr(depth - 1), self.int_expr(depth - 1)
            return Node("rem(%s / ((%s & 255) + 1))" % (par(a, a.level < MUL), par(b, b.level <= AND)),
                        "(%s %% ((%s & 255) + 1))" % (a.c, b.c), ATOM)
        if k in (6, 7):
            op = r.choice(["&", "!", "|", "and", "or", "xor"])
            a, b = self.int_expr(depth - 1), self.int_expr(depth - 1)
            lev = AND if op in ("&", "and") else OR
            cop = {"&": "&", "and": "&", "!": "|", "or": "|", "|": "^", "xor": "^"}[op]
            return Node("%s %s %s" % (par(a, a.level < lev), op, par(b, b.level <= lev)),
                        "(%s %s %s)" % (a.c, cop, b.c), lev)
        if k in (8, 9):
            return self.compare(depth - 1)
        if k == 10:
            op = r.choice(["<<", ">>", "->>"])
            a = self.int_expr(depth - 1)
            if r.random() < 0.5:
                n = Node(str(r.randrange(64)), None, ATOM)
                n.c = n.kob
            else:
                b = self.int_expr(depth - 1)
                n = Node("(%s & 63)" % par(b, b.level <= AND), "(%s & 63)" % b.c, ATOM)
            fn = {"<<": "shl", ">>": "shr", "->>": "sar"}[op]
            return Node("%s %s %s" % (par(a, a.level <= SHIFT), op, n.kob),
                        "%s(%s, %s)" % (fn, a.c, n.c), SHIFT)
        if k == 11:
            a = self.int_expr(depth - 1)
            return Node("-%s" % par(a, a.level < NEG), "neg(%s)" % a.c, NEG)
        if k == 12:
            a = self.int_expr(depth - 1)
            return Node("not %s" % par(a, a.level < CMP), "(~%s)" % a.c, CMP)
        if k == 13:
            f = r.choice(["abs", "sq", "swap", "ext"])
            a = self.int_expr(depth - 1)
            fn = {"abs": "iabs", "sq": "sq", "swap": "swapb", "ext": "extb"}[f]
            return Node("%s(%s)" % (f, a.kob), "%s(%s)" % (fn, a.c), ATOM)
        if k == 14:
            a = self.int_expr(depth - 1)
            return Node("sqrt(%s & $FFFFFF)" % par(a, a.level <= AND),
                        "isqrt(%s & 0xFFFFFF)" % a.c, ATOM)
        if k == 15:
            c, a, b = self.cond(depth - 1), self.int_expr(depth - 1), self.int_expr(depth - 1)
            return Node("(if %s then %s else %s)" % (c.kob, a.kob, b.kob),
                        "(%s ? %s : %s)" % (c.c, a.c, b.c), ATOM)
        if k == 16:
            a, b = self.int_expr(depth - 1), self.int_expr(depth - 1)
            return Node("F(%s, %s)" % (a.kob, b.kob), "F(%s, %s)" % (a.c, b.c), ATOM)
        if k == 17:
            a = self.int_expr(depth - 1)
            return Node("G(%s)" % a.kob, "G(%s)" % a.c, ATOM)
        if k == 18:
            a = self.real_atom()
            return Node("fix(%s)" % a.kob, "rfix(%s)" % a.c, ATOM)
        if k == 19:
            a = self.int_expr(depth - 1)
            return Node("A(%s & 7)" % par(a, a.level <= AND), "A[%s & 7]" % a.c, ATOM)
        if k == 20:
            a, b = self.int_expr(depth - 1), self.int_expr(depth - 1)
            return Node("M(%s & 1, %s & 3)" % (par(a, a.level <= AND), par(b, b.level <= AND)),
                        "M[%s & 1][%s & 3]" % (a.c, b.c), ATOM)
        return self.int_atom()

    def compare(self, depth):
        r = self.r
        op = r.choice(["=", "#", "<", ">", "<=", ">="])
        cop = {"=": "==", "#": "!="}.get(op, op)
        if r.random() < 0.25:
            a, b = self.real_expr(depth), self.real_expr(depth)
            if op in ("=", "#"):
                op, cop = "<", "<"       # real equality is only a warning's worth
        else:
            a, b = self.int_expr(depth), self.int_expr(depth)
        return Node("%s %s %s" % (par(a, a.level <= CMP), op, par(b, b.level <= CMP)),
                    "truth(%s %s %s)" % (a.c, cop, b.c), CMP)

    def cond(self, depth):
        """A condition: its truth is its value being nonzero."""
        r = self.r
        parts = [self.compare(depth) if r.random() < 0.8 else self.int_expr(depth)
                 for _ in range(r.randint(1, 3))]
        # An or-level part is parenthesised: under /B a bare exclusive or in
        # a condition is an error.
        parts = [Node("(%s)" % p.kob, p.c, ATOM) if p.level <= OR else p for p in parts]
        node = parts[0]
        for p in parts[1:]:
            op = r.choice(["&", "!"])
            lev = AND if op == "&" else OR
            node = Node("%s %s %s" % (par(node, node.level < lev), op, par(p, p.level <= lev)),
                        "(%s %s %s)" % (node.c, "&" if op == "&" else "|", p.c), lev)
        node.c = "(%s != 0)" % node.c
        return node

    # ---- reals -------------------------------------------------------------
    def real_lit(self):
        r = self.r
        # Dyadic fractions only: every decimal reader gives them exactly.
        v = r.choice([r.randint(-50, 50) / 4.0, r.randint(1, 999) / 8.0, 0.125, 0.5, 1.0, 3.0])
        if v < 0:
            return Node("-" + repr(-v), "(-(long double)%s)" % repr(-v), NEG)
        return Node(repr(v), "((long double)%s)" % repr(v), ATOM)

    def real_atom(self):
        r = self.r
        k = r.randrange(3)
        if k == 0:
            return self.real_lit()
        i = r.randrange(4)
        return Node("R%d" % i, "(long double)R%d" % i, ATOM)

    def real_expr(self, depth):
        r = self.r
        if depth <= 0 or r.random() < 0.25:
            return self.real_atom()
        k = r.randrange(8)
        if k < 3:
            op = r.choice(["+", "-", "*"])
            a, b = self.real_expr(depth - 1), self.real_expr(depth - 1)
            lev = ADD if op != "*" else MUL
            return Node("%s %s %s" % (par(a, a.level < lev), op, par(b, b.level <= lev)),
                        "(%s %s %s)" % (a.c, op, b.c), lev)
        if k == 3:
            a, b = self.real_expr(depth - 1), self.real_expr(depth - 1)
            return Node("%s / (sq(%s) + 1.0)" % (par(a, a.level < MUL), b.kob),
                        "(%s / (%s * %s + 1.0L))" % (a.c, b.c, b.c), MUL)
        if k == 4:
            a = self.real_expr(depth - 1)
            return Node("-%s" % par(a, a.level < NEG), "(-%s)" % a.c, NEG)
        if k == 5:
            a = self.real_expr(depth - 1)
            return Node("abs(%s)" % a.kob, "fabsl(%s)" % a.c, ATOM)
        if k == 6:
            a = self.int_expr(depth - 1)
            return Node("float(%s)" % a.kob, "(long double)(%s)" % a.c, ATOM)
        a = self.real_expr(depth - 1)
        return Node("H(%s)" % a.kob, "(long double)H(%s)" % a.c, ATOM)

    # ---- statements ------------------------------------------------------------
    def case(self, kob, c):
        r = self.r
        k = r.randrange(9)
        d = r.randint(1, 3)
        if k < 3:
            e = self.int_expr(d)
            kob.append("X:= %s;  Show(X);" % e.kob)
            c.append("X = %s; show(X);" % e.c)
        elif k == 3:
            t, a, b = self.cond(d), self.int_expr(d), self.int_expr(d)
            kob.append("if %s then X:= %s else X:= %s;  Show(X);" % (t.kob, a.kob, b.kob))
            c.append("if (%s) X = %s; else X = %s; show(X);" % (t.c, a.c, b.c))
        elif k == 4:
            lo, hi = r.randint(-3, 5), r.randint(-3, 8)
            down = r.random() < 0.3
            e = self.int_expr(d - 1)
            e2 = Node("%s * I" % par(e, e.level < MUL), "mul(%s, I)" % e.c, MUL)
            if down:
                lo, hi = hi, lo
                kob.append("X:= 0;  for I:= %d downto %d do X:= X + %s;  Show(X);" % (lo, hi, e2.kob))
                c.append("X = 0; for (I = %d; I >= %d; I--) X = add(X, %s); show(X);" % (lo, hi, e2.c))
            else:
                kob.append("X:= 0;  for I:= %d to %d do X:= X + %s;  Show(X);" % (lo, hi, e2.kob))
                c.append("X = 0; for (I = %d; I <= %d; I++) X = add(X, %s); show(X);" % (lo, hi, e2.c))
        elif k == 5:
            e = self.int_expr(d)
            n = r.randint(0, 6)
            kob.append("X:= 0;  I:= 0;  while I < %d do [X:= X * 3 + (%s);  I:= I + 1];  Show(X);"
                       % (n, e.kob))
            c.append("X = 0; I = 0; while (I < %d) { X = add(mul(X, 3), %s); I = I + 1; } show(X);"
                     % (n, e.c))
        elif k == 6:
            s = self.int_expr(d)
            a, b, o = self.int_expr(d), self.int_expr(d), self.int_expr(d)
            kob.append("case %s & 3 of 0: X:= %s;  1, 2: X:= %s other X:= %s;  Show(X);"
                       % (par(s, s.level <= AND), a.kob, b.kob, o.kob))
            c.append("switch (%s & 3) { case 0: X = %s; break; case 1: case 2: X = %s; break; "
                     "default: X = %s; } show(X);" % (s.c, a.c, b.c, o.c))
        elif k == 7:
            e = self.real_expr(d)
            kob.append("RX:= %s;  ShowR(RX);" % e.kob)
            c.append("RX = (double)(%s); showr(RX);" % e.c)
        else:
            i, e = r.randrange(8), self.int_expr(d)
            kob.append("A(%d):= %s;  B(%d):= A(%d);  Show(A(%d) + B(%d));" % (i, e.kob, i, i, i, i))
            c.append("A[%d] = %s; B[%d] = (uint8_t)A[%d]; show(add(A[%d], B[%d]));"
                     % (i, e.c, i, i, i, i))


KOB_HEAD = r"""\ Generated by tests/difftest/gen.py; compared with its C twin.
cod ChOut=8, CrLf=9, IntOut=11;
int V0, V1, V2, V3, V4, V5, X, I, A(8), M(2, 4);
char B(8);
real R0, R1, R2, R3, RX;

proc Show(N);
int N;
[IntOut(0, N);  CrLf(0)];

proc ShowR(Y);
real Y;
int P;
[P:= addr Y;  IntOut(0, P(0));  CrLf(0)];

func F(P, Q);
int P, Q;
return P * 3 - Q;

func G(P);
int P;
  func Inner(Q);
  int Q;
  return Q + P + V1;
return Inner(P xor V0);

func real H(Y);
real Y;
return Y * 0.5 + R1;

begin
"""

C_HEAD = r"""/* Generated by tests/difftest/gen.py: the C twin of d.kob. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
static int64_t V0, V1, V2, V3, V4, V5, X, I, A[8], M[2][4];
static uint8_t B[8];
static double R0, R1, R2, R3, RX;
static int64_t add(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }
static int64_t sub(int64_t a, int64_t b) { return (int64_t)((uint64_t)a - (uint64_t)b); }
static int64_t mul(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); }
static int64_t neg(int64_t a) { return (int64_t)(0 - (uint64_t)a); }
static int64_t iabs(int64_t a) { return a < 0 ? neg(a) : a; }
static int64_t sq(int64_t a) { return mul(a, a); }
static int64_t shl(int64_t a, int n) { return (int64_t)((uint64_t)a << n); }
static int64_t shr(int64_t a, int n) { return (int64_t)((uint64_t)a >> n); }
static int64_t sar(int64_t a, int n) { return a >> n; }
static int64_t truth(int v) { return v ? -1 : 0; }
static int64_t swapb(int64_t a) {
  uint64_t u = (uint64_t)a;
  return (int64_t)(((u & 0xFF) << 8) | ((u >> 8) & 0xFF) | (((u >> 16) & 0xFF) << 24) |
                   (((u >> 24) & 0xFF) << 16));
}
static int64_t extb(int64_t a) { return (int64_t)(int8_t)(uint8_t)a; }
static int64_t isqrt(int64_t a) { return (int64_t)nearbyint(sqrt((double)a)); }
static int64_t rfix(long double x) { return (int64_t)nearbyintl(x); }
static int64_t F(int64_t p, int64_t q) { return sub(mul(p, 3), q); }
static int64_t G(int64_t p) { int64_t q = p ^ V0; return add(add(q, p), V1); }
static double H(double y) { return (double)((long double)y * 0.5L + R1); }
static void show(int64_t n) { printf("%lld\r\n", (long long)n); }
static void showr(double y) { int64_t b; memcpy(&b, &y, 8); show(b); }
int main(void) {
"""


def program(seed, cases):
    """The KOB text and the C text of the program of this seed."""
    g = Gen(seed)
    kob, c = [], []
    for i in range(6):
        v = g.int_const()
        kob.append("V%d:= %s;" % (i, v.kob))
        c.append("V%d = %s;" % (i, v.c))
    for i in range(8):
        v = g.int_const()
        kob.append("A(%d):= %s;  B(%d):= %d;" % (i, v.kob, i, i * 37 % 256))
        c.append("A[%d] = %s; B[%d] = %d;" % (i, v.c, i, i * 37 % 256))
    for i in range(2):
        for j in range(4):
            v = g.int_const()
            kob.append("M(%d, %d):= %s;" % (i, j, v.kob))
            c.append("M[%d][%d] = %s;" % (i, j, v.c))
    for i in range(4):
        v = g.real_lit()
        kob.append("R%d:= %s;" % (i, v.kob))
        c.append("R%d = (double)%s;" % (i, v.c))
    for _ in range(cases):
        g.case(kob, c)
    return (KOB_HEAD + "\n".join(kob) + "\nend\n",
            C_HEAD + "\n".join("  " + s for s in c) + "\n  return 0;\n}\n")


def main():
    seed, cases, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    kob, c = program(seed, cases)
    with open(out + "/d.kob", "w") as f:
        f.write(kob)
    with open(out + "/d.c", "w") as f:
        f.write(c)


if __name__ == "__main__":
    main()
