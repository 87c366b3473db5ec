// Start-up stages, termination and the run-time error entry.
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtinternal.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_handle_no_return();
#endif

namespace rt::detail {

int64_t g_memtop;
int64_t g_error;
int64_t g_video_mode = 3;
int64_t g_ctrlc_mode;
int64_t g_ctrlc_flag;
int64_t g_attribute = 7;
bool g_terminating = false;
extern "C" {
void (*kob_restart_entry)();
}

namespace {

// Constant-initialised, so that static initialisers of other files may add
// hooks in any order before main.
void (*g_start_hooks[kMaxHooks])();
void (*g_termination_hooks[kMaxHooks])();

bool add_hook(void (*table[kMaxHooks])(), void (*hook)()) {
  for (int i = 0; i < kMaxHooks; ++i) {
    if (table[i] == nullptr) {
      table[i] = hook;
      return true;
    }
  }
  return false;
}

void run_hooks(void (*const table[kMaxHooks])()) {
  for (int i = 0; i < kMaxHooks && table[i] != nullptr; ++i) table[i]();
}

int64_t g_trap = 0xFFFF;
int64_t g_restart = 0;
// The command tail rebuilt from the argument vector (or given by a test).
std::string g_tail;

const char* const kMessages[16] = {
    "",           ": DIV BY 0",      ": OUT OF MEMORY",  ": I/O",
    ": BAD OPCODE", ": BAD INTRINSIC", ": DIV BY 0.0",  ": OVERFLOW",
    ": UNDERFLOW", ": FIX OVERFLOW",  ": SQRT < 0.0",    ": LOG <= 0.0",
    ": EXP OVERFLOW", ": OVERFLOW",   ": ATAN2(0.0,0.0)", ": VIDEO MODE",
};

void write_decimal(int64_t dev, unsigned n) {
  char digits[4];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (k > 0) chout(dev, digits[--k]);
}

// Leaves every frame up to the start-up code, which then terminates.  In a
// unit test there is no start-up code: terminate and exit here.
[[noreturn]] void leave_to_termination() {
#if defined(__SANITIZE_ADDRESS__)
  __asan_handle_no_return();
#endif
  if (STKPTR == 0) std::exit(kob_terminate());
  kob_unwind();
}

}  // namespace

bool add_start_hook(void (*hook)()) { return add_hook(g_start_hooks, hook); }
bool add_termination_hook(void (*hook)()) { return add_hook(g_termination_hooks, hook); }

void first_stage(int argc, char** argv) {
  g_tail.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) g_tail += ' ';
    g_tail += argv[i];
  }
  terminal_raw();
}

void load_command_tail() {
  // The program name is already gone; what the system would have put
  // between it and the first argument (blanks, control characters) is
  // skipped just the same.
  size_t i = 0;
  while (i < g_tail.size() && static_cast<unsigned char>(g_tail[i]) <= ' ') ++i;
  for (; i < g_tail.size(); ++i) ring_put(static_cast<uint8_t>(g_tail[i]));
  ring_put(13);
}

extern "C" void kob_second_stage() {
  g_memtop = reinterpret_cast<int64_t>(HEAPLO) + kHeapSize;
  g_error = 0;
  g_trap = 0xFFFF;
  BASE0 = reinterpret_cast<int64_t>(HEAPLO);
  g_terminating = false;
  __asm__ volatile("cld\n\tfninit");
  init_devices();
  load_command_tail();
  run_hooks(g_start_hooks);
}

extern "C" int kob_terminate() {
  g_terminating = true;
  run_hooks(g_termination_hooks);
  g_attribute = 7;
  set_cursor_visible(1);
  // A graphics screen or another text mode stays visible until a key.
  if (g_video_mode != 3) chin(1);
  // The graphics window goes with the process: a report drawn into it would
  // never be seen, so after the key it goes to the console.
  if (!is_text_mode(g_video_mode)) g_video_mode = 3;
  const unsigned e = static_cast<unsigned>(g_error & 0xFF);
  if (e != 0) {
    textz(0, "\a\r\nRUNTIME ERROR ");
    HEAPLO[0] = (HEAPLO[0] & ~int64_t{0xFF}) | e;
    write_decimal(0, e);
    if (e < 16) textz(0, kMessages[e]);
    crlf(0);
  }
  flush_screen();
  terminal_restore();
  return static_cast<int>(HEAPLO[0] & 0xFF);
}

}  // namespace rt::detail

namespace rt {

using namespace rt::detail;

void raise_error(int64_t n) {
  const unsigned e = static_cast<unsigned>(n & 0xFF);
  g_error = e;
  // Bit e-1 of the low 16 bits of the mask: errors above 16 are never fatal.
  const bool fatal = e >= 1 && e <= 16 && ((g_trap >> (e - 1)) & 1) != 0;
  if (fatal && !g_terminating) leave_to_termination();
}

void end_program() { leave_to_termination(); }

void restart() {
  g_restart = -1;
  if (kob_restart_entry == nullptr) end_program();
#if defined(__SANITIZE_ADDRESS__)
  __asan_handle_no_return();
#endif
  kob_restart_entry();
  std::abort();  // the entry never returns
}

void set_trap_mask(int64_t mask) { g_trap = mask; }
int64_t trap_mask() { return g_trap; }
int64_t restart_flag() { return g_restart; }
void set_restart_flag(int64_t value) { g_restart = value; }

int64_t take_error() {
  const int64_t e = g_error;
  g_error = 0;
  __asm__ volatile("fninit");
  return e;
}

void set_exit_code(int64_t value) { HEAPLO[0] = value; }
int64_t exit_code() { return HEAPLO[0]; }

void init_for_tests(const char* tail) {
  g_tail = tail != nullptr ? tail : "";
  kob_second_stage();
}

}  // namespace rt
