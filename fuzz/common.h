// Shared by the fuzz targets: quiet standard streams, the run-time library
// started once, and a reader of the fuzzer's bytes as arguments.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kobart.h"

namespace kobfuzz {

// Standard input reads its end at once (every prompt is answered and the
// run goes on), standard output (the console) goes nowhere; standard error
// keeps the fuzzer's and the sanitizers' reports.
inline void quiet_streams() {
  int null_in = ::open("/dev/null", O_RDONLY);
  if (null_in >= 0) {
    ::dup2(null_in, 0);
    ::close(null_in);
  }
  int null_out = ::open("/dev/null", O_WRONLY);
  if (null_out >= 0) {
    ::dup2(null_out, 1);
    ::close(null_out);
  }
}

inline void start_runtime() {
  static bool done = false;
  if (done) return;
  done = true;
  quiet_streams();
  rt::init_for_tests("");
}

// Arguments taken from the input: mostly small numbers, where the routines'
// ordinary arithmetic happens, sometimes any 64-bit value, where it must
// wrap or clip.  Past the end every argument is 0.
class Args {
 public:
  Args(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  int64_t small() {
    uint16_t v = static_cast<uint16_t>(byte() | byte() << 8);
    return static_cast<int16_t>(v);
  }
  int64_t any() {
    const uint8_t tag = byte();
    if ((tag & 0xC0) != 0xC0) return static_cast<int8_t>(tag) + small() * (tag & 0x80 ? 1 : 0);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(byte()) << (8 * i);
    return static_cast<int64_t>(v);
  }
  const uint8_t* rest(size_t& size) const {
    size = n_;
    return p_;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

// A property of the routine under test does not hold: a finding.
[[noreturn]] inline void fail(const char* what) {
  ::write(2, "kobfuzz: ", 9);
  ::write(2, what, std::strlen(what));
  ::write(2, "\n", 1);
  __builtin_trap();
}

}  // namespace kobfuzz
