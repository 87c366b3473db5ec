// The console devices on a terminal or on plain streams: screen output of
// devices 0 and 1, raw keys (device 1), line-edited input (device 0), and
// the terminal's raw mode with its restoration on every way out.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "core/rtinternal.h"

namespace rt::detail {

// Shared with the inline screen path of rtinternal.h.
bool g_out_tty;
char g_screen[kScreenBufSize];
size_t g_screen_len;

namespace {

// ---- terminal state ---------------------------------------------------------

bool g_in_tty;
bool g_raw_active;
struct termios g_saved_mode;

// A Ctrl-C that arrived as a signal while a read was waiting (or in Ctrl-C
// mode 1 at any time): the next raw key is 3.
volatile sig_atomic_t g_sigint_pending;
// A Ctrl-C that came while the library was writing: the program was busy,
// so it ends by the signal once the write is done.
volatile sig_atomic_t g_sigint_kill;
volatile sig_atomic_t g_in_read;
// Set from the moment a key read begins (it first shows what was written)
// until the key is there: a Ctrl-C then is that key.
volatile sig_atomic_t g_at_read;
volatile sig_atomic_t g_in_flush;

// ---- screen output ------------------------------------------------------------

void screen_flush_raw() {
  g_in_flush = 1;
  size_t done = 0;
  while (done < g_screen_len) {
    const ssize_t n = ::write(1, g_screen + done, g_screen_len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nowhere to write: the bytes are dropped
    done += static_cast<size_t>(n);
  }
  g_screen_len = 0;
  g_in_flush = 0;
}

void die_by_sigint();

void check_sigint() {
  if (g_sigint_kill && !g_terminating) die_by_sigint();
}

void screen_flush() {
  screen_flush_raw();
  check_sigint();
}

void screen_put(const char* s, size_t n) {
  if (g_screen_len + n > sizeof g_screen) screen_flush();
  std::memcpy(g_screen + g_screen_len, s, n);
  g_screen_len += n;
}

// The PC character set's glyphs for the control characters and bytes
// 128-255, shown on a terminal (which speaks UTF-8) instead of the raw byte.
const char16_t kGlyphLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
const char16_t kGlyphHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

void put_utf8(char16_t u) {
  char b[3];
  size_t n;
  if (u < 0x80) {
    b[0] = static_cast<char>(u);
    n = 1;
  } else if (u < 0x800) {
    b[0] = static_cast<char>(0xC0 | (u >> 6));
    b[1] = static_cast<char>(0x80 | (u & 0x3F));
    n = 2;
  } else {
    b[0] = static_cast<char>(0xE0 | (u >> 12));
    b[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (u & 0x3F));
    n = 3;
  }
  screen_put(b, n);
}

// ---- standard input -------------------------------------------------------------

uint8_t g_inbuf[4096];
size_t g_inpos, g_inlen;
bool g_in_ended;  // redirected input has reached its end

// Fills the input buffer; false at the end of input.  On a terminal a
// Ctrl-C signal during the wait ends the wait (g_sigint_pending is set).
bool fill_input() {
  if (g_in_ended) return false;
  for (;;) {
    if (g_sigint_pending) return false;
    g_in_read = 1;
    const ssize_t n = ::read(0, g_inbuf, sizeof g_inbuf);
    g_in_read = 0;
    if (n > 0) {
      g_inpos = 0;
      g_inlen = static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (!g_in_tty) g_in_ended = true;
    return false;
  }
}

// Next input byte, or -1 (end of input, or a Ctrl-C signal on a terminal).
int next_byte() {
  if (g_inpos >= g_inlen && !fill_input()) return -1;
  return g_inbuf[g_inpos++];
}

// Next byte of an escape sequence: waits briefly, since the terminal sends
// a sequence at once, and a lone Escape key is followed by nothing.
int seq_byte() {
  if (g_inpos >= g_inlen) {
    struct pollfd p = {0, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) return -1;
    if (!fill_input()) return -1;
  }
  return g_inbuf[g_inpos++];
}

// ---- keys ---------------------------------------------------------------------------

int g_second = -1;  // the held scan code of an extended key

// Scan codes of the US keyboard for the printable characters (Alt + key).
uint8_t scan_of(int c) {
  static const char* const kRows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`",
                                      "\\zxcvbnm,./"};
  static const uint8_t kFirst[] = {0x02, 0x10, 0x1E, 0x2B};
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  for (int r = 0; r < 4; ++r)
    for (int i = 0; kRows[r][i] != 0; ++i)
      if (kRows[r][i] == c) return static_cast<uint8_t>(kFirst[r] + i);
  switch (c) {
    case ' ': return 0x39;
    case 13: return 0x1C;
    case 9: return 0x0F;
    case 8: case 127: return 0x0E;
    case 27: return 0x01;
    default: return 0;
  }
}

// The navigation and function keys: plain scan code, then Shift, Ctrl, Alt.
struct KeyCodes {
  uint8_t plain, shift, ctrl, alt;
};
enum Key { kHome, kUp, kPgUp, kLeft, kRight, kEnd, kDown, kPgDn, kIns, kDel, kF1 };
const KeyCodes kNav[] = {
    {0x47, 0x47, 0x77, 0x97}, {0x48, 0x48, 0x8D, 0x98}, {0x49, 0x49, 0x84, 0x99},
    {0x4B, 0x4B, 0x73, 0x9B}, {0x4D, 0x4D, 0x74, 0x9D}, {0x4F, 0x4F, 0x75, 0x9F},
    {0x50, 0x50, 0x91, 0xA0}, {0x51, 0x51, 0x76, 0xA1}, {0x52, 0x52, 0x92, 0xA2},
    {0x53, 0x53, 0x93, 0xA3}};

// Code of key k (kF1 + n for F(n+1), up to F12) with the xterm modifier
// parameter m (1 + Shift 1 + Alt 2 + Ctrl 4); Alt wins over Ctrl over Shift.
int key_code(int k, int m) {
  const int bits = m > 1 ? m - 1 : 0;
  KeyCodes c;
  if (k < kF1) {
    c = kNav[k];
  } else {
    const int f = k - kF1;
    if (f < 10) {
      c = {static_cast<uint8_t>(0x3B + f), static_cast<uint8_t>(0x54 + f),
           static_cast<uint8_t>(0x5E + f), static_cast<uint8_t>(0x68 + f)};
    } else {
      const uint8_t b = static_cast<uint8_t>(0x85 + (f - 10));
      c = {b, static_cast<uint8_t>(b + 2), static_cast<uint8_t>(b + 4),
           static_cast<uint8_t>(b + 6)};
    }
  }
  if (bits & 2) return c.alt;
  if (bits & 4) return c.ctrl;
  if (bits & 1) return c.shift;
  return c.plain;
}

// Decodes what follows an Escape; the result is an extended code (0x100 +
// scan code), a plain character, or -1 for a sequence that means nothing.
int decode_escape() {
  int b = seq_byte();
  if (b < 0) return 27;
  if (b == 'O') {
    const int f = seq_byte();
    switch (f) {
      case 'P': case 'Q': case 'R': case 'S': return 0x100 + key_code(kF1 + f - 'P', 1);
      case 'A': return 0x100 + key_code(kUp, 1);
      case 'B': return 0x100 + key_code(kDown, 1);
      case 'C': return 0x100 + key_code(kRight, 1);
      case 'D': return 0x100 + key_code(kLeft, 1);
      case 'H': return 0x100 + key_code(kHome, 1);
      case 'F': return 0x100 + key_code(kEnd, 1);
      case 'E': return 0x100 + 0x4C;  // keypad 5 without NumLock
      // The keypad in the terminal's application mode.
      case 'm': return 0x100 + 0x4A;  // keypad minus, whatever NumLock says
      case 'k': return 0x100 + 0x4E;  // keypad plus
      case 'M': return 13;
      case 'j': return '*';
      case 'o': return '/';
      case 'n': return '.';
      default: return f >= 'p' && f <= 'y' ? '0' + (f - 'p') : -1;
    }
  }
  if (b != '[') {
    // Alt + key arrives as Escape and the key.
    const uint8_t s = scan_of(b);
    return s != 0 ? 0x100 + s : -1;
  }
  int params[4] = {0, 0, 0, 0};
  int np = 0;
  int f;
  for (;;) {
    f = seq_byte();
    if (f < 0) return -1;
    if (f >= '0' && f <= '9') {
      if (params[np] < 1000) params[np] = params[np] * 10 + (f - '0');
    } else if (f == ';') {
      if (np < 3) ++np;
    } else if (f == '[') {  // the Linux console's F1-F5: ESC [ [ A .. E
      const int g = seq_byte();
      return g >= 'A' && g <= 'E' ? 0x100 + key_code(kF1 + g - 'A', 1) : -1;
    } else if (f >= 0x40 && f <= 0x7E) {
      break;
    }
  }
  const int mod = np >= 1 ? params[1] : 1;
  switch (f) {
    case 'A': return 0x100 + key_code(kUp, mod);
    case 'B': return 0x100 + key_code(kDown, mod);
    case 'C': return 0x100 + key_code(kRight, mod);
    case 'D': return 0x100 + key_code(kLeft, mod);
    case 'H': return 0x100 + key_code(kHome, mod);
    case 'F': return 0x100 + key_code(kEnd, mod);
    case 'E': return 0x100 + 0x4C;
    case 'P': case 'Q': case 'R': case 'S': return 0x100 + key_code(kF1 + f - 'P', mod);
    case '~': break;
    default: return -1;
  }
  static const int8_t kTilde[25] = {-1,    kHome,  kIns,   kDel,   kEnd,   kPgUp, kPgDn,
                                    kHome, kEnd,   -1,     -1,     kF1,    kF1 + 1, kF1 + 2,
                                    kF1 + 3, kF1 + 4, -1, kF1 + 5, kF1 + 6, kF1 + 7, kF1 + 8,
                                    kF1 + 9, -1,   kF1 + 10, kF1 + 11};
  const int p = params[0];
  if (p < 0 || p > 24 || kTilde[p] < 0) return -1;
  return 0x100 + key_code(kTilde[p], mod);
}

// A character typed on a UTF-8 terminal, as a byte of the PC character set
// (the set the screen output shows); '?' when the set has no such glyph.
int pc_char_of(char32_t u) {
  if (u < 0x80) return static_cast<int>(u);
  if (u == 0x2302) return 127;
  for (int i = 0; i < 128; ++i)
    if (kGlyphHigh[i] == u) return 128 + i;
  for (int i = 1; i < 32; ++i)
    if (kGlyphLow[i] == u) return i;
  return '?';
}

int decode_utf8(int lead) {
  int more;
  char32_t u;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    u = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    u = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    u = lead & 0x07;
  } else {
    return '?';
  }
  for (int i = 0; i < more; ++i) {
    const int b = seq_byte();
    if (b < 0x80 || b > 0xBF) return '?';
    u = (u << 6) | static_cast<char32_t>(b & 0x3F);
  }
  return pc_char_of(u);
}

// One key from the terminal: a character, or 0x100 + scan code.
int terminal_key() {
  for (;;) {
    const int b = next_byte();
    if (b < 0) {
      if (g_sigint_pending) {
        g_sigint_pending = 0;
        return 3;
      }
      return 26;  // the terminal has gone
    }
    if (b == 127) return 8;  // the Backspace key
    if (b >= 0x80) return decode_utf8(b);
    if (b != 27) return b;
    const int k = decode_escape();
    if (k >= 0) return k;
  }
}

// ---- device 0 line buffer ----------------------------------------------------------

uint8_t g_line[256];
int g_line_pos = 256;  // 256: empty, the next read takes a new line
bool g_after_cr;        // redirected input: the previous byte was CR

void echo(uint8_t ch) {
  // Without a terminal nobody types: the input is not repeated on output.
  if (g_in_tty) screen_write(0, ch);
}

// One key for line input.  Redirected input has LF line ends on this
// system: a LF ends the line as CR does, and a LF right after a CR is the
// second half of one line end.
int line_key() {
  int c = raw_key();
  if (!g_in_tty) {
    while (c == 10 && g_after_cr) c = raw_key();
    g_after_cr = c == 13;
    if (c == 10) {
      c = 13;
      g_after_cr = false;
    }
  }
  return c;
}

void read_line() {
  int pos = 0;
  for (;;) {
    const int c = line_key();
    if (c == 0) {
      raw_key();  // extended keys have no place in a line
      continue;
    }
    if (c == 8) {
      if (pos == 0) continue;
      --pos;
      const int cells = g_line[pos] < 32 ? 2 : 1;
      for (int i = 0; i < cells; ++i) {
        echo(8);
        echo(' ');
        echo(8);
      }
      continue;
    }
    g_line[pos] = static_cast<uint8_t>(c);
    if (c == 13 || c == 26) {
      echo(10);
      break;
    }
    if (pos < 255) {
      if (c < 32 && c != 10 && c != 9) {
        echo('^');
        echo(static_cast<uint8_t>(c | 0x40));
      } else {
        echo(static_cast<uint8_t>(c));
      }
      ++pos;
    }
  }
  g_line_pos = 0;
}

// ---- signals -------------------------------------------------------------------------

void restore_mode_now() {
  if (g_raw_active) tcsetattr(0, TCSANOW, &g_saved_mode);
}

void on_sigint(int) {
  if (g_ctrlc_mode != 0) {
    g_ctrlc_flag = -1;
    g_sigint_pending = 1;
    return;
  }
  if (g_in_read || g_at_read) {
    // Typed while the program waits for a key: the read delivers it as
    // the key 3, which ends the program in order (termination, no report).
    g_sigint_pending = 1;
    return;
  }
  if (g_in_flush) {
    g_sigint_kill = 1;
    return;
  }
  // The program is busy: it ends as any program here does on Ctrl-C, by
  // the signal (so that a shell running it stops too).
  die_by_sigint();
}

// Only what is safe in a signal handler.
void die_by_sigint() {
  screen_flush_raw();
  restore_mode_now();
  signal(SIGINT, SIG_DFL);
  raise(SIGINT);
  _exit(128 + SIGINT);  // should the signal be blocked
}

// Termination by a signal (SIGTERM, a fault of the program...): show what
// was written, give the terminal back, and let the signal end the process.
void on_fatal_signal(int sig) {
  screen_flush_raw();
  restore_mode_now();
  signal(sig, SIG_DFL);
  raise(sig);
}

// A program that leaves through exit() rather than through termination.
void at_exit() {
  screen_flush_raw();
  restore_mode_now();
  g_raw_active = false;
}

void install_handlers() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_sigint;  // no SA_RESTART: a waiting read must return
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = on_fatal_signal;
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
#if !defined(__SANITIZE_ADDRESS__)
  // Faults of the program (a stack overflow among them, hence a stack of
  // their own) must not leave the terminal in raw mode.  The sanitizer
  // build keeps its own handlers for these.
  static char alt_stack[65536];
  stack_t ss;
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ss.ss_flags = 0;
  sigaltstack(&ss, nullptr);
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
#endif
}

}  // namespace

bool stdin_is_tty() { return g_in_tty; }
bool stdout_is_tty() { return g_out_tty; }

void terminal_raw() {
  // A program may also leave through exit(): its output must not be lost.
  static const bool at_exit_registered = std::atexit(at_exit) == 0;
  (void)at_exit_registered;
  g_in_tty = isatty(0) != 0;
  g_out_tty = isatty(1) != 0;
  if (!g_in_tty || g_raw_active) return;
  // A program started in the background must not take the terminal from
  // the shell (and would be stopped for trying).
  if (tcgetpgrp(0) != getpgrp()) return;
  if (tcgetattr(0, &g_saved_mode) != 0) {
    g_in_tty = false;
    return;
  }
  struct termios t = g_saved_mode;
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  // Ctrl-C stays a signal so that a busy program can be stopped; Ctrl-Z
  // and Ctrl-\ are plain keys (26 ends a line).
  t.c_lflag |= ISIG | NOFLSH;
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  install_handlers();
  if (tcsetattr(0, TCSANOW, &t) == 0) g_raw_active = true;
}

void terminal_restore() {
  restore_mode_now();
  g_raw_active = false;
}

void give_back_input() {
  if (g_in_tty || g_inpos >= g_inlen) return;
  // Only a seekable input can take back what was read ahead.
  if (lseek(0, -static_cast<off_t>(g_inlen - g_inpos), SEEK_CUR) >= 0) g_inpos = g_inlen = 0;
}

void discard_input() {
  g_second = -1;
  if (g_in_tty) {
    tcflush(0, TCIFLUSH);
    g_inpos = g_inlen = 0;
  }
}

int raw_key() {
  if (g_second >= 0) {
    const int s = g_second;
    g_second = -1;
    return s;
  }
  if (!g_in_tty) {
    screen_flush();
    const int b = next_byte();
    return b < 0 ? 26 : b;
  }
  g_at_read = 1;
  screen_flush();
  const int k = terminal_key();
  g_at_read = 0;
  if (k >= 0x100) {
    g_second = k & 0xFF;
    return 0;
  }
  if (k == 3 && (g_curdev & 0xFF) != 6) {
    if (g_ctrlc_mode == 0) end_program();
    g_ctrlc_flag = -1;
  }
  return k;
}

void line_reset() { g_line_pos = 256; }

int line_read() {
  if (g_line_pos >= 256) read_line();
  const uint8_t c = g_line[g_line_pos];
  if (c == 13 || c == 26) {
    g_line_pos = 256;
  } else {
    ++g_line_pos;
  }
  return c;
}

void screen_write(int dev, uint8_t ch) {
  if (dev != 1 && ch == 12) {
    if (g_out_tty) {
      screen_put("\x1b[H\x1b[2J", 7);
    } else {
      screen_put("\f", 1);
    }
  } else if (!g_out_tty) {
    const char c = static_cast<char>(ch);
    screen_put(&c, 1);
  } else if (ch < 32) {
    const bool processed =
        ch == 13 || ch == 10 || ch == 8 || ch == 7 || (dev != 1 && ch == 9);
    if (processed) {
      const char c = static_cast<char>(ch);
      screen_put(&c, 1);
    } else {
      put_utf8(kGlyphLow[ch]);
    }
  } else if (ch >= 128) {
    put_utf8(kGlyphHigh[ch - 128]);
  } else if (ch == 127) {
    put_utf8(0x2302);
  } else {
    const char c = static_cast<char>(ch);
    screen_put(&c, 1);
  }
  // The 40-column text modes show every character two cells wide.
  if (g_video_mode == 0 || g_video_mode == 1) screen_put(" ", 1);
  // On a terminal a finished line (or a line that starts over, as progress
  // counters do) is shown at once; in a pipe the bytes wait for a full
  // buffer, an input read or the end.
  if (g_out_tty && (ch == 10 || ch == 13)) screen_flush();
}

}  // namespace rt::detail

namespace rt {

void flush_screen() { rt::detail::screen_flush(); }

}  // namespace rt
