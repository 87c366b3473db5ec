/* A small shared library for the library-call intrinsic: what a function
 * receives, how the stack is aligned, and whether state survives between
 * calls (the library stays loaded). */
#include <stdint.h>

static int64_t g_calls;

/* Each argument weighted differently, so any swap shows. */
int64_t weigh4(int64_t a, int64_t b, int64_t c, int64_t d) {
  ++g_calls;
  return a + 10 * b + 100 * c + 1000 * d;
}

/* The arguments a caller of four does not give: all must be 0. */
int64_t extra4(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, int64_t g,
               int64_t h) {
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  return (e != 0) | (f != 0) << 1 | (g != 0) << 2 | (h != 0) << 3;
}

/* 0 when the stack was 16-byte aligned at the call: the return address
 * then leaves it at 8 modulo 16 on entry.  In assembly, so that no prologue
 * of any optimisation level moves the stack pointer first. */
int64_t misalignment(void);
__asm__(
    ".text\n"
    ".globl misalignment\n"
    ".type misalignment, @function\n"
    "misalignment:\n"
    "  leaq 8(%rsp), %rax\n"
    "  andq $15, %rax\n"
    "  ret\n"
    ".size misalignment, .-misalignment\n");

/* How many calls of weigh4 this library has seen. */
int64_t calls(void) { return g_calls; }

/* A negative result comes back whole. */
int64_t negate(int64_t a) { return -a; }
