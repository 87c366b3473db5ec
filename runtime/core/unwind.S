// Leaves every frame between the caller and the start-up code: the return
// address that STKPTR points at leads into the termination sequence.

#include "core/entry.inc"

        .text

ENTRY   kob_unwind
        mov     rsp, QWORD PTR [rip+STKPTR]
        ret
END     kob_unwind

        .section .note.GNU-stack,"",@progbits
