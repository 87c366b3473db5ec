// Fuzz target: the console's text window arithmetic.  The rules alone, with
// any 64-bit corners, positions and line heights (they must wrap, never
// overflow), and a sane window must never have a character placed outside
// it; then device 6 of the real console with random windows, positions,
// attributes and characters (the terminal output goes nowhere).
#include "common.h"
#include "devices/textwin.h"

namespace {

using rt::detail::TextWindow;

TextWindow g_win;
int64_t g_h;
bool g_check;  // the window and the start are sane: every cell must be inside

void put(int64_t x, int64_t y, int64_t h, uint8_t) {
  if (!g_check) return;
  if (h != g_h) kobfuzz::fail("a character drawn with another line height");
  if (x < g_win.left * 8 || x > g_win.right * 8 || y < g_win.top * h || y > g_win.bottom * h)
    kobfuzz::fail("a character placed outside its window");
}

void scroll(const TextWindow&, int64_t) {}

bool sane(const TextWindow& w, int64_t x, int64_t y, int64_t h) {
  return w.left >= 0 && w.left <= w.right && w.right < 1000 && w.top >= 0 &&
         w.top <= w.bottom && w.bottom < 1000 && h >= 1 && h <= 64 && x >= w.left * 8 &&
         x <= w.right * 8 && y >= w.top * h && y <= w.bottom * h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kobfuzz::start_runtime();
  rt::set_trap_mask(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kobfuzz::Args a(data, size);
  const bool console = a.byte() & 1;
  if (!console) {
    g_win = TextWindow{a.any(), a.any(), a.any(), a.any(), a.any()};
    int64_t x = a.any(), y = a.any();
    g_h = a.any();
    g_check = sane(g_win, x, y, g_h);
    const rt::detail::TextSurface surface{put, scroll};
    rt::detail::cell_of(x, g_h);
    rt::detail::units_of(y, g_h);
    while (!a.empty()) {
      const uint8_t ch = a.byte();
      if (ch == 0xFF)
        rt::detail::window_new_line(g_win, x, y, g_h, surface);
      else
        rt::detail::window_write(g_win, x, y, g_h, ch, surface);
    }
    return 0;
  }
  // The console's device 6 (through its public entries).
  while (!a.empty()) {
    switch (a.byte() & 7) {
      case 0:
        rt::set_window(a.any(), a.any(), a.any(), a.any(), a.any(), a.byte() & 1);
        break;
      case 1:
        rt::set_cursor(a.any(), a.any());
        break;
      case 2:
        rt::set_attribute(a.any());
        break;
      case 3:
        rt::fill_attr(a.any(), a.any(), a.any(), a.any(), a.any());
        break;
      case 4:
        rt::open_out(6 | (a.byte() & 3) << 8);
        break;
      default: {
        const int64_t dev = (a.byte() & 1) ? 6 : 0;
        for (int k = a.byte() & 15; k >= 0 && !a.empty(); --k) rt::chout(dev, a.byte());
        break;
      }
    }
  }
  rt::set_window(0, 0, 79, 24, 0, 0);
  rt::take_error();
  return 0;
}
