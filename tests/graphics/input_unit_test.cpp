// Keyboard and mouse without a display: the pointer's mapping into picture
// pixels, the key bits of a keyboard snapshot, the codes of keys pressed in
// the window, and the intrinsics' state as the window thread leaves it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "graphics/gfx.h"
#include "kobart.h"

namespace gfx = rt::gfx;
namespace keys = rt::detail::keys;

namespace {

// ---- the pointer's position ---------------------------------------------------------

struct MapCase {
  const char* what;
  // Where the picture sits inside the window's client area, as x, y, width and height. It starts
  // away from (0, 0) when bars fill the rest.
  gfx::Rect viewport;
  int pw, ph;
  // The pointer in client pixels. It may be negative or beyond the window, since the mapping has
  // to clamp such points too.
  int cx, cy;
  int64_t x, y;
};

TEST(PointerMapping, ClientPointsBecomePicturePixelsClampedToThePicture) {
  // Mode $13 in a 1600 x 1000 window (scale 5); full screen on 1024 x 768
  // (letterboxed: bars above and below); on 1920 x 1080 (bars left and
  // right).
  const gfx::Rect scale5 = {0, 0, 1600, 1000};
  // The width limits here: 1024 / 320 = 3.2, so the picture is 200 * 3.2 = 640 high and (768 -
  // 640) / 2 = 64 rows stay free above it.
  const gfx::Rect bars_above = gfx::letterbox(320, 200, 1024, 768);
  // The height limits here: 1080 / 200 = 5.4, so the picture is 320 * 5.4 = 1728 wide with (1920 -
  // 1728) / 2 = 96 columns on each side.
  const gfx::Rect bars_left = gfx::letterbox(320, 200, 1920, 1080);
  // Fatal checks, because the rows below are worked out from these bars and would mislead if the
  // bars were different.
  ASSERT_EQ(bars_above.y, 64);
  ASSERT_EQ(bars_above.h, 640);
  ASSERT_EQ(bars_left.x, 96);
  ASSERT_EQ(bars_left.w, 1728);
  // Each expected value is (client - viewport origin) * picture size / viewport size, rounded down
  // and then clamped. With the left bar, x = 1823 gives 1727 * 320 / 1728 = 319.8, so 319; x = 95
  // lies at -1 and clamps to 0. The shrunk mode gives 650 * 1280 / 1300 = 640.
  const MapCase cases[] = {
      {"the middle at scale 5", scale5, 320, 200, 800, 500, 160, 100},
      {"top-left corner", scale5, 320, 200, 0, 0, 0, 0},
      {"last pixel", scale5, 320, 200, 1599, 999, 319, 199},
      {"inside the fifth pixel", scale5, 320, 200, 24, 9, 4, 1},
      {"left of the picture", scale5, 320, 200, -50, 500, 0, 100},
      {"far right and below", scale5, 320, 200, 5000, 1200, 319, 199},
      {"above the picture in the top bar", bars_above, 320, 200, 512, 10, 160, 0},
      {"first row under the bar", bars_above, 320, 200, 512, 64, 160, 0},
      {"the middle, letterboxed", bars_above, 320, 200, 512, 384, 160, 100},
      {"in the bottom bar", bars_above, 320, 200, 512, 760, 160, 199},
      {"in the left bar, one pixel off", bars_left, 320, 200, 95, 540, 0, 100},
      {"in the left bar, far off", bars_left, 320, 200, 3, 540, 0, 100},
      {"the middle, pillarboxed", bars_left, 320, 200, 960, 540, 160, 100},
      {"last column", bars_left, 320, 200, 1823, 1079, 319, 199},
      {"in the right bar", bars_left, 320, 200, 1900, 0, 319, 0},
      {"a large mode shrunk (1280 x 1024 in 1300 x 1040)", {0, 0, 1300, 1040}, 1280, 1024,
       650, 520, 640, 512},
  };
  for (const MapCase& c : cases) {
    // No row expects -1, so an output that the call leaves unwritten fails the comparison.
    int64_t x = -1, y = -1;
    gfx::map_pointer(c.cx, c.cy, c.viewport, c.pw, c.ph, &x, &y);
    EXPECT_EQ(x, c.x) << c.what;
    EXPECT_EQ(y, c.y) << c.what;
  }
}

TEST(PointerMapping, NoViewportOrNoPictureGivesZeroNeverADivisionByZero) {
  int64_t x = -1, y = -1;
  // The viewport's width and height are the divisors of the mapping, so an empty rectangle needs
  // an answer of its own.
  gfx::map_pointer(800, 500, {0, 0, 0, 0}, 320, 200, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // A picture of no size has no last pixel: clamping to size - 1 would give -1 instead of 0.
  gfx::map_pointer(800, 500, {0, 0, 1600, 1000}, 0, 0, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

// ---- key bits --------------------------------------------------------------------------

TEST(KeyBits, WAndLeftGive0x80400PlusTheLocks) {
  // The empty braces start every key and lock as up or off, so the bits below come from what is
  // set here.
  gfx::KeySnapshot s{};
  s.down[gfx::kKeyW] = true;
  s.down[gfx::kKeyLeft] = true;
  // W is bit 19 (0x80000) and Left is bit 10 (0x400).
  EXPECT_EQ(gfx::key_bits(s), 0x80400);
  s.caps_lock = true;
  s.num_lock = true;
  EXPECT_EQ(gfx::key_bits(s), 0x80400 | 0x40 | 0x20);
  // The snapshot builds up: with Caps Lock and Num Lock still on, these two complete bits 4 to 7,
  // which is 0xF0.
  s.scroll_lock = true;
  s.insert = true;
  EXPECT_EQ(gfx::key_bits(s), 0x80400 | 0xF0);
}

TEST(KeyBits, EveryKeyOfTheTableHasItsBit) {
  const struct {
    // Both Alt keys share bit 3 and both Ctrl keys share bit 2, while the Shift keys have a bit
    // each: left 1, right 0.
    gfx::TableKey key;
    int bit;
  } table[] = {{gfx::kKeyEsc, 31},       {gfx::kKeySpace, 30},     {gfx::kKeyEnter, 29},
               {gfx::kKeyW, 19},         {gfx::kKeyA, 18},         {gfx::kKeyS, 17},
               {gfx::kKeyD, 16},         {gfx::kKeyI, 15},         {gfx::kKeyJ, 14},
               {gfx::kKeyK, 13},         {gfx::kKeyL, 12},         {gfx::kKeyUp, 11},
               {gfx::kKeyLeft, 10},      {gfx::kKeyDown, 9},       {gfx::kKeyRight, 8},
               {gfx::kKeyLeftAlt, 3},    {gfx::kKeyRightAlt, 3},   {gfx::kKeyLeftCtrl, 2},
               {gfx::kKeyRightCtrl, 2},  {gfx::kKeyLeftShift, 1},  {gfx::kKeyRightShift, 0}};
  for (const auto& t : table) {
    // A fresh snapshot for each key, so a wrong bit cannot be hidden by a key from an earlier row.
    gfx::KeySnapshot s{};
    s.down[t.key] = true;
    // The 64-bit 1 keeps Esc's bit 31 a positive value; shifted as a 32-bit int it would land in
    // the sign bit.
    EXPECT_EQ(gfx::key_bits(s), int64_t{1} << t.bit) << "key " << t.key;
  }
  gfx::KeySnapshot all{};
  for (bool& d : all.down) d = true;
  all.insert = all.caps_lock = all.num_lock = all.scroll_lock = true;
  // Bits 20-28 and 32-63 are never set.
  EXPECT_EQ(gfx::key_bits(all), 0xE00FFFFF);
}

// ---- keys pressed in the window ----------------------------------------------------------

// SDL's scan codes and modifiers as the window sees them.
constexpr int32_t kA = 4, kC = 6, kEnter = 40, kEsc = 41, kBackspace = 42, kTab = 43,
                  kSpace = 44, kTwo = 31, kCaps = 57, kF1 = 58, kF10 = 67, kF11 = 68, kF12 = 69,
                  kPrint = 70, kPause = 72, kInsert = 73, kHome = 74, kPgUp = 75, kDelete = 76,
                  kEnd = 77, kPgDn = 78, kRight = 79, kLeft = 80, kDown = 81, kUp = 82,
                  kKpDivide = 84, kKpMinus = 86, kKpEnter = 88, kKp1 = 89, kKp5 = 93, kKp7 = 95,
                  kKp0 = 98, kKpPeriod = 99, kMenu = 101, kLShift = 225, kRAlt = 230;
// SDL marks the symbol of a key without a character by this bit and puts the scan code below it,
// so Up is kNoChar | 82.
constexpr int32_t kNoChar = 1 << 30;
// SDL's modifier mask bits, which combine with |. kAlt is the left Alt; the AltGr rows below write
// the right one as 0x0200.
constexpr uint16_t kShift = 0x0001, kRShift = 0x0002, kCtrl = 0x0040, kRCtrl = 0x0080,
                   kAlt = 0x0100, kNum = 0x1000, kCapsOn = 0x2000;

struct KeyCase {
  const char* what;
  int32_t scancode, sym;
  uint16_t mod;
  bool types;  // false: nothing on the key event (text or nothing follows)
  // The expected pair: a character has its code in ch and 0 in scan, an extended key has 0 in ch
  // and its code in scan. Both count just in rows where types is true.
  uint8_t ch, scan;
};

TEST(WindowKeys, KeysGiveTheTerminalsCodes) {
  // Ctrl with a letter gives its place in the alphabet, so Ctrl+A is 1 and Ctrl+C is 3. A keypad
  // digit is typed when exactly one of NumLock and Shift is on; otherwise the key acts as its
  // navigation key, so 7 becomes Home's 0x47. Minus gives 0x4A in both NumLock states. Print
  // Screen is handled on the key event, yet its pair is 0, 0.
  const KeyCase cases[] = {
      {"Up", kUp, kNoChar | 82, 0, true, 0, 0x48},
      {"Shift+Up", kUp, kNoChar | 82, kShift, true, 0, 0x48},
      {"Ctrl+Up", kUp, kNoChar | 82, kCtrl, true, 0, 0x8D},
      {"right Ctrl+Up", kUp, kNoChar | 82, kRCtrl, true, 0, 0x8D},
      {"Alt+Up", kUp, kNoChar | 82, kAlt, true, 0, 0x98},
      {"Alt wins over Ctrl", kUp, kNoChar | 82, kAlt | kCtrl, true, 0, 0x98},
      {"Left", kLeft, kNoChar | 80, 0, true, 0, 0x4B},
      {"Right", kRight, kNoChar | 79, 0, true, 0, 0x4D},
      {"Down", kDown, kNoChar | 81, 0, true, 0, 0x50},
      {"Home", kHome, kNoChar | 74, 0, true, 0, 0x47},
      {"End", kEnd, kNoChar | 77, 0, true, 0, 0x4F},
      {"Page Up", kPgUp, kNoChar | 75, 0, true, 0, 0x49},
      {"Ctrl+Page Up", kPgUp, kNoChar | 75, kCtrl, true, 0, 0x84},
      {"Page Down", kPgDn, kNoChar | 78, 0, true, 0, 0x51},
      {"Insert", kInsert, kNoChar | 73, 0, true, 0, 0x52},
      {"Delete", kDelete, 127, 0, true, 0, 0x53},
      {"Alt+Delete", kDelete, 127, kAlt, true, 0, 0xA3},
      {"F1", kF1, kNoChar | 58, 0, true, 0, 0x3B},
      {"Shift+F1", kF1, kNoChar | 58, kRShift, true, 0, 0x54},
      {"Ctrl+F1", kF1, kNoChar | 58, kCtrl, true, 0, 0x5E},
      {"Alt+F10", kF10, kNoChar | 67, kAlt, true, 0, 0x71},
      {"Shift+F11", kF11, kNoChar | 68, kShift, true, 0, 0x57},
      {"F12", kF12, kNoChar | 69, 0, true, 0, 0x58},
      {"Enter", kEnter, 13, 0, true, 13, 0},
      {"Ctrl+Enter", kEnter, 13, kCtrl, true, 10, 0},
      {"Alt+Enter", kEnter, 13, kAlt, true, 0, 0x1C},
      {"Escape", kEsc, 27, 0, true, 27, 0},
      {"Alt+Escape", kEsc, 27, kAlt, true, 0, 0x01},
      {"Backspace", kBackspace, 8, 0, true, 8, 0},
      {"Ctrl+Backspace", kBackspace, 8, kCtrl, true, 127, 0},
      {"Tab", kTab, 9, 0, true, 9, 0},
      {"Shift+Tab", kTab, 9, kShift, true, 9, 0},
      {"Ctrl+A", kA, 'a', kCtrl, true, 1, 0},
      {"Ctrl+Shift+A", kA, 'a', kCtrl | kShift, true, 1, 0},
      {"Ctrl+C", kC, 'c', kCtrl, true, 3, 0},
      {"Ctrl+2 (the NUL key)", kTwo, '2', kCtrl, true, 0, 0x03},
      {"Alt+A", kA, 'a', kAlt, true, 0, 0x1E},
      {"AltGr counts as Alt", kA, 'a', 0x0200, true, 0, 0x1E},
      {"Alt+Space", kSpace, ' ', kAlt, true, 0, 0x39},
      {"keypad 7, NumLock on", kKp7, kNoChar | 95, kNum, true, '7', 0},
      {"keypad 7, NumLock off", kKp7, kNoChar | 95, 0, true, 0, 0x47},
      {"keypad 7, NumLock on and Shift", kKp7, kNoChar | 95, kNum | kShift, true, 0, 0x47},
      {"keypad 7, Shift alone types 7", kKp7, kNoChar | 95, kShift, true, '7', 0},
      {"keypad 1, NumLock off is End", kKp1, kNoChar | 89, 0, true, 0, 0x4F},
      {"keypad 5, NumLock off", kKp5, kNoChar | 93, 0, true, 0, 0x4C},
      {"keypad 0, NumLock on", kKp0, kNoChar | 98, kNum, true, '0', 0},
      {"keypad point, NumLock on", kKpPeriod, kNoChar | 99, kNum, true, '.', 0},
      {"keypad minus, NumLock on", kKpMinus, kNoChar | 86, kNum, true, 0, 0x4A},
      {"keypad minus, NumLock off", kKpMinus, kNoChar | 86, 0, true, 0, 0x4A},
      {"keypad divide", kKpDivide, kNoChar | 84, 0, true, '/', 0},
      {"keypad Enter", kKpEnter, kNoChar | 88, kNum, true, 13, 0},
      {"Print Screen", kPrint, kNoChar | 70, 0, true, 0, 0},
      {"Pause", kPause, kNoChar | 72, 0, true, 0, 0x45},
      {"Menu", kMenu, kNoChar | 101, 0, true, 0, 0x5D},
      {"a comes as text", kA, 'a', 0, false, 0, 0},
      {"Shift+A comes as text", kA, 'a', kShift | kCapsOn, false, 0, 0},
      {"Space comes as text", kSpace, ' ', 0, false, 0, 0},
      {"Shift alone", kLShift, kNoChar | 225, kShift, false, 0, 0},
      {"AltGr alone", kRAlt, kNoChar | 230, 0x0200, false, 0, 0},
      {"Caps Lock", kCaps, kNoChar | 57, kCapsOn, false, 0, 0},
  };
  for (const KeyCase& c : cases) {
    // 0xEE is in no row's expected pair, so a field that window_key reports as filled but did not
    // write shows up.
    keys::Key k{0xEE, 0xEE};
    const bool types = gfx::window_key({c.scancode, c.sym, c.mod}, &k);
    EXPECT_EQ(types, c.types) << c.what;
    // Without a key there is no pair to compare, and a wrong return value has already been
    // reported above.
    if (!types || !c.types) continue;
    EXPECT_EQ(k.ch, c.ch) << c.what;
    EXPECT_EQ(k.scan, c.scan) << c.what;
  }
}

TEST(WindowKeys, OnlyCtrlCIsTheInterrupt) {
  keys::Key k{};
  // Fatal, because k holds a key worth testing just when window_key returns true. The same k is
  // filled again for each key below.
  ASSERT_TRUE(gfx::window_key({kC, 'c', kCtrl}, &k));
  EXPECT_TRUE(gfx::is_ctrl_c(k));
  ASSERT_TRUE(gfx::window_key({kA, 'a', kCtrl}, &k));
  EXPECT_FALSE(gfx::is_ctrl_c(k));
  // Same key and symbol as the first case, with Alt in place of Ctrl: the modifier has to decide,
  // not the letter.
  ASSERT_TRUE(gfx::window_key({kC, 'c', kAlt}, &k));
  EXPECT_FALSE(gfx::is_ctrl_c(k));
}

TEST(WindowKeys, TextBecomesPcCharacters) {
  // The accented letters and the shade block have codes above 127 in code page 437. The euro sign
  // and the emoji are not in that set and become '?'.
  const struct {
    char32_t u;
    uint8_t ch;
  } cases[] = {{U'a', 'a'}, {U'A', 'A'}, {U'~', '~'}, {U' ', ' '},
               {U'\u00e9', 0x82}, {U'\u00fc', 0x81}, {U'\u2592', 0xB1},
               {U'\u20ac', '?'}, {U'\U0001F600', '?'}};
  for (const auto& c : cases) {
    const keys::Key k = gfx::text_char(c.u);
    EXPECT_EQ(k.ch, c.ch) << static_cast<uint32_t>(c.u);
    EXPECT_EQ(k.scan, 0) << static_cast<uint32_t>(c.u);
  }
}

// ---- the intrinsics without a display ---------------------------------------------------

class InputState : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing here may reach a display the test happens to run under.
    unsetenv("DISPLAY");
    // Both variables have to go, since a client could reach a display through either X11 or
    // Wayland.
    unsetenv("WAYLAND_DISPLAY");
    rt::init_for_tests();
    // The placement and the motion sums live outside the fixture, so what an earlier test left
    // there is dropped before each test.
    gfx::clear_placement();
    rt::mouse_reset();
  }
  void TearDown() override { gfx::clear_placement(); }
};

TEST_F(InputState, WithoutAnyDisplayKeyBitsAreZeroAndThePointerIsAtTheOrigin) {
  EXPECT_EQ(rt::key_state(), 0);
  // Three values: x, y and the button bits.
  const int64_t* m = rt::mouse_state();
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], 0);
  EXPECT_EQ(m[2], 0);
  EXPECT_EQ(rt::mouse_reset(), -1);
  EXPECT_EQ(rt::mouse_reset(), -1) << "85 always says a mouse is there";
}

TEST_F(InputState, MotionIsSummedAsSigned16BitValuesAndTakenOnce) {
  gfx::add_motion(5, -3);
  gfx::add_motion(-2, -1);
  gfx::add_motion(70000, 0x18000);  // 70000 - 65536 = 4464; 0x18000 is -32768
  const int64_t* d = rt::mouse_motion();
  // 5 - 2 + 4464 = 4467: each step is cut to 16 bits before it is added.
  EXPECT_EQ(d[0], 5 - 2 + 4464);
  // The sum is -32772, below what 16 bits can hold, so the total itself must be wider than the
  // single steps.
  EXPECT_EQ(d[1], -3 - 1 - 32768);
  d = rt::mouse_motion();
  EXPECT_EQ(d[0], 0) << "the second call in a row";
  EXPECT_EQ(d[1], 0);
  gfx::add_motion(7, 7);
  // The reset comes between adding and reading, so the 7, 7 must be gone without mouse_motion
  // having returned it.
  EXPECT_EQ(rt::mouse_reset(), -1);
  d = rt::mouse_motion();
  EXPECT_EQ(d[0], 0) << "85 dropped the motion";
  EXPECT_EQ(d[1], 0);
}

TEST_F(InputState, WithoutXThePointerComesFromTheWindowsEvents) {
  // A window of mode $13 at scale 5 at (160, 20) on the screen; the pointer
  // at (800, 500) in it with the left and middle buttons down.
  gfx::set_placement({true, 160, 20, {0, 0, 1600, 1000}, 320, 200});
  // The point is relative to the window, so its place on the screen is not subtracted: 800 / 5 =
  // 160 and 500 / 5 = 100. Buttons 5 is left (1) plus middle (4).
  gfx::set_window_pointer(800, 500, 5);
  const int64_t* m = rt::mouse_state();
  EXPECT_EQ(m[0], 160);
  EXPECT_EQ(m[1], 100);
  EXPECT_EQ(m[2], 5);
  // Outside the window on both axes: -40 clamps to column 0, and 2000 / 5 = 400 clamps to the last
  // row, 199.
  gfx::set_window_pointer(-40, 2000, 2);
  m = rt::mouse_state();
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], 199);
  EXPECT_EQ(m[2], 2);
  gfx::clear_placement();
  m = rt::mouse_state();
  EXPECT_EQ(m[0], 0) << "no window: no picture to point into";
  EXPECT_EQ(m[1], 0);
}

TEST_F(InputState, WithoutXKeyBitsComeFromTheFocusedWindowWithTheInsertToggle) {
  gfx::set_placement({true, 0, 0, {0, 0, 1600, 1000}, 320, 200});
  EXPECT_EQ(rt::key_state(), 0);
  // These bits leave out 0x80: key_state adds the Insert bit from a toggle that note_insert keeps
  // separately.
  gfx::set_window_keys(0x80400 | 0x40);
  EXPECT_EQ(rt::key_state(), 0x80400 | 0x40);
  // Each press of Insert flips the toggle; holding it (auto-repeat) does not.
  const bool before = (rt::key_state() & 0x80) != 0;
  // The second call has no release before it, so it counts as auto-repeat and the bit flips once,
  // not twice.
  gfx::note_insert(true);
  gfx::note_insert(true);
  EXPECT_NE((rt::key_state() & 0x80) != 0, before);
  // A release leaves the bit alone but makes the next press count as a new one, which flips it
  // back below.
  gfx::note_insert(false);
  EXPECT_NE((rt::key_state() & 0x80) != 0, before);
  gfx::note_insert(true);
  gfx::note_insert(false);
  EXPECT_EQ((rt::key_state() & 0x80) != 0, before);
  // TearDown clears just the placement, so the key bits are put back to 0 here.
  gfx::set_window_keys(0);
  gfx::clear_placement();
  EXPECT_EQ(rt::key_state(), 0) << "no display at all";
}

TEST_F(InputState, PointerWishIsOneForAnyNonZeroAndHiddenAfterAGraphicsModeSet) {
  rt::show_mouse(7);
  EXPECT_EQ(gfx::pointer_wish(), 1);
  rt::show_mouse(0);
  EXPECT_EQ(gfx::pointer_wish(), 0);
  // Sets the wish to 1 first, so that the text mode can be seen to keep it and the graphics mode
  // to drop it.
  rt::show_mouse(-1);
  rt::set_video_mode(3);
  EXPECT_EQ(gfx::pointer_wish(), 1) << "a text mode leaves the window as it is";
  // Comes before the graphics mode is set, because SetUp has removed the display a window would
  // need.
  gfx::set_headless(true);
  rt::set_video_mode(0x13);
  EXPECT_EQ(gfx::pointer_wish(), 0);
  rt::set_video_mode(3);
}

}  // namespace
