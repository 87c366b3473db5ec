// Video modes (intrinsics 45 and 84), the screen description block (97), the
// palette (80, 90), clearing (40), pages (99) and fonts (91, 92).
#include <cstring>

#include "graphics/gfx.h"

namespace rt::gfx {

// Replaced as a whole: a null fb means that no buffers exist, either because no graphics mode was
// set yet or because its allocation failed.
Frame g_frame;
uint32_t g_palette[256];
int64_t g_page_offset;
const uint8_t* g_font = kFont8x16;
int64_t g_font_height = 16;

namespace {

bool g_headless;

// Searched in this order; the 0xFFFF entry ends the table.
const ModeEntry kModes[] = {
    {0x00, 320, 200, 4},     {0x01, 320, 200, 4},     {0x02, 1280, 720, 4},
    {0x03, 1280, 720, 4},    {0x04, 320, 200, 2},     {0x05, 320, 200, 2},
    {0x06, 640, 400, 1},     {0x07, 1280, 720, 1},    {0x0D, 320, 200, 4},
    {0x0E, 640, 200, 4},     {0x0F, 640, 350, 1},     {0x10, 640, 350, 4},
    {0x11, 640, 480, 1},     {0x12, 640, 480, 4},     {0x13, 320, 200, 8},
    {0x6A, 800, 600, 4},     {0x100, 640, 400, 8},    {0x101, 640, 480, 8},
    {0x102, 800, 600, 4},    {0x103, 800, 600, 8},    {0x104, 1024, 768, 4},
    {0x105, 1024, 768, 8},   {0x106, 1280, 1024, 4},  {0x107, 1280, 1024, 8},
    {0x10D, 320, 200, 15},   {0x10E, 320, 200, 16},   {0x10F, 320, 200, 24},
    {0x110, 640, 480, 15},   {0x111, 640, 480, 16},   {0x112, 640, 480, 24},
    {0x113, 800, 600, 15},   {0x114, 800, 600, 16},   {0x115, 800, 600, 24},
    {0x116, 1024, 768, 15},  {0x117, 1024, 768, 16},  {0x118, 1024, 768, 24},
    {0x119, 1280, 1024, 15}, {0x11A, 1280, 1024, 16}, {0x11B, 1280, 1024, 24},
    {0x222, 848, 480, 8},    {0x224, 848, 480, 16},   {0x225, 848, 480, 24},
    {0xFFFF, 640, 480, 8},
};

// The number a custom mode (intrinsic 84) is known by.
constexpr int64_t kCustomMode = 0x100;
// Larger pictures than this are refused: beyond every texture size, and
// their buffers could not be addressed with 32-bit offsets.
constexpr int64_t kMaxSide = 16384;

// The window thread must have ended before this runs. Descriptor and block cells are cleared along
// with the memory, so later tests of fb for null see that nothing is left to draw into.
void free_buffers() {
  if (g_frame.fb != nullptr) rt::heap_free(g_frame.fb);
  if (g_frame.index != nullptr) rt::heap_free(g_frame.index);
  g_frame = Frame{};
  g_block.frame_buffer = 0;
  g_block.index_buffer = 0;
}

// The graphics part of intrinsics 45 and 84.
void start_graphics(int64_t width, int64_t height, int64_t bits) {
  // Tested before anything is changed, so a refused size leaves the former buffers, palette and
  // window as they were.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    rt::raise_error(15);
    return;
  }
  g_block.bits = bits;
  g_block.height = height;
  g_block.width = width;
  // Two pages lie one below the other in the buffers, so a 480-row mode reports 960 rows.
  g_block.rows = 2 * height;
  // Text cells follow the picture's height: 200 rows give 8, 350 give 14 and 480 give 16.
  g_char_height = g_font_height = height <= 200 ? 8 : height <= 350 ? 14 : 16;
  install_text_hooks();
  detail::text_window_reset();
  detail::set_cursor_visible(0);
  load_default_palette(g_palette);
  // Pictures of 1 and 2 bits have only 2 or 4 colours, so the entries after black are replaced;
  // deeper modes keep the default table.
  if (bits == 1) {
    g_palette[1] = 0xFCFCFC;
  } else if (bits == 2) {
    g_palette[1] = 0x54FCFC;
    g_palette[2] = 0xFC54FC;
    g_palette[3] = 0xFCFCFC;
  }
  // The window thread reads the old buffers until it has ended.
  if (window_running()) window_close();
  // Freeing first means the old and new pictures need not fit in memory together. If an allocation
  // below then fails, g_frame stays empty.
  free_buffers();
  // Covers both pages: 640 x 480 gives 614400 pixels, so 614400 index bytes and 2457600 frame
  // buffer bytes.
  const int64_t pixels = width * 2 * height;
  auto* index = static_cast<uint8_t*>(rt::heap_alloc(pixels));
  if (index == nullptr) return;  // error 2, made non-fatal
  auto* fb = static_cast<uint32_t*>(rt::heap_alloc(pixels * 4));
  if (fb == nullptr) {
    // Either both buffers exist or neither does; code that finds fb set uses index without testing
    // it.
    rt::heap_free(index);
    return;
  }
  std::memset(index, 0, static_cast<size_t>(pixels));
  std::memset(fb, 0, static_cast<size_t>(pixels) * 4);
  // Must be filled in before window_start, whose thread reads the picture through it.
  g_frame = Frame{width, height, bits, fb, index};
  g_block.frame_buffer = reinterpret_cast<int64_t>(fb);
  g_block.index_buffer = reinterpret_cast<int64_t>(index);
  g_block.x = g_block.y = 0;
  g_page_offset = 0;
  g_block.refresh_hold = 0;
  if (!g_headless && !window_start()) rt::raise_error(15);
  detail::console_clear();
}

}  // namespace

const ModeEntry& find_mode(int64_t mode, bool* found) {
  for (const ModeEntry& e : kModes) {
    // The terminator matches every number, so the search ends there at the latest, with found
    // false unless 0xFFFF itself was asked for.
    if (e.mode == mode || e.mode == 0xFFFF) {
      *found = e.mode == mode;
      return e;
    }
  }
  *found = false;
  return kModes[sizeof kModes / sizeof kModes[0] - 1];
}

bool graphics_active() { return !is_text_mode(detail::g_video_mode); }

// Entries 0-15 are the EGA colours, 16-31 greys, 32-247 nine rings of 24 hues, and 248-255 black.
void load_default_palette(uint32_t out[256]) {
  static const uint32_t kEga[16] = {0x000000, 0x0000A8, 0x00A800, 0x00A8A8, 0xA80000, 0xA800A8,
                                    0xA85400, 0xA8A8A8, 0x545454, 0x5454FC, 0x54FC54, 0x54FCFC,
                                    0xFC5454, 0xFC54FC, 0xFCFC54, 0xFCFCFC};
  static const uint8_t kGrey[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                    0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
  // The hue rings: three intensities, each at three saturations; a ring
  // walks 24 hues with the component levels below (lowest .. highest).
  static const uint8_t kLevels[9][5] = {
      {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F},
      {0x2D, 0x31, 0x36, 0x3A, 0x3F}, {0x00, 0x07, 0x0E, 0x15, 0x1C},
      {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
      {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10},
      {0x0B, 0x0C, 0x0D, 0x0F, 0x10}};
  // Level numbers of red, green and blue along a ring: blue to magenta to
  // red to yellow to green to cyan and back towards blue.
  static const uint8_t kRing[24][3] = {
      {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
      {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
      {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
  for (int i = 0; i < 16; ++i) out[i] = kEga[i];
  // The multiplication copies one byte into all three components: grey 0x05 becomes 0x14, then
  // 0x141414. The largest, 0x3F * 4 = 0xFC, still fits a byte, so nothing carries over.
  for (int i = 0; i < 16; ++i) out[16 + i] = 0x010101u * (kGrey[i] * 4u);
  for (int r = 0; r < 9; ++r) {
    for (int k = 0; k < 24; ++k) {
      const uint8_t* l = kLevels[r];
      // For r = 0, k = 1 the ring holds {1, 0, 4}, which picks levels 0x10, 0x00 and 0x3F; times 4
      // that is 0x4000FC, stored in entry 33.
      out[32 + 24 * r + k] = static_cast<uint32_t>(l[kRing[k][0]] * 4) << 16 |
                             static_cast<uint32_t>(l[kRing[k][1]] * 4) << 8 |
                             static_cast<uint32_t>(l[kRing[k][2]] * 4);
    }
  }
  for (int i = 248; i < 256; ++i) out[i] = 0;
}

void set_headless(bool headless) { g_headless = headless; }

}  // namespace rt::gfx

namespace rt {

using namespace rt::gfx;

void set_video_mode(int64_t mode) {
  detail::g_video_mode = mode;
  bool found;
  const ModeEntry& e = find_mode(mode, &found);
  // If the error does not end the program, the mode set goes on with the terminator's 640 x 480 x
  // 8.
  if (!found) raise_error(15);
  g_block.x = g_block.y = 0;
  // A text mode changes only the block's description and leaves g_frame alone.
  if (is_text_mode(mode)) {
    g_block.width = e.width;
    g_block.height = e.height;
    g_block.bits = e.bits;
    detail::g_attribute = 7;
    detail::console_clear();
    return;
  }
  start_graphics(e.width, e.height, e.bits);
}

// The size comes from the arguments, not from the table, although the stored number also has an
// entry there. It has to be a graphics number for graphics_active to hold.
void custom_mode(int64_t width, int64_t height, int64_t bits) {
  detail::g_video_mode = kCustomMode;
  start_graphics(width, height, bits);
}

void clear_screen() {
  if (!graphics_active()) {
    detail::console_clear();
    return;
  }
  g_block.x = g_block.y = 0;
  if (g_frame.fb == nullptr) return;
  // Only page 0 is cleared, whichever page is displayed; page 1 keeps its picture.
  const size_t page = static_cast<size_t>(g_frame.width * g_frame.height);
  if (g_frame.bits <= 8) {
    std::memset(g_frame.index, 0, page);
    // Colour number 0 need not be black, so the frame buffer takes its present palette colour to
    // agree with the zeroed index buffer.
    const uint32_t c = g_palette[0];
    for (size_t i = 0; i < page; ++i) g_frame.fb[i] = c;
  } else {
    std::memset(g_frame.fb, 0, page * 4);
  }
}

// The index wraps: 256 reads entry 0 and -1 reads entry 255.
int64_t get_palette(int64_t index) { return g_palette[index & 0xFF]; }

void set_palette(int64_t index, int64_t red, int64_t green, int64_t blue) {
  const int64_t i = index & 0xFF;
  g_palette[i] = static_cast<uint32_t>((red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF));
  // A program that sets a whole 16- or 256-colour palette in order sees
  // one repaint, after its last entry.
  if ((i == 15 || i == 255) && g_frame.fb != nullptr) {
    // The frame buffer holds finished colours, so pixels already drawn change only when both pages
    // are looked up again from their colour numbers.
    const size_t n = static_cast<size_t>(g_frame.width * 2 * g_frame.height);
    for (size_t p = 0; p < n; ++p) g_frame.fb[p] = g_palette[g_frame.index[p]];
  }
}

const void* font_address(int64_t font) {
  if (font <= 0) return kFont8x16;
  return font == 1 ? kFont8x8 : kFont8x14;
}

// Only the pointer is kept, so the glyphs must stay in memory while selected, and height must
// match their bytes per glyph.
void select_font(int64_t height, const void* font) {
  g_font = static_cast<const uint8_t*>(font);
  g_font_height = height;
  g_char_height = height;
}

// Hands out the live cells, not a copy: later mode sets show through the same address.
int64_t* screen_block() { return &g_block.width; }

// Only the lowest bit counts: page 3 on a 480-row picture gives row 480. Without buffers the
// height is 0, and so is the offset.
void set_page(int64_t page) { g_page_offset = (page & 1) * g_frame.height; }

}  // namespace rt
