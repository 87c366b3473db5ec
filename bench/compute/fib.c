/*
 * Computes Fib(32) by plain double recursion and prints 2178309.
 */
#include <stdint.h>
#include <stdio.h>
static int64_t Fib(int64_t N) { return N < 2 ? N : Fib(N - 1) + Fib(N - 2); }
int main(void) {
  printf("%lld\r\n", (long long)Fib(32));
  return 0;
}
