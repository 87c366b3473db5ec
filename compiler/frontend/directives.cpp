// The directives the lexer acts on itself: conditional compilation, the
// string mode, and inline assembly copied into the output with the
// program's names replaced by their addresses or values.
#include <cstdint>

#include "codegen.h"
#include "kobart.h"
#include "directives.h"
#include "parts.h"

namespace kob {
namespace {

bool is_upper(int64_t ch) { return ch >= 'A' && ch <= 'Z'; }

// The directive's operand: a constant expression of integer type.  Returns
// false (after error 47) when it is real.
bool integer_operand(Ctx& c, int64_t* value) {
  next_token(c);
  CONSTEXPR(c);
  if (c.ps.exprtype != TY_INT) {
    report_error(c, 47);
    return false;
  }
  *value = c.lex.tok_int;
  return true;
}

// A program name inside assembly text: its address, or its value for an
// integer constant.
void write_name(Ctx& c) {
  next_token(c);
  lookup(c);
  switch (c.sym.look_kind) {
    case K_CHAR:
    case K_INT:
    case K_REAL:
      if (c.sym.look_kind == K_REAL) rt::textz(c.drv.out_dev, "QWORD PTR ");
      if (c.sym.look_level == 0)
        rt::textz(c.drv.out_dev, "HEAPLO+");
      else if (c.sym.look_level == c.ps.level)
        rt::textz(c.drv.out_dev, "[rSI]+");
      else
        rt::textz(c.drv.out_dev, "[rBP]+");
      rt::intout(c.drv.out_dev, c.sym.look_value);
      break;
    case K_CONST:
      rt::intout(c.drv.out_dev, c.sym.look_value);
      break;
    case K_NONE:
      report_error(c, 10);
      break;
    default:
      report_error(c, 26);
      break;
  }
}

void copy_line(Ctx& c) {
  bool comment = false;
  for (;;) {
    // Also checked before the first character: a braced block whose last
    // line ends the file would otherwise read past the end.
    if (c.rd.ch == kEof) report_fatal(c, 62);
    if (c.rd.ch == 13 || c.rd.ch == '}') break;
    if (c.rd.ch == ';') comment = true;
    if (!comment) rt::chout(c.drv.out_dev, c.rd.ch);
    read_char(c);
    // A capital starts a name, except in the comment part; the first
    // character of the text is never taken for one.
    if (is_upper(c.rd.ch) && !comment) write_name(c);
    if (c.rd.ch == kEof) report_fatal(c, 62);
  }
  if (c.rd.ch == 13) {
    rt::crlf(c.drv.out_dev);
    read_char(c);
    if (c.rd.ch == 10) read_char(c);
  }
}

}  // namespace

// The conditional and string-mode directives read their operand here; the
// lexer drops the ';' tokens after it and, while the condition is 0, the
// skipped text.
void directive_condition(Ctx& c) {
  int64_t value = 0;
  if (integer_operand(c, &value)) c.lex.cond_flag = value;
}

void directive_string_mode(Ctx& c) {
  int64_t value = 0;
  if (integer_operand(c, &value)) c.lex.hibit_strings = value;
}

void skip_quoted_text(Ctx& c) {
  for (;;) {
    if (c.rd.ch == kEof) report_fatal(c, 63);
    if (c.rd.ch == '"') break;
    if (c.rd.ch == '^') {
      read_raw(c);
      if (c.rd.ch == kEof) report_fatal(c, 63);
    }
    read_raw(c);
  }
  read_char(c);
}

void directive_asm(Ctx& c) {
  inline_assembly_follows(c);
  while (c.rd.ch == ' ' || c.rd.ch == '\t') {
    rt::chout(c.drv.out_dev, c.rd.ch);
    read_char(c);
  }
  if (c.rd.ch == '{') {
    read_char(c);
    while (c.rd.ch != '}') copy_line(c);
    read_char(c);
    rt::crlf(c.drv.out_dev);
  } else {
    copy_line(c);
  }
  // The assembly text may have changed any register.
  forget_registers(c);
}

}  // namespace kob
