/* The stdio counterpart of io_screen.ASM: 10^7 characters to standard
   output through putchar. */
#include <stdio.h>

int main(void) {
  for (long i = 0; i < 10000000; i++) putchar('a' + (int)(i & 15));
  return fflush(stdout) != 0;
}
