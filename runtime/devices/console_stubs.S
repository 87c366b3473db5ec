// Entry stubs of the console intrinsics: the cursor, key waiting and
// injection, the text attribute and window, attribute fills, Ctrl-C and
// the console information block.

#include "core/entry.inc"

        .text

STUB    INTR23,  kob_set_cursor, 1
STUB    INTR33,  kob_key_waiting, 0
STUB    INTR69,  kob_set_attribute, 0
STUB    INTR70,  kob_set_window, 5
STUB    INTR72,  kob_fill_attr, 4
STUB    INTR75,  kob_set_ctrlc_mode, 0
STUB    INTR76,  kob_ctrlc_seen, 0
STUB    INTR88,  kob_show_cursor, 0
STUB    INTR89,  kob_console_info, 0
STUB    INTR96,  kob_put_key, 0

        .section .note.GNU-stack,"",@progbits
