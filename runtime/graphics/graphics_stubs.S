// Entry stubs of the graphics intrinsics: video modes, drawing, palette,
// fonts, the screen description block and the refresh of the window.

#include "core/entry.inc"

        .text

STUB    INTR37,  kob_auto_refresh, 0
STUB    INTR38,  kob_refresh_now, 0
STUB    INTR40,  kob_clear_screen, 0
STUB    INTR41,  kob_plot, 2
STUB    INTR42,  kob_line_to, 2
STUB    INTR43,  kob_move_to, 1
STUB    INTR44,  kob_read_pixel, 1
STUB    INTR45,  kob_set_video_mode, 0
STUB    INTR80,  kob_get_palette, 0
STUB    INTR81,  kob_copy_image, 5
STUB    INTR84,  kob_custom_mode, 2
STUB    INTR90,  kob_set_palette, 3
STUB    INTR91,  kob_font_address, 0
STUB    INTR92,  kob_select_font, 1
STUB    INTR97,  kob_screen_block, 0
STUB    INTR98,  kob_wait_refresh, 0
STUB    INTR99,  kob_set_page, 0

        .section .note.GNU-stack,"",@progbits
