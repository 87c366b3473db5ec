// Numbers as text on any device (decimal, hexadecimal, reals) and the small
// integer intrinsics.  Text goes through the device dispatch one character
// at a time; each routine stores its device argument as the current device
// once and then dispatches, as the character intrinsics do.
//
// Real input and output compute in x87 extended precision (long double):
// the digits a program prints depend on it.  The entry stubs of compiled
// code (realfns.S) save the x87 state around these routines so that reals
// pending deeper in an expression are not disturbed.

#include <cstdint>
#include <cstring>

#include "core/rtinternal.h"
#include "kobart.h"

// Format cells, reached by name from the entry stub of intrinsic 52.
extern "C" {
int64_t kob_places_before = 5;
int64_t kob_places_after = 5;
}

namespace rt {
namespace {

int64_t g_hex_width = 8;

constexpr int64_t kEnd = 26;  // end of input on every device

// 0.5 x 10^-k for k = 0 .. 15: the rounding added before digits are taken.
// Kept as 64-bit reals, as constants of the program's data are.
constexpr double kRound[16] = {0.5,     0.5e-1,  0.5e-2,  0.5e-3,
                               0.5e-4,  0.5e-5,  0.5e-6,  0.5e-7,
                               0.5e-8,  0.5e-9,  0.5e-10, 0.5e-11,
                               0.5e-12, 0.5e-13, 0.5e-14, 0.5e-15};

inline void select(int64_t dev) { detail::g_curdev = dev; }
inline void put(int64_t ch) { detail::dev_write(ch); }
inline int64_t get() { return detail::dev_read(); }

void put_text(const char* s) {
  while (*s) put(static_cast<unsigned char>(*s++));
}

// Unsigned decimal digits, most significant first, no leading zeros, at
// least `min_digits` of them.
void put_udec(uint64_t v, int min_digits) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < min_digits && n < static_cast<int>(sizeof buf)) buf[n++] = '0';
  while (n > 0) put(static_cast<unsigned char>(buf[--n]));
}

inline long double round_nearest(long double v) {
  // FRNDINT: the unit's rounding mode (round to nearest, ties to even,
  // unless the program changed it), exactly as the digit rule expects.
  asm("frndint" : "+t"(v));
  return v;
}

// The x87 classes of an extended value, as FXAM reports them.
enum class RealClass { kNormal, kZero, kNaN, kInf, kInvalid };

RealClass classify(long double x) {
  unsigned char raw[16] = {};
  std::memcpy(raw, &x, 10);
  uint64_t mant;
  std::memcpy(&mant, raw, 8);
  unsigned exp = (static_cast<unsigned>(raw[9]) << 8 | raw[8]) & 0x7FFF;
  bool integer_bit = (mant >> 63) != 0;
  if (exp == 0x7FFF) {
    if (!integer_bit) return RealClass::kInvalid;  // pseudo-NaN/-infinity
    return (mant << 1) == 0 ? RealClass::kInf : RealClass::kNaN;
  }
  if (exp == 0) return mant == 0 ? RealClass::kZero : RealClass::kInvalid;
  return integer_bit ? RealClass::kNormal : RealClass::kInvalid;  // unnormal
}

enum class Notation { kFixed, kExponent, kEngineering };

int64_t add_sat(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Writes |x| (already made non-negative) in fixed notation with a field of
// `w` positions before the point and `a` digits after it.  `e` is the
// exponent of the exponent and engineering notations, which a rounding carry
// adjusts.
void put_fixed(long double x, int64_t w, int64_t a, bool negative, Notation nt,
               int64_t& e) {
  if (a < 0) a = 0;  // "no point" also means no fraction digit to round at
  long double v = x;
  int64_t d = 0;
  while (v >= 1.0L) {
    v /= 10.0L;
    ++d;
  }
  if (x != 0.0L) {
    int64_t k = add_sat(a, d);
    if (k > 15) k = 15;
    if (k < 0) k = 0;
    v += static_cast<long double>(kRound[k]);
    if (v >= 1.0L) {
      v /= 10.0L;
      if (nt == Notation::kExponent) {
        ++e;
      } else if (nt == Notation::kEngineering && d == 3) {
        d = 1;
        e += 3;
      } else {
        ++d;
      }
    }
  }
  bool lead_zero = d == 0;
  int64_t blanks = w - d - (lead_zero ? 1 : 0) - (negative ? 1 : 0);
  for (int64_t i = 0; i < blanks; ++i) put(' ');
  if (negative) put('-');
  if (lead_zero) put('0');
  int64_t total = add_sat(d, a);
  for (int64_t i = 0; i < total; ++i) {
    if (i == d) put('.');
    if (i < 15) {
      v *= 10.0L;
      long double digit = round_nearest(v - 0.5L);
      if (digit > 9.0L) digit = 9.0L;
      v -= digit;
      put('0' + static_cast<int>(digit));
    } else {
      put('0');
    }
  }
}

void put_real(long double x, bool empty) {
  RealClass cls = empty ? RealClass::kInvalid : classify(x);
  if (cls == RealClass::kNaN) return put_text("NaN");
  if (cls == RealClass::kInf) return put_text("Inf");
  if (cls == RealClass::kInvalid) return put_text("???");
  bool negative = x < 0.0L;
  if (negative) x = -x;
  int64_t before = kob_places_before;
  int64_t after = kob_places_after;
  int64_t e = 0;
  if (before > 0) return put_fixed(x, before, after, negative, Notation::kFixed, e);
  long double m = x;
  Notation nt;
  int64_t field;
  if (before == 0) {
    nt = Notation::kExponent;
    field = 2;
    if (m != 0.0L) {
      while (m >= 10.0L) { m /= 10.0L; ++e; }
      while (m < 1.0L) { m *= 10.0L; --e; }
    }
  } else {
    nt = Notation::kEngineering;
    field = 4;
    if (m != 0.0L) {
      while (m >= 1000.0L) { m /= 1000.0L; e += 3; }
      while (m < 1.0L) { m *= 1000.0L; e -= 3; }
    }
  }
  put_fixed(m, field, after, negative, nt, e);
  put('E');
  put(e < 0 ? '-' : '+');
  put_udec(e < 0 ? 0 - static_cast<uint64_t>(e) : static_cast<uint64_t>(e), 3);
}

inline bool is_digit(int64_t c) { return c >= '0' && c <= '9'; }

int hex_value(int64_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

long double read_real() {
  long double value = 0.0L;
  bool negative = false;
  int64_t scale = 0;
  int64_t c;
  // Up to the first digit or point.
  for (;;) {
    c = get();
    if (c == '_') continue;
    if (c == kEnd) return 0.0L;
    if (c == '-') {
      negative = !negative;
      continue;
    }
    if (is_digit(c) || c == '.') break;
  }
  bool fraction = false;
  for (;; c = get()) {
    if (c == '_') continue;
    if (is_digit(c)) {
      value = value * 10.0L + static_cast<long double>(c - '0');
      if (fraction) scale = add_sat(scale, -1);
      continue;
    }
    if (c == '.' && !fraction) {
      fraction = true;
      continue;
    }
    break;
  }
  if (c == 'E' || c == 'e') {
    bool exp_negative = false;
    for (;;) {
      c = get();
      if (c == kEnd || is_digit(c)) break;
      if (c == '-') exp_negative = !exp_negative;
    }
    if (c != kEnd) {
      int64_t exp = 0;
      for (; is_digit(c) || c == '_'; c = get()) {
        if (c == '_') continue;
        // Saturate: far beyond any representable power, the result is
        // already 0 or infinite.
        if (exp < 1000000000) exp = exp * 10 + (c - '0');
      }
      scale = add_sat(scale, exp_negative ? -exp : exp);
    }
  }
  // Once the value is 0 or infinite more steps cannot change it; stopping
  // then bounds the loop without changing the result or the unit's flags.
  for (; scale > 0 && value != 0.0L && value <= __LDBL_MAX__; --scale) value *= 10.0L;
  for (; scale < 0 && value != 0.0L; ++scale) value /= 10.0L;
  return negative ? -value : value;
}

}  // namespace

int64_t int_abs(int64_t n) {
  uint64_t u = static_cast<uint64_t>(n);
  return static_cast<int64_t>(n < 0 ? 0 - u : u);
}

int64_t remain() { return REMAIN; }

int64_t swap_bytes(int64_t n) {
  uint64_t u = static_cast<uint64_t>(n);
  uint64_t r = ((u & 0x00FF00FFu) << 8) | ((u >> 8) & 0x00FF00FFu);
  return static_cast<int64_t>(r);
}

int64_t ext_byte(int64_t n) { return static_cast<int8_t>(static_cast<uint8_t>(n)); }

int64_t intin(int64_t dev) {
  select(dev);
  bool negative = false;
  int64_t c = get();
  // Before the first digit: a minus sign (with "_" after it) counts only
  // when a digit follows; anything else starts over.
  while (!is_digit(c)) {
    if (c == kEnd) return 0;
    if (c == '-') {
      negative = true;
      do c = get(); while (c == '_' || c == '-');
      continue;
    }
    negative = false;
    c = get();
  }
  uint64_t value = 0;  // wraps modulo 2^64, unchecked
  for (; is_digit(c) || c == '_'; c = get()) {
    if (c != '_') value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return static_cast<int64_t>(negative ? 0 - value : value);
}

void intout(int64_t dev, int64_t n) {
  select(dev);
  uint64_t u = static_cast<uint64_t>(n);
  if (n < 0) {
    put('-');
    u = 0 - u;
  }
  put_udec(u, 1);
}

int64_t hexin(int64_t dev) {
  select(dev);
  uint64_t value = 0;
  int digits = 0;
  for (;;) {
    int64_t c = get();
    if (c == '_') continue;
    if (c == kEnd) break;
    int h = hex_value(c);
    if (h < 0) {
      if (digits > 0) break;
      continue;
    }
    value = value << 4 | static_cast<uint64_t>(h);
    if (++digits == 16) break;
  }
  return static_cast<int64_t>(value);
}

void hexout(int64_t dev, int64_t n) {
  select(dev);
  uint64_t u = static_cast<uint64_t>(n);
  int needed = 1;
  while (needed < 16 && (u >> (4 * needed)) != 0) ++needed;
  for (int64_t i = g_hex_width; i > needed; --i) put('0');
  for (int i = needed - 1; i >= 0; --i) put("0123456789ABCDEF"[(u >> (4 * i)) & 15]);
}

void set_hex_width(int64_t digits) {
  g_hex_width = static_cast<uint64_t>(digits) < 17 ? digits : 1;
}

long double realin(int64_t dev) {
  select(dev);
  return read_real();
}

void realout(int64_t dev, long double x) {
  select(dev);
  put_real(x, false);
}

void set_format(int64_t before, int64_t after) {
  kob_places_before = before;
  kob_places_after = after;
}

namespace {
// x87 status word: invalid operation, zero divide, overflow, underflow.
constexpr unsigned kFaultFlags = 0x1D;

unsigned status_word() {
  uint16_t sw;
  asm volatile("fnstsw %0" : "=a"(sw));
  return sw;
}
}  // namespace

int64_t real_fix(long double x) {
  int64_t r;
  asm volatile("fistpll %0" : "=m"(r) : "t"(x) : "st");
  if (status_word() & kFaultFlags) raise_error(9);
  return r;
}

long double real_sqrt(long double x) {
  asm volatile("fsqrt" : "+t"(x));
  if (status_word() & kFaultFlags) raise_error(10);
  return x;
}

}  // namespace rt

// Entries of the intrinsic 47 and 48 stubs, which move the value between
// the x87 stack and memory and keep the unit's state around the call.
extern "C" long double kob_realin(int64_t dev) { return rt::realin(dev); }

extern "C" void kob_realout(int64_t dev, const long double* x, int64_t empty) {
  rt::detail::g_curdev = dev;
  rt::put_real(*x, empty != 0);
}
