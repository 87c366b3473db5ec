// Devices 2 and 5 (printers) and the print spooler underneath them.  Internal
// to the run-time library; tests replace the spooler to watch what the
// devices hand over, or point the CUPS loader at another library name.
#pragma once

#include <cstdint>

namespace rt::detail {

// The spooler as the printer devices use it: one connection to the
// destination carries one raw document.  CUPS by default (cups.cpp).
struct Spooler {
  // Connects to the destination; null when that fails.
  void* (*open)();
  // Starts the raw document on `conn`; false when the spooler refuses.
  bool (*start)(void* conn);
  // Sends `n` bytes; the number the spooler took, -1 when it refused.
  int64_t (*send)(void* conn, const uint8_t* buf, int64_t n);
  // Ends the document; false when the job could not be completed.
  bool (*end)(void* conn);
  // Releases the connection (always, whatever `end` said).
  void (*close)(void* conn);
};

// The spooler the devices use: CUPS unless a test puts its own.
extern Spooler g_spooler;

// The shared object the CUPS spooler loads on first use.
extern const char* g_cups_library;

// The destination used when KOB_PRINTER names none.
constexpr const char* kDefaultPrinter = "Generic_Text_Only";
// Job and document name, and the data type that keeps the bytes unfiltered.
constexpr const char* kDocumentName = "KOBA PCL";
constexpr const char* kRawFormat = "application/vnd.cups-raw";

// Bytes device 5 collects before it sends them.
constexpr int32_t kPrinterBufSize = 256;

// Device operations (table rows open output, write, close).
bool prn2_open_out(uint8_t& ch);
bool prn2_write(uint8_t& ch);
bool prn2_close(uint8_t& ch);
bool prn5_open_out(uint8_t& ch);
bool prn5_write(uint8_t& ch);
bool prn5_close(uint8_t& ch);

// Ends a job left open (device 5's bytes first) without reporting anything:
// the way out of the program runs it so that nothing written is lost.
void printer_end_open_job();

// For tests: whether a job is open, and how many bytes device 5 holds.
bool printer_job_open();
int32_t printer_buffered();

}  // namespace rt::detail
