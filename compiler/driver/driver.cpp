// The compiler's command line, its options and file names, and the cells
// that each compile run starts from.
#include "driver.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kobart.h"
#include "parts.h"

namespace kob {
namespace {

// One zero-terminated text so that it goes out in a single write.
const char kUsage[] =
    "Usage: KOBA [options] source\r\n"
    "   /A: Display Assembly code\r\n"
    "   /B: Short circuit Boolean evaluations\r\n"
    "   /C: Make identifer names Case-sensitive\r\n"
    "   /D: Include KOB source in output (Debug)\r\n"
    "   /I: Include I2L comments in output\r\n"
    "   /L: Display source code Listing\r\n"
    "   /W: Display Warning messages\r\n"
    "   /2: Align loops on word boundaries\r\n"
    "   /4: Align loops on dword boundaries\r\n";

}  // namespace

void reset_state(Ctx& c) {
  // The driver's record holds what the command line decided; every other
  // part starts afresh, the reader with the main source as its input.
  c.rd = Reader{};
  c.rd.in_handle = c.drv.src_handle;
  c.lex = Lexer{};
  c.sym = SymbolTable{};
  c.ps = Parser{};
  c.gen = CodeGen{};
}

[[noreturn]] void end_run(Ctx& c, int64_t status) {
  (void)c;
  rt::set_exit_code(status);
  rt::end_program();
}

void write_banner() {
  rt::crlf(kConsole);
  rt::textz(kConsole, "KOBA 64-bit Optimizing Compiler, Version 3.5.2");
  rt::crlf(kConsole);
  rt::textz(kConsole, "Written from scratch by the KOB toolchain team; free to use and share");
  rt::crlf(kConsole);
}

bool read_tail(Ctx& c) {
  // The tail ends with a CR; kEof means the ring buffer ran dry first.  Both
  // end the loop, so a tail of any length is read to its end safely.
  int64_t len = 0;
  bool too_long = false;
  for (;;) {
    int64_t ch = rt::chin(kRingDevice);
    if (ch == 13 || ch == kEof) break;
    if (len < kMaxTail)
      c.drv.cmdline[1 + len] = static_cast<uint8_t>(ch);
    else
      too_long = true;
    ++len;
  }
  if (too_long) len = kMaxTail;
  c.drv.cmdline[0] = static_cast<uint8_t>(len);
  c.drv.cmdline[1 + len] = 13;
  return !too_long;
}

int64_t next_switch(Ctx& c) {
  int64_t len = c.drv.cmdline[0];
  for (int64_t i = 1; i <= len; ++i) {
    if (c.drv.cmdline[i] != '/') continue;
    c.drv.cmdline[i] = ' ';
    if (i == len) break;  // a '/' at the very end is dropped
    int64_t ch = c.drv.cmdline[i + 1];
    if (ch >= 'a' && ch <= 'z') ch -= 32;
    c.drv.cmdline[i + 1] = ' ';
    return ch;
  }
  return 0;
}

bool apply_switch(Ctx& c, int64_t sw) {
  switch (sw) {
    case 'A': c.drv.out_dev = kConsole; c.drv.list_dev = kNullDevice; return true;
    case 'B': c.drv.opt_short = kTrue; return true;
    case 'C': c.drv.opt_case = kTrue; return true;
    case 'D': c.drv.opt_source = kTrue; return true;
    case 'I': c.drv.opt_i2l = kTrue; return true;
    case 'L': c.drv.list_dev = kConsole; return true;
    case 'W': c.drv.opt_warnings = kTrue; return true;
    case '2': c.drv.loop_align = 1; return true;
    case '3':
    case '4': c.drv.loop_align = 2; return true;
    default: return false;
  }
}

void derive_names(const Ctx& c, char* source, char* assembly) {
  int64_t len = c.drv.cmdline[0];
  if (len > kMaxTail) len = kMaxTail;
  char text[kNameBuf] = {};
  for (int64_t i = 1; i <= len; ++i) text[i] = static_cast<char>(c.drv.cmdline[i]);
  int64_t stop = 1;
  while (stop <= len && text[stop] != '.') ++stop;
  bool has_dot = stop <= len;
  int64_t name_end = stop;
  while (name_end > 1 && text[name_end - 1] == ' ') --name_end;
  // name_end <= 131, so both endings fit in the 140-byte buffers.
  std::memcpy(source, text + 1, kNameBuf - 1);
  source[kNameBuf - 1] = 0;
  if (!has_dot) std::memcpy(source + name_end - 1, ".KOB", 5);
  else source[len] = 0;
  std::memcpy(assembly, text + 1, kNameBuf - 1);
  std::memcpy(assembly + name_end - 1, ".ASM", 5);
}

// File names are case-sensitive here.  A user who types PROG for prog.kob
// means the file that a case-blind file system would find, so when the
// ".KOB" the name was given does not exist but ".kob" does, that is opened.
void prefer_lowercase_extension(char* source) {
  char* start = source;
  while (*start == ' ') ++start;
  char* end = start;
  while (*end > ' ' && *end <= '~' && *end != ',') ++end;
  if (end - start < 4 || std::memcmp(end - 4, ".KOB", 4) != 0) return;
  std::string upper(start, end);
  std::string lower = upper.substr(0, upper.size() - 4) + ".kob";
  if (access(upper.c_str(), F_OK) != 0 && access(lower.c_str(), F_OK) == 0)
    std::memcpy(end - 4, ".kob", 4);
}

void read_command_line(Ctx& c) {
  if (!read_tail(c)) {
    rt::textz(kConsole, "Command line too long: at most 130 characters after KOBA");
    rt::crlf(kConsole);
    end_run(c, 1);
  }
  for (;;) {
    int64_t sw = next_switch(c);
    if (sw == 0) break;
    if (!apply_switch(c, sw)) {
      rt::textz(kConsole, "Unrecognized switch: /");
      rt::chout(kConsole, sw);
      rt::crlf(kConsole);
      rt::textz(kConsole, kUsage);
      end_run(c, 1);
    }
  }
  char source[kNameBuf];
  char assembly[kNameBuf];
  derive_names(c, source, assembly);
  bool typed_extension = false;
  for (int64_t i = 1; i <= c.drv.cmdline[0] && i <= kMaxTail; ++i)
    typed_extension = typed_extension || c.drv.cmdline[i] == '.';
  if (!typed_extension) prefer_lowercase_extension(source);
  std::memcpy(c.drv.src_name, source, sizeof c.drv.src_name);
  c.drv.src_handle = rt::file_open(source, 0);
  c.drv.asm_handle = rt::file_open(assembly, 1);
  rt::attach(c.drv.src_handle, 'I');
  rt::attach(c.drv.asm_handle, 'O');
}

namespace {

// The source file's name as the run-time file-name conversion took it from
// the tail: leading blanks skipped, ended by a blank, a control character,
// ',' or a character above '~'.
void name_main_source(Ctx& c) {
  const char* p = c.drv.src_name;
  while (*p == ' ') ++p;
  int n = 0;
  const int room = kNameBuf - static_cast<int>(p - c.drv.src_name);
  while (n < room && p[n] > ' ' && p[n] <= '~' && p[n] != ',') ++n;
  set_file_name(c, 0, p, n);
}

// Editors and the kob driver ask for the reports in the form compilers
// use, beside the console report, through the environment.
bool gcc_diagnostics_wanted() {
  const char* v = std::getenv("KOB_DIAGNOSTICS");
  return v != nullptr && std::strcmp(v, "gcc") == 0;
}

}  // namespace

void start_compile(Ctx& c) {
  write_banner();
  c.drv = Driver{};
  c.drv.gcc_diagnostics = truth(gcc_diagnostics_wanted());
  read_command_line(c);
  begin_source(c);
}

void begin_source(Ctx& c) {
  // For the ring buffer, opening for output empties it of the command tail.
  rt::open_out(c.drv.out_dev);
  rt::open_out(c.drv.list_dev);
  rt::open_in(c.drv.in_dev);
  reset_state(c);
  name_main_source(c);
  default_include(c);
  read_char(c);
  next_token(c);
}

}  // namespace kob
