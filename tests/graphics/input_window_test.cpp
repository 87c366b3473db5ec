// Keyboard and mouse of real KOB programs on a private Xvfb (1024 x 768, no
// window manager), driven with xdotool (XTest): the key bits whatever has
// the focus, keys typed into the window read through device 1, Ctrl-C in
// the window, the pointer's position, buttons and motion, and the pointer
// hidden and shown over the window (asked of the X server's XFIXES
// extension).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "xvfb_util.h"

namespace {

// Mode $13 on this screen: a 960 x 600 window at (32, 84), three screen
// pixels to a picture pixel.
constexpr int kWinX = 32, kWinY = 84, kScale = 3;

// The lines a program answers with, one at a time.
class Lines {
 public:
  explicit Lines(xt::Program& p) : p_(p) {}
  // The next line without its CR LF; "(nothing)" when none comes in time.
  std::string next(double timeout_s = 30) {
    const auto end = xt::Clock::now() + std::chrono::seconds(static_cast<int>(timeout_s));
    for (;;) {
      const std::string& out = p_.output();
      const size_t nl = out.find('\n', pos_);
      if (nl != std::string::npos) {
        std::string line = out.substr(pos_, nl - pos_);
        pos_ = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (xt::Clock::now() > end) return "(nothing)";
      p_.wait_for('\n', 1);
    }
  }
  // Sends a command and returns the answer.
  std::string ask(const std::string& command) {
    p_.send(command);
    return next();
  }

 private:
  xt::Program& p_;
  size_t pos_ = 0;
};

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<xt::Xvfb>(1024, 768);
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start (is the xvfb package installed?)";
  }
  std::string build(const std::string& name) {
    std::string log;
    const std::string exe = xt::build(name, dir_.path(), &log);
    EXPECT_FALSE(exe.empty()) << log;
    return exe;
  }
  const std::string& display() const { return x_->display(); }
  // Gives the graphics window the keyboard and waits until the program
  // has a key typed there: SDL then has taken in the focus (and read which
  // modifiers are down, which must not happen while a test types Ctrl+key).
  void focus_window(Lines& in);
  // Runs xdotool with the arguments; its exit status.
  int xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return xt::run(argv, display(), "", 20).status;
  }

  xt::TempDir dir_;
  std::unique_ptr<xt::Xvfb> x_;
};

void Input::focus_window(Lines& in) {
  const unsigned long id = xt::find_window(display());
  ASSERT_NE(id, 0u);
  ASSERT_EQ(xdo({"windowfocus", "--sync", std::to_string(id)}), 0);
  ASSERT_EQ(xdo({"key", "x"}), 0);
  ASSERT_EQ(in.next(), "T 120");
}

// A client of the test's own on the X server, with libX11, libXtst and
// libXfixes loaded here as the library loads its own (the test needs no
// headers): keys pressed and released through XTEST by key symbol (xdotool
// presses a second modifier with some of them), a key symbol put on a
// spare key code for as long as the test needs it (xdotool takes its own
// away again before the program may have looked it up), and the current
// cursor image through XFIXES.
class XClient {
 public:
  explicit XClient(const std::string& display) {
    x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    xtst_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    xfixes_ = dlopen("libXfixes.so.3", RTLD_NOW | RTLD_LOCAL);
    if (x11_ == nullptr || xtst_ == nullptr || xfixes_ == nullptr) return;
    if (!(sym(x11_, "XOpenDisplay", open_) && sym(x11_, "XCloseDisplay", close_) &&
          sym(x11_, "XFree", free_) && sym(x11_, "XSync", sync_) &&
          sym(x11_, "XKeysymToKeycode", keycode_) &&
          sym(x11_, "XDisplayKeycodes", keycodes_) &&
          sym(x11_, "XGetKeyboardMapping", get_map_) &&
          sym(x11_, "XChangeKeyboardMapping", change_map_) &&
          sym(xtst_, "XTestFakeKeyEvent", fake_key_) &&
          sym(xfixes_, "XFixesGetCursorImage", image_)))
      return;
    display_ = open_(display.c_str());
  }
  ~XClient() {
    if (display_ != nullptr) close_(display_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Presses or releases the key of a key symbol (or a key code itself).
  bool key(unsigned long keysym, bool down) {
    return key_code(keycode_(display_, keysym), down);
  }
  bool key_code(unsigned code, bool down) {
    if (code == 0 || !fake_key_(display_, code, down ? 1 : 0, 0)) return false;
    sync_(display_, 0);
    return true;
  }
  // Puts `keysym` on a key code that has none; that code, or 0.
  unsigned map_spare(unsigned long keysym) {
    int lo = 0, hi = 0;
    keycodes_(display_, &lo, &hi);
    int per = 0;
    unsigned long* map = get_map_(display_, static_cast<unsigned char>(lo), hi - lo + 1, &per);
    if (map == nullptr) return 0;
    unsigned spare = 0;
    for (int c = hi; c >= lo && spare == 0; --c) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(c - lo) * per + i] == 0;
      if (empty) spare = static_cast<unsigned>(c);
    }
    free_(map);
    if (spare == 0) return 0;
    unsigned long syms[2] = {keysym, keysym};
    change_map_(display_, static_cast<int>(spare), 2, syms, 1);
    sync_(display_, 0);
    return spare;
  }
  void unmap(unsigned code) {
    unsigned long none[2] = {0, 0};
    change_map_(display_, static_cast<int>(code), 2, none, 1);
    sync_(display_, 0);
  }

  // Pixels of the cursor image that are not transparent; -1 on failure.
  int opaque_cursor_pixels() {
    Image* im = image_(display_);
    if (im == nullptr) return -1;
    int n = 0;
    for (int i = 0; i < im->width * im->height; ++i)
      if ((im->pixels[i] >> 24 & 0xFF) != 0) ++n;
    free_(im);
    return n;
  }
  // Polls until the cursor is (or is not) visible; true when it came.
  bool cursor_becomes(bool visible, double timeout_s = 30) {
    const auto end = xt::Clock::now() + std::chrono::seconds(static_cast<int>(timeout_s));
    for (;;) {
      const int n = opaque_cursor_pixels();
      if (n >= 0 && (n > 0) == visible) return true;
      if (xt::Clock::now() > end) return false;
      struct timespec ts = {0, 20 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
  }

 private:
  struct Image {
    short x, y;
    unsigned short width, height, xhot, yhot;
    unsigned long cursor_serial;
    unsigned long* pixels;
  };
  template <typename F>
  static bool sym(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
  }
  void* x11_ = nullptr;
  void* xtst_ = nullptr;
  void* xfixes_ = nullptr;
  void* (*open_)(const char*) = nullptr;
  int (*close_)(void*) = nullptr;
  int (*free_)(void*) = nullptr;
  int (*sync_)(void*, int) = nullptr;
  unsigned char (*keycode_)(void*, unsigned long) = nullptr;
  int (*keycodes_)(void*, int*, int*) = nullptr;
  unsigned long* (*get_map_)(void*, unsigned char, int, int*) = nullptr;
  int (*change_map_)(void*, int, int, unsigned long*, int) = nullptr;
  int (*fake_key_)(void*, unsigned, int, unsigned long) = nullptr;
  Image* (*image_)(void*) = nullptr;
  void* display_ = nullptr;
};

// ---- key bits --------------------------------------------------------------------------

TEST_F(Input, KeyBitsFollowTheDisplaysKeymapWhileTheWindowHasNoFocus) {
  const std::string exe = build("input");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  Lines in(p);
  ASSERT_EQ(in.next(90), "G");
  // The pointer on the root window: keys go there (the window does not
  // keep the focus SDL gives it where no window manager runs), so any key
  // that reached the program would show as an extra line.
  ASSERT_EQ(xdo({"mousemove", "0", "0"}), 0);
  EXPECT_EQ(in.ask("k"), "K 0");
  ASSERT_EQ(xdo({"keydown", "w", "keydown", "Left"}), 0);
  EXPECT_EQ(in.ask("k"), "K 525312") << "W and Left: 0x80400";
  ASSERT_EQ(xdo({"keyup", "w", "keyup", "Left", "key", "Caps_Lock"}), 0);
  EXPECT_EQ(in.ask("k"), "K 64") << "Caps Lock on";
  ASSERT_EQ(xdo({"keydown", "w", "keydown", "Left"}), 0);
  EXPECT_EQ(in.ask("k"), "K " + std::to_string(0x80400 | 0x40));
  ASSERT_EQ(xdo({"keyup", "w", "keyup", "Left", "key", "Caps_Lock", "key", "Num_Lock"}), 0);
  EXPECT_EQ(in.ask("k"), "K 32") << "Num Lock on, Caps Lock off again";
  ASSERT_EQ(xdo({"key", "Num_Lock"}), 0);
  // Every key of the table, one at a time, by its key symbol.
  XClient keys(display());
  ASSERT_TRUE(keys.ok()) << "libX11, libXtst and libXfixes are needed";
  const struct {
    unsigned long keysym;
    int bit;
  } table[] = {{0xff1b, 31}, {0x20, 30},   {0xff0d, 29}, {0xff8d, 29}, {0x77, 19},
               {0x61, 18},   {0x73, 17},   {0x64, 16},   {0x69, 15},   {0x6a, 14},
               {0x6b, 13},   {0x6c, 12},   {0xff52, 11}, {0xff51, 10}, {0xff54, 9},
               {0xff53, 8},  {0xffe9, 3},  {0xffea, 3},  {0xffe3, 2},  {0xffe4, 2},
               {0xffe1, 1},  {0xffe2, 0}};
  for (const auto& t : table) {
    ASSERT_TRUE(keys.key(t.keysym, true)) << std::hex << t.keysym;
    EXPECT_EQ(in.ask("k"), "K " + std::to_string(int64_t{1} << t.bit)) << std::hex << t.keysym;
    ASSERT_TRUE(keys.key(t.keysym, false));
  }
  EXPECT_EQ(in.ask("k"), "K 0");
  // Insert is a toggle: a press seen while the program polls flips it.
  ASSERT_EQ(xdo({"keydown", "Insert"}), 0);
  EXPECT_EQ(in.ask("k"), "K 128");
  ASSERT_EQ(xdo({"keyup", "Insert"}), 0);
  EXPECT_EQ(in.ask("k"), "K 128");
  ASSERT_EQ(xdo({"keydown", "Insert"}), 0);
  EXPECT_EQ(in.ask("k"), "K 0");
  ASSERT_EQ(xdo({"keyup", "Insert"}), 0);
  EXPECT_EQ(p.finish(), 0);
  EXPECT_EQ(in.next(1), "(nothing)") << "no key reached the program";
}

// A program that never sets a graphics mode polls the same state.
TEST_F(Input, TextProgramGetsKeyBitsAndButtonsAndPositionZero) {
  const std::string exe = build("textmouse");
  ASSERT_FALSE(exe.empty());
  ASSERT_EQ(xdo({"mousemove", "700", "500", "mousedown", "3", "keydown", "d"}), 0);
  xt::Program p(exe, {}, display());
  EXPECT_EQ(p.finish(), 0);
  EXPECT_EQ(p.output(), "0 0 2 65536\r\n");
  xdo({"mouseup", "3", "keyup", "d"});
}

// Without any display nothing is asked of X or SDL and nothing fails.
TEST(InputWithoutDisplay, PositionButtonsKeyBitsAndMotionAreZero) {
  xt::TempDir dir;
  std::string log;
  const std::string exe = xt::build("nodisplay_input", dir.path(), &log);
  ASSERT_FALSE(exe.empty()) << log;
  xt::Program p(exe, {}, "");
  EXPECT_EQ(p.finish(), 0);
  EXPECT_EQ(p.output(), "15 0 0 0 0 -1 0 0\r\n");
}

// ---- keys typed into the window ---------------------------------------------------------

TEST_F(Input, KeysTypedIntoTheFocusedWindowArriveThroughDevice1) {
  // E acute on a key of its own, there before the window reads the
  // keyboard's layout.
  XClient keys(display());
  ASSERT_TRUE(keys.ok()) << "libX11, libXtst and libXfixes are needed";
  const unsigned e_acute = keys.map_spare(0xe9);
  ASSERT_NE(e_acute, 0u);
  const std::string exe = build("input");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  Lines in(p);
  ASSERT_EQ(in.next(90), "G");
  focus_window(in);
  if (HasFatalFailure()) return;
  ASSERT_EQ(xdo({"key", "Up", "F1", "ctrl+Up", "alt+F10", "x", "shift+z", "Return", "Escape",
                 "BackSpace", "Tab", "KP_Home", "KP_Subtract", "alt+a", "ctrl+a", "Delete",
                 "F12"}),
            0);
  const char* const want[] = {"E 72",  "E 59",  "E 141", "E 113", "T 120", "T 90",
                              "T 13",  "T 27",  "T 8",   "T 9",   "E 71",  "E 74",
                              "E 30",  "T 1",   "E 83",  "E 88"};
  for (const char* w : want) EXPECT_EQ(in.next(), w);
  // Characters beyond ASCII come as the PC character set's.
  ASSERT_TRUE(keys.key_code(e_acute, true));
  ASSERT_TRUE(keys.key_code(e_acute, false));
  EXPECT_EQ(in.next(), "T 130");
  keys.unmap(e_acute);
  // 33 sees a key typed into the window.
  p.send("n");
  ASSERT_EQ(xdo({"key", "y"}), 0);
  EXPECT_EQ(in.next(), "N");
  EXPECT_EQ(in.next(), "T 121");
  EXPECT_EQ(p.finish(), 0);
}

TEST_F(Input, CtrlCInTheWindowSetsTheFlagInMode1) {
  const std::string exe = build("input");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  Lines in(p);
  ASSERT_EQ(in.next(90), "G");
  focus_window(in);
  if (HasFatalFailure()) return;
  EXPECT_EQ(in.ask("c"), "C");
  ASSERT_EQ(xdo({"key", "ctrl+c"}), 0);
  EXPECT_EQ(in.next(), "T 3");
  EXPECT_EQ(in.ask("f"), "F -1");
  EXPECT_EQ(in.ask("f"), "F 0");
  EXPECT_EQ(p.finish(), 0);
}

TEST_F(Input, CtrlCInTheWindowEndsAProgramThatWaitsForAKey) {
  const std::string exe = build("input");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  Lines in(p);
  ASSERT_EQ(in.next(90), "G");
  focus_window(in);
  if (HasFatalFailure()) return;
  ASSERT_EQ(xdo({"key", "ctrl+c"}), 0);
  // The program has ended (no answer to k: the end waits for a key with
  // the picture still shown, and takes the k for it).
  EXPECT_EQ(p.finish(), 0);
  EXPECT_EQ(in.next(1), "(nothing)");
}

TEST_F(Input, CtrlCInTheWindowStopsABusyProgram) {
  const std::string exe = build("input");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  Lines in(p);
  ASSERT_EQ(in.next(90), "G");
  focus_window(in);
  if (HasFatalFailure()) return;
  EXPECT_EQ(in.ask("b"), "B");
  ASSERT_EQ(xdo({"key", "ctrl+c"}), 0);
  EXPECT_EQ(p.finish(), 128 + SIGINT) << "ended by the interrupt, as in the terminal";
}

// ---- the mouse ------------------------------------------------------------------------------

TEST_F(Input, PositionIsMappedThroughTheViewportAndClamped) {
  const std::string exe = build("input");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  Lines in(p);
  ASSERT_EQ(in.next(90), "G");
  auto at = [&](int x, int y) {
    return xdo({"mousemove", std::to_string(x), std::to_string(y)});
  };
  ASSERT_EQ(at(kWinX + kScale * 100 + 1, kWinY + kScale * 50 + 2), 0);
  EXPECT_EQ(in.ask("m"), "M 100 50 0");
  ASSERT_EQ(xdo({"mousedown", "1"}), 0);
  EXPECT_EQ(in.ask("m"), "M 100 50 1") << "left";
  ASSERT_EQ(xdo({"mousedown", "3"}), 0);
  EXPECT_EQ(in.ask("m"), "M 100 50 3") << "left and right";
  ASSERT_EQ(xdo({"mouseup", "1", "mouseup", "3", "mousedown", "2"}), 0);
  EXPECT_EQ(in.ask("m"), "M 100 50 4") << "middle";
  ASSERT_EQ(xdo({"mouseup", "2"}), 0);
  ASSERT_EQ(at(kWinX, kWinY), 0);
  EXPECT_EQ(in.ask("m"), "M 0 0 0");
  ASSERT_EQ(at(kWinX + 959, kWinY + 599), 0);
  EXPECT_EQ(in.ask("m"), "M 319 199 0");
  ASSERT_EQ(at(5, kWinY + kScale * 20), 0);
  EXPECT_EQ(in.ask("m"), "M 0 20 0") << "left of the picture";
  ASSERT_EQ(at(1020, 760), 0);
  EXPECT_EQ(in.ask("m"), "M 319 199 0") << "right of and below the picture";
  EXPECT_EQ(p.finish(), 0);
}

TEST_F(Input, MotionIsTakenOnceTwoCallsInARowGiveItThenZero) {
  const std::string exe = build("input");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  Lines in(p);
  ASSERT_EQ(in.next(90), "G");
  // Into the window, then one pixel on: once that last step's motion has
  // arrived, every earlier one has too.
  ASSERT_EQ(xdo({"mousemove", "500", "400", "mousemove", "501", "400"}), 0);
  const auto end = xt::Clock::now() + std::chrono::seconds(60);
  while (in.ask("v").rfind("V 0 0 ", 0) == 0) ASSERT_LT(xt::Clock::now(), end);
  EXPECT_EQ(in.ask("r"), "R -1");
  ASSERT_EQ(xdo({"mousemove", "511", "397"}), 0);
  // The window thread adds the motion when its event comes: poll for it.
  int dx = 0, dy = 0;
  while ((dx != 10 || dy != -3) && xt::Clock::now() < end) {
    const std::string a = in.ask("v");
    int x1, y1, x2, y2;
    ASSERT_EQ(std::sscanf(a.c_str(), "V %d %d %d %d", &x1, &y1, &x2, &y2), 4) << a;
    EXPECT_EQ(x2, 0) << "the second call in a row: " << a;
    EXPECT_EQ(y2, 0) << "the second call in a row: " << a;
    dx += x1;
    dy += y1;
  }
  EXPECT_EQ(dx, 10);
  EXPECT_EQ(dy, -3);
  EXPECT_EQ(in.ask("v"), "V 0 0 0 0");
  EXPECT_EQ(p.finish(), 0);
}

// ---- the pointer over the window --------------------------------------------------------

TEST_F(Input, PointerIsHiddenAfterAModeSetAndShownAfter77) {
  XClient cursor(display());
  ASSERT_TRUE(cursor.ok()) << "libX11, libXtst and libXfixes are needed";
  ASSERT_EQ(xdo({"mousemove", "0", "0"}), 0);
  ASSERT_TRUE(cursor.cursor_becomes(true, 5)) << "the root window's cursor is seen";
  const std::string exe = build("input");
  ASSERT_FALSE(exe.empty());
  xt::Program p(exe, {}, display());
  Lines in(p);
  ASSERT_EQ(in.next(90), "G");
  ASSERT_EQ(xdo({"mousemove", "500", "400"}), 0);
  EXPECT_TRUE(cursor.cursor_becomes(false)) << "hidden over the window after the mode set";
  EXPECT_EQ(in.ask("s"), "P");
  EXPECT_TRUE(cursor.cursor_becomes(true)) << "shown by 77";
  EXPECT_EQ(in.ask("h"), "P");
  EXPECT_TRUE(cursor.cursor_becomes(false)) << "hidden by 77";
  EXPECT_EQ(in.ask("s"), "P");
  EXPECT_TRUE(cursor.cursor_becomes(true));
  EXPECT_EQ(in.ask("g"), "G");
  ASSERT_EQ(xdo({"mousemove", "501", "401"}), 0);
  EXPECT_TRUE(cursor.cursor_becomes(false)) << "hidden again by the next mode set";
  ASSERT_EQ(xdo({"mousemove", "0", "0"}), 0);
  EXPECT_TRUE(cursor.cursor_becomes(true)) << "the root window keeps its cursor";
  EXPECT_EQ(p.finish(), 0);
}

}  // namespace

// ---- the example -------------------------------------------------------------------------------

// The game example's picture: where its sprite is, and the colour at a
// picture pixel.
struct GameShot {
  std::vector<uint8_t> rgb;
  uint32_t at(int px, int py) const {  // the centre of picture pixel (px, py)
    const size_t i = (static_cast<size_t>(py * kScale + 1) * 960 + px * kScale + 1) * 3;
    return uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
  }
  // The leftmost picture column with the sprite's face colour; -1 if none.
  int sprite_x() const {
    for (int px = 0; px < 320; ++px)
      for (int py = 10; py < 200; ++py)
        if (at(px, py) == 0xFCFC54) return px;
    return -1;
  }
};

TEST_F(Input, GameExampleMovesItsSpriteWithHeldKeysAndPaintsWithTheMouse) {
  XClient keys(display());
  ASSERT_TRUE(keys.ok()) << "libX11, libXtst and libXfixes are needed";
  std::string log;
  const std::string exe = xt::build(KOB_EXAMPLES "/graphics/game.kob", dir_.path(), &log);
  ASSERT_FALSE(exe.empty()) << log;
  xt::Program p(exe, {}, display());
  const unsigned long id = xt::find_window(display());
  ASSERT_NE(id, 0u);
  GameShot shot;
  // Takes screenshots until `done` holds for one, or the time is up.
  auto until = [&](auto done) {
    const auto end = xt::Clock::now() + std::chrono::seconds(60);
    while (xt::Clock::now() < end)
      if (xt::screenshot(display(), id, 960, 600, &shot.rgb) && done()) return true;
    return false;
  };
  ASSERT_TRUE(until([&] { return shot.sprite_x() >= 0; })) << "no sprite";
  const int start = shot.sprite_x();
  EXPECT_EQ(start, 152) << "the sprite starts in the middle";
  // The picture does not have the keyboard: keys are polled as held.
  ASSERT_TRUE(keys.key(0x64, true));  // d
  EXPECT_TRUE(until([&] { return shot.sprite_x() >= start + 30; })) << "D moves it right";
  ASSERT_TRUE(keys.key(0x64, false));
  const int right = shot.sprite_x();
  ASSERT_TRUE(keys.key(0xff51, true));  // Left
  EXPECT_TRUE(until([&] { return shot.sprite_x() >= 0 && shot.sprite_x() < right - 30; }))
      << "Left moves it back";
  ASSERT_TRUE(keys.key(0xff51, false));
  // A dot where the left button goes down; the right button wipes it.
  ASSERT_EQ(xdo({"mousemove", std::to_string(kWinX + 40 * kScale + 1),
                 std::to_string(kWinY + 150 * kScale + 1), "mousedown", "1"}),
            0);
  EXPECT_TRUE(until([&] { return shot.at(40, 150) == 0xFC5454; })) << "a dot at (40, 150)";
  ASSERT_EQ(xdo({"mouseup", "1", "mousedown", "3"}), 0);
  EXPECT_TRUE(until([&] { return shot.at(40, 150) == 0x0000A8; })) << "wiped";
  ASSERT_EQ(xdo({"mouseup", "3"}), 0);
  // Esc ends the game (held until the program has seen it).
  ASSERT_TRUE(keys.key(0xff1b, true));
  EXPECT_EQ(p.finish(60), 0);
  ASSERT_TRUE(keys.key(0xff1b, false));
}
