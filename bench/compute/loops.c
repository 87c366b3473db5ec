/*
 * Fills a 300 by 300 table with I ^ J, then sums it 100 times, weighted by K.
 */
#include <stdint.h>
#include <stdio.h>
static int64_t M[300][300];
int main(void) {
  int64_t I, J, K, S = 0;
  for (I = 0; I <= 299; I++) for (J = 0; J <= 299; J++) M[I][J] = I ^ J;
  for (K = 1; K <= 100; K++)
    for (I = 0; I <= 299; I++)
      for (J = 0; J <= 299; J++) S = S + M[I][J] * K;
  printf("%lld\r\n", (long long)S);
  return 0;
}
