// The microsecond clock (82), the busy-wait delay (94), the date block (95)
// and the pseudo-random numbers (1, 79).
#include <ctime>
#include <x86intrin.h>

#include "core/rtinternal.h"

namespace rt::detail {

namespace {

int64_t g_seed;
// Year - 1900, month, day, hour, minute, second, hundredths, weekday.
uint8_t g_date[8];

// The generator's start: the low bits of the time-stamp counter, never 0
// (0 is a fixed point of the generator).
int64_t tsc_seed() { return static_cast<int64_t>((__rdtsc() & 0x7FFF) | 4); }

void seed_at_start() { g_seed = tsc_seed(); }

int64_t nano_clock() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Every start and restart of the program begins a new sequence.
const bool g_registered [[maybe_unused]] = add_start_hook(seed_at_start);

}  // namespace

int64_t micro_clock() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t delay_span(int64_t us) {
  if (us <= 0) return 0;
  return us > kMaxDelay ? kMaxDelay : us;
}

int64_t random_state() { return g_seed; }

int64_t next_random(int64_t s) {
  // Schrage's method: 48271 * s mod (2^31 - 1) without overflowing 32 bits
  // for the seeds the generator itself produces.  A larger seed given by
  // intrinsic 79 goes through the same arithmetic (in 64 bits nothing
  // overflows: 3399 * (s / 44488) < 2^63).
  s = 48271 * (s % 44488) - 3399 * (s / 44488);
  if (s < 0) s += 2147483647;
  return s;
}

}  // namespace rt::detail

namespace rt {

using namespace rt::detail;

int64_t microseconds() { return micro_clock(); }

void wait_micro(int64_t us) {
  const int64_t span = delay_span(us);
  if (span == 0) return;
  // A busy wait: the program's thread keeps the processor, so the wait
  // ends as close to the time asked for as the clock allows.  Counted in
  // nanoseconds: whole microseconds could end it up to one short.
  const int64_t start = nano_clock();
  while (nano_clock() - start < span * 1000) _mm_pause();
}

const uint8_t* date_time() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  localtime_r(&ts.tv_sec, &t);
  g_date[0] = static_cast<uint8_t>(t.tm_year);
  g_date[1] = static_cast<uint8_t>(t.tm_mon + 1);
  g_date[2] = static_cast<uint8_t>(t.tm_mday);
  g_date[3] = static_cast<uint8_t>(t.tm_hour);
  g_date[4] = static_cast<uint8_t>(t.tm_min);
  // A leap second (60) is reported as it comes.
  g_date[5] = static_cast<uint8_t>(t.tm_sec);
  g_date[6] = static_cast<uint8_t>(ts.tv_nsec / 1000000 / 10);
  g_date[7] = static_cast<uint8_t>(t.tm_wday);
  return g_date;
}

int64_t random_number(int64_t range) {
  if (range == 0) {
    g_seed = 0x8119;
    return 0;
  }
  if (range < 0) {
    // The negation of the most negative number is itself; its remainder
    // below is still well defined.
    range = static_cast<int64_t>(0 - static_cast<uint64_t>(range));
    g_seed = tsc_seed();
  }
  g_seed = next_random(g_seed);
  return g_seed % range;
}

void random_seed(int64_t seed) { g_seed = seed != 0 ? seed : 0x40000000; }

}  // namespace rt
