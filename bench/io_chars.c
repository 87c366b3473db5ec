/* The stdio counterpart of io_chars.ASM: 10^7 characters through fputc. */
#include <stdio.h>

int main(void) {
  FILE* f = fopen("OUT.TXT", "wb");
  if (!f) return 1;
  for (long i = 0; i < 10000000; i++) fputc('a' + (int)(i & 15), f);
  return fclose(f) != 0;
}
