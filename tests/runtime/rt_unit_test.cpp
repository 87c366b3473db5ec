// The device table, the ring buffer, the file device, name conversion and
// the error entry, through the C++ interface (no start-up code: each test
// initialises the library as the second stage of start-up does).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/rtinternal.h"
#include "kobart.h"
#include "testkit.h"

namespace {

// Reads device `dev` until 26 (at most `limit` characters, 26 included).
std::string read_all(int64_t dev, size_t limit = 1000) {
  std::string s;
  for (size_t i = 0; i < limit; ++i) {
    const int64_t c = rt::chin(dev);
    s += static_cast<char>(c);
    if (c == 26) break;
  }
  return s;
}

class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::init_for_tests("");
    rt::set_trap_mask(0);  // errors are recorded; each test collects them
  }
  void TearDown() override {
    rt::detail::g_sys_write = ::write;
    rt::detail::g_sys_read = ::read;
  }
};

// ---- device 8 ------------------------------------------------------------------

TEST_F(Runtime, CommandTailIsInDeviceEightThenCarriageReturnThen26) {
  const struct {
    const char* tail;
    std::string contents;
  } cases[] = {
      {"", "\r\x1a"},
      {"abc def", "abc def\r\x1a"},
      {"  lead", "lead\r\x1a"},  // what separates it from the program name goes
  };
  for (const auto& c : cases) {
    rt::init_for_tests(c.tail);
    EXPECT_EQ(read_all(8), c.contents) << c.tail;
    EXPECT_EQ(rt::chin(8), 26) << "26 again at the end";
    rt::open_in(8);
    EXPECT_EQ(read_all(8), c.contents) << "reopened: rewound";
  }
}

TEST_F(Runtime, RingBufferKeepsTheLast255Characters) {
  for (int written : {254, 255, 256, 300, 600}) {
    rt::open_out(8);
    std::string all;
    for (int i = 0; i < written; ++i) {
      const char ch = static_cast<char>('A' + (i * 7) % 26);
      all += ch;
      rt::chout(8, ch);
    }
    const size_t keep = written < 255 ? written : 255;
    EXPECT_EQ(read_all(8, 400), all.substr(all.size() - keep) + "\x1a") << written;
  }
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Runtime, RingBufferReadPositionIsPushedByOverwriting) {
  rt::open_out(8);
  for (int i = 0; i < 10; ++i) rt::chout(8, '0' + i);
  EXPECT_EQ(rt::chin(8), '0');
  EXPECT_EQ(rt::chin(8), '1');
  // 250 more: the oldest characters, and the unread ones among them, go.
  for (int i = 0; i < 250; ++i) rt::chout(8, 'x');
  const std::string rest = read_all(8, 400);
  EXPECT_EQ(rest, "56789" + std::string(250, 'x') + "\x1a");
}

// The block form must leave exactly what opening the ring and reading it one
// character at a time until eight 26s in a row would: the same characters,
// the same read position afterwards, the same reread state.
TEST_F(Runtime, RingRecentMatchesReadingTheRingCharacterByCharacter) {
  const std::string z8(8, '\x1a');
  struct Case {
    const char* name;
    std::string stored;
    int reread;  // characters read before rt::reread (0: no reread)
  } cases[] = {
      {"empty", "", 0},
      {"short line", "x := 1;\r\n", 0},
      {"stored 26s are passed over", "a\x1a\x1a" "b\x1a", 0},
      {"seven 26s in a row do not end it", "a" + std::string(7, '\x1a') + "b", 0},
      {"eight 26s in a row end it", "a" + z8 + "bc", 0},
      {"nine 26s in a row", "a" + std::string(9, '\x1a') + "b", 0},
      {"overwritten ring", std::string(300, 'q') + "tail", 0},
      {"ring of 26s only", std::string(255, '\x1a'), 0},
      {"reread gives back the last character first", "abc", 1},
      {"reread of a 26 counts toward the run", "a", 2},
  };
  for (const Case& c : cases) {
    for (int pass = 0; pass < 2; ++pass) {
      rt::open_out(8);
      for (char ch : c.stored) rt::chout(8, static_cast<uint8_t>(ch));
      if (c.reread) {
        rt::open_in(8);
        for (int i = 0; i < c.reread; ++i) rt::chin(8);
        rt::reread();
      }
      std::string got;
      if (pass == 0) {
        rt::open_in(8);
        for (int run = 0; run < 8;) {
          const int64_t ch = rt::chin(8);
          if (ch == 26) {
            ++run;
          } else {
            run = 0;
            got += static_cast<char>(ch);
          }
        }
      } else {
        uint8_t out[256];
        const int64_t n = rt::ring_recent(out);
        ASSERT_LE(n, 256) << c.name;
        got.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
      }
      // What follows: the rest of the ring from where the reads stopped,
      // and a further reread.
      rt::chout(8, 'Z');
      std::string after = read_all(8, 400);
      rt::reread();
      after += static_cast<char>(rt::chin(8));
      static std::string first_got, first_after;
      if (pass == 0) {
        first_got = got;
        first_after = after;
      } else {
        EXPECT_EQ(got, first_got) << c.name;
        EXPECT_EQ(after, first_after) << c.name;
      }
    }
  }
  EXPECT_EQ(rt::take_error(), 0);
}

// ---- dispatch -------------------------------------------------------------------

TEST_F(Runtime, DeviceAboveEightIsErrorThreeAndReadGivesItsLowByte) {
  for (int64_t dev : {9, 10, 255, 0x309}) {
    EXPECT_EQ(rt::chin(dev), dev & 0xFF) << dev;
    EXPECT_EQ(rt::take_error(), 3) << dev;
    rt::chout(dev, 'x');
    EXPECT_EQ(rt::take_error(), 3) << dev;
    rt::open_in(dev);
    EXPECT_EQ(rt::take_error(), 3) << dev;
    rt::close_dev(dev);
    EXPECT_EQ(rt::take_error(), 3) << dev;
  }
  // Only the low byte selects the device: 0x108 is device 8.
  rt::open_out(8);
  rt::chout(0x108, 'q');
  EXPECT_EQ(rt::chin(0x208), 'q');
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Runtime, NullDevicesReadZeroAndNeverFail) {
  for (int64_t dev : {4, 7}) {
    rt::open_in(dev);
    rt::open_out(dev);
    EXPECT_EQ(rt::chin(dev), 0);
    rt::chout(dev, 'x');
    rt::crlf(dev);
    rt::close_dev(dev);
    EXPECT_EQ(rt::take_error(), 0) << dev;
  }
}

// Their output side is tested in tests/printer with a spooler of its own.
TEST_F(Runtime, PrintersReadZeroWithoutError) {
  for (int64_t dev : {2, 5}) {
    rt::open_in(dev);
    EXPECT_EQ(rt::chin(dev), 0);  // reading a printer is the shared no-op
    EXPECT_EQ(rt::take_error(), 0) << dev;
  }
}

TEST_F(Runtime, RereadReturnsTheLastCharacterOnceFromAnyDevice) {
  rt::open_out(8);
  rt::textz(8, "xy");
  EXPECT_EQ(rt::chin(8), 'x');
  rt::reread();
  EXPECT_EQ(rt::chin(4), 'x');  // device 4 is not asked
  EXPECT_EQ(rt::chin(4), 0);    // the next read is the device's again
  EXPECT_EQ(rt::chin(8), 'y');
  rt::reread();
  rt::reread();  // setting the flag twice still gives one re-read
  EXPECT_EQ(rt::chin(8), 'y');
  EXPECT_EQ(rt::chin(8), 26);
  // A failed dispatch of a bad device does not change the last character.
  EXPECT_EQ(rt::chin(9), 9);
  rt::reread();
  EXPECT_EQ(rt::chin(4), 26);
  EXPECT_EQ(rt::take_error(), 3);
}

TEST_F(Runtime, TextIntrinsicsStopWhereTheirStringsEnd) {
  const struct {
    int kind;  // 12, 0 (12A), 71
    std::vector<uint8_t> bytes;
    std::string written;
  } cases[] = {
      {12, {'a', 'b', 'c' | 0x80, 'd'}, "abc"},
      {12, {'A' | 0x80, 'b'}, "A"},  // one character
      {0, {'a', 'b', 0, 'c'}, "ab"},
      {0, {0, 'c'}, ""},
      {0, {'a', 0xC1, 0}, "a\xC1"},  // bit 7 means nothing here
      {71, {'a', 'b', 0xA0, 'c', 0}, "ab"},
      {71, {'a', 0xC1, 0, 'c'}, "a\xC1"},
  };
  for (const auto& c : cases) {
    rt::open_out(8);
    if (c.kind == 12) rt::text(8, c.bytes.data());
    if (c.kind == 0) rt::textz(8, c.bytes.data());
    if (c.kind == 71) rt::text71(8, c.bytes.data());
    EXPECT_EQ(read_all(8), c.written + "\x1a") << c.kind << " " << c.written;
  }
  rt::open_out(8);
  rt::crlf(8);
  EXPECT_EQ(read_all(8), "\r\n\x1a");
}

// ---- errors ----------------------------------------------------------------------

TEST_F(Runtime, TakeErrorReturnsTheNumberOnce) {
  for (int64_t n : {1, 3, 15, 200, 0x1FF}) {
    rt::raise_error(n);
    EXPECT_EQ(rt::take_error(), n & 0xFF) << n;
    EXPECT_EQ(rt::take_error(), 0) << n;
  }
  rt::raise_error(2);
  rt::raise_error(7);  // the later error replaces the earlier one
  EXPECT_EQ(rt::take_error(), 7);
}

TEST_F(Runtime, TakeErrorReinitialisesTheX87Unit) {
  uint16_t sw = 0;
  __asm__ volatile("fldz\n\tfld1\n\tfdivp\n\tfstp %%st(0)\n\tfnstsw %0" : "=m"(sw));
  EXPECT_NE(sw & 0x04, 0) << "division by zero flag set";
  rt::take_error();
  __asm__ volatile("fnstsw %0" : "=m"(sw));
  EXPECT_EQ(sw & 0x3F, 0);
}

TEST_F(Runtime, TrapMaskAndRestartFlagCells) {
  rt::set_trap_mask(0x1234);
  EXPECT_EQ(rt::trap_mask(), 0x1234);
  rt::init_for_tests("");
  EXPECT_EQ(rt::trap_mask(), 0xFFFF) << "start-up sets the default mask";
  rt::set_trap_mask(0);
  for (int64_t v : {0, -1, 5}) {
    rt::set_restart_flag(v);
    EXPECT_EQ(rt::restart_flag(), v);
  }
  rt::set_exit_code(0x1FF);
  EXPECT_EQ(rt::exit_code(), 0x1FF);
  EXPECT_EQ(HEAPLO[0], 0x1FF);
  rt::set_exit_code(0);
}

int g_start_runs, g_end_runs;
void count_start() { ++g_start_runs; }
void count_end() { ++g_end_runs; }

TEST_F(Runtime, HooksRunAtStartAndTerminationAndTheirTableIsBounded) {
  g_start_runs = g_end_runs = 0;
  ASSERT_TRUE(rt::detail::add_start_hook(count_start));
  ASSERT_TRUE(rt::detail::add_termination_hook(count_end));
  rt::init_for_tests("");
  rt::init_for_tests("");
  EXPECT_EQ(g_start_runs, 2);
  EXPECT_EQ(rt::detail::kob_terminate(), 0);
  EXPECT_EQ(g_end_runs, 1);
  // Parts of the library (the printers) hold some places of the table.
  int added = 1;
  while (added < 100 && rt::detail::add_termination_hook(count_end)) ++added;
  EXPECT_LE(added, rt::detail::kMaxHooks);
  EXPECT_GT(added, 1);
  EXPECT_FALSE(rt::detail::add_termination_hook(count_end)) << "full";
  g_end_runs = 0;
  rt::detail::kob_terminate();
  EXPECT_EQ(g_end_runs, added);
}

using RuntimeDeath = Runtime;

TEST_F(RuntimeDeath, FatalErrorEndsTheProgramWithItsNumber) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int n : {2, 3, 16}) {
    EXPECT_EXIT(
        {
          rt::set_trap_mask(1 << (n - 1));
          rt::raise_error(n);
        },
        ::testing::ExitedWithCode(n), "")
        << n;
  }
  // The neighbouring bit does not make it fatal.
  rt::set_trap_mask(~(1 << 2));
  rt::raise_error(3);
  EXPECT_EQ(rt::take_error(), 3);
}

// ---- screen output into a plain stream --------------------------------------

// Runs `body` with standard output sent to a file and returns what reached
// it once the screen buffer is flushed.
template <typename F>
std::string screen_capture(F body) {
  return kobtest::capture_stdout(body, [] { rt::flush_screen(); });
}

// Screen writes into a pipe or file take an inline path; it must give the
// bytes of the full path: raw bytes in a text mode, a blank after each in
// the 40-column modes, glyphs on a terminal, and nothing lost at the
// buffer's end.
TEST_F(Runtime, ScreenOutputIntoAPlainStreamMatchesTheDeviceRules) {
  const int64_t mode = rt::detail::g_video_mode;
  const bool tty = rt::detail::g_out_tty;
  struct Case {
    const char* name;
    bool tty;
    int64_t video_mode;
    int64_t dev;
    std::string in, want;
  };
  const Case cases[] = {
      {"plain bytes, device 0", false, 3, 0, "a\f\x01\xff\r\n", "a\f\x01\xff\r\n"},
      {"plain bytes, device 1 with a sub-parameter", false, 3, 0x301, "b\f\t", "b\f\t"},
      {"40-column mode", false, 1, 0, "xy", "x y "},
      {"40-column mode: no blank after what moves the cursor", false, 0, 0, "x\r\n\by\a\t\f",
       "x \r\n\by \a\t\f"},
      {"40-column mode: tab and form feed are glyphs on device 1", false, 1, 1, "\t\f\r",
       "\t \f \r"},
      {"terminal glyphs", true, 3, 1, "\x01z", "\xe2\x98\xbaz"},
      {"other device between", false, 3, 4, "q", ""},
  };
  for (const Case& c : cases) {
    rt::detail::g_out_tty = c.tty;
    rt::detail::g_video_mode = c.video_mode;
    const std::string got = screen_capture([&] {
      for (char ch : c.in) rt::chout(c.dev, static_cast<uint8_t>(ch));
    });
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(rt::detail::g_curdev, c.dev) << c.name;
    const std::string block = screen_capture([&] {
      rt::write_block(c.dev, c.in.data(), static_cast<int64_t>(c.in.size()));
    });
    EXPECT_EQ(block, c.want) << c.name << " (block)";
    EXPECT_EQ(rt::detail::g_curdev, c.dev) << c.name << " (block)";
  }
  // Across the buffer's end, devices 0 and 1 mixed.
  rt::detail::g_out_tty = false;
  rt::detail::g_video_mode = 3;
  std::string want;
  for (size_t i = 0; i < 3 * rt::detail::kScreenBufSize + 7; ++i)
    want += static_cast<char>('A' + i % 23);
  const std::string got = screen_capture([&] {
    for (size_t i = 0; i < want.size(); ++i) rt::chout(static_cast<int64_t>(i & 1), want[i]);
  });
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  // The same in blocks that end before, at and after the buffer's end.
  for (size_t block : {size_t{1}, size_t{255}, rt::detail::kScreenBufSize - 1,
                       rt::detail::kScreenBufSize, rt::detail::kScreenBufSize + 1}) {
    const std::string in_blocks = screen_capture([&] {
      for (size_t i = 0; i < want.size(); i += block) {
        const size_t n = std::min(block, want.size() - i);
        rt::write_block(static_cast<int64_t>((i / block) & 1), want.data() + i, static_cast<int64_t>(n));
      }
    });
    EXPECT_EQ(in_blocks.size(), want.size()) << block;
    EXPECT_TRUE(in_blocks == want) << block;
  }
  rt::detail::g_video_mode = mode;
  rt::detail::g_out_tty = tty;
  EXPECT_EQ(rt::take_error(), 0);
}

// ---- files ------------------------------------------------------------------------

class Files : public Runtime {
 protected:
  void SetUp() override {
    Runtime::SetUp();
    ASSERT_TRUE(scratch_.ok());
  }
  std::string path(const char* name) const { return scratch_.file(name); }
  void make_file(const char* name, const std::string& data) const {
    ASSERT_TRUE(kobtest::write_file(path(name), data));
  }
  std::string contents(const char* name) const {
    return kobtest::file_exists(path(name)) ? kobtest::read_file(path(name)) : "<missing>";
  }
  kobtest::Scratch scratch_{"rt"};
  std::string dir_ = scratch_.path();
};

TEST_F(Files, ThreeByteFileGivesItsBytesThen26ThenErrorThree) {
  for (int64_t letter : {'I', 'i'}) {
    make_file("three", "a\x1a" "b");
    const int64_t h = rt::file_open(path("three").c_str(), 0);
    ASSERT_GT(h, 0);
    rt::attach(h, letter);
    rt::open_in(3);
    EXPECT_EQ(rt::chin(3), 'a');
    EXPECT_EQ(rt::chin(3), 26);  // a stored 26 is just a byte
    EXPECT_EQ(rt::chin(3), 'b');
    EXPECT_EQ(rt::take_error(), 0);
    EXPECT_EQ(rt::chin(3), 26);
    EXPECT_EQ(rt::take_error(), 0) << "the first read past the end is no error";
    EXPECT_EQ(rt::chin(3), 26);
    EXPECT_EQ(rt::take_error(), 3);
    EXPECT_EQ(rt::chin(3), 26);
    EXPECT_EQ(rt::take_error(), 3);
    // Opening again rewinds and clears the end.
    rt::open_in(3);
    EXPECT_EQ(rt::chin(3), 'a');
    rt::file_close(h);
    EXPECT_EQ(rt::take_error(), 0);
  }
}

// Intrinsic 32 closes what intrinsic 29 opened, once; the standard streams
// and descriptors it never gave out are error 3 and stay open.
TEST_F(Files, CloseTakesOnlyHandlesOpenedByTheProgram) {
  const int other = ::dup(1);  // open, but not through intrinsic 29
  ASSERT_GE(other, 0);
  for (int64_t h : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{other}, int64_t{-1},
                    int64_t{1} << 40}) {
    rt::file_close(h);
    EXPECT_EQ(rt::take_error(), 3) << h;
    if (h >= 0 && h <= other) {
      EXPECT_NE(::fcntl(static_cast<int>(h), F_GETFD), -1) << h;
    }
  }
  ::close(other);
  make_file("mine", "x");
  const int64_t h = rt::file_open(path("mine").c_str(), 0);
  ASSERT_GT(h, 2);
  EXPECT_EQ(rt::take_error(), 0);
  rt::file_close(h);
  EXPECT_EQ(rt::take_error(), 0);
  EXPECT_EQ(::fcntl(static_cast<int>(h), F_GETFD), -1) << "closed";
  rt::file_close(h);
  EXPECT_EQ(rt::take_error(), 3) << "a second close";
  // The same number given out again by a later open is the program's again.
  const int64_t again = rt::file_open(path("mine").c_str(), 1);
  EXPECT_EQ(rt::take_error(), 0);
  rt::file_close(again);
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Files, BufferedReadAcrossManyBuffers) {
  std::string data;
  for (int i = 0; i < 10000; ++i) data += static_cast<char>('a' + i % 23);
  make_file("big", data);
  const int64_t h = rt::file_open(path("big").c_str(), 0);
  rt::attach(h, 'I');
  rt::open_in(3);
  std::string got;
  for (size_t i = 0; i < data.size(); ++i) got += static_cast<char>(rt::chin(3));
  EXPECT_EQ(got, data);
  EXPECT_EQ(rt::chin(3), 26);
  EXPECT_EQ(rt::take_error(), 0);
  rt::file_close(h);
}

TEST_F(Files, AttachedInputReadsWithoutAnOpen) {
  make_file("att", "xyz");
  const int h = ::open(path("att").c_str(), O_RDONLY);
  rt::attach(h, 'I');
  EXPECT_EQ(read_all(3), "xyz\x1a");
  EXPECT_EQ(rt::take_error(), 0);
  ::close(h);
}

std::vector<size_t> g_writes;
ssize_t counting_write(int fd, const void* buf, size_t n) {
  g_writes.push_back(n);
  return ::write(fd, buf, n);
}

TEST_F(Files, BufferedWriteMakesWholeBufferWritesAndTheRestAtClose) {
  rt::detail::g_sys_write = counting_write;
  g_writes.clear();
  const int64_t h = rt::file_open(path("out").c_str(), 1);
  rt::attach(h, 'O');
  rt::open_out(3);
  for (int i = 0; i < 4095; ++i) rt::chout(3, 'a' + i % 26);
  EXPECT_TRUE(g_writes.empty());
  rt::chout(3, 'Z');  // the 4096th byte
  EXPECT_EQ(g_writes, std::vector<size_t>{4096});
  for (int i = 4096; i < 5000; ++i) rt::chout(3, 'a' + i % 26);
  EXPECT_EQ(g_writes, std::vector<size_t>{4096});
  rt::close_dev(3);
  EXPECT_EQ(g_writes, (std::vector<size_t>{4096, 904}));
  rt::close_dev(3);  // nothing left
  EXPECT_EQ(g_writes.size(), 2u);
  rt::file_close(h);
  const std::string out = contents("out");
  ASSERT_EQ(out.size(), 5000u);
  EXPECT_EQ(out[4095], 'Z');
  EXPECT_EQ(out[4999], 'a' + 4999 % 26);
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Files, UnbufferedWriteIsOneSystemWritePerByte) {
  rt::detail::g_sys_write = counting_write;
  g_writes.clear();
  const int64_t h = rt::file_open(path("out").c_str(), 1);
  rt::attach(h, 'o');
  rt::open_out(3);
  rt::textz(3, "hello");
  rt::crlf(3);
  EXPECT_EQ(g_writes, std::vector<size_t>(7, 1));
  rt::close_dev(3);
  EXPECT_EQ(g_writes.size(), 7u);
  rt::file_close(h);
  EXPECT_EQ(contents("out"), "hello\r\n");
}

TEST_F(Files, CloseFlushesOnlyForExactlyCapitalO) {
  rt::detail::g_sys_write = counting_write;
  g_writes.clear();
  const int64_t h = rt::file_open(path("out").c_str(), 1);
  rt::attach(h, 0x14F);  // low byte 'O': buffered, but not the exact value
  rt::open_out(3);
  rt::textz(3, "lost");
  rt::close_dev(3);
  EXPECT_TRUE(g_writes.empty());
  rt::attach(h, 'O');
  rt::textz(3, "kept");
  rt::close_dev(3);
  EXPECT_EQ(g_writes, std::vector<size_t>{4});
  rt::file_close(h);
  EXPECT_EQ(contents("out"), "kept");
}

ssize_t failing_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(Files, FailedWriteIsErrorThreeAndLosesTheBuffer) {
  const int64_t h = rt::file_open(path("out").c_str(), 1);
  rt::attach(h, 'O');
  rt::open_out(3);
  rt::textz(3, "abc");
  rt::detail::g_sys_write = failing_write;
  rt::close_dev(3);
  EXPECT_EQ(rt::take_error(), 3);
  rt::detail::g_sys_write = ::write;
  rt::close_dev(3);  // the count was reset: nothing to write now
  EXPECT_EQ(rt::take_error(), 0);
  rt::file_close(h);
  EXPECT_EQ(contents("out"), "");
}

// Buffered writes take an inline path until the byte that fills the buffer;
// these cases cross that boundary with the other dispatch rules in play.
TEST_F(Files, BufferedWriteAcrossTheBoundaryKeepsTheDispatchRules) {
  struct Case {
    const char* name;
    int64_t dev;      // device value given to every write (low byte 3)
    int before;       // bytes written before the failing system write
    bool fail_flush;  // the 4096-byte write fails
  };
  const Case cases[] = {
      {"plain", 3, 4095, false},
      {"sub-parameter in the second byte", 0x503, 4095, false},
      {"failure at the full buffer", 3, 4095, true},
  };
  for (const Case& c : cases) {
    rt::detail::g_sys_write = counting_write;
    g_writes.clear();
    const int64_t h = rt::file_open(path("out").c_str(), 1);
    rt::attach(h, 'O');
    rt::open_out(3);
    for (int i = 0; i < c.before; ++i) rt::chout(c.dev, 'a' + i % 26);
    EXPECT_EQ(rt::detail::g_curdev, c.dev) << c.name << ": the whole value is stored";
    EXPECT_TRUE(g_writes.empty()) << c.name;
    if (c.fail_flush) rt::detail::g_sys_write = failing_write;
    rt::chout(c.dev, '!');
    rt::detail::g_sys_write = counting_write;
    EXPECT_EQ(rt::take_error(), c.fail_flush ? 3 : 0) << c.name;
    EXPECT_EQ(g_writes, c.fail_flush ? std::vector<size_t>{} : std::vector<size_t>{4096})
        << c.name;
    rt::chout(c.dev, 'x');  // the count starts again at 0 either way
    rt::close_dev(3);
    rt::file_close(h);
    const std::string out = contents("out");
    if (c.fail_flush) {
      EXPECT_EQ(out, "x") << c.name;
    } else {
      ASSERT_EQ(out.size(), 4097u) << c.name;
      EXPECT_EQ(out.substr(4095), "!x") << c.name;
    }
  }
  EXPECT_EQ(rt::take_error(), 0);
}

// Writes n bytes by placing them in the device's own buffer where it
// offers one, a window at a time, and by chout where it does not.
void write_through_window(int64_t dev, const char* s, int64_t n) {
  while (n > 0) {
    int64_t room = 0;
    uint8_t* at = rt::out_window(dev, &room);
    if (at == nullptr) {
      EXPECT_EQ(room, 0);
      rt::chout(dev, *s++);
      --n;
      continue;
    }
    ASSERT_GT(room, 0);
    const int64_t k = room < n ? room : n;
    std::memcpy(at, s, static_cast<size_t>(k));
    rt::out_advance(k);
    s += k;
    n -= k;
  }
}

// A block write, and bytes placed through the window, are n single writes:
// the same bytes, the same system writes (whole buffers, the rest at close),
// the same device cell, whatever the mode, the device value and where the
// block meets the buffer's end.
TEST_F(Files, BlockWriteIsTheSameAsOneWritePerByte) {
  struct Case {
    const char* name;
    int64_t letter;  // output mode
    int64_t dev;     // device value given to the writes
    int lead;        // single bytes written first
    int block;       // then one block of this many
  };
  const Case cases[] = {
      {"small block", 'O', 3, 10, 20},
      {"block ends at the byte before the full buffer", 'O', 3, 5, 4090},
      {"block fills the buffer", 'O', 3, 5, 4091},
      {"block crosses two buffer ends", 'O', 3, 4000, 9000},
      {"empty block", 'O', 3, 7, 0},
      {"sub-parameter in the second byte", 'O', 0x503, 4000, 200},
      {"unbuffered", 'o', 3, 3, 40},
      {"null device", 'O', 4, 3, 5000},
  };
  for (const Case& c : cases) {
    std::string data;
    for (int i = 0; i < c.lead + c.block; ++i) data += static_cast<char>('a' + (i * 7) % 26);
    std::vector<size_t> writes[3];
    std::string out[3];
    for (int way = 0; way < 3; ++way) {
      rt::detail::g_sys_write = counting_write;
      g_writes.clear();
      const int64_t h = rt::file_open(path("out").c_str(), 1);
      rt::attach(h, c.letter);
      rt::open_out(3);
      for (int i = 0; i < c.lead; ++i) rt::chout(c.dev, data[i]);
      if (way == 0) {
        for (int i = c.lead; i < c.lead + c.block; ++i) rt::chout(c.dev, data[i]);
      } else if (way == 1) {
        rt::write_block(c.dev, data.data() + c.lead, c.block);
      } else {
        write_through_window(c.dev, data.data() + c.lead, c.block);
      }
      EXPECT_EQ(rt::detail::g_curdev, c.dev) << c.name;
      rt::close_dev(3);
      rt::file_close(h);
      writes[way] = g_writes;
      out[way] = contents("out");
    }
    rt::detail::g_sys_write = ::write;
    EXPECT_EQ(writes[1], writes[0]) << c.name;
    EXPECT_EQ(out[1], out[0]) << c.name;
    EXPECT_EQ(writes[2], writes[0]) << c.name << " (window)";
    EXPECT_EQ(out[2], out[0]) << c.name << " (window)";
    EXPECT_EQ(out[0], c.dev == 4 ? "" : data) << c.name;
  }
  EXPECT_EQ(rt::take_error(), 0);
}

// Switching between buffered and unbuffered output, and writing to another
// device in between, never lets a byte take the wrong path.
TEST_F(Files, OutputModeSwitchesAndOtherDevicesBetweenBufferedWrites) {
  rt::detail::g_sys_write = counting_write;
  g_writes.clear();
  const int64_t h = rt::file_open(path("out").c_str(), 1);
  rt::attach(h, 'O');
  rt::open_out(3);
  rt::textz(3, "AB");                 // buffered
  rt::attach(h, 'o');
  rt::chout(3, 'c');                  // unbuffered: one write now
  EXPECT_EQ(g_writes, std::vector<size_t>{1});
  rt::attach(h, 'O');
  rt::chout(8, 'r');                  // the ring buffer, not the file
  rt::chout(4, 'n');                  // the null device
  rt::chout(3, 'D');
  EXPECT_EQ(g_writes, std::vector<size_t>{1});
  rt::chout(9, 'z');                  // no device 9: error 3, nothing written
  EXPECT_EQ(rt::take_error(), 3);
  EXPECT_EQ(rt::detail::g_curdev, 9);
  rt::close_dev(3);
  EXPECT_EQ(g_writes, (std::vector<size_t>{1, 3}));
  rt::file_close(h);
  EXPECT_EQ(contents("out"), "cABD");
  rt::open_in(8);
  EXPECT_EQ(read_all(8).back(), 26);
  EXPECT_EQ(rt::take_error(), 0);
}

// Buffered reads: the last character and the re-read flag behave as for
// any dispatched read, also at the buffer boundary and across a switch to
// unbuffered input.
TEST_F(Files, BufferedReadKeepsLastCharacterAndRereadRules) {
  std::string data;
  for (int i = 0; i < 4100; ++i) data += static_cast<char>('A' + i % 26);
  make_file("in", data);
  const int64_t h = rt::file_open(path("in").c_str(), 0);
  rt::attach(h, 'I');
  rt::open_in(3);
  EXPECT_EQ(rt::chin(3), 'A');
  rt::reread();
  EXPECT_EQ(rt::chin(8), 'A') << "the re-read comes before the device";
  EXPECT_EQ(rt::chin(3), 'B') << "and the file goes on where it was";
  EXPECT_EQ(rt::detail::g_last, 'B');
  for (int i = 2; i < 4095; ++i) ASSERT_EQ(rt::chin(3), data[i]) << i;
  EXPECT_EQ(rt::chin(0x203), data[4095]) << "last byte of the first buffer";
  EXPECT_EQ(rt::detail::g_curdev, 0x203);
  rt::reread();
  EXPECT_EQ(rt::chin(3), data[4095]);
  EXPECT_EQ(rt::chin(3), data[4096]) << "the refill";
  // Unbuffered input reads the file position, which is past the buffer.
  rt::attach(h, 'i');
  EXPECT_EQ(read_all(3), "\x1a");
  EXPECT_EQ(rt::detail::g_last, 26);
  EXPECT_EQ(rt::take_error(), 0);
  rt::attach(h, 'I');
  rt::open_in(3);
  EXPECT_EQ(rt::chin(3), 'A');
  // Device 9 while buffered input is pending: error 3, its low byte.
  EXPECT_EQ(rt::chin(9), 9);
  EXPECT_EQ(rt::take_error(), 3);
  EXPECT_EQ(rt::chin(3), 'B');
  rt::file_close(h);
}

TEST_F(Files, OpenOutputRewindsWithoutTruncating) {
  const int64_t h = rt::file_open(path("out").c_str(), 1);
  rt::attach(h, 'o');
  rt::textz(3, "abcdef");
  rt::open_out(3);
  rt::textz(3, "XY");
  rt::file_close(h);
  EXPECT_EQ(contents("out"), "XYcdef");
}

TEST_F(Files, OpenFailuresAreErrorThreeAndReturnZero) {
  make_file("exists", "x");
  const struct {
    std::string name;
    int64_t mode;
  } cases[] = {
      {path("missing"), 0},
      {path("exists"), 2},
      {path("exists"), -1},
      {dir_, 0},                      // a directory is not a readable file
      {dir_ + "/no/such/dir/f", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rt::file_open(c.name.c_str(), c.mode), 0) << c.name << " " << c.mode;
    EXPECT_EQ(rt::take_error(), 3) << c.name << " " << c.mode;
  }
  // After a failed open for reading, device 3 reads nothing.
  rt::file_open(path("missing").c_str(), 0);
  rt::take_error();
  rt::attach(-1, 'i');
  EXPECT_EQ(rt::chin(3), 26);
  EXPECT_EQ(rt::take_error(), 0);
  EXPECT_EQ(rt::chin(3), 26);
  EXPECT_EQ(rt::take_error(), 3);
}

TEST_F(Files, NameConversion) {
  const struct {
    std::string arg;
    bool ok;
    std::string name;
  } cases[] = {
      {"report more text", true, "report"},
      {"a,b", true, "a"},
      {"   lead", true, "lead"},
      {std::string("ab") + static_cast<char>('c' | 0x80) + "def", true, "abc"},
      {std::string("ab") + static_cast<char>(0xA0) + "def", true, "ab"},
      {"tab\there", true, "tab"},
      {"x~y\x7fz", true, "x~y"},
      {"", true, ""},
      {std::string(255, 'n'), true, std::string(255, 'n')},
      {std::string(256, 'n'), false, ""},
      {std::string(255, 'n') + " tail", true, std::string(255, 'n')},
  };
  for (const auto& c : cases) {
    char out[256];
    std::memset(out, 1, sizeof out);
    const bool ok = rt::detail::convert_name(c.arg.c_str(), out);
    EXPECT_EQ(ok, c.ok) << c.arg;
    if (ok) {
      EXPECT_EQ(std::string(out), c.name) << c.arg;
    }
  }
}

TEST_F(Files, NamesEndAtBlankForOpenAndTooLongNamesAreRefused) {
  make_file("report", "R");
  std::string name = path("report") + " and more";
  const int64_t h = rt::file_open(name.c_str(), 0);
  ASSERT_GT(h, 0);
  rt::attach(h, 'i');
  EXPECT_EQ(rt::chin(3), 'R');
  rt::file_close(h);
  EXPECT_EQ(rt::take_error(), 0);
  const std::string longname = "/" + std::string(255, 'n');
  EXPECT_EQ(rt::file_open(longname.c_str(), 1), 0);
  EXPECT_EQ(rt::take_error(), 3);
  rt::file_delete(longname.c_str());
  EXPECT_EQ(rt::take_error(), 3);
}

TEST_F(Files, DeleteRenameAndCloseHandle) {
  make_file("a", "1");
  rt::file_rename(path("a").c_str(), path("b").c_str());
  EXPECT_EQ(rt::take_error(), 0);
  EXPECT_EQ(contents("a"), "<missing>");
  EXPECT_EQ(contents("b"), "1");
  rt::file_rename(path("a").c_str(), path("c").c_str());
  EXPECT_EQ(rt::take_error(), 3);
  rt::file_delete(path("b").c_str());
  EXPECT_EQ(rt::take_error(), 0);
  EXPECT_EQ(contents("b"), "<missing>");
  rt::file_delete(path("b").c_str());
  EXPECT_EQ(rt::take_error(), 3);
  const int64_t h = rt::file_open(path("n").c_str(), 1);
  rt::file_close(h);
  EXPECT_EQ(rt::take_error(), 0);
  rt::file_close(h);
  EXPECT_EQ(rt::take_error(), 3);
}

}  // namespace
