// The compile run from the first token to the listing's last line: one pass
// over the program, shared by the compiler's main program and the fuzz
// target so that both compile exactly the same way.
#include "codegen.h"
#include "driver.h"
#include "kobart.h"
#include "parts.h"

namespace kob {

void compile_program(Ctx& c) {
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
  rt::set_exit_code(c.drv.error_count != 0 ? 1 : 0);
}

}  // namespace kob
