/* The stdio counterpart of io_ints.ASM: 10^6 integers through fprintf. */
#include <stdio.h>

int main(void) {
  FILE* f = fopen("OUT.TXT", "wb");
  if (!f) return 1;
  for (long i = 0; i < 1000000; i++) fprintf(f, "%ld", i * 1000003);
  return fclose(f) != 0;
}
