// Fuzz target: the terminal key decoder on arbitrary byte streams, and the
// key tables with arbitrary arguments.
//
// Byte 0 holds the decoder's flags (bytes may still come; a cursor report
// is awaited), the rest is what the terminal sent.
#include "common.h"
#include "devices/keys.h"

namespace keys = rt::detail::keys;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool more_may_come = data[0] & 1;
  const bool cursor_report = data[0] & 2;
  const uint8_t* p = data + 1;
  size_t n = size - 1;
  while (n > 0) {
    keys::Decoded d = keys::decode(p, n, more_may_come, cursor_report);
    if (d.got == keys::Got::kMore) {
      if (!more_may_come) kobfuzz::fail("an incomplete sequence was not decided at the end");
      if (d.used != 0) kobfuzz::fail("bytes used while waiting for more");
      break;
    }
    if (d.used == 0 || d.used > n) kobfuzz::fail("decoder used no bytes or more than it had");
    p += d.used;
    n -= d.used;
  }
  // The tables, with the first bytes as arguments.
  kobfuzz::Args a(data, size);
  const unsigned mods = a.byte() & 7;
  keys::keypad_key(a.byte(), a.byte() & 1, mods);
  keys::scan_of(static_cast<int>(a.any()));
  keys::fkey(static_cast<int>(a.byte() % 12) + 1, mods);
  keys::fkey_code(static_cast<int>(a.byte() % 10) + 1, mods);
  keys::nav_code(static_cast<keys::Nav>(a.byte() % keys::kNavCount), mods);
  return 0;
}
