// The compiler's command line, its options and file names, and the cells
// that each compile run starts from.
#include "driver.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "kobart.h"
#include "parts.h"

namespace kob {
namespace {

constexpr int64_t kConsole = 0;
constexpr int64_t kRingDevice = 8;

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

// The cells the command line decides: options, devices and files.
void copy_driver_cells(Ctx& to, const Ctx& from) {
  to.opt_short = from.opt_short;
  to.opt_case = from.opt_case;
  to.opt_source = from.opt_source;
  to.opt_i2l = from.opt_i2l;
  to.opt_warnings = from.opt_warnings;
  to.loop_align = from.loop_align;
  to.out_dev = from.out_dev;
  to.list_dev = from.list_dev;
  to.in_dev = from.in_dev;
  std::memcpy(to.cmdline, from.cmdline, sizeof to.cmdline);
  to.src_handle = from.src_handle;
  to.asm_handle = from.asm_handle;
  to.in_handle = from.in_handle;
}

}  // namespace

void reset_state(Ctx& c) {
  // Everything but what the command line decided (options, devices, the
  // files) goes back to its initial value; a cell added to the context later
  // is covered by its own default.
  static const Ctx fresh{};
  Ctx keep_driver;  // only the driver cells of this copy are used
  copy_driver_cells(keep_driver, c);
  c = fresh;
  copy_driver_cells(c, keep_driver);

  for (auto& head : c.hash_head) head = -1;
  for (auto& label : c.ret_label) label = 0;
  c.level = -2;
  c.cond_flag = -1;
  c.lastop = -1;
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
  // The tail ends with a CR; a 26 means the ring buffer ran dry first.  Both
  // end the loop, so a tail of any length is read to its end safely.
  int64_t len = 0;
  bool too_long = false;
  for (;;) {
    int64_t ch = rt::chin(kRingDevice);
    if (ch == 13 || ch == 26) break;
    if (len < kMaxTail)
      c.cmdline[1 + len] = static_cast<uint8_t>(ch);
    else
      too_long = true;
    ++len;
  }
  if (too_long) len = kMaxTail;
  c.cmdline[0] = static_cast<uint8_t>(len);
  c.cmdline[1 + len] = 13;
  return !too_long;
}

int64_t next_switch(Ctx& c) {
  int64_t len = c.cmdline[0];
  for (int64_t i = 1; i <= len; ++i) {
    if (c.cmdline[i] != '/') continue;
    c.cmdline[i] = ' ';
    if (i == len) break;  // a '/' at the very end is dropped
    int64_t ch = c.cmdline[i + 1];
    if (ch >= 'a' && ch <= 'z') ch -= 32;
    c.cmdline[i + 1] = ' ';
    return ch;
  }
  return 0;
}

bool apply_switch(Ctx& c, int64_t sw) {
  switch (sw) {
    case 'A': c.out_dev = 0; c.list_dev = 7; return true;
    case 'B': c.opt_short = -1; return true;
    case 'C': c.opt_case = -1; return true;
    case 'D': c.opt_source = -1; return true;
    case 'I': c.opt_i2l = -1; return true;
    case 'L': c.list_dev = 0; return true;
    case 'W': c.opt_warnings = -1; return true;
    case '2': c.loop_align = 1; return true;
    case '3':
    case '4': c.loop_align = 2; return true;
    default: return false;
  }
}

void derive_names(const Ctx& c, char* source, char* assembly) {
  int64_t len = c.cmdline[0];
  if (len > kMaxTail) len = kMaxTail;
  char text[kNameBuf] = {};
  for (int64_t i = 1; i <= len; ++i) text[i] = static_cast<char>(c.cmdline[i]);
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
  for (int64_t i = 1; i <= c.cmdline[0] && i <= kMaxTail; ++i)
    typed_extension = typed_extension || c.cmdline[i] == '.';
  if (!typed_extension) prefer_lowercase_extension(source);
  c.src_handle = rt::file_open(source, 0);
  c.asm_handle = rt::file_open(assembly, 1);
  c.in_handle = c.src_handle;
  rt::attach(c.src_handle, 'I');
  rt::attach(c.asm_handle, 'O');
}

void start_compile(Ctx& c) {
  write_banner();
  c.opt_short = c.opt_case = c.opt_source = c.opt_i2l = c.opt_warnings = 0;
  c.loop_align = 0;
  c.out_dev = 3;
  c.list_dev = 8;
  c.in_dev = 3;
  read_command_line(c);
  // For the ring buffer, opening for output empties it of the command tail.
  rt::open_out(c.out_dev);
  rt::open_out(c.list_dev);
  rt::open_in(c.in_dev);
  reset_state(c);
  default_include(c);
  read_char(c);
  next_token(c);
}

}  // namespace kob
