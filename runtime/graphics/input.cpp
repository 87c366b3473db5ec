// Keyboard and mouse state for games: the key bits (93), the pointer's
// position in picture pixels and its buttons (86), relative motion (85,
// 87) and the pointer over the window (77).
//
// Key and pointer state come from the X display, which knows them
// whichever window has the keyboard focus: libX11 is loaded with dlopen at
// the first call that needs it, and a connection of its own serves the
// program thread (the window thread's SDL has its own).  Without X (a
// Wayland session, say) what SDL reports in the graphics window stands
// in; without any display the key bits are 0.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "graphics/gfx.h"

namespace rt::gfx {

namespace {

// ---- libX11 ---------------------------------------------------------------------

struct XDisplay;
using XWindow = unsigned long;
using XAtom = unsigned long;
using XKeySym = unsigned long;
using XBool = int;

struct X11 {
  int (*InitThreads)();
  XDisplay* (*OpenDisplay)(const char*);
  XWindow (*DefaultRootWindow)(XDisplay*);
  int (*QueryKeymap)(XDisplay*, char[32]);
  unsigned char (*KeysymToKeycode)(XDisplay*, XKeySym);
  XBool (*QueryPointer)(XDisplay*, XWindow, XWindow*, XWindow*, int*, int*, int*, int*,
                        unsigned*);
  XAtom (*InternAtom)(XDisplay*, const char*, XBool);
  XBool (*GetNamedIndicator)(XDisplay*, XAtom, int*, XBool*, void*, XBool*);
  int (*GetIndicatorState)(XDisplay*, unsigned, unsigned*);
  int (*GetInputFocus)(XDisplay*, XWindow*, int*);
  int (*SetInputFocus)(XDisplay*, XWindow, int, unsigned long);
  int (*Flush)(XDisplay*);
};

constexpr unsigned kXkbUseCoreKbd = 0x0100;
constexpr int kRevertToParent = 2;
constexpr XWindow kNone = 0, kPointerRoot = 1;
constexpr unsigned kButton1Mask = 1 << 8, kButton2Mask = 1 << 9, kButton3Mask = 1 << 10;

// The key symbols of each table key (0: none); the first one the keyboard
// has counts.  Right Alt is AltGr on many layouts.
constexpr XKeySym kTableSyms[kTableKeys][2] = {
    {0xff1b, 0},      {0x0020, 0},      {0xff0d, 0xff8d}, {0x0077, 0},      {0x0061, 0},
    {0x0073, 0},      {0x0064, 0},      {0x0069, 0},      {0x006a, 0},      {0x006b, 0},
    {0x006c, 0},      {0xff52, 0},      {0xff51, 0},      {0xff54, 0},      {0xff53, 0},
    {0xffe9, 0},      {0xffea, 0xfe03}, {0xffe3, 0},      {0xffe4, 0},      {0xffe1, 0},
    {0xffe2, 0}};
constexpr XKeySym kInsertSym = 0xff63;
// The lock indicators' names, in the order caps, num, scroll.
const char* const kIndicators[3] = {"Caps Lock", "Num Lock", "Scroll Lock"};

// The program thread's connection; only the program thread uses it.
struct XState {
  X11 x{};
  XDisplay* display = nullptr;
  XWindow root = 0;
  // X key codes of the table keys (a key may sit at two codes).
  unsigned char codes[kTableKeys][2] = {};
  unsigned char insert_code = 0;
  int indicator[3] = {-1, -1, -1};  // bit numbers of the lock indicators
};
XState g_x;

template <typename F>
bool bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// Connects once; false (for good) without libX11 or a display that answers.
bool x_ready() {
  static int state = 0;  // 0 not tried, 1 connected, -1 not available
  if (state != 0) return state > 0;
  state = -1;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == 0) return false;
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  X11& x = g_x.x;
  if (!(bind(lib, "XInitThreads", x.InitThreads) && bind(lib, "XOpenDisplay", x.OpenDisplay) &&
        bind(lib, "XDefaultRootWindow", x.DefaultRootWindow) &&
        bind(lib, "XQueryKeymap", x.QueryKeymap) &&
        bind(lib, "XKeysymToKeycode", x.KeysymToKeycode) &&
        bind(lib, "XQueryPointer", x.QueryPointer) && bind(lib, "XInternAtom", x.InternAtom) &&
        bind(lib, "XkbGetNamedIndicator", x.GetNamedIndicator) &&
        bind(lib, "XkbGetIndicatorState", x.GetIndicatorState) &&
        bind(lib, "XGetInputFocus", x.GetInputFocus) &&
        bind(lib, "XSetInputFocus", x.SetInputFocus) && bind(lib, "XFlush", x.Flush)))
    return false;
  // SDL's connection lives on the window thread: Xlib must know that
  // threads share it before anything else is done.
  x.InitThreads();
  g_x.display = x.OpenDisplay(nullptr);
  if (g_x.display == nullptr) return false;
  g_x.root = x.DefaultRootWindow(g_x.display);
  for (int k = 0; k < kTableKeys; ++k)
    for (int i = 0; i < 2; ++i)
      if (kTableSyms[k][i] != 0) g_x.codes[k][i] = x.KeysymToKeycode(g_x.display, kTableSyms[k][i]);
  g_x.insert_code = x.KeysymToKeycode(g_x.display, kInsertSym);
  for (int i = 0; i < 3; ++i) {
    const XAtom atom = x.InternAtom(g_x.display, kIndicators[i], 0);
    int ndx = -1;
    XBool on = 0;
    if (atom != 0 && x.GetNamedIndicator(g_x.display, atom, &ndx, &on, nullptr, nullptr) &&
        ndx >= 0 && ndx < 32)
      g_x.indicator[i] = ndx;
  }
  state = 1;
  return true;
}

bool key_in(const char map[32], unsigned char code) {
  return code != 0 && (static_cast<unsigned char>(map[code / 8]) >> (code % 8) & 1) != 0;
}

// The keyboard as the display has it now; false without X.
bool x_keys(KeySnapshot* s, bool* insert_down) {
  if (!x_ready()) return false;
  char map[32] = {};
  g_x.x.QueryKeymap(g_x.display, map);
  for (int k = 0; k < kTableKeys; ++k)
    s->down[k] = key_in(map, g_x.codes[k][0]) || key_in(map, g_x.codes[k][1]);
  *insert_down = key_in(map, g_x.insert_code);
  unsigned leds = 0;
  if (g_x.x.GetIndicatorState(g_x.display, kXkbUseCoreKbd, &leds) != 0) leds = 0;
  auto lit = [&](int i) { return g_x.indicator[i] >= 0 && (leds >> g_x.indicator[i] & 1) != 0; };
  s->caps_lock = lit(0);
  s->num_lock = lit(1);
  s->scroll_lock = lit(2);
  return true;
}

// The pointer on the screen and the buttons; false without X.
bool x_pointer(int* x, int* y, int* buttons) {
  if (!x_ready()) return false;
  XWindow root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned mask = 0;
  *x = *y = 0;
  // False only when the pointer is on another screen; the root
  // coordinates are still given.
  g_x.x.QueryPointer(g_x.display, g_x.root, &root, &child, x, y, &wx, &wy, &mask);
  *buttons = ((mask & kButton1Mask) ? 1 : 0) | ((mask & kButton3Mask) ? 2 : 0) |
             ((mask & kButton2Mask) ? 4 : 0);
  return true;
}

}  // namespace

unsigned long keyboard_focus() {
  if (!x_ready()) return kNoFocus;
  XWindow w = 0;
  int revert = 0;
  g_x.x.GetInputFocus(g_x.display, &w, &revert);
  return w;
}

void give_focus_back(unsigned long focus) {
  if (focus == kNoFocus || !x_ready() || keyboard_focus() == focus) return;
  // Only where no window manager hands the focus round (it rests on no
  // window, the pointer's or the root): those can always take it.  Any
  // other window may have gone or been hidden meanwhile, and the error
  // would end the program; a window manager keeps such focus itself.
  if (focus != kPointerRoot && focus != kNone && focus != g_x.root) return;
  g_x.x.SetInputFocus(g_x.display, focus, kRevertToParent, 0);
  g_x.x.Flush(g_x.display);
}

namespace {

// ---- state shared with the window thread -------------------------------------------

std::mutex g_place_mu;
Placement g_place{};
int g_win_px, g_win_py, g_win_buttons;  // SDL's pointer in the window

std::atomic<int64_t> g_dx{0}, g_dy{0};
std::atomic<int64_t> g_window_keys{0};
std::atomic<int> g_wish{0};
// Insert: bit 0 held down now, bit 1 the toggle.
std::atomic<unsigned> g_insert{0};

}  // namespace

void set_placement(const Placement& p) {
  std::lock_guard<std::mutex> lock(g_place_mu);
  g_place = p;
}

void move_placement(int x, int y) {
  std::lock_guard<std::mutex> lock(g_place_mu);
  g_place.x = x;
  g_place.y = y;
}

void clear_placement() {
  std::lock_guard<std::mutex> lock(g_place_mu);
  g_place = Placement{};
  g_win_px = g_win_py = g_win_buttons = 0;
  g_window_keys = 0;
}

void add_motion(int32_t dx, int32_t dy) {
  g_dx.fetch_add(static_cast<int16_t>(dx));
  g_dy.fetch_add(static_cast<int16_t>(dy));
}

void set_window_pointer(int x, int y, int buttons) {
  std::lock_guard<std::mutex> lock(g_place_mu);
  g_win_px = x;
  g_win_py = y;
  g_win_buttons = buttons;
}

void set_window_keys(int64_t bits) { g_window_keys = bits; }

void note_insert(bool down) {
  unsigned old = g_insert.load();
  unsigned now;
  do {
    const bool was_down = (old & 1) != 0;
    now = (down ? 1u : 0u) | (old & 2);
    if (down && !was_down) now ^= 2;  // a press flips the toggle
  } while (!g_insert.compare_exchange_weak(old, now));
}

int pointer_wish() { return g_wish.load(); }
void reset_pointer_wish() { g_wish = 0; }

}  // namespace rt::gfx

namespace rt {

using namespace rt::gfx;

void show_mouse(int64_t on) { g_wish = on != 0 ? 1 : 0; }

int64_t mouse_reset() {
  g_dx.exchange(0);
  g_dy.exchange(0);
  return -1;  // a mouse is always there to ask
}

int64_t* mouse_state() {
  static int64_t block[3];
  Placement p;
  int wx, wy, wbuttons;
  {
    std::lock_guard<std::mutex> lock(g_place_mu);
    p = g_place;
    wx = g_win_px;
    wy = g_win_py;
    wbuttons = g_win_buttons;
  }
  int sx = 0, sy = 0, buttons = 0;
  if (x_pointer(&sx, &sy, &buttons)) {
    wx = sx - p.x;
    wy = sy - p.y;
  } else {
    buttons = wbuttons;
  }
  // Before any window there is no picture to point into: the position
  // stays 0, 0 (and nothing is divided by its size).
  block[0] = block[1] = 0;
  if (p.shown) map_pointer(wx, wy, p.viewport, p.pw, p.ph, &block[0], &block[1]);
  block[2] = buttons;
  return block;
}

int64_t* mouse_motion() {
  static int64_t block[2];
  block[0] = g_dx.exchange(0);
  block[1] = g_dy.exchange(0);
  return block;
}

int64_t key_state() {
  KeySnapshot s{};
  bool insert_down = false;
  const bool from_x = x_keys(&s, &insert_down);
  const int64_t in_window = g_window_keys.load();
  if (from_x) {
    note_insert(insert_down);
  } else {
    std::lock_guard<std::mutex> lock(g_place_mu);
    if (!g_place.shown) return 0;  // no display to ask
  }
  s.insert = (g_insert.load() & 2) != 0;
  return key_bits(s) | in_window;
}

}  // namespace rt
