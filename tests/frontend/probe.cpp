// A program that runs the compiler's real start-up (banner, command line,
// files, devices, standard declarations, first token) and then, instead of
// the block parser, shows what the front end delivers.  Tests run it as a
// process, like the compiler, so that answers at prompts, exit statuses and
// run-time error reports are the real ones.
//
// KOB_PROBE selects what follows the first token:
//   tokens (default)  one line per token on the console
//   declare           every name is declared at the current level, except
//                     a name after '@', which is looked up and marked used;
//                     the not-used report follows at the end
//   error:N, warning:N, fatal:N   that report, then the token lines
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver.h"
#include "kobart.h"
#include "parts.h"

namespace {

kob::Ctx g_ctx;

void say(const char* text) { rt::textz(0, text); }

void show_token(const kob::Ctx& c) {
  char line[96];
  switch (c.lex.tok_class) {
    case 0: std::snprintf(line, sizeof line, "W %04llX", static_cast<unsigned long long>(c.lex.tok_code)); break;
    case 1: {
      char name[kob::kNameLen + 1];
      std::memcpy(name, c.lex.name, kob::kNameLen);
      name[kob::kNameLen] = 0;
      for (int k = kob::kNameLen - 1; k >= 0 && name[k] == ' '; --k) name[k] = 0;
      std::snprintf(line, sizeof line, "N %s", name);
      break;
    }
    case 2: std::snprintf(line, sizeof line, "I %lld", static_cast<long long>(c.lex.tok_int)); break;
    default: {
      unsigned long long bits;
      std::memcpy(&bits, &c.lex.tok_real, sizeof bits);
      std::snprintf(line, sizeof line, "R %016llX", bits);
      break;
    }
  }
  say(line);
  rt::crlf(0);
}

}  // namespace

extern "C" void PROGRAM() {
  using namespace kob;
  Ctx& c = g_ctx;
  start_compile(c);
  const char* mode = std::getenv("KOB_PROBE");
  if (mode == nullptr) mode = "tokens";
  long n = 0;
  if (std::sscanf(mode, "error:%ld", &n) == 1) report_error(c, n);
  if (std::sscanf(mode, "warning:%ld", &n) == 1) report_warning(c, n);
  if (std::sscanf(mode, "fatal:%ld", &n) == 1) report_fatal(c, n);
  bool declaring = std::strcmp(mode, "declare") == 0;
  bool mark_next = false;
  // The end token comes again and again once reached, so the loop ends.
  while (!(c.lex.tok_class == 0 && c.lex.tok_code == T_EOF)) {
    if (declaring && c.lex.tok_class == 1) {
      if (mark_next) {
        lookup(c);
        if (c.sym.look_kind != 0) c.sym.flags[c.sym.look_index] |= 1;
        else say("UNDECLARED\r\n");
      } else {
        declare(c, 3, c.ps.level, 0);
      }
    }
    mark_next = declaring && c.lex.tok_class == 0 && c.lex.tok_code == '@';
    if (!declaring) show_token(c);
    next_token(c);
  }
  if (declaring) not_used_report(c, 0);
  char line[256];
  std::snprintf(line, sizeof line,
                "END level=%lld depth=%lld errors=%lld out=%lld list=%lld B=%lld C=%lld D=%lld I=%lld "
                "W=%lld align=%lld\r\n",
                static_cast<long long>(c.ps.level), static_cast<long long>(c.rd.include_depth),
                static_cast<long long>(c.drv.error_count), static_cast<long long>(c.drv.out_dev),
                static_cast<long long>(c.drv.list_dev), static_cast<long long>(c.drv.opt_short),
                static_cast<long long>(c.drv.opt_case), static_cast<long long>(c.drv.opt_source),
                static_cast<long long>(c.drv.opt_i2l), static_cast<long long>(c.drv.opt_warnings),
                static_cast<long long>(c.drv.loop_align));
  say(line);
  rt::textz(c.drv.out_dev, "OUTPUT\r\n");
  rt::chout(c.drv.out_dev, 26);
  rt::close_dev(c.drv.out_dev);
  rt::file_close(c.drv.asm_handle);
  rt::file_close(c.drv.src_handle);
  rt::set_exit_code(c.drv.error_count != 0 ? 1 : 0);
}
