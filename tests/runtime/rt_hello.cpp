// A first real program of the run-time library: a greeting and the command
// tail, written through the devices exactly as compiled code would.
#include "kobart.h"

extern "C" void PROGRAM() {
  rt::textz(0, "Hello from the KOB run-time library.");
  rt::crlf(0);
  rt::textz(0, "Command tail: \"");
  for (;;) {
    const int64_t c = rt::chin(8);
    if (c == 13 || c == 26) break;
    rt::chout(0, c);
  }
  rt::textz(0, "\"");
  rt::crlf(0);
}
