// Text in graphics modes: glyphs drawn into the frame buffer for devices 0,
// 1 and 6, scrolling, and the attribute fill of intrinsic 72.
#include <algorithm>

#include "graphics/gfx.h"

namespace rt::gfx {

namespace {

// The beep is a note of the synthesiser (intrinsic 39 takes a divisor of
// the PC timer's 1193182 Hz and 54925 us ticks); it lasts as long, and is
// silent where no synthesiser is.
void note_beep(int hz, int ms) {
  if (hz <= 0 || ms <= 0) return;
  rt::play_note(1, (ms * 1000 + 27462) / 54925, (1193182 + hz / 2) / hz);
}

// Row r of glyph ch.  A built-in font selected with another height keeps
// its own glyph layout, and rows past its own height are blank, so nothing
// is read beyond its table.
uint8_t glyph_row(const TextFont& f, uint8_t ch, int64_t r) {
  int64_t stride = f.height;
  if (f.glyphs == kFont8x8) stride = 8;
  if (f.glyphs == kFont8x14) stride = 14;
  if (f.glyphs == kFont8x16) stride = 16;
  if (r >= stride) return 0;
  return f.glyphs[static_cast<size_t>(ch) * static_cast<size_t>(stride) + static_cast<size_t>(r)];
}

// New line of devices 0 and 1: the whole page scrolls.
void screen_new_line(int64_t h, int64_t bg) {
  g_block.x = 0;
  g_block.y += h;
  const int64_t height = g_frame.height;
  if (g_block.y > height - h) {
    scroll_up(0, 0, g_frame.width, height, h, bg);
    g_block.y = height - h;
  }
}

}  // namespace

void (*g_beep)(int hz, int ms) = note_beep;

TextFont screen_font() {
  const int64_t height = g_frame.height;
  if (height <= 200) return {kFont8x8, 8};
  if (height <= 352) return {kFont8x14, 14};
  return {g_font, g_font_height};
}

TextFont window_font(int64_t sub) {
  if (sub == 1) return {kFont8x8, 8};
  if (sub >= 2) return {kFont8x14, 14};
  return screen_font();
}

void draw_glyph(int64_t x, int64_t y, uint8_t ch, TextFont font, int64_t fg, int64_t bg,
                bool opaque) {
  if (font.glyphs == nullptr || g_frame.fb == nullptr) return;
  for (int64_t r = 0; r < font.height; ++r) {
    const uint8_t bits = glyph_row(font, ch, r);
    for (int c = 0; c < 8; ++c) {
      if (bits & (0x80 >> c)) {
        put(x + c, y + r, fg);
      } else if (opaque) {
        put(x + c, y + r, bg);
      }
    }
  }
}

// Pixels are moved as they are, buffer to buffer: copying them through read
// pixel and plot would blend them again in modes above 24 bits and would
// turn colour numbers of 128 and more into exclusive-or drawing.
void scroll_up(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t n, int64_t bg) {
  if (g_frame.fb == nullptr || n <= 0) return;
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min(x1, g_frame.width);
  y1 = std::min(y1, g_frame.height);
  if (x0 >= x1 || y0 >= y1) return;
  const int64_t w = g_frame.width;
  const size_t cols = static_cast<size_t>(x1 - x0);
  for (int64_t y = y0; y + n < y1; ++y) {
    const size_t to = static_cast<size_t>(y * w + x0), from = static_cast<size_t>((y + n) * w + x0);
    std::copy_n(g_frame.fb + from, cols, g_frame.fb + to);
    std::copy_n(g_frame.index + from, cols, g_frame.index + to);
  }
  for (int64_t y = std::max(y0, y1 - n); y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) put(x, y, bg);
}

TextColours attribute_colours(int64_t attr) {
  const int64_t bits = g_frame.bits;
  TextColours c;
  if (bits < 8) {
    c.fg = attr & 0x0F;
    c.bg = (attr & 0xF0) >> 4;
    // Equal colours draw the glyph by exclusive-or.
    if (c.fg == c.bg) c.fg = c.bg = c.fg | 0x80;
  } else if (bits == 8) {
    c.fg = attr & 0xFF;
    c.bg = attr >> 8;
  } else if (bits < 24) {
    c.fg = bits == 16 ? attr & 0xFFFF : attr;
    c.bg = attr >> 16;
  } else {
    c.fg = attr;
    c.bg = 0;
  }
  c.opaque = c.fg != c.bg;
  return c;
}

void screen_text(int dev, uint8_t ch) {
  const TextFont f = screen_font();
  const int64_t bits = g_frame.bits;
  const int64_t fg = bits <= 8 ? 7 : bits <= 15 ? 0x56B5 : bits < 24 ? 0xAD55 : 0xFFA8A8A8;
  const int64_t bg = 0xFF000000;
  switch (ch) {
    case 13:
      g_block.x = 0;
      return;
    case 10:
      screen_new_line(f.height, bg);
      return;
    case 8:
      g_block.x -= 8;
      return;
    case 7:
      g_beep(896, 333);
      return;
    case 12:
      if (dev != 1) {
        rt::clear_screen();
        return;
      }
      break;
    case 9:
      if (dev != 1) {
        g_block.x = (g_block.x & ~int64_t{63}) + 64;
        return;
      }
      break;
    default:
      break;
  }
  if (g_block.x >= g_frame.width) screen_new_line(f.height, bg);
  draw_glyph(g_block.x, g_block.y, ch, f, fg, bg, true);
  g_block.x += 8;
  if (g_block.x >= g_frame.width) screen_new_line(f.height, bg);
}

TextFont current_window_font() { return window_font((detail::g_curdev >> 8) & 0xFF); }

void window_put(int64_t x, int64_t y, int64_t h, uint8_t ch) {
  TextFont f = current_window_font();
  f.height = h;
  const TextColours c = attribute_colours(detail::g_attribute);
  draw_glyph(x, y, ch, f, c.fg, c.bg, c.opaque);
}

void window_scroll(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t h) {
  const TextColours c = attribute_colours(detail::g_attribute);
  scroll_up(left * 8, top * h, (right + 1) * 8, (bottom + 1) * h, h, c.bg);
}

int64_t window_height() { return current_window_font().height; }

void fill_attributes(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t attr) {
  const int64_t h = g_char_height;
  if (g_frame.fb == nullptr || h <= 0) return;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  // Cells wholly outside the buffers change nothing: leave them out.
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min(right, (g_frame.width - 1) / 8);
  bottom = std::min(bottom, (2 * g_frame.height - 1) / h);
  TextColours c = attribute_colours(attr);
  if (g_frame.bits < 8) {  // no exclusive-or here
    c.fg = attr & 0x0F;
    c.bg = (attr & 0xF0) >> 4;
  }
  for (int64_t row = top; row <= bottom; ++row) {
    for (int64_t col = left; col <= right; ++col) {
      const int64_t x0 = 8 * col, y0 = h * row;
      const int64_t old_bg = get(x0 + 7, y0 + h - 2);
      for (int64_t y = y0; y < y0 + h; ++y)
        for (int64_t x = x0; x < x0 + 8; ++x) put(x, y, get(x, y) == old_bg ? c.bg : c.fg);
    }
  }
}

void install_text_hooks() {
  detail::g_gfx_screen_write = screen_text;
  detail::g_gfx_window_put = window_put;
  detail::g_gfx_window_scroll = window_scroll;
  detail::g_gfx_window_height = window_height;
  detail::g_gfx_fill_attr = fill_attributes;
}

}  // namespace rt::gfx
