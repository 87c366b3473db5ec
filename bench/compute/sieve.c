/*
 * Sieves the primes below SIZE five times over, recounting from zero on each pass, and prints the
 * last count, 664579.
 */
#include <stdint.h>
#include <stdio.h>
#define SIZE 10000000
static unsigned char Flags[SIZE];
int main(void) {
  int64_t I, J, Count = 0, Pass;
  for (Pass = 1; Pass <= 5; Pass++) {
    for (I = 0; I < SIZE; I++) Flags[I] = 1;
    Count = 0;
    for (I = 2; I < SIZE; I++)
      if (Flags[I]) {
        Count++;
        for (J = I + I; J < SIZE; J += I) Flags[J] = 0;
      }
  }
  printf("%lld\r\n", (long long)Count);
  return 0;
}
