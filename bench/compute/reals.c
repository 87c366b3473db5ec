/*
 * Integrates 4/(1+x*x) from 0 to 1 by midpoints and prints pi times a million, rounded.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
int main(void) {
  double X, H = 1.0 / 20000000.0, S = 0.0;
  int64_t I;
  for (I = 0; I < 20000000; I++) {
    X = ((double)I + 0.5) * H;
    S = S + 4.0 / (1.0 + X * X);
  }
  printf("%lld\r\n", (long long)llrint(S * H * 1000000.0));
  return 0;
}
