// Internal interface of the graphics part: video modes, the frame buffer and
// its drawing, text in graphics modes, and the window that shows the picture.
//
// The program thread is the only writer of the buffers and the palette; the
// window thread reads the frame buffer without a lock (a frame may show a
// picture half drawn).
#pragma once

#include <cstdint>

#include "core/rtinternal.h"
#include "devices/keys.h"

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

// A point of the window's client area in pixels of a picture of pw x ph
// shown in `viewport`: truncated towards zero, then clamped to the
// picture (0 when the viewport has no size).
void map_pointer(int64_t cx, int64_t cy, Rect viewport, int64_t pw, int64_t ph, int64_t* x,
                 int64_t* y);

// The start of the next odd 8333 us slot after `now_us` (intrinsic 98).
int64_t next_refresh_slot(int64_t now_us);
// Microseconds of the monotonic clock.
int64_t clock_us();

// ---- keyboard and mouse (keymap.cpp: pure; input.cpp: state) -----------------

// The keys of intrinsic 93's table that are down while held.
enum TableKey : int {
  kKeyEsc, kKeySpace, kKeyEnter, kKeyW, kKeyA, kKeyS, kKeyD, kKeyI, kKeyJ, kKeyK, kKeyL,
  kKeyUp, kKeyLeft, kKeyDown, kKeyRight, kKeyLeftAlt, kKeyRightAlt, kKeyLeftCtrl,
  kKeyRightCtrl, kKeyLeftShift, kKeyRightShift, kTableKeys
};
// The keyboard at one moment: the keys held, and the four toggles.
struct KeySnapshot {
  bool down[kTableKeys];
  bool insert, caps_lock, num_lock, scroll_lock;
};
// Intrinsic 93's bits for a snapshot.
int64_t key_bits(const KeySnapshot& s);

// A key pressed in the graphics window, as SDL reports it: its scan code
// (the key's place), key code (what it types unshifted: the character for
// character keys) and the modifiers and locks in effect.
struct WindowKey {
  int32_t scancode, sym;
  uint16_t mod;
};
// What the console reads for it, with the codes the terminal's keys give.
// False for keys that type nothing by themselves (modifiers, locks) and
// for plain characters, which come as text (text_char) so that the
// keyboard's layout decides them.
bool window_key(const WindowKey& k, detail::keys::Key* out);
// A character of the window's text input.
detail::keys::Key text_char(char32_t u);
// True for the Ctrl-C combination (the console treats it as the
// terminal's interrupt, not as a key).
inline bool is_ctrl_c(const detail::keys::Key& k) { return k.ch == 3; }

// The window thread tells the program thread where the picture is, the
// pointer's motion and, for displays without X, what SDL sees.
struct Placement {
  bool shown;     // a window is up: the fields below describe it
  int x, y;       // the window's top-left corner on the screen
  Rect viewport;  // in the window
  int pw, ph;     // the picture shown
};
void set_placement(const Placement& p);
void move_placement(int x, int y);
void clear_placement();
// Relative motion of one event, each part taken as a signed 16-bit value.
void add_motion(int32_t dx, int32_t dy);
// The pointer in the window (client coordinates) and the buttons, bit 0
// left, 1 right, 2 middle, from SDL's events.
void set_window_pointer(int x, int y, int buttons);
// The table keys and locks SDL sees down in the focused window (0 when it
// does not have the focus).
void set_window_keys(int64_t bits);
// Insert was seen going down or up (anywhere): each press flips the
// insert toggle.
void note_insert(bool down);
// The X window with the keyboard focus (kNoFocus without X), and giving
// it back: SDL takes the focus for a window it shows where no window
// manager runs, and the graphics window never keeps it.
constexpr unsigned long kNoFocus = ~0ul;
unsigned long keyboard_focus();
void give_focus_back(unsigned long focus);
// The pointer wish of intrinsic 77 (1 show, 0 hide); hidden after every
// graphics mode set.
int pointer_wish();
void reset_pointer_wish();

}  // namespace rt::gfx
