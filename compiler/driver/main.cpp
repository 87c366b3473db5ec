// The compiler's main program: started and ended by the run-time library
// like every program of the language, with all input and output through its
// devices.  One run compiles one source file in one pass.
#include "driver.h"
#include "kobart.h"

namespace {

// Every table lives in the context, reserved once with its fixed size.
kob::Ctx g_ctx;

}  // namespace

extern "C" void PROGRAM() {
  using namespace kob;
  Ctx& c = g_ctx;
  start_compile(c);
  compile_program(c);
  rt::file_close(c.drv.asm_handle);
  rt::file_close(c.drv.src_handle);
}
