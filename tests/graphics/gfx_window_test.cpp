// Real KOB programs with their window on a private Xvfb (1024 x 768, no
// window manager, so the work area is the whole screen): screenshots
// compared pixel for pixel with the picture scaled as the geometry rules
// say, the refresh intrinsics, a mode change, and the failure without a
// display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "xvfb_util.h"

namespace {

constexpr int kScreenW = 1024, kScreenH = 768;

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<xt::Xvfb>(kScreenW, kScreenH);
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start (is the xvfb package installed?)";
  }
  // Builds a program of tests/graphics/programs.
  std::string build(const std::string& name) {
    std::string log;
    const std::string exe = xt::build(name, dir_.path(), &log);
    EXPECT_FALSE(exe.empty()) << log;
    return exe;
  }
  const std::string& display() const { return x_->display(); }

  xt::TempDir dir_;
  std::unique_ptr<xt::Xvfb> x_;
};

// The picture of pic8.kob: colour number (x + 2y) mod 256 with its own
// palette entry (n, 255 - n, 3n mod 256).
uint32_t pic8_colour(int x, int y) {
  const uint32_t n = static_cast<uint32_t>(x + 2 * y) & 0xFF;
  return n << 16 | (255 - n) << 8 | ((3 * n) & 0xFF);
}

TEST_F(Window, Mode13PictureIsTheFrameBufferScaledThreeTimes) {
  const std::string exe = build("pic8");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  ASSERT_TRUE(p.wait_for('D')) << "the program did not finish drawing";
  const unsigned long id = xt::find_window(display());
  ASSERT_NE(id, 0u);
  xt::WindowGeometry g;
  ASSERT_TRUE(xt::window_geometry(display(), id, &g));
  // 320 x 200 fits 3 times into 1024 x 768; the window is centred.
  EXPECT_EQ(g.width, 960);
  EXPECT_EQ(g.height, 600);
  EXPECT_EQ(g.x, 32);
  EXPECT_EQ(g.y, 84);
  std::string why;
  EXPECT_TRUE(xt::screen_becomes(
      display(), id, 960, 600, [](int x, int y) { return pic8_colour(x / 3, y / 3); }, 90, &why))
      << why;
  const std::string props =
      xt::run({"xprop", "-id", std::to_string(id), "WM_CLASS", "WM_NAME"}, display()).out;
  EXPECT_NE(props.find("\"KOBA_HARDWARE_GL\""), std::string::npos) << props;
  EXPECT_NE(props.find("\"KOBA\""), std::string::npos) << props;
  // The program has ended; the window stays until a key is pressed.
  EXPECT_TRUE(xt::window_exists(display(), id));
  p.send("k");
  EXPECT_EQ(p.finish(), 0);
}

TEST_F(Window, ThirtyTwoBitPictureIsTheFrameBufferScaledFiveTimes) {
  const std::string exe = build("pic32");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  ASSERT_TRUE(p.wait_for('D'));
  const unsigned long id = xt::find_window(display());
  ASSERT_NE(id, 0u);
  xt::WindowGeometry g;
  ASSERT_TRUE(xt::window_geometry(display(), id, &g));
  EXPECT_EQ(g.width, 1000);
  EXPECT_EQ(g.height, 750);
  EXPECT_EQ(g.x, 12);
  EXPECT_EQ(g.y, 9);
  // Each byte was blended with alpha 255: byte * 255 / 256.
  auto want = [](int wx, int wy) {
    const uint32_t x = static_cast<uint32_t>(wx / 5), y = static_cast<uint32_t>(wy / 5);
    const uint32_t r = x * 255 >> 8, gr = y * 255 >> 8, b = ((x * y) & 0xFF) * 255 >> 8;
    return r << 16 | gr << 8 | b;
  };
  std::string why;
  EXPECT_TRUE(xt::screen_becomes(display(), id, 1000, 750, want, 90, &why)) << why;
  EXPECT_EQ(p.finish(), 0);
}

TEST_F(Window, WaitRefreshPacesSixtyFramesASecond) {
  const std::string exe = build("pace");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  ASSERT_TRUE(p.wait_for('S'));
  const auto start = p.marker_time();
  ASSERT_TRUE(p.wait_for('E', 120));
  const double s = std::chrono::duration<double>(p.marker_time() - start).count();
  std::cout << "120 frames paced by intrinsic 98 (with the window's start-up): " << s << " s\n";
  RecordProperty("seconds_for_120_frames", std::to_string(s));
  // Each call returns at the start of the next odd 8333 us slot: 120 calls
  // cannot take less than 119 periods of 16666 us.  The upper bound only
  // catches a pacing that has gone wrong by far.
  EXPECT_GE(s, 119 * 0.016666);
  EXPECT_LT(s, 120.0);
  EXPECT_EQ(p.finish(), 0);
}

TEST_F(Window, AutomaticRefreshOffAndOnWith37_38And98) {
  const std::string exe = build("refresh");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  ASSERT_TRUE(p.wait_for('1'));
  const unsigned long id = xt::find_window(display());
  ASSERT_NE(id, 0u);
  auto all = [](uint32_t c) { return [c](int, int) { return c; }; };
  std::string why;
  EXPECT_TRUE(xt::screen_becomes(display(), id, 960, 600, all(0xA80000), 90, &why)) << why;
  p.send("k");
  ASSERT_TRUE(p.wait_for('2'));
  // Green is in the frame buffer, but with automatic refresh off no timer
  // tick shows it: the screen stays red for many ticks.
  struct timespec ts = {0, 400 * 1000 * 1000};
  nanosleep(&ts, nullptr);
  EXPECT_TRUE(xt::screen_becomes(display(), id, 960, 600, all(0xA80000), 0, &why)) << why;
  p.send("k");
  ASSERT_TRUE(p.wait_for('3'));
  EXPECT_TRUE(xt::screen_becomes(display(), id, 960, 600, all(0x00A800), 0, &why))
      << "38 returns after the frame is drawn: " << why;
  p.send("k");
  ASSERT_TRUE(p.wait_for('4'));
  // Yellow was drawn after 98 without a refresh: the timer shows it again.
  EXPECT_TRUE(xt::screen_becomes(display(), id, 960, 600, all(0xFCFC54), 90, &why)) << why;
  p.send("kk");
  EXPECT_EQ(p.finish(), 0);
}

TEST_F(Window, ModeChangeClosesTheWindowAndOpensANewOne) {
  const std::string exe = build("reopen");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  ASSERT_TRUE(p.wait_for('1'));
  const unsigned long first = xt::find_window(display());
  ASSERT_NE(first, 0u);
  xt::WindowGeometry g;
  ASSERT_TRUE(xt::window_geometry(display(), first, &g));
  EXPECT_EQ(g.width, 960);
  // A mark on the first window: a new window (whatever its number, which
  // the X server may give again) does not have it.
  const std::string id1 = std::to_string(first);
  ASSERT_EQ(xt::run({"xprop", "-id", id1, "-f", "KOB_TEST_MARK", "8s", "-set", "KOB_TEST_MARK",
                     "first"},
                    display(), "", 20)
                .status,
            0);
  ASSERT_NE(xt::run({"xprop", "-id", id1, "KOB_TEST_MARK"}, display()).out.find("first"),
            std::string::npos);
  p.send("k");
  ASSERT_TRUE(p.wait_for('2'));
  const unsigned long second = xt::find_window(display());
  ASSERT_NE(second, 0u);
  const xt::Result windows = xt::run({"xdotool", "search", "--name", "^KOBA$"}, display());
  EXPECT_EQ(std::count(windows.out.begin(), windows.out.end(), '\n'), 1) << windows.out;
  EXPECT_EQ(xt::run({"xprop", "-id", std::to_string(second), "KOB_TEST_MARK"}, display())
                .out.find("first"),
            std::string::npos)
      << "the first window is gone";
  ASSERT_TRUE(xt::window_geometry(display(), second, &g));
  EXPECT_EQ(g.width, 1000);
  EXPECT_EQ(g.height, 750);
  p.send("k");
  ASSERT_TRUE(p.wait_for('3'));
  EXPECT_TRUE(xt::window_exists(display(), second)) << "a text mode leaves the window open";
  p.send("k");
  EXPECT_EQ(p.finish(), 0);
}

TEST_F(Window, F11TogglesFullScreenAndBack) {
  const std::string exe = build("pic8");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  ASSERT_TRUE(p.wait_for('D'));
  const unsigned long id = xt::find_window(display());
  ASSERT_NE(id, 0u);
  xt::WindowGeometry before, full, after;
  ASSERT_TRUE(xt::window_geometry(display(), id, &before));
  const std::string win = std::to_string(id);
  auto press_f11 = [&] {
    return xt::run({"xdotool", "windowfocus", "--sync", win, "key", "--window", win, "F11"},
                   display(), "", 20)
        .status;
  };
  ASSERT_EQ(press_f11(), 0);
  // Full screen: the whole screen, the picture letterboxed (1024 x 640).
  const auto end = xt::Clock::now() + std::chrono::seconds(20);
  // Size and place change in two steps: wait for both.
  while (xt::window_geometry(display(), id, &full) &&
         (full.width != kScreenW || full.height != kScreenH || full.x != 0 || full.y != 0) &&
         xt::Clock::now() < end) {
    struct timespec ts = {0, 50 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  EXPECT_EQ(full.x, 0);
  EXPECT_EQ(full.y, 0);
  EXPECT_EQ(full.width, kScreenW);
  EXPECT_EQ(full.height, kScreenH);
  // Linear filtering at 3.2 times: only the black bars are exact.
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(xt::screenshot(display(), id, kScreenW, kScreenH, &rgb));
  EXPECT_EQ(rgb[0], 0);
  EXPECT_EQ(rgb[(size_t{767} * kScreenW + 1023) * 3 + 1], 0);
  ASSERT_EQ(press_f11(), 0);
  const auto end2 = xt::Clock::now() + std::chrono::seconds(20);
  while (xt::window_geometry(display(), id, &after) &&
         (after.width != before.width || after.height != before.height ||
          after.x != before.x || after.y != before.y) &&
         xt::Clock::now() < end2) {
    struct timespec ts = {0, 50 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.height, before.height);
  std::string why;
  EXPECT_TRUE(xt::screen_becomes(
      display(), id, 960, 600, [](int x, int y) { return pic8_colour(x / 3, y / 3); }, 90, &why))
      << why;
  EXPECT_EQ(p.finish(), 0);
}

// ---- the examples ------------------------------------------------------------------------

// Screenshots until two in a row, a little apart, are the same: the
// program has stopped changing its picture.
bool settled(const std::string& display, unsigned long id, int w, int h,
             std::vector<uint8_t>* rgb, double timeout_s) {
  const auto end = xt::Clock::now() + std::chrono::seconds(static_cast<int>(timeout_s));
  std::vector<uint8_t> last;
  while (xt::Clock::now() < end) {
    if (xt::screenshot(display, id, w, h, rgb) && *rgb == last) return true;
    last = *rgb;
    struct timespec ts = {0, 300 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return false;
}

size_t distinct_colours(const std::vector<uint8_t>& rgb) {
  std::vector<uint32_t> c;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    c.push_back(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
  std::sort(c.begin(), c.end());
  return static_cast<size_t>(std::unique(c.begin(), c.end()) - c.begin());
}

TEST_F(Window, PlasmaExampleTurnsItsPaletteAndScalesSharply) {
  std::string log;
  const std::string exe = xt::build(KOB_EXAMPLES "/graphics/plasma.kob", dir_.path(), &log);
  ASSERT_FALSE(exe.empty()) << log;
  xt::Program p(exe, {"180"}, display());
  const unsigned long id = xt::find_window(display());
  ASSERT_NE(id, 0u);
  // A first frame of the plasma (the picture may still be in the making).
  std::vector<uint8_t> early, last;
  const auto end = xt::Clock::now() + std::chrono::seconds(30);
  while (!(xt::screenshot(display(), id, 960, 600, &early) && distinct_colours(early) > 100))
    ASSERT_LT(xt::Clock::now(), end) << "no plasma on the screen";
  ASSERT_TRUE(settled(display(), id, 960, 600, &last, 240)) << "180 frames never ended";
  EXPECT_NE(early, last) << "the palette turned";
  EXPECT_GT(distinct_colours(last), 100u);
  // Three times the picture with nearest filtering: uniform 3 x 3 blocks.
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 960; ++x) {
      const size_t at = (static_cast<size_t>(y) * 960 + x) * 3;
      const size_t corner = (static_cast<size_t>(y / 3 * 3) * 960 + x / 3 * 3) * 3;
      ASSERT_TRUE(std::equal(&last[at], &last[at] + 3, &last[corner])) << x << "," << y;
    }
  p.send("k");
  // On a loaded machine a frame can outlast the pause between two equal
  // screenshots, so frames may still be playing: give them the time.
  EXPECT_EQ(p.finish(240), 0);
}

TEST_F(Window, LinesExampleBlendsLinesInA32BitMode) {
  std::string log;
  const std::string exe = xt::build(KOB_EXAMPLES "/graphics/lines.kob", dir_.path(), &log);
  ASSERT_FALSE(exe.empty()) << log;
  xt::Program p(exe, {}, display());
  const unsigned long id = xt::find_window(display());
  ASSERT_NE(id, 0u);
  xt::WindowGeometry g;
  ASSERT_TRUE(xt::window_geometry(display(), id, &g));
  EXPECT_EQ(g.width, 640) << "640 x 480 fits the screen once";
  EXPECT_EQ(g.height, 480);
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(settled(display(), id, 640, 480, &rgb, 60));
  auto at = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * 640 + x) * 3;
    return uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
  };
  // The opaque diagonal, drawn last, covers what is under it: 00FFFF with
  // alpha 255 leaves 00FEFE.
  EXPECT_EQ(at(0, 0), 0x00FEFEu);
  EXPECT_EQ(at(320, 240), 0x00FEFEu);
  EXPECT_EQ(at(639, 479), 0x00FEFEu);
  EXPECT_GT(distinct_colours(rgb), 20u) << "blended crossings";
  p.send("k");
  EXPECT_EQ(p.finish(), 0);
}

// ---- without a display ---------------------------------------------------------------

TEST(NoDisplay, Error15AndTheProgramGoesOnWhenTheTrapMaskAllows) {
  xt::TempDir dir;
  std::string log;
  const std::string exe = xt::build("nodisplay", dir.path(), &log);
  ASSERT_FALSE(exe.empty()) << log;
  xt::Program p(exe, {}, "");
  // Error 15 collected, and drawing went on into the frame buffer.
  EXPECT_EQ(p.finish(), 0);
  EXPECT_EQ(p.output(), "15 4\r\n");
}

TEST(NoDisplay, Error15EndsTheProgramWithTheDefaultTrapMask) {
  xt::TempDir dir;
  std::string log;
  const std::string exe = xt::build("nodisplay_fatal", dir.path(), &log);
  ASSERT_FALSE(exe.empty()) << log;
  xt::Program p(exe, {}, "");
  EXPECT_EQ(p.finish(), 15);
  EXPECT_EQ(p.output().find('X'), std::string::npos);
  EXPECT_NE(p.output().find("RUNTIME ERROR 15: VIDEO MODE"), std::string::npos) << p.output();
}

// Programs that never set a graphics mode never load SDL (nor GL); one that
// does loads it then.
TEST(NoDisplay, OnlyGraphicsProgramsLoadSdl) {
  xt::TempDir dir;
  std::string log;
  const std::string text = xt::build(KOB_EXAMPLES "/hello.kob", dir.path(), &log);
  ASSERT_FALSE(text.empty()) << log;
  const std::string gfx = xt::build("nodisplay", dir.path(), &log);
  ASSERT_FALSE(gfx.empty()) << log;
  const xt::Result t = xt::run({"env", "LD_DEBUG=libs", text}, ":0", dir.path(), 60);
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_EQ(t.out.find("libSDL2"), std::string::npos);
  EXPECT_EQ(t.out.find("libGL"), std::string::npos);
  // With a display named (none answers), the mode set tries SDL.
  const xt::Result g = xt::run({"env", "LD_DEBUG=libs", gfx}, ":999", dir.path(), 60);
  EXPECT_NE(g.out.find("libSDL2"), std::string::npos);
}

}  // namespace
