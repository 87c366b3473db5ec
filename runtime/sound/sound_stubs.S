// Entry stubs of the sound, time and program-launching intrinsics, and the
// call of a shared-library function for intrinsic 34.

#include "core/entry.inc"

        .text

STUB    INTR1,   kob_random_number, 0
STUB    INTR28,  kob_run_program, 0
STUB    INTR34,  kob_call_library, 5
STUB    INTR35,  kob_midi_message, 2
STUB    INTR39,  kob_play_note, 2
STUB    INTR79,  kob_random_seed, 0
STUB    INTR82,  kob_microseconds, 0
STUB    INTR94,  kob_wait_micro, 0
STUB    INTR95,  kob_date_time, 0
STUB    INTR103, kob_play_sound_file, 0

// kob_call_native(fn, a1, a2, a3, a4): calls fn(a1, a2, a3, a4) with the
// System V convention and returns its RAX.  The argument registers past the
// fourth are 0 and two zero words lie above the return address, so a
// function that takes up to eight integers reads zeros for the missing
// ones; AL = 0 tells a variadic function that no vector register carries
// an argument.  The stack is aligned to 16 bytes at the call.
ENTRY   kob_call_native
        push    rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset rbp, 0
        mov     rbp, rsp
        .cfi_def_cfa_register rbp
        and     rsp, -16
        push    0
        push    0
        mov     r10, rdi
        mov     rdi, rsi
        mov     rsi, rdx
        mov     rdx, rcx
        mov     rcx, r8
        xor     r8d, r8d
        xor     r9d, r9d
        xor     eax, eax
        call    r10
        mov     rsp, rbp
        .cfi_def_cfa_register rsp
        pop     rbp
        .cfi_adjust_cfa_offset -8
        .cfi_restore rbp
        ret
END     kob_call_native

        .section .note.GNU-stack,"",@progbits
