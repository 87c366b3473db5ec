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
#include <memory>
#include <string>

#include "codegen.h"
#include "common.h"
#include "driver.h"
#include "parts.h"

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
  rt::open_out(c.drv.out_dev);
  rt::open_out(c.drv.list_dev);
  rt::open_in(c.drv.in_dev);
  reset_state(c);
  default_include(c);
  read_char(c);
  next_token(c);

  block(c, 0);
  not_used_report(c, 0);
  while (c.lex.tok_class == TC_WORD && c.lex.tok_code == ';') next_token(c);
  if (!(c.lex.tok_class == TC_WORD && c.lex.tok_code == T_EOF)) {
    report_error(c, 61);
    block(c, 0);
  }
  if (c.ps.body_code_mark) rt::textz(c.drv.out_dev, "PUBLIC\tPROGRAM\r\n");
  write_trailer(c);
  rt::chout(c.drv.out_dev, kEof);
  rt::close_dev(c.drv.out_dev);
  rt::crlf(c.drv.list_dev);
  rt::textz(c.drv.list_dev, "ERRORS DETECTED: ");
  rt::intout(c.drv.list_dev, c.drv.error_count);
  rt::crlf(c.drv.list_dev);
  rt::close_dev(c.drv.list_dev);
  rt::set_exit_code(c.drv.error_count != 0 ? 1 : 0);
}

constexpr int kWatchedFds = 64;

bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kobfuzz::start_runtime();
  const char* shm = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = shm ? shm : (tmp && *tmp ? tmp : "/tmp");
  g_source = dir + "/kobfuzz_" + std::to_string(::getpid()) + ".kob";
  std::atexit([] { std::remove(g_source.c_str()); });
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
  bool was_open[kWatchedFds];
  for (int fd = 0; fd < kWatchedFds; ++fd) was_open[fd] = fd_open(fd);

  auto c = std::make_unique<Ctx>();
  Run run{c.get(), {data[0], data[1]}};
  kobfuzz_enter(compile, &run);
  STKPTR = 0;

  // Files the run left open (its source, includes cut short by a fatal
  // error) are closed, so that millions of runs do not run out of handles.
  rt::set_trap_mask(0);
  for (int fd = 3; fd < kWatchedFds; ++fd) {
    if (was_open[fd] || !fd_open(fd)) continue;
    rt::file_close(fd);
    if (fd_open(fd)) ::close(fd);
  }
  rt::set_trap_mask(0xFFFF);
  rt::take_error();
  rt::set_exit_code(0);
  rt::open_out(kRingDevice);
  return 0;
}
