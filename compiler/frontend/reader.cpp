// The source reader: characters for the lexer, with comments removed, every
// character echoed to the listing device, finished lines copied into the
// assembly text under /D, and the switching between the main source and
// included files.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codegen.h"
#include "kobart.h"
#include "parts.h"

namespace kob {
namespace {

constexpr int kIncludeNameBuf = 80;

// The read-ahead buffer is empty: it is filled again and its first byte
// returned.  The end of the file (and a failed read) are left to the input
// device, which reports them as it would have at that byte.  Out of line,
// so that the byte-by-byte path through take needs no stack frame.
[[gnu::noinline]] int64_t refill_ahead(Ctx& c) {
  c.rd.ahead_pos = c.rd.ahead_len = 0;
  ssize_t got;
  do {
    got = ::read(static_cast<int>(c.rd.in_handle), c.rd.ahead, sizeof c.rd.ahead);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return rt::chin(c.drv.in_dev);
  c.rd.ahead_len = got;
  c.rd.ahead_pos = 1;
  return c.rd.ahead[0];
}

// The next byte of a regular file read ahead.
inline int64_t read_ahead(Ctx& c) {
  if (c.rd.ahead_pos < c.rd.ahead_len) return c.rd.ahead[c.rd.ahead_pos++];
  return refill_ahead(c);
}

// Reading ahead stops at a change of file: what was read ahead of the file
// being left is given back to it (a regular file can always seek), and the
// file now read is read ahead when it is a regular file.
void leave_read_ahead(Ctx& c) {
  if (c.rd.ahead_on && c.rd.ahead_pos < c.rd.ahead_len)
    lseek(static_cast<int>(c.rd.in_handle), c.rd.ahead_pos - c.rd.ahead_len, SEEK_CUR);
  c.rd.ahead_on = 0;
  c.rd.ahead_pos = c.rd.ahead_len = 0;
}

void enter_read_ahead(Ctx& c) {
  struct stat st;
  c.rd.ahead_on = c.rd.in_handle >= 0 && c.rd.in_handle <= INT_MAX &&
                  fstat(static_cast<int>(c.rd.in_handle), &st) == 0 && S_ISREG(st.st_mode);
}

// One byte from the input device.  Source files written with LF alone get a
// CR in front of each bare LF, so every rule that looks for a carriage
// return (heading lines, parenthesized texts, include names, inline
// assembly) works the same for them as for CR LF files.
// Every byte moves the position on by one; a line feed starts the next line
// (its column 1 is the byte after it).  The test for the line feed is the
// one the CR rule makes anyway, so the position costs one increment a byte.
int64_t fetch(Ctx& c) {
  if (c.rd.lf_pending) {
    c.rd.lf_pending = 0;
    c.rd.prev_raw = 10;
    c.rd.line += 1;
    c.rd.line_start = c.rd.pos;
    return 10;
  }
  int64_t ch = c.rd.ahead_on ? read_ahead(c) : rt::chin(c.drv.in_dev);
  c.rd.pos += 1;
  if (ch == 10) {
    if (c.rd.prev_raw != 13) {
      c.rd.lf_pending = kTrue;
      ch = 13;
    } else {
      c.rd.line += 1;
      c.rd.line_start = c.rd.pos;
    }
  }
  c.rd.prev_raw = ch;
  return ch;
}

// Every character read is echoed to the listing device.
inline void echo(Ctx& c) { rt::chout(c.drv.list_dev, c.rd.ch); }

void take(Ctx& c) {
  c.rd.ch = fetch(c);
  echo(c);
}

// Reading the ring buffer: a stored 26 is passed over, and only a run of
// them (reading past the newest character always gives 26) means the end.
int64_t ring_read() {
  for (int run = 0; run < 8; ++run) {
    int64_t ch = rt::chin(kRingDevice);
    if (ch != kEof) return ch;
  }
  return kEof;
}

void copy_source_lines(Ctx& c) {
  if (c.drv.list_dev == kRingDevice) {
    rt::open_in(kRingDevice);
    // The ring holds at most 255 characters, so this ends after as many
    // lines; the bound only guards against a device that never runs dry.
    for (int lines = 0; lines < 256; ++lines) {
      int64_t ch = ring_read();
      if (ch == kEof) break;
      rt::textz(c.drv.out_dev, "; ");
      while (ch != kEof) {
        rt::chout(c.drv.out_dev, ch);
        if (ch == 10) break;
        ch = ring_read();
      }
      if (ch == kEof) break;
    }
    rt::open_out(kRingDevice);
  }
  if (operations_written(c) != c.rd.d_marker) rt::crlf(c.drv.out_dev);
  c.rd.d_marker = operations_written(c);
}

void bind_current_input(Ctx& c) { rt::attach(c.rd.in_handle, c.rd.include_depth == 0 ? 'I' : 'i'); }

// Opens a file for reading without letting a missing file end the run.
// Returns the handle, or -1 when the run-time library reported error 3.  A
// failed open leaves an invalid handle as device 3's input, so the file
// being read is bound again.
int64_t try_open(Ctx& c, const void* name) {
  rt::set_trap_mask(0xFFFB);
  int64_t handle = rt::file_open(name, 0);
  rt::set_trap_mask(0xFFFF);
  if (rt::take_error() == 3) {
    bind_current_input(c);
    return -1;
  }
  return handle;
}

// `name` (n bytes) is the file's name as diagnostics show it.
void push_input(Ctx& c, int64_t handle, const char* name, int n) {
  leave_read_ahead(c);
  c.rd.include_stack[c.rd.include_depth] = c.rd.in_handle;
  c.rd.include_line[c.rd.include_depth] = c.rd.line;
  c.rd.include_pos[c.rd.include_depth] = c.rd.pos;
  c.rd.include_line_start[c.rd.include_depth] = c.rd.line_start;
  c.rd.include_depth += 1;
  c.rd.in_handle = handle;
  c.rd.line = 1;
  c.rd.pos = 0;
  c.rd.line_start = 0;
  set_file_name(c, c.rd.include_depth, name, n);
  rt::attach(handle, 'i');
  enter_read_ahead(c);
}

void skip_to_semicolon(Ctx& c) {
  while (c.rd.ch != ';' && c.rd.ch != kEof) read_raw(c);
}

}  // namespace

void read_raw(Ctx& c) { take(c); }

void set_file_name(Ctx& c, int64_t depth, const char* name, int n) {
  if (depth < 0 || depth > kMaxIncludes) return;
  if (n > kFileNameLen - 1) n = kFileNameLen - 1;
  if (n < 0) n = 0;
  std::memcpy(c.rd.file_name[depth], name, static_cast<size_t>(n));
  c.rd.file_name[depth][n] = 0;
}

namespace {

// The current character, just read, is a line end or a comment mark: it is
// echoed, and under /D a line end copies the finished lines; a comment is
// passed over.
[[gnu::noinline]] void line_end_or_comment(Ctx& c) {
  echo(c);
  if (c.drv.opt_source != 0 && c.rd.ch == 10) copy_source_lines(c);
  if (c.rd.ch != '\\') return;
  take(c);
  if (c.rd.ch == '\\') {
    while (c.rd.ch != 10 && c.rd.ch != kEof) take(c);
    return;
  }
  // A bracketed comment ends at the next backslash, where it reads as one
  // blank, or at the line end, which is then the current character.
  while (c.rd.ch != 10 && c.rd.ch != kEof) {
    if (c.rd.ch == '\\') {
      c.rd.ch = ' ';
      return;
    }
    take(c);
  }
}

}  // namespace

void read_char(Ctx& c) {
  c.rd.ch = fetch(c);
  // Most characters are neither a line end nor a comment mark: for them the
  // echo is the last thing done, a jump rather than a call, and nothing
  // else here needs a stack frame.
  if (c.rd.ch != 10 && c.rd.ch != '\\') return echo(c);
  line_end_or_comment(c);
}

namespace {

// Passes the blanks before an include's file name; false when the file
// ends there.
bool skip_to_name(Ctx& c) {
  while (c.rd.ch <= 32) {
    if (c.rd.ch == kEof) {
      // Nothing follows: the read past the end meets the run-time library's
      // end-of-file failure, which ends the run.  Where that failure is not
      // fatal (inside a constant expression) the name is bad instead, so
      // that the loop ends.
      report_error(c, 61);
      read_raw(c);
      if (c.rd.ch == kEof) return false;
      continue;
    }
    read_raw(c);
  }
  return true;
}

// The file name up to the ';' (".kob" added when it has no extension);
// false for one that is empty, too long or cut short by the line or the
// file ending, in which case no read is made past the end of the file.
bool read_include_name(Ctx& c, uint8_t* name, int* length) {
  int len = 0;
  bool has_dot = false;
  while (c.rd.ch != ';') {
    if (c.rd.ch == 10 || c.rd.ch == kEof) return false;
    if (c.rd.ch == '.') has_dot = true;
    const bool room = len < kIncludeNameBuf - 1;
    if (room) name[len++] = static_cast<uint8_t>(c.rd.ch);
    read_raw(c);
    if (!room) return false;
  }
  if (len == 0) return false;
  if (!has_dot) {
    if (len >= 76) return false;
    std::memcpy(name + len, ".kob", 4);
    len += 4;
  }
  *length = len;
  return true;
}

}  // namespace

void include_directive(Ctx& c) {
  if (c.rd.include_depth >= kMaxIncludes) {
    report_error(c, 69);
    skip_to_semicolon(c);
    return;
  }
  uint8_t name[kIncludeNameBuf];
  int len = 0;
  if (!skip_to_name(c) || !read_include_name(c, name, &len)) {
    report_error(c, 70);
    skip_to_semicolon(c);
    return;
  }
  name[len - 1] |= 0x80;
  int64_t handle = try_open(c, name);
  if (handle < 0) {
    report_error(c, 71);
    return;
  }
  char shown[kIncludeNameBuf];
  for (int i = 0; i < len; ++i) shown[i] = static_cast<char>(name[i] & 0x7F);
  push_input(c, handle, shown, len);
  rt::textz(kConsole, " Including:  ");
  for (int64_t i = 1; i < c.rd.include_depth; ++i) rt::textz(kConsole, "   ");
  rt::text(kConsole, name);
  rt::crlf(kConsole);
}

// The standard declarations are looked for in the current directory, then
// beside the compiler, then in the installed data directory, so that the
// compiler works from its build tree, from an installation, and with a
// project's own copy.
int64_t open_codes_file(Ctx& c, char* found, int found_size) {
  const char* kName = "codes.kob";
  int64_t handle = try_open(c, kName);
  if (handle >= 0) {
    std::snprintf(found, found_size, "%s", kName);
    return handle;
  }
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = 0;
  char* slash = std::strrchr(exe, '/');
  if (slash == nullptr) return -1;
  *slash = 0;
  // These paths come from the system, not from a program text, so they are
  // opened directly: the run-time name conversion would stop at a blank or
  // a comma in a folder name.
  const char* suffixes[] = {"/codes.kob", "/../share/koba/codes.kob"};
  for (const char* suffix : suffixes) {
    char path[PATH_MAX + 32];
    int len = std::snprintf(path, sizeof path, "%s%s", exe, suffix);
    if (len <= 0 || len >= static_cast<int>(sizeof path)) continue;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) {
      std::snprintf(found, found_size, "%s", path);
      c.rd.own_handle = fd;
      return fd;
    }
  }
  return -1;
}

void default_include(Ctx& c) {
  // The main source is read ahead too (nothing has been read from it yet).
  enter_read_ahead(c);
  char found[PATH_MAX + 32];
  int64_t handle = open_codes_file(c, found, sizeof found);
  if (handle < 0) {
    rt::textz(kConsole, "codes.kob not found");
    report_error(c, 71);
    // No file will end at the standard level, so the main program starts
    // at its own level now.
    standard_declarations_end(c);
    return;
  }
  push_input(c, handle, found, static_cast<int>(std::strlen(found)));
  rt::textz(kConsole, " Including:  ");
  rt::textz(kConsole, "codes.kob");
  rt::crlf(kConsole);
}

void end_include(Ctx& c) {
  if (c.rd.include_depth <= 0) return;
  leave_read_ahead(c);
  c.rd.include_depth -= 1;
  // Intrinsic 32 closes only what intrinsic 29 opened; the file the reader
  // opened itself it closes itself.
  if (c.rd.in_handle == c.rd.own_handle) {
    ::close(static_cast<int>(c.rd.own_handle));
    c.rd.own_handle = -1;
  } else {
    rt::file_close(c.rd.in_handle);
  }
  c.rd.in_handle = c.rd.include_stack[c.rd.include_depth];
  c.rd.line = c.rd.include_line[c.rd.include_depth];
  c.rd.pos = c.rd.include_pos[c.rd.include_depth];
  c.rd.line_start = c.rd.include_line_start[c.rd.include_depth];
  bind_current_input(c);
  enter_read_ahead(c);
  c.rd.prev_raw = 0;
  c.rd.lf_pending = 0;
  // The first included file that ends while the standard declarations are
  // being read closes them: what follows belongs to the main program.
  standard_declarations_end(c);
}

}  // namespace kob
