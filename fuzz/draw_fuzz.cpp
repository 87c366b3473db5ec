// Fuzz target: the frame-buffer drawing routines with random arguments, in
// every pixel format (modes of 1, 2, 4, 8, 15, 16, 24 and 32 bits and custom
// sizes), without a window.  Coordinates are mostly near the screen and
// sometimes any 64-bit value: nothing may be written outside the buffers.
#include <vector>

#include "common.h"
#include "graphics/gfx.h"

namespace {

namespace gfx = rt::gfx;

// Modes of every pixel format (and text modes, where drawing still goes
// into the last graphics buffers).
const int64_t kModes[] = {0x04, 0x06, 0x0D, 0x12, 0x13, 0x101, 0x10E, 0x110, 0x111,
                          0x112, 0x03, 0x07};

// Source pixels of copy_image: up to 64 x 64 pixels of 8 bytes.
int64_t g_image[64 * 64];

void set_mode(kobfuzz::Args& a) {
  const uint8_t m = a.byte();
  if (m & 0x80) {
    rt::custom_mode(a.byte() * 5 + 1, a.byte() * 4 + 1, (a.byte() & 3) == 0 ? 8 : 32);
  } else {
    rt::set_video_mode(kModes[m % (sizeof kModes / sizeof kModes[0])]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kobfuzz::start_runtime();
  gfx::set_headless(true);
  rt::set_trap_mask(0);
  for (int i = 0; i < 64 * 64; ++i) g_image[i] = static_cast<int64_t>(i * 2654435761u);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kobfuzz::Args a(data, size);
  set_mode(a);
  int ops = 0;
  while (!a.empty() && ++ops < 200) {
    switch (a.byte() % 16) {
      case 0: rt::plot(a.any(), a.any(), a.any()); break;
      case 1: rt::line_to(a.any(), a.any(), a.any()); break;
      case 2: rt::move_to(a.any(), a.any()); break;
      case 3: rt::read_pixel(a.any(), a.any()); break;
      case 4: {
        const int64_t x = a.any(), y = a.any();
        const int64_t w = a.byte() % 65, h = a.byte() % 65;
        rt::copy_image(x, y, w, h, g_image, 0);
        break;
      }
      case 5: rt::set_palette(a.any(), a.any(), a.any(), a.any()); break;
      case 6: rt::get_palette(a.any()); break;
      case 7: {
        const int64_t x = a.any(), y = a.any();
        const uint8_t ch = a.byte();
        gfx::draw_glyph(x, y, ch, gfx::window_font(a.byte() & 3), a.any(), a.any(), a.byte() & 1);
        break;
      }
      case 8: {
        const int64_t x0 = a.any(), y0 = a.any(), x1 = a.any(), y1 = a.any();
        gfx::scroll_up(x0, y0, x1, y1, a.any(), a.any());
        break;
      }
      case 9: rt::fill_attr(a.any(), a.any(), a.any(), a.any(), a.any()); break;
      case 10: rt::set_page(a.any()); break;
      case 11: rt::chout(a.byte() & 1, a.byte()); break;
      case 12: rt::set_window(a.any(), a.any(), a.any(), a.any(), a.any(), a.byte() & 1); break;
      case 13:
        rt::open_out(6 | (a.byte() & 3) << 8);
        for (int k = a.byte() & 15; k >= 0 && !a.empty(); --k) rt::chout(6, a.byte());
        break;
      case 14: {
        // A font and a height it has: a taller height than the font's rows
        // is the program's own fault, like any address it hands over.
        static const int64_t kRows[3] = {16, 8, 14};
        const int f = a.byte() % 3;
        rt::select_font(1 + a.byte() % kRows[f], rt::font_address(f));
        break;
      }
      default: rt::clear_screen(); break;
    }
  }
  rt::take_error();
  return 0;
}
