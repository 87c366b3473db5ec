// The process entry proper: called once from main.  Saves the C caller's
// callee-saved registers, runs the second stage of start-up, sets up the
// registers compiled code expects and calls PROGRAM.  PROGRAM's return, a
// return through STKPTR and the fatal-error path all arrive after the call,
// where termination runs; the exit code goes back to main in EAX.

#include "core/entry.inc"

// Pushes a callee-saved register and tells the unwinder where it went.
.macro  PUSH_KEPT reg
        push    \reg
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset \reg, 0
.endm

.macro  POP_KEPT reg
        pop     \reg
        .cfi_adjust_cfa_offset -8
        .cfi_restore \reg
.endm

        .text

ENTRY   kob_enter
        PUSH_KEPT rbp
        PUSH_KEPT rbx
        PUSH_KEPT r12
        PUSH_KEPT r13
        PUSH_KEPT r14
        PUSH_KEPT r15
        mov     QWORD PTR [rip+kob_saved_rsp], rsp
        // Entry RSP was 8 mod 16; six pushes keep that, so one more slot makes
        // the calls below (PROGRAM's included) see an aligned stack.
        sub     rsp, 8
        .cfi_adjust_cfa_offset 8
kob_stage2:
        call    kob_second_stage
        lea     rax, [rip+HEAPLO]
        mov     QWORD PTR [rip+BASE0], rax
        mov     rsi, rax
        mov     rdi, rax
        // The call below stores its return address at RSP-8: that slot is the
        // one STKPTR must point at.
        lea     rax, [rsp-8]
        mov     QWORD PTR [rip+STKPTR], rax
        call    PROGRAM
        cld
        fninit
        call    kob_terminate
        mov     rsp, QWORD PTR [rip+kob_saved_rsp]
        .cfi_adjust_cfa_offset -8
        POP_KEPT r15
        POP_KEPT r14
        POP_KEPT r13
        POP_KEPT r12
        POP_KEPT rbx
        POP_KEPT rbp
        ret
END     kob_enter

// Restart: abandon the machine stack back to its state at the first entry
// and run the second stage again.
ENTRY   kob_restart_stage2
        mov     rsp, QWORD PTR [rip+kob_saved_rsp]
        sub     rsp, 8
        jmp     kob_stage2
END     kob_restart_stage2

        .bss
        .align  8
kob_saved_rsp:
        .zero   8
        .section .note.GNU-stack,"",@progbits
