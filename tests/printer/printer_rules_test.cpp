// The rules of devices 2 and 5 (when a job starts, what each send carries,
// when the job ends, what is a failure) against a spooler that records what
// it is asked to do and fails where a case says.  The real CUPS spooler is
// tested in printer_cups_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rtinternal.h"
#include "devices/printer.h"
#include "kobart.h"

namespace {

using rt::detail::g_spooler;
using rt::detail::Spooler;

// What the spooler was asked, as words: "open", "start", "send:BYTES",
// "end", "close"; and where it fails.
struct Fake {
  std::vector<std::string> log;
  bool refuse_open = false;
  bool refuse_start = false;
  bool refuse_end = false;
  int refuse_sends = 0;  // this many sends from now on are refused
  int short_sends = 0;   // this many sends take one byte fewer
  int conns = 0;         // connections open
};
Fake g_fake;
int g_token;  // the address handed out as a connection

void* fake_open() {
  g_fake.log.push_back("open");
  if (g_fake.refuse_open) return nullptr;
  ++g_fake.conns;
  return &g_token;
}
bool fake_start(void* conn) {
  EXPECT_EQ(conn, &g_token);
  g_fake.log.push_back("start");
  return !g_fake.refuse_start;
}
int64_t fake_send(void* conn, const uint8_t* buf, int64_t n) {
  EXPECT_EQ(conn, &g_token);
  g_fake.log.push_back("send:" + std::string(reinterpret_cast<const char*>(buf), n));
  if (g_fake.refuse_sends > 0) {
    --g_fake.refuse_sends;
    return -1;
  }
  if (g_fake.short_sends > 0) {
    --g_fake.short_sends;
    return n - 1;
  }
  return n;
}
bool fake_end(void* conn) {
  EXPECT_EQ(conn, &g_token);
  g_fake.log.push_back("end");
  return !g_fake.refuse_end;
}
void fake_close(void* conn) {
  EXPECT_EQ(conn, &g_token);
  g_fake.log.push_back("close");
  --g_fake.conns;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

class Printer : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_spooler;
    g_spooler = {fake_open, fake_start, fake_send, fake_end, fake_close};
    g_fake = Fake{};
    rt::init_for_tests("");
    rt::set_trap_mask(0);  // errors are recorded; each step collects them
  }
  void TearDown() override {
    g_fake = Fake{};
    rt::detail::printer_end_open_job();  // no job left for the next test
    EXPECT_EQ(g_fake.conns, 0) << "a connection was not released";
    g_spooler = saved_;
  }

  // Runs the steps of `script`, separated by blanks: "O2" / "O5" open for
  // output, "C2" / "C5" close, "2:TEXT" / "5:TEXT" write TEXT byte by byte.
  // The result is the error number each step left, as digits ("0" none).
  static std::string run(const std::string& script) {
    std::string errors;
    size_t i = 0;
    while (i < script.size()) {
      const size_t end = script.find(' ', i) == std::string::npos ? script.size() : script.find(' ', i);
      const std::string step = script.substr(i, end - i);
      i = end + 1;
      if (step[0] == 'O') {
        rt::open_out(step[1] - '0');
      } else if (step[0] == 'C') {
        rt::close_dev(step[1] - '0');
      } else {
        for (size_t k = 2; k < step.size(); ++k) rt::chout(step[0] - '0', step[k]);
      }
      errors += std::to_string(rt::take_error());
    }
    return errors;
  }

  Spooler saved_{};
};

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

TEST_F(Printer, StartSendAndEndFollowTheDeviceRules) {
  const struct {
    const char* what;
    std::string script;
    std::string log;
    std::string errors;
  } cases[] = {
      {"device 5: two bytes are one send at the close", "5:AB C5",
       "open start send:AB end close", "00"},
      {"device 5 opened first", "O5 5:AB C5", "open start send:AB end close", "000"},
      {"device 2 without an open: the job starts on the first byte", "2:AB C2 2:C C2",
       "open start send:A send:B end close open start send:C end close", "0000"},
      {"device 2 opened: no second start on the write", "O2 2:x C2",
       "open start send:x end close", "000"},
      {"devices share the job: device 2's bytes pass device 5's buffer",
       "5:1 2:2 5:3 2:4 C5 C2", "open start send:2 send:4 send:13 end close", "000000"},
      {"closing what has no job does nothing", "C2 C5", "", "00"},
      {"device 5 reopened: its buffer is emptied, the job goes on", "5:ab O5 5:c C5",
       "open start send:c end close", "0000"},
      {"device 2's close sends what device 5 still holds", "5:xy 2:z C2",
       "open start send:z send:xy end close", "000"},
  };
  for (const auto& c : cases) {
    g_fake = Fake{};
    EXPECT_EQ(run(c.script), c.errors) << c.what;
    EXPECT_EQ(joined(g_fake.log), c.log) << c.what;
    EXPECT_FALSE(rt::detail::printer_job_open()) << c.what;
  }
}

TEST_F(Printer, ThreeHundredBytesAreSentAs256AtThe256thByteAnd44AtTheClose) {
  const std::string bytes = repeat('a', 255) + "b" + repeat('c', 44);
  run("5:" + bytes.substr(0, 255));
  EXPECT_EQ(joined(g_fake.log), "open start") << "nothing sent before the buffer is full";
  run("5:b");
  EXPECT_EQ(joined(g_fake.log), "open start send:" + bytes.substr(0, 256));
  EXPECT_EQ(run("5:" + bytes.substr(256) + " C5"), "00");
  EXPECT_EQ(joined(g_fake.log),
            "open start send:" + bytes.substr(0, 256) + " send:" + bytes.substr(256) + " end close");
}

TEST_F(Printer, AllByteValuesPassUnchanged) {
  for (int c = 0; c < 256; ++c) rt::chout(2, c);
  for (int c = 0; c < 256; ++c) rt::chout(5, c);
  rt::close_dev(5);
  EXPECT_EQ(rt::take_error(), 0);
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  ASSERT_EQ(g_fake.log.size(), 2u + 256u + 1u + 2u);
  std::string device2;
  for (size_t i = 2; i < 2 + 256; ++i) device2 += g_fake.log[i].substr(5);
  EXPECT_EQ(device2, all);
  EXPECT_EQ(g_fake.log[2 + 256], "send:" + all);
}

// No printer: every write fails, on both devices, and nothing is held back
// that a later job would then carry.
TEST_F(Printer, WithoutAConnectionEveryOpenAndWriteFails) {
  g_fake.refuse_open = true;
  EXPECT_EQ(run("O2 2:a 2:b O5 5:c 5:d C5 C2"), "33333300");
  EXPECT_EQ(joined(g_fake.log), "open open open open open open");
  EXPECT_EQ(rt::detail::printer_buffered(), 0);
  g_fake.refuse_open = false;
  EXPECT_EQ(run("5:e C5"), "00");
  EXPECT_EQ(g_fake.log.back(), "close");
  EXPECT_EQ(g_fake.log[g_fake.log.size() - 3], "send:e") << "d was not kept";
}

TEST_F(Printer, ARefusedStartReleasesTheConnection) {
  g_fake.refuse_start = true;
  EXPECT_EQ(run("2:a 5:b O2"), "333");
  EXPECT_EQ(joined(g_fake.log), "open start close open start close open start close");
  EXPECT_FALSE(rt::detail::printer_job_open());
}

TEST_F(Printer, ARefusedSendIsAFailureAndDeviceFiveKeepsItsBytes) {
  // Device 2: the byte is lost with the error; the job goes on.
  g_fake.refuse_sends = 1;
  EXPECT_EQ(run("2:a 2:b C2"), "300");
  EXPECT_EQ(joined(g_fake.log), "open start send:a send:b end close");

  // Device 5: the 256 bytes stay; the next byte first retries them.
  g_fake = Fake{};
  const std::string full = repeat('x', 256);
  g_fake.refuse_sends = 2;
  EXPECT_EQ(run("5:" + full), "3");
  EXPECT_EQ(rt::detail::printer_buffered(), 256);
  EXPECT_EQ(run("5:y"), "3") << "still full: no room for y";
  EXPECT_EQ(rt::detail::printer_buffered(), 256);
  EXPECT_EQ(run("5:z C5"), "00");
  EXPECT_EQ(joined(g_fake.log),
            "open start send:" + full + " send:" + full + " send:" + full + " send:z end close");
}

TEST_F(Printer, AShortSendIsAFailure) {
  g_fake.short_sends = 1;
  EXPECT_EQ(run("2:a"), "3");
  g_fake.short_sends = 1;
  EXPECT_EQ(run("5:bc C5"), "03") << "the close's send took one byte fewer";
  EXPECT_TRUE(rt::detail::printer_job_open()) << "a failed send at the close leaves the job open";
  EXPECT_EQ(rt::detail::printer_buffered(), 2);
  EXPECT_EQ(run("C5"), "0") << "closed again: sent and ended";
  EXPECT_EQ(joined(g_fake.log), "open start send:a send:bc send:bc end close");
}

TEST_F(Printer, AJobTheSpoolerCannotCompleteIsAFailureAtTheClose) {
  g_fake.refuse_end = true;
  EXPECT_EQ(run("2:a C2 5:b C5"), "0303");
  EXPECT_EQ(joined(g_fake.log), "open start send:a end close open start send:b end close");
  EXPECT_FALSE(rt::detail::printer_job_open()) << "the connection is released all the same";
}

TEST_F(Printer, TheWayOutEndsAJobLeftOpen) {
  run("2:a 5:bc");
  rt::detail::printer_end_open_job();
  EXPECT_EQ(joined(g_fake.log), "open start send:a send:bc end close");
  EXPECT_FALSE(rt::detail::printer_job_open());
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Printer, NewLineAndTextGoThroughTheSameRules) {
  rt::textz(5, "Hi");
  rt::crlf(5);
  rt::text(2, "\xc1");  // one high-bit-terminated character: A
  rt::close_dev(5);
  EXPECT_EQ(rt::take_error(), 0);
  EXPECT_EQ(joined(g_fake.log), "open start send:A send:Hi\r\n end close");
}

}  // namespace
