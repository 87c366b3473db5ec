// The compiler's main program: started and ended by the run-time library
// like every program of the language, with all input and output through its
// devices.  One run compiles one source file in one pass.
#include "codegen.h"
#include "driver.h"
#include "kobart.h"
#include "parts.h"

namespace {

// Every table lives in the context, reserved once with its fixed size.
kob::Ctx g_ctx;

}  // namespace

extern "C" void PROGRAM() {
  using namespace kob;
  Ctx& c = g_ctx;
  start_compile(c);
  block(c, 0);
  not_used_report(c, 0);
  while (c.lex.tok_class == TC_WORD && c.lex.tok_code == ';') next_token(c);
  if (!(c.lex.tok_class == TC_WORD && c.lex.tok_code == T_EOF)) {
    // Text after the main program is compiled as a further main block, so
    // that its faults are reported too.
    report_error(c, 61);
    block(c, 0);
  }
  if (c.ps.body_code_mark) rt::textz(c.drv.out_dev, "PUBLIC\tPROGRAM\r\n");
  write_trailer(c);
  rt::chout(c.drv.out_dev, kEof);
  rt::close_dev(c.drv.out_dev);

  rt::crlf(c.drv.list_dev);
  rt::textz(c.drv.list_dev, "ERRORS DETECTED: ");
  rt::intout(c.drv.list_dev, c.drv.error_count);
  rt::crlf(c.drv.list_dev);
  rt::close_dev(c.drv.list_dev);

  rt::file_close(c.drv.asm_handle);
  rt::file_close(c.drv.src_handle);
  rt::set_exit_code(c.drv.error_count != 0 ? 1 : 0);
}
