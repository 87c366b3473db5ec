// Integer arithmetic as the compiled code does it, for the values the
// compiler folds at compile time (constant expressions and constant
// operands of the code generator): 64 bits that wrap instead of
// overflowing.
#pragma once

#include <cstdint>

namespace kob {

constexpr int64_t wrap_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr int64_t wrap_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
constexpr int64_t wrap_mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// The absolute value; the most negative integer stays itself.
constexpr int64_t wrap_abs(int64_t v) { return v < 0 ? wrap_sub(0, v) : v; }

// swap(): the two bytes of each 16-bit half of the low 32 bits exchanged,
// the upper 32 bits cleared (XCHG AH,AL / ROR EAX,16 twice).
constexpr int64_t swap_bytes(int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  const uint64_t r = ((u >> 8) & 0xFF) | ((u & 0xFF) << 8) | ((u >> 8) & 0xFF0000) |
                     ((u & 0xFF0000) << 8);
  return static_cast<int64_t>(r);
}

}  // namespace kob
