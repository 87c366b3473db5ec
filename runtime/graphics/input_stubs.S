// Entry stubs of the keyboard and mouse intrinsics.

#include "core/entry.inc"

        .text

STUB    INTR77,  kob_show_mouse, 0
STUB    INTR85,  kob_mouse_reset, 0
STUB    INTR86,  kob_mouse_state, 0
STUB    INTR87,  kob_mouse_motion, 0
STUB    INTR93,  kob_key_state, 0

        .section .note.GNU-stack,"",@progbits
