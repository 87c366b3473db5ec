// Devices 2 and 5: printers.  Both share one connection to the spooler and
// one raw job, so their bytes reach the printer in the order they reach the
// spooler: device 2 hands over each byte at once, device 5 collects 256
// bytes first.  A failure is reported to the dispatch, which raises error 3.
#include "devices/printer.h"

#include "core/rtinternal.h"

namespace rt::detail {

namespace {

void* g_job;  // the connection carrying the open job; null when none
uint8_t g_buf[kPrinterBufSize];
int32_t g_count;

bool start_job() {
  if (g_job != nullptr) return true;
  void* conn = g_spooler.open();
  if (conn == nullptr) return false;
  if (!g_spooler.start(conn)) {
    g_spooler.close(conn);
    return false;
  }
  g_job = conn;
  return true;
}

// Device 5's bytes go out as one send.  On failure they stay, so that a
// later send (the next full buffer, the close) can try them again.
bool send_buffer() {
  if (g_job == nullptr) return false;
  const int64_t n = g_count;
  if (g_spooler.send(g_job, g_buf, n) != n) return false;
  g_count = 0;
  return true;
}

// The connection is released even when the spooler could not complete the
// job; false tells the program that its output may not be printed.
bool end_job() {
  void* conn = g_job;
  g_job = nullptr;
  const bool ok = g_spooler.end(conn);
  g_spooler.close(conn);
  return ok;
}

void end_at_exit() { printer_end_open_job(); }
const bool g_registered = add_termination_hook(end_at_exit);

}  // namespace

bool prn2_open_out(uint8_t&) { return start_job(); }

bool prn2_write(uint8_t& ch) {
  // A job that cannot start shows as the refused send.
  if (g_job == nullptr) start_job();
  return g_job != nullptr && g_spooler.send(g_job, &ch, 1) == 1;
}

bool prn2_close(uint8_t&) {
  if (g_job == nullptr) return true;
  // Bytes device 5 still holds were written into this job: ending it
  // without them would lose them (device 5's next write would start a new
  // job with an empty buffer).
  const bool sent = g_count == 0 || send_buffer();
  g_count = 0;
  const bool ended = end_job();
  return sent && ended;
}

bool prn5_open_out(uint8_t&) {
  g_count = 0;
  return start_job();
}

bool prn5_write(uint8_t& ch) {
  if (g_job == nullptr) {
    g_count = 0;
    // Without a job the byte could never be printed: say so now rather
    // than at the close.
    if (!start_job()) return false;
  }
  // The buffer is still full when its send failed: it must go before this
  // byte finds room.
  if (g_count >= kPrinterBufSize && !send_buffer()) return false;
  g_buf[g_count++] = ch;
  return g_count < kPrinterBufSize || send_buffer();
}

bool prn5_close(uint8_t&) {
  // A failed send leaves the job open with the bytes kept: the close may
  // be tried again.
  if (g_count != 0 && !send_buffer()) return false;
  g_count = 0;
  return g_job == nullptr || end_job();
}

void printer_end_open_job() {
  if (g_job == nullptr) return;
  if (g_count != 0) send_buffer();
  g_count = 0;
  end_job();
}

bool printer_job_open() { return g_job != nullptr; }
int32_t printer_buffered() { return g_count; }

}  // namespace rt::detail
