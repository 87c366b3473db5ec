// Cells shared by the console and the graphics part: the screen
// description block (whose x and y are also device 6's position), the
// character height, and the hooks through which text reaches the frame
// buffer in graphics modes.
#include "core/rtinternal.h"

namespace rt::detail {

// Mode 3: 1280 x 720, two pages of rows.
ScreenInfo g_screen_info = {1280, 720, 0, 0, 0, 0, 0, 1440, 0};
int64_t g_char_height = 16;

void (*g_gfx_screen_write)(int dev, uint8_t ch);
void (*g_gfx_window_put)(int64_t x, int64_t y, int64_t h, uint8_t ch);
void (*g_gfx_window_scroll)(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t h);
int64_t (*g_gfx_window_height)();
void (*g_gfx_fill_attr)(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t attr);

}  // namespace rt::detail
