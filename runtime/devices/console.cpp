// The console devices on a terminal or on plain streams: screen output of
// devices 0 and 1, device 6's text window, raw keys (device 1), line-edited
// input (device 0), the console intrinsics, and the terminal's modes with
// their restoration on every way out.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "core/rtinternal.h"
#include "devices/keys.h"
#include "devices/termscreen.h"
#include "devices/textwin.h"

namespace rt::detail {

// Shared with the inline screen path of rtinternal.h.
bool g_out_tty;
char g_screen[kScreenBufSize];
size_t g_screen_len;

namespace {

using keys::Key;

// ---- terminal state ---------------------------------------------------------

bool g_in_tty;
bool g_raw_active;
struct termios g_saved_mode;

// The shadow screen, in use whenever standard output is a terminal.
TermScreen g_term;
bool g_model_ready;
// Something of the terminal's state may differ from its usual one (colours,
// cursor, keypad mode): a way out by a signal sets it all back.
volatile sig_atomic_t g_touched;
bool g_keypad_on;    // the keypad reports its keys distinctly (application mode)
bool g_kitty;        // the terminal offers the kitty keyboard protocol...
volatile sig_atomic_t g_kitty_on;  // ...switched on while a key is awaited
volatile sig_atomic_t g_winch;     // the terminal was resized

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

struct timespec g_last_flush;

void write_all(const char* s, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t k = ::write(1, s + done, n - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;  // nowhere to write: the bytes are dropped
    done += static_cast<size_t>(k);
  }
}

void screen_flush_raw() {
  g_in_flush = 1;
  write_all(g_screen, g_screen_len);
  g_screen_len = 0;
  g_in_flush = 0;
}

void die_by_sigint();

void check_sigint() {
  if (g_sigint_kill && !g_terminating) die_by_sigint();
}

void screen_put(const char* s, size_t n) {
  if (g_screen_len + n > sizeof g_screen) {
    screen_flush_raw();
    check_sigint();
  }
  std::memcpy(g_screen + g_screen_len, s, n);
  g_screen_len += n;
}

void handle_resize();
void start_model();

// Standard output is a terminal (and the shadow screen is set up for it).
bool on_terminal() {
  if (!g_out_tty) return false;
  if (!g_model_ready) start_model();
  return true;
}

// The shadow screen, brought to the terminal's current size first.
TermScreen& term() {
  if (g_winch) handle_resize();
  return g_term;
}

void screen_flush() {
  if (g_out_tty && g_model_ready) term().sync();
  screen_flush_raw();
  check_sigint();
  clock_gettime(CLOCK_MONOTONIC_COARSE, &g_last_flush);
}

// Cell writes have no line end that would show them: they are written
// when a read or the end comes, and at the latest every few hundredths of
// a second while the program keeps drawing.
void flush_now_and_then() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const int64_t ms = (now.tv_sec - g_last_flush.tv_sec) * 1000 +
                     (now.tv_nsec - g_last_flush.tv_nsec) / 1000000;
  if (ms >= 30) screen_flush();
}

uint16_t attribute16() { return static_cast<uint16_t>(g_attribute & 0xFFFF); }

// ---- standard input -------------------------------------------------------------

uint8_t g_inbuf[4096];
size_t g_inpos, g_inlen;
bool g_in_ended;  // standard input has reached its end (or the terminal is gone)

// Keys decoded ahead of their reading, and keys put into the input.
constexpr unsigned kQueueSize = 256;
Key g_queue[kQueueSize];
unsigned g_qhead, g_qcount;

void queue_key(Key k) {
  if (g_qcount == kQueueSize) return;  // as a full console input buffer: the key is lost
  g_queue[(g_qhead + g_qcount) % kQueueSize] = k;
  ++g_qcount;
}

bool dequeue_key(Key& k) {
  if (g_qcount == 0) return false;
  k = g_queue[g_qhead];
  g_qhead = (g_qhead + 1) % kQueueSize;
  --g_qcount;
  return true;
}

// Keys from other threads (the graphics window), and the eventfd that wakes
// a key wait for them.
std::mutex g_pushed_lock;
Key g_pushed[64];
unsigned g_npushed;
std::atomic<bool> g_any_pushed;
int g_wake_fd = -1;

void take_pushed(bool keep) {
  if (!g_any_pushed.load(std::memory_order_acquire)) return;
  {
    std::lock_guard<std::mutex> hold(g_pushed_lock);
    for (unsigned i = 0; keep && i < g_npushed; ++i) queue_key(g_pushed[i]);
    g_npushed = 0;
    g_any_pushed.store(false, std::memory_order_release);
  }
  uint64_t count;
  if (g_wake_fd >= 0) (void)!::read(g_wake_fd, &count, sizeof count);
}

enum class Input { kBytes, kNone, kEnded };

// Waits up to `timeout_ms` (-1: as long as it takes) for standard input,
// and reads what it has.  A Ctrl-C signal or a key from another thread ends
// the wait early (kNone).
Input read_input(int timeout_ms) {
  if (g_inpos > 0) {
    std::memmove(g_inbuf, g_inbuf + g_inpos, g_inlen - g_inpos);
    g_inlen -= g_inpos;
    g_inpos = 0;
  }
  if (g_inlen == sizeof g_inbuf) return Input::kNone;
  struct pollfd p[2] = {{0, POLLIN, 0}, {g_wake_fd, POLLIN, 0}};
  struct timespec ts = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  // SIGINT is blocked between the look at the flag and the wait, and the
  // wait lets it in: a Ctrl-C can never slip in between and be missed.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  int r = -1;
  if (!g_sigint_pending) {
    g_in_read = 1;
    r = ppoll(p, 2, timeout_ms < 0 ? nullptr : &ts, &old);
    g_in_read = 0;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (r <= 0) return Input::kNone;
  if (p[1].revents & POLLIN) take_pushed(true);
  if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return Input::kNone;
  const ssize_t n = ::read(0, g_inbuf + g_inlen, sizeof g_inbuf - g_inlen);
  if (n > 0) {
    g_inlen += static_cast<size_t>(n);
    return Input::kBytes;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Input::kNone;
  g_in_ended = true;
  return Input::kEnded;
}

// ---- keys from the terminal -------------------------------------------------------

// A cursor position report is awaited; `g_cpr_x`, `g_cpr_y` get it while
// `g_cpr_apply` (one that comes after the wait has given up describes an
// older moment, and is dropped).
bool g_cpr_wanted, g_cpr_apply;
int g_cpr_x, g_cpr_y;

// Decodes the complete keys in the input buffer into the key queue, and
// takes the terminal's answers out.  `final`: an incomplete sequence at the
// end is decided as it stands.
void decode_input(bool final) {
  while (g_inpos < g_inlen) {
    const keys::Decoded d =
        keys::decode(g_inbuf + g_inpos, g_inlen - g_inpos, !final, g_cpr_wanted);
    if (d.got == keys::Got::kMore) return;
    g_inpos += d.used > 0 ? d.used : 1;
    switch (d.got) {
      case keys::Got::kKey:
        queue_key(d.key);
        break;
      case keys::Got::kCursor:
        if (g_cpr_apply) {
          g_cpr_x = d.b - 1;
          g_cpr_y = d.a - 1;
        }
        g_cpr_wanted = g_cpr_apply = false;
        break;
      case keys::Got::kKittyFlags:
        g_kitty = true;
        break;
      default:
        break;
    }
  }
}

// How long the rest of an escape sequence may take: a terminal sends a
// sequence at once, and a lone Escape key is followed by nothing.
constexpr int kSequenceWaitMs = 50;

// Writes a request to the terminal at once (after what was buffered).
void send_now(const char* s, size_t n) {
  screen_put(s, n);
  screen_flush_raw();
}

// Asks where the terminal's cursor is and waits for the answer (at most
// `ms`): true with the answer in g_cpr_x, g_cpr_y.  Keys typed meanwhile
// are kept.
bool query_cursor(int ms) {
  send_now("\x1b[6n", 4);
  g_cpr_wanted = g_cpr_apply = true;
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (g_cpr_wanted && !g_in_ended && !g_sigint_pending) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t spent =
        (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= ms) break;
    if (read_input(static_cast<int>(ms - spent)) == Input::kBytes) decode_input(false);
  }
  const bool answered = !g_cpr_wanted;
  g_cpr_apply = false;
  return answered;
}

// The kitty keyboard protocol (where the terminal has it) is on only while
// the program waits for a key: the keypad's keys then arrive as keys of
// their own, and a Ctrl-C typed while the program computes stays a signal.
void kitty_on() {
  if (!g_kitty || g_kitty_on || !g_out_tty) return;
  send_now("\x1b[>1u", 5);
  g_kitty_on = 1;
}

void kitty_off() {
  if (!g_kitty_on) return;
  send_now("\x1b[<u", 4);
  g_kitty_on = 0;
}

// The next key of the console input, waited for: a character 0-255, or
// 0x100 plus the second code of an extended key.  `console` is false for a
// byte of redirected input, which is passed on as it is.
int take_key(bool& console) {
  for (;;) {
    take_pushed(true);
    console = true;
    Key k;
    if (dequeue_key(k)) return k.ch != 0 ? k.ch : 0x100 | k.scan;
    if (g_sigint_pending) {
      g_sigint_pending = 0;
      return 3;
    }
    if (!g_in_tty) {
      console = false;
      if (g_inpos < g_inlen) return g_inbuf[g_inpos++];
      if (g_in_ended) return 26;
      read_input(-1);
      continue;
    }
    if (g_inpos < g_inlen) {  // the start of a sequence: the rest comes at once or never
      decode_input(false);
      if (g_qcount > 0 || g_inpos >= g_inlen) continue;
      if (read_input(kSequenceWaitMs) == Input::kBytes) {
        decode_input(false);
      } else {
        decode_input(true);
      }
      continue;
    }
    if (g_in_ended) return 26;  // the terminal has gone
    kitty_on();
    if (read_input(-1) == Input::kBytes) decode_input(false);
  }
}

int g_second = -1;  // the held scan code of an extended key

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

// ---- device 6: the text window --------------------------------------------------------

TextWindow g_window = {0, 0, 159, 44, 0};
// The window is the whole screen (until intrinsic 70 sets one): on a
// terminal it follows the terminal's size.
bool g_window_whole = true;
// The console cursor as intrinsic 23 last set it, for a screen that is not
// a terminal (whose cursor nobody tracks).
int64_t g_plain_x, g_plain_y;

// A text row of device 6, in pixel units.
int64_t window_height() {
  int64_t h = g_char_height;
  if (!is_text_mode(g_video_mode) && g_gfx_window_height != nullptr) h = g_gfx_window_height();
  return h > 0 ? h : 16;
}

TextWindow whole_screen() {
  TextWindow w = {0, 0, g_screen_info.width / 8 - 1, g_screen_info.height / window_height() - 1, 0};
  if (is_text_mode(g_video_mode) && on_terminal()) {
    // A terminal smaller than the mode's text screen: the window is what
    // the terminal can show, so that text wraps and scrolls where it is seen.
    w.right = std::min<int64_t>(w.right, g_term.cols() - 1);
    w.bottom = std::min<int64_t>(w.bottom, g_term.rows() - 1);
  }
  return w;
}

void term_put(int64_t x, int64_t y, int64_t h, uint8_t ch) {
  term().put(cell_of(x, 8), cell_of(y, h), ch, attribute16());
}
void term_scroll(const TextWindow& w, int64_t) {
  term().scroll_up(w.left, w.top, w.right, w.bottom, static_cast<uint16_t>(g_attribute & 0xFF));
}
void gfx_put(int64_t x, int64_t y, int64_t h, uint8_t ch) {
  if (g_gfx_window_put != nullptr) g_gfx_window_put(x, y, h, ch);
}
void gfx_scroll(const TextWindow& w, int64_t h) {
  if (g_gfx_window_scroll != nullptr) g_gfx_window_scroll(w.left, w.top, w.right, w.bottom, h);
}
void no_put(int64_t, int64_t, int64_t, uint8_t) {}
void no_scroll(const TextWindow&, int64_t) {}

const TextSurface kTerminalCells = {term_put, term_scroll};
const TextSurface kFrameBuffer = {gfx_put, gfx_scroll};
const TextSurface kNowhere = {no_put, no_scroll};

const TextSurface& window_surface() {
  if (!is_text_mode(g_video_mode)) return kFrameBuffer;
  return on_terminal() ? kTerminalCells : kNowhere;
}

// Intrinsic 70's clear: right - left + 1 blanks written on each row of the
// window (with wrap mode 1, so each row's blanks stay on it).  Only the
// cells that can be seen are written; the rest would be dropped anyway.
void clear_window() {
  const TextWindow w = g_window;
  if (w.top > w.bottom) return;
  if (is_text_mode(g_video_mode)) {
    if (on_terminal()) term().fill(w.left, w.top, w.right, w.bottom, ' ', attribute16());
  } else if (g_gfx_window_put != nullptr) {
    const int64_t h = window_height();
    const int64_t left = std::max<int64_t>(w.left, 0);
    const int64_t right = std::min<int64_t>(w.right, g_screen_info.width / 8 - 1);
    const int64_t top = std::max<int64_t>(w.top, 0);
    const int64_t bottom = std::min<int64_t>(w.bottom, g_screen_info.rows / h - 1);
    for (int64_t row = top; row <= bottom; ++row)
      for (int64_t col = left; col <= right; ++col) g_gfx_window_put(col * 8, row * h, h, ' ');
  }
  // Each row was reached through intrinsic 23, which leaves the console
  // cursor on the last one.
  rt::set_cursor(w.left, w.bottom);
}

// ---- signals -------------------------------------------------------------------------

// Only what is safe in a signal handler: the terminal's usual colours,
// cursor and keypad, and its input mode.
void restore_mode_now() {
  if (g_touched) {
    static const char kReset[] = "\x1b[0m\x1b[?25h\x1b>";
    write_all(kReset, sizeof kReset - 1);
    if (g_kitty_on) write_all("\x1b[<u", 4);
    g_touched = 0;
  }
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

void on_winch(int) { g_winch = 1; }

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

// ---- the terminal's size, cursor and modes ----------------------------------------------

void terminal_size(int& cols, int& rows) {
  struct winsize ws;
  std::memset(&ws, 0, sizeof ws);
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  } else {
    cols = 80;  // a terminal that does not tell
    rows = 24;
  }
}

// Standard output is a terminal: the shadow screen starts blank, with the
// cursor on the bottom row until the terminal tells where it is.
void start_model() {
  int cols, rows;
  terminal_size(cols, rows);
  struct termios t;
  const bool lf_returns =
      tcgetattr(1, &t) != 0 || ((t.c_oflag & OPOST) != 0 && (t.c_oflag & ONLCR) != 0);
  g_term.init(cols, rows, 0, rows - 1, screen_put, lf_returns);
  g_model_ready = true;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &g_last_flush);
  install_handlers();  // a signal must not leave the terminal in our colours
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_winch;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

// Keys and screen on one terminal: the keypad's own keys, the keyboard
// protocol and the cursor position are asked for.
void start_session() {
  // Again after another program used the terminal: what it left is unknown.
  static bool again = false;
  if (again) g_term.forget_terminal_state();
  again = true;
  screen_put("\x1b=", 2);  // application keypad: keypad keys are told apart
  g_keypad_on = true;
  screen_put("\x1b[?u", 4);  // the kitty keyboard protocol's flags, if it has it
  if (query_cursor(1000)) g_term.cursor_reported(g_cpr_x, g_cpr_y);
}

void handle_resize() {
  g_winch = 0;
  int cols, rows;
  terminal_size(cols, rows);
  // A terminal made lower may move its rows up to keep its cursor in view:
  // where it says its cursor is now tells by how much.
  const int row_before = g_term.terminal_row();
  const bool at_cursor = g_term.terminal_at_cursor();
  int shift = 0;
  const bool told = g_raw_active && g_out_tty && query_cursor(1000);
  if (told && row_before >= 0) shift = std::max(0, row_before - g_cpr_y);
  g_term.resize(cols, rows, shift);
  // Unless cells were being drawn elsewhere, the terminal's cursor is the
  // console cursor.
  if (told && at_cursor) g_term.cursor_reported(g_cpr_x, g_cpr_y);
  if (g_window_whole) {
    const int64_t wrap = g_window.wrap;
    g_window = whole_screen();
    g_window.wrap = wrap;
  }
}

}  // namespace

void terminal_raw() {
  // A program may also leave through exit(): its output must not be lost.
  static const bool at_exit_registered = std::atexit(at_exit) == 0;
  (void)at_exit_registered;
  if (g_wake_fd < 0) g_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  g_in_tty = isatty(0) != 0;
  g_out_tty = isatty(1) != 0;
  if (g_out_tty) {
    if (!g_model_ready) start_model();
    g_touched = 1;
  }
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
  if (g_raw_active && g_out_tty) start_session();
}

void terminal_restore() {
  if (g_out_tty && g_model_ready) {
    g_term.release();
    if (g_keypad_on) screen_put("\x1b>", 2);
    g_keypad_on = false;
    screen_flush_raw();
    kitty_off();
  }
  g_touched = 0;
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
  g_qcount = 0;
  take_pushed(false);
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
  g_at_read = 1;
  screen_flush();
  bool console = true;
  const int k = take_key(console);
  g_at_read = 0;
  kitty_off();
  if (k >= 0x100) {
    g_second = k & 0xFF;
    return 0;
  }
  if (k == 3 && console && (g_curdev & 0xFF) != 6) {
    if (g_ctrlc_mode == 0 && !g_terminating) end_program();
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
  if (!is_text_mode(g_video_mode)) {
    if (g_gfx_screen_write != nullptr) g_gfx_screen_write(dev, ch);
    return;
  }
  // The 40-column text modes show every character two cells wide: a blank
  // follows each byte that takes a cell (not the ones that move the cursor,
  // which would have the blank overwrite the start of a line).
  const bool acts = ch == 13 || ch == 10 || ch == 8 || ch == 7 || (dev != 1 && (ch == 12 || ch == 9));
  const bool forty = (g_video_mode == 0 || g_video_mode == 1) && !acts;
  if (!on_terminal()) {  // a plain stream: the bytes as they are
    const char c = static_cast<char>(ch);
    screen_put(&c, 1);
    if (forty) screen_put(" ", 1);
    return;
  }
  TermScreen& t = term();
  const uint16_t attr = attribute16();
  if (ch == 12 && dev != 1) {
    t.clear();
  } else if (ch == 13) {
    t.carriage_return();
  } else if (ch == 10) {
    t.line_feed(attr);
  } else if (ch == 8) {
    t.backspace();
  } else if (ch == 7) {
    t.bell();
  } else if (ch == 9 && dev != 1) {
    t.tab();
  } else {
    t.write_glyph(ch, attr);  // control characters too: their PC glyphs
  }
  if (forty) t.write_glyph(' ', attr);
  // A finished line (or a line that starts over, as progress counters do)
  // is shown at once.
  if (ch == 10 || ch == 13) screen_flush();
}

void window_char(uint8_t ch) {
  window_write(g_window, g_screen_info.x, g_screen_info.y, window_height(), ch, window_surface());
  if (!is_text_mode(g_video_mode)) return;
  if (on_terminal()) {
    flush_now_and_then();
  } else {
    // A plain stream has no cells: the characters go out in order.
    const char c = static_cast<char>(ch);
    screen_put(&c, 1);
  }
}

int window_read() {
  const int c = raw_key();
  if (c != 0) window_char(static_cast<uint8_t>(c));
  return c;
}

void text_window_reset() {
  g_attribute = (!is_text_mode(g_video_mode) && g_screen_info.bits > 16) ? 0xAAAAAA : 7;
  g_screen_info.x = g_screen_info.y = 0;
  g_window = whole_screen();
  g_window_whole = true;
}

void console_clear() {
  g_plain_x = g_plain_y = 0;
  if (on_terminal()) term().clear();
}

void set_cursor_visible(int64_t on) {
  if (on_terminal()) g_term.show_cursor(on != 0);
}

void console_push_key(uint8_t ch, uint8_t scan) {
  {
    std::lock_guard<std::mutex> hold(g_pushed_lock);
    if (g_npushed == sizeof g_pushed / sizeof g_pushed[0]) return;
    g_pushed[g_npushed++] = Key{ch, ch != 0 ? uint8_t{0} : scan};
    g_any_pushed.store(true, std::memory_order_release);
  }
  const uint64_t one = 1;
  if (g_wake_fd >= 0) (void)!::write(g_wake_fd, &one, sizeof one);
}

}  // namespace rt::detail

namespace rt {

using namespace rt::detail;

void flush_screen() { rt::detail::screen_flush(); }

void set_cursor(int64_t column, int64_t row) {
  if (is_text_mode(g_video_mode)) {
    g_plain_x = std::clamp<int64_t>(column, 0, 159);
    g_plain_y = std::clamp<int64_t>(row, 0, 44);
    if (on_terminal()) term().move_cursor(column, row);
  }
  g_screen_info.x = units_of(column, 8);
  g_screen_info.y = units_of(row, g_char_height);
}

int64_t key_waiting() {
  screen_flush();  // what the program shows while it polls is seen
  take_pushed(true);
  if (g_qcount > 0 || g_sigint_pending) return -1;
  if (!g_in_tty) {
    if (g_inpos < g_inlen || g_in_ended) return -1;
    struct pollfd p = {0, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 ? -1 : 0;
  }
  if (read_input(0) == Input::kBytes) decode_input(false);
  return g_qcount > 0 || g_inpos < g_inlen || g_in_ended ? -1 : 0;
}

void set_attribute(int64_t attr) { g_attribute = attr; }

void set_window(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t mode,
                int64_t clear) {
  g_window = TextWindow{left, top, right, bottom, mode};
  g_window_whole = false;
  if (clear != 0) clear_window();
  g_screen_info.x = units_of(left, 8);
  g_screen_info.y = units_of(top, window_height());
}

void fill_attr(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t attr) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (!is_text_mode(g_video_mode)) {
    if (g_gfx_fill_attr != nullptr) g_gfx_fill_attr(left, top, right, bottom, attr);
    return;
  }
  if (!on_terminal()) return;
  term().fill_attr(left, top, right, bottom, static_cast<uint16_t>(attr & 0xFFFF));
  flush_now_and_then();
}

void set_ctrlc_mode(int64_t mode) { g_ctrlc_mode = mode; }

int64_t ctrlc_seen() {
  const int64_t seen = g_ctrlc_flag;
  g_ctrlc_flag = 0;
  return seen;
}

void show_cursor(int64_t on) { set_cursor_visible(on); }

int64_t* console_info() {
  static int64_t info[7];
  info[0] = g_screen_info.width;
  info[1] = g_screen_info.height;
  if (on_terminal()) {
    const TermScreen& t = term();
    info[2] = t.cols();
    info[3] = t.rows();
    info[4] = t.cursor_x();
    info[5] = t.cursor_y();
  } else {
    info[2] = 160;
    info[3] = 45;
    info[4] = g_plain_x;
    info[5] = g_plain_y;
  }
  info[6] = g_attribute & 0xFFFF;
  return info;
}

void put_key(int64_t ch) {
  // Behind every key typed so far, as in a console's input buffer.
  if (g_in_tty && read_input(0) == Input::kBytes) decode_input(false);
  take_pushed(true);
  queue_key(Key{static_cast<uint8_t>(ch), 0});
}

}  // namespace rt
