// Entry stubs INTRn, INTR12A and MKARRAY: the bridge from compiled code to the
// library's C++ routines.
//
// Compiled code pushes every argument but the last, puts the last in RAX and
// calls; the stub returns with RET 8*pushed.  It keeps RSI, RDI and R8-R11
// for the caller, which C++ may clobber (RBX, RBP and R12-R15 are kept by
// C++ itself), aligns the machine stack to 16 bytes, which compiled code does
// not maintain, and never touches the x87 stack, so reals pending deeper in
// an expression survive the call.  A routine that moves the frame-stack top
// gets the address of the saved RDI (SAVED_RDI in entry.inc) as its last C++
// argument and stores the new top there.

#include "core/entry.inc"

        .text

STUB    INTR0,   kob_int_abs, 0
STUB    INTR2,   kob_remain, 0
STUB    INTR4,   kob_swap_bytes, 0
STUB    INTR5,   kob_ext_byte, 0
STUB    INTR6,   kob_restart, 0
STUB    INTR9,   kob_crlf, 0
STUB    INTR10,  kob_intin, 0
STUB    INTR11,  kob_intout, 1
STUB    INTR12,  kob_text, 1
STUB    INTR12A, kob_textz, 1
STUB    INTR13,  kob_open_in, 0
STUB    INTR14,  kob_open_out, 0
STUB    INTR15,  kob_close_dev, 0
STUB    INTR16,  kob_end_program, 0
STUB    INTR17,  kob_set_trap_mask, 0
STUB    INTR19,  kob_restart_flag, 0
STUB    INTR22,  kob_take_error, 0
STUB    INTR24,  kob_attach, 1
STUB    INTR25,  kob_set_restart_flag, 0
STUB    INTR26,  kob_hexin, 0
STUB    INTR27,  kob_hexout, 1
STUB    INTR29,  kob_file_open, 1
STUB    INTR30,  kob_file_delete, 0
STUB    INTR31,  kob_file_rename, 1
STUB    INTR32,  kob_file_close, 0
STUB    INTR71,  kob_text71, 1
STUB    INTR73,  kob_heap_alloc, 0
STUB    INTR74,  kob_heap_free, 0
STUB    INTR83,  kob_reread, 0
STUB    INTR100, kob_mem_move, 2
STUB    INTR101, kob_mem_fill, 2
STUB    INTR102, kob_heap_resize, 1
STUB    INTR104, kob_set_hex_width, 0

// 7 and 8 on device 3 in buffered mode, and 8 on the screen devices 0 and 1
// into a plain stream: most characters are a plain buffer access, done here
// without entering C++.  The conditions are those of rt::detail::in3_fast,
// out3_fast and screen_fast; every other case (re-read flag, another device or mode, a
// refill, the byte that fills the buffer) takes the full path, which
// stores the current device again and dispatches.

ENTRY   INTR7
        mov     [rip+kob_curdev], rax
        cmp     BYTE PTR [rip+kob_reread_flag], 0
        jne     1f
        cmp     al, 3
        jne     1f
        cmp     BYTE PTR [rip+kob_in_mode], 'I'
        jne     1f
        mov     rcx, [rip+kob_index]
        cmp     rcx, [rip+kob_fill]
        jae     1f
        cmp     rcx, KOB_FILE_BUF_SIZE
        jae     1f
        lea     rdx, [rip+kob_in_buf]
        movzx   eax, BYTE PTR [rdx+rcx]
        mov     [rip+kob_last], al
        inc     rcx
        mov     [rip+kob_index], rcx
        ret
1:      CALL_CPP kob_chin, 0
        ret
END     INTR7

ENTRY   INTR8
        mov     rdx, [rsp+8]
        mov     [rip+kob_curdev], rdx
        cmp     dl, 1
        jbe     2f
        cmp     dl, 3
        jne     1f
        cmp     BYTE PTR [rip+kob_out_mode], 'O'
        jne     1f
        mov     rcx, [rip+kob_out_count]
        cmp     rcx, KOB_FILE_BUF_SIZE-1
        jae     1f
        lea     rdx, [rip+kob_out_buf]
        mov     [rdx+rcx], al
        inc     rcx
        mov     [rip+kob_out_count], rcx
        ret     8
// Devices 0 and 1 into a plain stream: the conditions of screen_fast.
2:      cmp     BYTE PTR [rip+kob_out_tty], 0
        jne     1f
        mov     rcx, [rip+kob_video_mode]
        cmp     rcx, 3
        je      3f
        cmp     rcx, 2
        je      3f
        cmp     rcx, 7
        jne     1f
3:      mov     rcx, [rip+kob_screen_len]
        cmp     rcx, KOB_SCREEN_BUF_SIZE
        jae     1f
        lea     rdx, [rip+kob_screen]
        mov     [rdx+rcx], al
        inc     rcx
        mov     [rip+kob_screen_len], rcx
        ret     8
1:      CALL_CPP kob_chout, 1
        ret     8
END     INTR8

// 36, 67, 68: withdrawn; calling one is run-time error 5.
.macro  WITHDRAWN name
ENTRY   \name
        SAVE
        mov     edi, 5
        call    kob_raise_error
        RESTORE
        xor     eax, eax
        ret
END     \name
.endm

WITHDRAWN INTR36
WITHDRAWN INTR67
WITHDRAWN INTR68

// 78: does nothing.
ENTRY   INTR78
        ret
END     INTR78

// 3: allocate RAX bytes on the frame stack; result the old top.
ENTRY   INTR3
        SAVE
        mov     rdi, rax
        lea     rsi, [rbx+SAVED_RDI]
        call    kob_frame_alloc
        RESTORE
        ret
END     INTR3

// 18: bytes between the frame-stack top and the memory top.
ENTRY   INTR18
        mov     rax, [rip+kob_memtop]
        sub     rax, rdi
        ret
END     INTR18

// 20: the frame-stack top, as a mark for 21.
ENTRY   INTR20
        mov     rax, rdi
        ret
END     INTR20

// 21: back to a mark taken with 20.
ENTRY   INTR21
        mov     rdi, rax
        ret
END     INTR21

// 46: the pushed count of reals on the frame stack; the address comes back
// in ST0 as a real with the same bit pattern.
ENTRY   INTR46
        SAVE
        mov     rdi, [rbx+ARGS]
        lea     rsi, [rbx+SAVED_RDI]
        call    kob_real_array
        sub     rsp, 16
        mov     [rsp], rax
        fld     QWORD PTR [rsp]
        RESTORE
        ret     8
END     INTR46

// MKARRAY: pushed d1 .. dn, then n; element size code in RAX.  Removes the
// n + 1 values, whatever n is, and returns the top block's address.
ENTRY   MKARRAY
        SAVE
        mov     rdi, rax
        lea     rsi, [rbx+ARGS]
        lea     rdx, [rbx+SAVED_RDI]
        call    kob_mkarray
        RESTORE
        mov     rcx, [rsp+8]
        mov     rdx, [rsp]
        lea     rsp, [rsp+8*rcx+8]
        mov     [rsp], rdx
        ret
END     MKARRAY

        .section .note.GNU-stack,"",@progbits
