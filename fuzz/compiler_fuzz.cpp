// Fuzz target: the compiler in-process on arbitrary source bytes.
//
// Bytes 0 and 1 choose the switches (every combination of /A /B /C /D /I /L
// /W and the loop alignment /2 or /4), the rest is the source.  Each input
// gets a fresh context; the assembly text goes to the null device (with /A
// to the console, which is the null device here as well); every report's
// prompt reads the end of input and the compile goes on.  The standard
// declarations (codes.kob beside this program) are read first, as always.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "common.h"
#include "driver.h"

// fuzz/enter.S: calls fn(arg) with STKPTR set, so that the run-time
// library's way out of a run (end_run, a fatal error) returns here.
extern "C" void kobfuzz_enter(void (*fn)(void*), void* arg);

namespace {

using namespace kob;

std::string g_source;  // the file the source bytes are written to

struct Run {
  Ctx* c;
  uint8_t switches[2];
};

// The compile run as the compiler's main program makes it, after the
// command line: the switches applied, the source bound to device 3, the
// assembly text to the null device.
void compile(void* arg) {
  Run& r = *static_cast<Run*>(arg);
  Ctx& c = *r.c;
  static const char kSwitch[8] = {'A', 'B', 'C', 'D', 'I', 'L', 'W', '2'};
  for (int i = 0; i < 8; ++i)
    if ((r.switches[0] >> i) & 1) apply_switch(c, kSwitch[i]);
  if (r.switches[1] & 1) apply_switch(c, '4');
  if (c.drv.out_dev != kConsole) c.drv.out_dev = kNullDevice;
  c.drv.src_handle = rt::file_open(g_source.c_str(), 0);
  rt::attach(c.drv.src_handle, 'I');
  begin_source(c);
  compile_program(c);
  rt::file_close(c.drv.src_handle);
}

bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The handles open before the first run (the fuzzer's own files), which a
// run's clean-up must never close.
constexpr int kWatchedFds = 256;
bool g_open_at_start[kWatchedFds];

// The lowest free handle: every file a run opens gets this one or a later
// one, since the system hands out the lowest free handle first.
int lowest_free_fd() {
  const int fd = ::fcntl(0, F_DUPFD, 3);
  if (fd >= 0) ::close(fd);
  return fd;
}

// Files the run left open (its source after a fatal error, includes cut
// short) are closed, so that millions of runs do not run out of handles.
// A run's files lie close together from the lowest free handle up, so the
// search stops after a few free ones instead of asking about every handle.
void close_files_from(int first) {
  rt::set_trap_mask(0);
  for (int fd = first, free_run = 0; fd < kWatchedFds && free_run < 8; ++fd) {
    if (g_open_at_start[fd]) continue;
    if (!fd_open(fd)) {
      ++free_run;
      continue;
    }
    free_run = 0;
    rt::file_close(fd);
    if (fd_open(fd)) ::close(fd);
  }
  rt::set_trap_mask(0xFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kobfuzz::start_runtime();
  const char* shm = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = shm ? shm : (tmp && *tmp ? tmp : "/tmp");
  g_source = dir + "/kobfuzz_" + std::to_string(::getpid()) + ".kob";
  std::atexit([] { std::remove(g_source.c_str()); });
  for (int fd = 0; fd < kWatchedFds; ++fd) g_open_at_start[fd] = fd_open(fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  {
    FILE* f = std::fopen(g_source.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 2, 1, size - 2, f);
    std::fclose(f);
  }
  const int first_free = lowest_free_fd();
  // One context for every run, started afresh in place: a new one each
  // time would cost its pages again on every run.
  static Ctx* const c = new Ctx();
  c->~Ctx();
  new (c) Ctx();
  Run run{c, {data[0], data[1]}};
  kobfuzz_enter(compile, &run);
  STKPTR = 0;
  if (first_free >= 0) close_files_from(first_free);
  rt::take_error();
  rt::set_exit_code(0);
  rt::open_out(kRingDevice);
  return 0;
}
