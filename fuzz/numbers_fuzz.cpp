// Fuzz target: the number input routines (integer, hexadecimal, real) on
// arbitrary device input, and the output routines on what they read and on
// arbitrary bit patterns of the x87 extended format.
//
// Byte 0 chooses the routine of each of four reads, byte 1 the output
// format; the rest (up to the ring device's 255 characters) is the input.
#include <cstring>

#include "common.h"

namespace {
constexpr int64_t kRing = 8;
constexpr int64_t kNull = 7;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kobfuzz::start_runtime();
  rt::set_trap_mask(0);  // every error is recorded, none ends the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t choice = data[0];
  const uint8_t format = data[1];
  size_t n = size - 2;
  if (n > 250) n = 250;
  rt::open_out(kRing);  // empties it
  for (size_t i = 0; i < n; ++i) rt::chout(kRing, data[2 + i]);
  rt::open_in(kRing);
  for (int k = 0; k < 4; ++k) {
    switch ((choice >> (2 * k)) & 3) {
      case 0:
        rt::intout(kNull, rt::intin(kRing));
        break;
      case 1:
        rt::set_hex_width(format & 31);
        rt::hexout(kNull, rt::hexin(kRing));
        break;
      case 2: {
        long double x = rt::realin(kRing);
        rt::set_format(format & 15, format >> 4);
        rt::realout(kNull, x);
        break;
      }
      default: {
        // Ten input bytes as an extended real: unnormals, pseudo-NaNs and
        // denormals included.
        long double x = 0;
        uint8_t bits[10] = {};
        for (size_t i = 0; i < 10 && 2 + k * 10 + i < size; ++i) bits[i] = data[2 + k * 10 + i];
        std::memcpy(&x, bits, 10);
        rt::set_format((format & 15) * 2, format >> 4);
        rt::realout(kNull, x);
        rt::set_format(0, format >> 4);
        rt::realout(kNull, x);
        break;
      }
    }
  }
  rt::take_error();
  return 0;
}
