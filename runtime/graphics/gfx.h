// Internal interface of the graphics part: video modes, the frame buffer and
// its drawing, text in graphics modes, and the window that shows the picture.
//
// The program thread is the only writer of the buffers and the palette; the
// window thread reads the frame buffer without a lock (a frame may show a
// picture half drawn).
#pragma once

#include <cstdint>

#include "core/rtinternal.h"

namespace rt::gfx {

// ---- screen description block (intrinsic 97) -------------------------------

// Nine cells that programs read, and may write, through the address that
// intrinsic 97 returns (defined with the console, whose device 6 and
// intrinsic 23 share its position).  The drawing routines take the
// buffers' geometry from g_frame instead, so a program that overwrites a
// cell here cannot make them write outside the buffers.
inline detail::ScreenInfo& g_block = detail::g_screen_info;

// The buffers of the last graphics mode: width x 2*height pixels each.  They
// stay after a return to a text mode, and drawing still goes into them.
struct Frame {
  int64_t width = 0, height = 0, bits = 0;
  uint32_t* fb = nullptr;    // 0x00RRGGBB, top row first; rows height.. are page 1
  uint8_t* index = nullptr;  // colour numbers in modes of 8 bits or fewer
};
extern Frame g_frame;

extern uint32_t g_palette[256];
// First row of the displayed page: 0 or height.  Read by the window thread.
extern int64_t g_page_offset;

// Fonts: 256 glyphs of code page 437, one byte per row, leftmost pixel in
// bit 7.  Generated at build time from the system's console fonts.
extern const uint8_t kFont8x8[2048];
extern const uint8_t kFont8x14[3584];
extern const uint8_t kFont8x16[4096];
// The font used on tall screens (intrinsic 92) and its height.  The current
// text line height is the console's detail::g_char_height.
extern const uint8_t* g_font;
extern int64_t g_font_height;
using detail::g_char_height;

// ---- modes -----------------------------------------------------------------

struct ModeEntry {
  int64_t mode, width, height, bits;
};
// The table entry of `mode`; the terminator (0xFFFF, 640 x 480 x 8) when it
// is not in the table.
const ModeEntry& find_mode(int64_t mode, bool* found);
// Modes 0, 1, 2, 3 and 7 are shown by the console; every other is graphics.
using detail::is_text_mode;
bool graphics_active();

// The standard VGA 256-colour palette, 6-bit components times 4.
void load_default_palette(uint32_t out[256]);

// Unit tests draw without a window: mode sets then neither open one nor
// fail for want of a display.
void set_headless(bool headless);

// ---- pixels ----------------------------------------------------------------

// One pixel by the rules of the mode's pixel format; outside the buffers
// nothing happens.  Unlike intrinsic 41, the current point stays.
void put(int64_t x, int64_t y, int64_t c);
// Intrinsic 44 without the clipping question: 0 outside.
int64_t get(int64_t x, int64_t y);

// ---- text in graphics modes --------------------------------------------------

struct TextFont {
  const uint8_t* glyphs;
  int64_t height;
};
// The font of devices 0 and 1 (and of device 6 without a font choice): 8x8
// on screens up to 200 rows, 8x14 up to 352, the selected font above.
TextFont screen_font();
// Device 6's font for the byte above the device number's low byte.
TextFont window_font(int64_t sub);

// Draws glyph `ch` with its top-left pixel at (x, y): with `opaque`, every
// pixel of the cell (fg where the glyph bit is 1, bg where it is 0), else
// only the set pixels in fg.  The current point stays.
void draw_glyph(int64_t x, int64_t y, uint8_t ch, TextFont font, int64_t fg, int64_t bg,
                bool opaque);
// Moves the pixels of columns x0..x1-1, rows y0..y1-1 of page 0 up by n rows
// and fills the n rows that come free at the bottom with colour bg.
void scroll_up(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t n, int64_t bg);

// Colours of device 6 and of the attribute fill from a text attribute.
struct TextColours {
  int64_t fg, bg;
  bool opaque;  // false: only the glyph's set pixels are drawn
};
TextColours attribute_colours(int64_t attr);

// Screen output of device 0 (`dev` 0) or 1 in a graphics mode.
void screen_text(int dev, uint8_t ch);
// Device 6 in a graphics mode (the console keeps the window and its
// rules): one character's cell at pixel (x, y) in the colours of the
// current attribute, with the font the byte above the device number
// chooses; the window's cells scrolled up by a text row; that row's height.
void window_put(int64_t x, int64_t y, int64_t h, uint8_t ch);
void window_scroll(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t h);
int64_t window_height();
// Intrinsic 72 in a graphics mode (corners in either order).
void fill_attributes(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t attr);
// Hands the routines above to the console (done at every mode set).
void install_text_hooks();

// The beep of character 7 (a note of the synthesiser); replaceable.
extern void (*g_beep)(int hz, int ms);

// ---- window (window.cpp) -------------------------------------------------------

// Starts the window thread for the current buffers and waits until it runs
// (true) or has failed and cleaned up (false).
bool window_start();
// Closes a running window and waits for its thread to end.
void window_close();
bool window_running();
// Intrinsic 38: draws a frame and returns when it is on the screen.
void window_refresh();

// ---- geometry (geometry.cpp): pure functions ------------------------------------

struct Rect {
  int x, y, w, h;
};
struct Geometry {
  Rect window;    // in screen coordinates
  Rect viewport;  // in window coordinates, from the top-left
  bool nearest;   // whole-multiple scale: nearest filtering, else linear
};
// The window and viewport for a picture of pw x ph on a screen with work
// area `work`, windowed or full screen.
Geometry compute_geometry(int pw, int ph, Rect screen, Rect work, bool full_screen);
// Letterboxes a picture of pw x ph centred in a box of bw x bh.
Rect letterbox(int pw, int ph, int bw, int bh);

// The texture tiles of a picture: power-of-two sizes up to the maximum
// texture size; false when it cannot be shown (maximum below 64, no tile or
// more than 256).
struct Tiles {
  int tw, th, across, down, count;
  bool staging;  // more than one tile column: rows are packed through a buffer
};
bool plan_tiles(int pw, int ph, int max_texture, Tiles* out);

// The start of the next odd 8333 us slot after `now_us` (intrinsic 98).
int64_t next_refresh_slot(int64_t now_us);
// Microseconds of the monotonic clock.
int64_t clock_us();

}  // namespace rt::gfx
