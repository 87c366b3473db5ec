// A program linked with the full library (START, termination), driven by
// its command tail: the first word names a scenario, the rest are its
// arguments.  The tests run it as a subprocess and check its output, exit
// status and terminal.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/rtinternal.h"
#include "kobart.h"

namespace {

std::string g_tail;

void say(const char* s) { rt::textz(0, s); }

void say_num(int64_t n) {
  char buf[24];
  int k = 0;
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  do {
    buf[k++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (n < 0) rt::chout(0, '-');
  while (k > 0) rt::chout(0, buf[--k]);
}

// "[code]" for every character read from `dev` until `count` were read or
// (count 0) until 26.
void show_reads(int64_t dev, long count) {
  for (long i = 0; count == 0 || i < count; ++i) {
    const int64_t c = rt::chin(dev);
    rt::chout(0, '[');
    say_num(c);
    rt::chout(0, ']');
    if (count == 0 && c == 26) break;
  }
}

std::string word(size_t n) {
  size_t i = 0;
  for (size_t w = 0;; ++w) {
    while (i < g_tail.size() && g_tail[i] == ' ') ++i;
    const size_t start = i;
    while (i < g_tail.size() && g_tail[i] != ' ') ++i;
    if (w == n) return g_tail.substr(start, i - start);
    if (i >= g_tail.size()) return "";
  }
}

long arg(size_t n) { return std::strtol(word(n).c_str(), nullptr, 0); }

void deep(int level, int64_t err) {
  if (level == 0) {
    rt::raise_error(err);
    say("NOT REACHED");
    return;
  }
  deep(level - 1, err);
  say("NOT REACHED");
}

void deep_end(int level) {
  if (level > 0) {
    deep_end(level - 1);
  } else if (STKPTR != 0) {  // always true here; keeps a way back in sight
    rt::end_program();
  }
  say("NOT REACHED");
}

}  // namespace

extern "C" void PROGRAM() {
  g_tail.clear();
  for (;;) {
    const int64_t c = rt::chin(8);
    if (c == 13 || c == 26) break;
    g_tail += static_cast<char>(c);
  }
  const std::string what = word(0);
  if (what == "tail") {
    say("<");
    say(g_tail.c_str());
    say(">");
  } else if (what == "fatal") {  // fatal N: error N raised three calls deep
    say("before");
    deep(3, arg(1));
  } else if (what == "device9") {  // the dispatch failure, trap mask as given
    rt::set_trap_mask(arg(1));
    say_num(rt::chin(9));
  } else if (what == "nonfatal") {  // error N recorded, never collected
    rt::set_trap_mask(0);
    rt::raise_error(arg(1));
    say("after");
  } else if (what == "openfail") {  // a failed open with errors not fatal
    rt::set_trap_mask(0);
    say_num(rt::file_open("/nonexistent-dir/no-file", 0));
    say(" continued");
  } else if (what == "collected") {
    rt::set_trap_mask(0);
    rt::raise_error(arg(1));
    say_num(rt::take_error());
  } else if (what == "exitcode") {
    rt::set_exit_code(arg(1));
  } else if (what == "end") {
    rt::set_exit_code(arg(1));
    say("ending");
    deep_end(3);
  } else if (what == "restart") {
    say("run");
    say_num(rt::restart_flag());
    say(" ");
    if (rt::restart_flag() == 0) rt::restart();
    say("tail=");
    say(g_tail.c_str());
  } else if (what == "lines") {  // device 0 until 26
    show_reads(0, 0);
  } else if (what == "keys") {  // device 1 until 26
    show_reads(1, 0);
  } else if (what == "ready-line") {  // for the terminal tests
    say("ready>");
    show_reads(0, arg(1));
    say("<done");
  } else if (what == "ready-keys") {
    rt::open_in(1);
    say("ready>");
    show_reads(1, arg(1));
    say("<done");
  } else if (what == "busy") {
    say("ready>");
    rt::flush_screen();
    for (;;) __asm__ volatile("" ::: "memory");
  } else if (what == "ready-fatal") {
    say("ready>");
    rt::flush_screen();
    rt::raise_error(arg(1));
  } else if (what == "ready-crash") {  // a fault of the program itself
    say("ready>");
    rt::flush_screen();
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  } else if (what == "ready-exit") {  // leaving through exit(), not PROGRAM's end
    say("ready>");
    say("unflushed");
    std::exit(5);
  } else if (what == "ready-ctrlc1") {  // Ctrl-C mode 1: Ctrl-C is a key
    rt::detail::g_ctrlc_mode = 1;
    say("ready>");
    show_reads(1, 1);
    say_num(rt::detail::g_ctrlc_flag);
    say("<done");
  } else if (what == "glyphs") {
    say("ready>");
    rt::chout(1, 12);
    rt::chout(1, 9);
    rt::chout(0, '|');
    rt::chout(0, 9);
    rt::chout(0, 12);
    rt::chout(0, '|');
    rt::chout(0, 1);
    rt::chout(0, 0x82);
    rt::chout(0, 0xB0);
    say("<done");
  } else if (what == "forty") {  // a 40-column text mode: a blank after each byte
    rt::detail::g_video_mode = 1;
    say("AB");
    rt::crlf(0);
    say("C|");
    // The end waits for a key: the mode is not 3.
  } else if (what == "info") {  // the console information block
    say("ready>");
    rt::flush_screen();
    const int64_t* info = rt::console_info();
    for (int i = 0; i < 7; ++i) {
      say_num(info[i]);
      say(i < 6 ? " " : "<done");
    }
  } else {
    say("unknown scenario");
    rt::set_exit_code(99);
  }
}
