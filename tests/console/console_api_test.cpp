// The console intrinsics through the C++ interface, on plain streams (no
// terminal: what a pipe receives), and the seam to the graphics part.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/rtinternal.h"
#include "kobart.h"
#include "testkit.h"

namespace {

using rt::detail::g_screen_info;

template <typename F>
std::string screen_capture(F body) {
  return kobtest::capture_stdout(body, [] { rt::flush_screen(); });
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::detail::g_out_tty = false;
    rt::detail::g_video_mode = 3;
    rt::init_for_tests("");
    rt::set_trap_mask(0);
  }
  void TearDown() override {
    rt::detail::g_video_mode = 3;
    g_screen_info.width = 1280;
    g_screen_info.height = 720;
    g_screen_info.rows = 1440;
    g_screen_info.bits = 0;
    rt::detail::g_char_height = 16;
    rt::detail::g_gfx_screen_write = nullptr;
    rt::detail::g_gfx_window_put = nullptr;
    rt::detail::g_gfx_window_scroll = nullptr;
    rt::detail::g_gfx_window_height = nullptr;
    rt::detail::g_gfx_fill_attr = nullptr;
    EXPECT_EQ(rt::take_error(), 0);
  }
};

TEST_F(Console, PlainStreamsGetTheProgramsCharactersOnly) {
  const std::string got = screen_capture([] {
    rt::set_attribute(0x1E);
    rt::set_window(10, 5, 19, 6, 0, 1);  // the clear writes no bytes
    rt::textz(6, "window\r\n");
    rt::fill_attr(0, 0, 5, 5, 0x70);
    rt::set_cursor(3, 4);
    rt::show_cursor(0);
    rt::chout(1, 12);
    rt::chout(0, 12);
    rt::textz(0, "end");
    rt::show_cursor(1);
  });
  EXPECT_EQ(got, "window\r\n\f\fend");
}

TEST_F(Console, ConsoleInformationWithoutATerminal) {
  rt::set_attribute(0x12345);
  rt::set_cursor(7, 9);
  const int64_t* info = rt::console_info();
  const std::vector<int64_t> got(info, info + 7);
  EXPECT_EQ(got, (std::vector<int64_t>{1280, 720, 160, 45, 7, 9, 0x2345}));
  rt::set_cursor(-3, 1000);  // a console cursor stays on the screen
  info = rt::console_info();
  EXPECT_EQ(info[4], 0);
  EXPECT_EQ(info[5], 44);
}

TEST_F(Console, CursorPositionIsDeviceSixsPositionInPixels) {
  rt::set_cursor(3, 2);
  EXPECT_EQ(g_screen_info.x, 24);
  EXPECT_EQ(g_screen_info.y, 32);
  rt::detail::g_char_height = 14;
  rt::set_cursor(1, 10);
  EXPECT_EQ(g_screen_info.y, 140);
  // Setting a window puts the position at its top-left cell.
  rt::detail::g_char_height = 16;
  rt::set_window(4, 6, 20, 8, 0, 0);
  EXPECT_EQ(g_screen_info.x, 32);
  EXPECT_EQ(g_screen_info.y, 96);
  // Its clear goes through the cursor, row by row: the console cursor ends
  // on the window's last row.
  rt::set_window(4, 6, 20, 8, 1, 1);
  EXPECT_EQ(rt::console_info()[4], 4);
  EXPECT_EQ(rt::console_info()[5], 8);
  EXPECT_EQ(g_screen_info.x, 32);
  EXPECT_EQ(g_screen_info.y, 96);
  // Device 6 advances it.
  screen_capture([] { rt::textz(6, "ab"); });
  EXPECT_EQ(g_screen_info.x, 48);
}

TEST_F(Console, OpeningDeviceSixForOutputResetsTheWindow) {
  rt::set_attribute(0x1E);
  rt::set_window(10, 5, 19, 6, 2, 0);
  rt::open_out(6);
  EXPECT_EQ(rt::detail::g_attribute, 7);
  EXPECT_EQ(g_screen_info.x, 0);
  EXPECT_EQ(g_screen_info.y, 0);
  // The whole 160 x 45 screen, scrolling: the 161st character of a row
  // starts the next one.
  screen_capture([] {
    for (int i = 0; i < 161; ++i) rt::chout(6, 'x');
  });
  EXPECT_EQ(g_screen_info.x, 8);
  EXPECT_EQ(g_screen_info.y, 16);
  // A graphics mode of more than 16 bits per pixel starts in light grey.
  rt::detail::g_video_mode = 0x112;
  g_screen_info.bits = 24;
  rt::open_out(6);
  EXPECT_EQ(rt::detail::g_attribute, 0xAAAAAA);
}

TEST_F(Console, InjectedKeysAreReadInOrder) {
  rt::put_key('x');
  rt::put_key(0);  // a character 0 is an extended key with second code 0
  rt::put_key(0x1FF);
  EXPECT_EQ(rt::key_waiting(), -1);
  EXPECT_EQ(rt::chin(1), 'x');
  EXPECT_EQ(rt::chin(1), 0);
  EXPECT_EQ(rt::chin(1), 0);
  EXPECT_EQ(rt::chin(1), 0xFF) << "the low byte is the character";
  // Opening the keyboard for input discards what is waiting, the held
  // second code included.
  rt::detail::console_push_key(0, 0x48);
  EXPECT_EQ(rt::chin(1), 0);
  rt::put_key('y');
  rt::open_in(1);
  rt::put_key('z');
  EXPECT_EQ(rt::chin(1), 'z');
}

TEST_F(Console, KeysPushedByOtherPartsAreExtendedOrCharacters) {
  rt::detail::console_push_key(0, 0x48);
  rt::detail::console_push_key('q', 0x10);  // a character: the scan code is not read
  EXPECT_EQ(rt::key_waiting(), -1);
  EXPECT_EQ(rt::chin(1), 0);
  EXPECT_EQ(rt::chin(1), 0x48);
  EXPECT_EQ(rt::chin(1), 'q');
}

TEST_F(Console, DeviceSixReadEchoesThroughTheWindow) {
  rt::put_key('k');
  rt::put_key(0);
  std::string got = screen_capture([] {
    EXPECT_EQ(rt::chin(6), 'k');
    EXPECT_EQ(rt::chin(6), 0);  // extended keys are not echoed
    EXPECT_EQ(rt::chin(6), 0);
  });
  EXPECT_EQ(got, "k");
}

TEST_F(Console, CtrlCFromTheConsoleInputByMode) {
  // Mode 1: the key is 3 and the flag is set once.
  rt::set_ctrlc_mode(1);
  rt::put_key(3);
  EXPECT_EQ(rt::chin(1), 3);
  EXPECT_EQ(rt::ctrlc_seen(), -1);
  EXPECT_EQ(rt::ctrlc_seen(), 0);
  // Read through device 6 it is only a character, in any mode.
  rt::set_ctrlc_mode(0);
  rt::put_key(3);
  screen_capture([] { EXPECT_EQ(rt::chin(6), 3); });
  EXPECT_EQ(rt::ctrlc_seen(), 0);
}

// ---- graphics modes hand text to the graphics part -----------------------------------

struct GfxLog {
  std::vector<std::string> calls;
} g_gfx;

void log_call(const char* what, std::initializer_list<int64_t> v) {
  std::string s = what;
  for (int64_t x : v) s += " " + std::to_string(x);
  g_gfx.calls.push_back(s);
}

TEST_F(Console, GraphicsModesDrawThroughTheHooks) {
  rt::detail::g_video_mode = 0x13;
  g_screen_info.width = 320;
  g_screen_info.height = 200;
  g_screen_info.rows = 400;
  rt::detail::g_char_height = 8;
  // Without hooks nothing is drawn, and nothing breaks.
  std::string got = screen_capture([] {
    rt::textz(0, "text");
    rt::textz(6, "text");
    rt::fill_attr(0, 0, 1, 1, 0x1E);
    rt::set_window(0, 0, 1, 1, 0, 1);
  });
  EXPECT_EQ(got, "") << "graphics text never reaches standard output";
  g_gfx = {};
  rt::detail::g_gfx_screen_write = [](int dev, uint8_t ch) { log_call("screen", {dev, ch}); };
  rt::detail::g_gfx_window_put = [](int64_t x, int64_t y, int64_t h, uint8_t ch) {
    log_call("put", {x, y, h, ch});
  };
  rt::detail::g_gfx_window_scroll = [](int64_t l, int64_t t, int64_t r, int64_t b, int64_t h) {
    log_call("scroll", {l, t, r, b, h});
  };
  rt::detail::g_gfx_window_height = [] { return int64_t{14}; };
  rt::detail::g_gfx_fill_attr = [](int64_t l, int64_t t, int64_t r, int64_t b, int64_t a) {
    log_call("fill", {l, t, r, b, a});
  };
  got = screen_capture([] {
    rt::chout(0x101, 'A');
    rt::set_window(2, 1, 3, 1, 0, 0);
    rt::textz(6, "xyz");
    rt::fill_attr(5, 9, 1, 3, 0x1E);  // corners in either order
    rt::set_window(0, 0, 1, 0, 0, 1);
    rt::set_cursor(2, 3);
  });
  EXPECT_EQ(got, "");
  const std::vector<std::string> want = {
      "screen 1 65",
      "put 16 14 14 120", "put 24 14 14 121",  // the window's row 1, 14 pixels high
      "scroll 2 1 3 1 14",                      // the row is full: a new line scrolls
      "put 16 14 14 122",
      "fill 1 3 5 9 30",
      "put 0 0 14 32", "put 8 0 14 32",         // the clear: blanks through device 6
  };
  EXPECT_EQ(g_gfx.calls, want);
  // 23 in a graphics mode moves the drawing position only.
  EXPECT_EQ(g_screen_info.x, 16);
  EXPECT_EQ(g_screen_info.y, 24);
  // A huge window is cleared only where the screen's two pages are.
  g_gfx = {};
  rt::set_window(-5, -5, 1000000000, 1000000000, 0, 1);
  EXPECT_EQ(g_gfx.calls.size(), size_t{(320 / 8) * (400 / 14)});
}

}  // namespace
