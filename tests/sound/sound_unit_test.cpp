// Time, random numbers, note numbers, running programs, the player's
// argument and library calls, through the C++ interface of the run-time
// library (no start-up code: each test initialises the library as the
// second stage of start-up does).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "core/rtinternal.h"
#include "kobart.h"
#include "proc.h"

namespace {

class Sound : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::init_for_tests("");
    rt::set_trap_mask(0);  // errors are recorded; each test collects them
  }
};

// A scratch folder with executable scripts in it, removed afterwards.
class Scratch : public kobtest::Scratch {
 public:
  Scratch() : kobtest::Scratch("sound") {}
  std::string script(const std::string& name, const std::string& body) const {
    return sndtest::script(file(name), body);
  }
  const std::string& dir() const { return path(); }
};

// A string as compiled programs pass it by default: zero-terminated.
const void* z(const std::string& s) { return s.c_str(); }

// The same text with bit 7 set on its last character and no terminator
// (followed by junk that must not be read as part of it).
std::string high_bit(const std::string& s) {
  std::string h = s;
  h.back() = static_cast<char>(h.back() | 0x80);
  return h + "JUNK";
}

// ---- random numbers -----------------------------------------------------------

TEST_F(Sound, RandomZeroResetsTheSeedAndTheNextNumbersFollowFromIt) {
  EXPECT_EQ(rt::random_number(0), 0);
  EXPECT_EQ(rt::detail::random_state(), 33049);
  EXPECT_EQ(rt::random_number(100), 79);
  EXPECT_EQ(rt::detail::random_state(), 1595308279);
  // The same again after another reset.
  rt::random_number(0);
  EXPECT_EQ(rt::random_number(100), 79);
}

TEST_F(Sound, GeneratorIsTheMinimalStandardOneWithMultiplier48271) {
  // std::minstd_rand is exactly x := 48271 x mod (2^31 - 1).
  for (int64_t seed : {int64_t{1}, int64_t{4}, int64_t{33049}, int64_t{0x40000000},
                       int64_t{2147483646}}) {
    std::minstd_rand ref(static_cast<std::minstd_rand::result_type>(seed));
    int64_t s = seed;
    for (int i = 0; i < 20000; ++i) {
      s = rt::detail::next_random(s);
      ASSERT_EQ(static_cast<uint64_t>(s), ref()) << "seed " << seed << " step " << i;
    }
  }
}

TEST_F(Sound, RandomWithRangeOneIsAlwaysZero) {
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(rt::random_number(1), 0);
}

TEST_F(Sound, RandomStaysBelowItsRangeAndUsesTheSignedRemainder) {
  for (int64_t range : {int64_t{2}, int64_t{6}, int64_t{100}, int64_t{1} << 40}) {
    for (int i = 0; i < 2000; ++i) {
      const int64_t r = rt::random_number(range);
      ASSERT_GE(r, 0);
      ASSERT_LT(r, range);
      ASSERT_EQ(r, rt::detail::random_state() % range);
    }
  }
  // A seed above the generator's range can give a negative state; the
  // result is then the signed remainder.
  rt::random_seed(int64_t{1} << 62);
  const int64_t r = rt::random_number(1000);
  EXPECT_EQ(r, rt::detail::random_state() % 1000);
}

TEST_F(Sound, NegativeRangeReseedsFromTheClockThenUsesItsMagnitude) {
  for (int i = 0; i < 50; ++i) {
    const int64_t r = rt::random_number(-10);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 10);
  }
  // The new seed is 4..0x7FFF with bit 2 set, then one step is taken: the
  // state is one step from such a seed.
  rt::random_number(-7);
  const int64_t state = rt::detail::random_state();
  bool found = false;
  for (int64_t seed = 4; seed <= 0x7FFF && !found; ++seed)
    found = (seed & 4) != 0 && rt::detail::next_random(seed) == state;
  EXPECT_TRUE(found);
  // The most negative range does not trap.
  rt::random_number(INT64_MIN);
}

TEST_F(Sound, SeedingWithZeroUsesTheFixedSeed) {
  rt::random_seed(0);
  EXPECT_EQ(rt::detail::random_state(), 0x40000000);
  rt::random_seed(12345);
  EXPECT_EQ(rt::detail::random_state(), 12345);
  rt::random_seed(-5);
  EXPECT_EQ(rt::detail::random_state(), -5);
}

TEST_F(Sound, StartUpSeedComesFromTheTimeStampCounter) {
  for (int i = 0; i < 20; ++i) {
    rt::init_for_tests("");
    const int64_t s = rt::detail::random_state();
    ASSERT_GE(s, 4);
    ASSERT_LE(s, 0x7FFF);
    ASSERT_NE(s & 4, 0);
  }
}

// ---- clock, delay, date -------------------------------------------------------------

TEST_F(Sound, DelaySpanIsCappedAtSixtySecondsAndNothingBelowOne) {
  const struct {
    int64_t asked, waited;
  } cases[] = {
      {INT64_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {54925, 54925}, {59999999, 59999999},
      {60000000, 60000000}, {60000001, 60000000}, {120000000, 60000000}, {INT64_MAX, 60000000},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::detail::delay_span(c.asked), c.waited) << c.asked;
}

TEST_F(Sound, DelayWaitsAtLeastTheTimeAsked) {
  using Clock = std::chrono::steady_clock;
  for (int64_t us : {1000, 20000, 150000}) {
    const auto before = Clock::now();
    rt::wait_micro(us);
    const auto waited =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before).count();
    EXPECT_GE(waited, us);
  }
}

TEST_F(Sound, ClockCountsMicrosecondsOfTheMonotonicClock) {
  using Clock = std::chrono::steady_clock;
  const auto outer0 = Clock::now();
  const int64_t m0 = rt::microseconds();
  const auto inner0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto inner1 = Clock::now();
  const int64_t m1 = rt::microseconds();
  const auto outer1 = Clock::now();
  auto us = [](auto d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
  // Read between the two pairs of readings, so bracketed by them (whole
  // microseconds: 1 of rounding either way).
  EXPECT_GE(m1 - m0, us(inner1 - inner0) - 1);
  EXPECT_LE(m1 - m0, us(outer1 - outer0) + 1);
  EXPECT_EQ(rt::detail::micro_clock() >= m1, true);
}

TEST_F(Sound, DateBlockHoldsTheLocalDateAndTime) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const time_t before = time(nullptr);
    const uint8_t* d = rt::date_time();
    const uint8_t block[8] = {d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]};
    const time_t after = time(nullptr);
    if (before != after) continue;  // a second went by: the fields may differ
    struct tm t;
    localtime_r(&before, &t);
    EXPECT_EQ(block[0], t.tm_year);  // year - 1900: 2026 is 126
    EXPECT_EQ(block[1], t.tm_mon + 1);
    EXPECT_EQ(block[2], t.tm_mday);
    EXPECT_EQ(block[3], t.tm_hour);
    EXPECT_EQ(block[4], t.tm_min);
    EXPECT_EQ(block[5], t.tm_sec);
    EXPECT_LE(block[6], 99);
    EXPECT_EQ(block[7], t.tm_wday);
    EXPECT_EQ(rt::date_time(), d) << "one block, filled anew";
    return;
  }
  FAIL() << "the second never stood still";
}

TEST_F(Sound, DateBlockHundredthsFollowTheMilliseconds) {
  // Over a second of samples the hundredths take many values, and within
  // one second they never go backwards.
  int last_second = -1, last_hundredths = -1, distinct = 0;
  const int64_t until = rt::microseconds() + 1100000;
  while (rt::microseconds() < until) {
    const uint8_t* d = rt::date_time();
    if (d[5] == last_second) {
      ASSERT_GE(d[6], last_hundredths);
      if (d[6] != last_hundredths) ++distinct;
    }
    last_second = d[5];
    last_hundredths = d[6];
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_GT(distinct, 5);
}

// ---- note numbers --------------------------------------------------------------------

TEST_F(Sound, NoteNumberOfAPeriod) {
  const struct {
    int64_t period;
    int note;
  } cases[] = {
      {2711, 69},  // 440.1 Hz
      {4561, 60},  // 261.6 Hz
      {1356, 81},  // an octave above 440
      {0, 127},   {1, 127},  {2, 127},
      {int64_t{1} << 40, 0}, {INT64_MAX, 0},
      {-1, 0},    {-2711, 0},  // no pitch: the lowest note
  };
  for (const auto& c : cases) EXPECT_EQ(rt::detail::note_number(c.period), c.note) << c.period;
}

TEST_F(Sound, EveryPianoKeyComesBackFromItsPeriod) {
  for (int note = 21; note <= 108; ++note) {
    const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const auto period = static_cast<int64_t>(std::llround(1193182.0 / hz));
    EXPECT_EQ(rt::detail::note_number(period), note) << period;
  }
}

// ---- running a program (28) ----------------------------------------------------------

TEST_F(Sound, RunProgramReturnsTheExitCode) {
  Scratch s;
  const std::string seven = s.script("seven", "exit 7");
  const std::string zero = s.script("zero", "exit 0");
  const std::string big = s.script("big", "exit 255");
  EXPECT_EQ(rt::run_program(z(seven)), 7);
  EXPECT_EQ(rt::run_program(z(zero)), 0);
  EXPECT_EQ(rt::run_program(z(big)), 255);
  EXPECT_EQ(rt::run_program(high_bit(seven).c_str()), 7);
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Sound, RunProgramEndedBySignalGivesItsNumberPlus128) {
  Scratch s;
  const std::string killed = s.script("killed", "kill -TERM $$");
  EXPECT_EQ(rt::run_program(z(killed)), 128 + SIGTERM);
}

TEST_F(Sound, RunProgramSearchesThePath) {
  Scratch s;
  s.script("kob-test-seven", "exit 7");
  const char* old = std::getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  setenv("PATH", (s.dir() + ":" + saved).c_str(), 1);
  EXPECT_EQ(rt::run_program(z("kob-test-seven")), 7);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(rt::run_program(z("kob-test-seven")), -1) << "not on PATH any more";
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Sound, RunProgramThatCannotStartGivesMinusOneAndNoError) {
  Scratch s;
  const std::string plain = s.dir() + "/notexec";
  std::ofstream(plain) << "exit 7\n";  // not executable
  for (const std::string& name : {s.dir() + "/missing", plain, s.dir(), std::string("")}) {
    EXPECT_EQ(rt::run_program(z(name)), -1) << name;
    EXPECT_EQ(rt::take_error(), 0) << name;
  }
}

TEST_F(Sound, RunProgramTakesTheNameOnlyUpToABlankOrComma) {
  Scratch s;
  const std::string args = s.script("args", "echo \"$#:$*\" > \"$(dirname \"$0\")/seen\"");
  for (const std::string& tail : {std::string(" one two"), std::string(",x"),
                                  std::string("\tx")}) {
    EXPECT_EQ(rt::run_program(z(args + tail)), 0) << tail;
    EXPECT_EQ(s.read("seen"), "0:\n") << tail;
  }
  // Blanks before the name are skipped, as for file names.
  EXPECT_EQ(rt::run_program(z("   " + args)), 0);
}

TEST_F(Sound, RunProgramWithANameOf256CharactersIsErrorThree) {
  Scratch s;
  s.script("seven", "exit 7");
  // The folder, as many slashes as make up the length, the script's name.
  auto name_of = [&](size_t length) {
    return s.dir() + std::string(length - s.dir().size() - 5, '/') + "seven";
  };
  // 255 characters still make a name; 256 do not, and nothing runs.
  EXPECT_EQ(rt::run_program(z(name_of(255))), 7);
  EXPECT_EQ(rt::take_error(), 0);
  for (size_t length : {256u, 300u}) {
    EXPECT_EQ(rt::run_program(z(name_of(length))), -1) << length;
    EXPECT_EQ(rt::take_error(), 3) << length;
  }
}

TEST_F(Sound, RunProgramOfAnOverlongNameEndsTheProgramWhenErrorThreeIsFatal) {
  EXPECT_EXIT(
      {
        rt::set_trap_mask(0xFFFF);
        rt::run_program(z(std::string(300, 'x')));
        std::exit(99);  // not reached
      },
      ::testing::ExitedWithCode(3), "");
}

// ---- the player's argument (103) -------------------------------------------------------

TEST_F(Sound, PlayerArgumentIsTheWholeNameQuoted) {
  char out[rt::detail::kMaxSoundName + 3];
  const struct {
    std::string name, argument;
  } cases[] = {
      {"tune.ogg", "\"tune.ogg\""},
      {"my tune, the best.ogg", "\"my tune, the best.ogg\""},  // not cut at blanks
      {high_bit("bell.wav"), "\"bell.wav\""},                    // ends at bit 7
      {"", "\"\""},
      {std::string(rt::detail::kMaxSoundName, 'a'),
       "\"" + std::string(rt::detail::kMaxSoundName, 'a') + "\""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(rt::detail::player_argument(c.name.c_str(), out)) << c.name;
    EXPECT_EQ(std::string(out), c.argument);
  }
  const std::string too_long(rt::detail::kMaxSoundName + 1, 'a');
  EXPECT_FALSE(rt::detail::player_argument(too_long.c_str(), out));
  EXPECT_FALSE(rt::detail::player_argument(high_bit(too_long).c_str(), out));
}

// ---- library calls (34) -----------------------------------------------------------------

const std::string kLib = TEST_LIB;

TEST_F(Sound, LibraryCallPassesFourArgumentsInOrder) {
  EXPECT_EQ(rt::call_library(z(kLib), z("weigh4"), 1, 2, 3, 4), 4321);
  EXPECT_EQ(rt::call_library(z(kLib), z("weigh4"), -1, 0, 0, 0), -1);
  EXPECT_EQ(rt::call_library(z(kLib), z("negate"), INT64_MIN + 1, 0, 0, 0), INT64_MAX);
}

TEST_F(Sound, LibraryCallGivesZerosPastTheFourthAndAnAlignedStack) {
  EXPECT_EQ(rt::call_library(z(kLib), z("extra4"), 9, 9, 9, 9), 0);
  EXPECT_EQ(rt::call_library(z(kLib), z("misalignment"), 0, 0, 0, 0), 0);
}

TEST_F(Sound, LibraryStaysLoadedAndAMissingFunctionIsNotCalled) {
  const int64_t before = rt::call_library(z(kLib), z("calls"), 0, 0, 0, 0);
  rt::call_library(z(kLib), z("weigh4"), 0, 0, 0, 0);
  EXPECT_EQ(rt::call_library(z(kLib), z("nosuchfunction"), 0, 0, 0, 0), 0);
  EXPECT_EQ(rt::call_library(z(kLib), z("calls"), 0, 0, 0, 0), before + 1);
}

TEST_F(Sound, LibraryCallOfAMissingLibraryGivesZero) {
  EXPECT_EQ(rt::call_library(z("libkob-no-such-library.so"), z("weigh4"), 1, 2, 3, 4), 0);
  EXPECT_EQ(rt::call_library(z("/nonexistent/lib.so"), z("weigh4"), 1, 2, 3, 4), 0);
  EXPECT_EQ(rt::call_library(nullptr, z("weigh4"), 1, 2, 3, 4), 0);
  EXPECT_EQ(rt::call_library(z(kLib), nullptr, 1, 2, 3, 4), 0);
  // A system library by its plain name, found by the system's search.
  EXPECT_EQ(rt::call_library(z("libc.so.6"), z("labs"), -42, 0, 0, 0), 42);
  EXPECT_EQ(rt::take_error(), 0);
}

}  // namespace
