// Entry stubs INTRn, INTR12A and MKARRAY: the bridge from compiled code to the
// library's C++ routines.
//
// Compiled code pushes every argument but the last, puts the last in RAX and
// calls; the stub returns with RET 8*pushed.  It keeps RSI, RDI and R8-R11
// for the caller, which C++ may clobber (RBX, RBP and R12-R15 are kept by
// C++ itself), aligns the machine stack to 16 bytes, which compiled code does
// not maintain, and never touches the x87 stack, so reals pending deeper in
// an expression survive the call.  RBX, which intrinsics need not keep,
// holds the unaligned stack pointer across the call.
//
// Stack picture after the six saves (RBX = RSP at that point):
//   [rbx+0] R11  [rbx+8] R10  [rbx+16] R9  [rbx+24] R8
//   [rbx+32] RDI [rbx+40] RSI [rbx+48] return address
//   [rbx+56] last pushed argument ... [rbx+48+8*p] first pushed argument
// A routine that moves the frame-stack top gets the address of the saved RDI
// as its last C++ argument and stores the new top there.

        .intel_syntax noprefix
        .text

        .equ    SAVED_RDI, 32
        .equ    ARGS, 56

// The CFI lines let a debugger walk from a C++ routine back into compiled
// code.
.macro  SAVE
        push    rsi
        .cfi_adjust_cfa_offset 8
        push    rdi
        .cfi_adjust_cfa_offset 8
        push    r8
        .cfi_adjust_cfa_offset 8
        push    r9
        .cfi_adjust_cfa_offset 8
        push    r10
        .cfi_adjust_cfa_offset 8
        push    r11
        .cfi_adjust_cfa_offset 8
        mov     rbx, rsp
        .cfi_def_cfa_register rbx
        and     rsp, -16
.endm

.macro  RESTORE
        mov     rsp, rbx
        .cfi_def_cfa_register rsp
        pop     r11
        .cfi_adjust_cfa_offset -8
        pop     r10
        .cfi_adjust_cfa_offset -8
        pop     r9
        .cfi_adjust_cfa_offset -8
        pop     r8
        .cfi_adjust_cfa_offset -8
        pop     rdi
        .cfi_adjust_cfa_offset -8
        pop     rsi
        .cfi_adjust_cfa_offset -8
.endm

.macro  ENTRY name
        .globl  \name
        .type   \name, @function
        .p2align 4
\name:
        .cfi_startproc
.endm

.macro  END name
        .cfi_endproc
        .size   \name, .-\name
.endm

// C++ arguments in intrinsic order: the pushed ones (first deepest), then RAX.
.macro  LOADARGS pushed
.if \pushed == 0
        mov     rdi, rax
.elseif \pushed == 1
        mov     rdi, [rbx+ARGS]
        mov     rsi, rax
.elseif \pushed == 2
        mov     rdi, [rbx+ARGS+8]
        mov     rsi, [rbx+ARGS]
        mov     rdx, rax
.else
        .error "no stub shape for this many pushed arguments"
.endif
.endm

// An intrinsic that returns in RAX (or nothing).
.macro  STUB name, fn, pushed
ENTRY   \name
        SAVE
        LOADARGS \pushed
        call    \fn
        RESTORE
.if \pushed == 0
        ret
.else
        ret     8*\pushed
.endif
END     \name
.endm

STUB    INTR0,   _ZN2rt7int_absEl, 0
STUB    INTR2,   _ZN2rt6remainEv, 0
STUB    INTR4,   _ZN2rt10swap_bytesEl, 0
STUB    INTR5,   _ZN2rt8ext_byteEl, 0
STUB    INTR6,   _ZN2rt7restartEv, 0
STUB    INTR9,   _ZN2rt4crlfEl, 0
STUB    INTR10,  _ZN2rt5intinEl, 0
STUB    INTR11,  _ZN2rt6intoutEll, 1
STUB    INTR12,  _ZN2rt4textElPKv, 1
STUB    INTR12A, _ZN2rt5textzElPKv, 1
STUB    INTR13,  _ZN2rt7open_inEl, 0
STUB    INTR14,  _ZN2rt8open_outEl, 0
STUB    INTR15,  _ZN2rt9close_devEl, 0
STUB    INTR16,  _ZN2rt11end_programEv, 0
STUB    INTR17,  _ZN2rt13set_trap_maskEl, 0
STUB    INTR19,  _ZN2rt12restart_flagEv, 0
STUB    INTR22,  _ZN2rt10take_errorEv, 0
STUB    INTR24,  _ZN2rt6attachEll, 1
STUB    INTR25,  _ZN2rt16set_restart_flagEl, 0
STUB    INTR26,  _ZN2rt5hexinEl, 0
STUB    INTR27,  _ZN2rt6hexoutEll, 1
STUB    INTR29,  _ZN2rt9file_openEPKvl, 1
STUB    INTR30,  _ZN2rt11file_deleteEPKv, 0
STUB    INTR31,  _ZN2rt11file_renameEPKvS1_, 1
STUB    INTR32,  _ZN2rt10file_closeEl, 0
STUB    INTR71,  _ZN2rt6text71ElPKv, 1
STUB    INTR73,  _ZN2rt10heap_allocEl, 0
STUB    INTR74,  _ZN2rt9heap_freeEPv, 0
STUB    INTR83,  _ZN2rt6rereadEv, 0
STUB    INTR100, _ZN2rt8mem_moveEPvPKvl, 2
STUB    INTR101, _ZN2rt8mem_fillEPvll, 2
STUB    INTR102, _ZN2rt11heap_resizeEPvl, 1
STUB    INTR104, _ZN2rt13set_hex_widthEl, 0

// 7 and 8 on device 3 in buffered mode, and 8 on the screen devices 0 and 1
// into a plain stream: most characters are a plain buffer access, done here
// without entering C++.  The conditions are those of rt::detail::in3_fast,
// out3_fast and screen_fast; every other case (re-read flag, another device or mode, a
// refill, the byte that fills the buffer) takes the full path, which
// stores the current device again and dispatches.
        .equ    FILEBUF, 4096
        .equ    SCREENBUF, 8192

ENTRY   INTR7
        mov     [rip+_ZN2rt6detail8g_curdevE], rax
        cmp     BYTE PTR [rip+_ZN2rt6detail8g_rereadE], 0
        jne     1f
        cmp     al, 3
        jne     1f
        cmp     BYTE PTR [rip+_ZN2rt6detail9g_in_modeE], 'I'
        jne     1f
        mov     rcx, [rip+_ZN2rt6detail7g_indexE]
        cmp     rcx, [rip+_ZN2rt6detail6g_fillE]
        jae     1f
        cmp     rcx, FILEBUF
        jae     1f
        lea     rdx, [rip+_ZN2rt6detail8g_in_bufE]
        movzx   eax, BYTE PTR [rdx+rcx]
        mov     [rip+_ZN2rt6detail6g_lastE], al
        inc     rcx
        mov     [rip+_ZN2rt6detail7g_indexE], rcx
        ret
1:      SAVE
        LOADARGS 0
        call    _ZN2rt4chinEl
        RESTORE
        ret
END     INTR7

ENTRY   INTR8
        mov     rdx, [rsp+8]
        mov     [rip+_ZN2rt6detail8g_curdevE], rdx
        cmp     dl, 1
        jbe     2f
        cmp     dl, 3
        jne     1f
        cmp     BYTE PTR [rip+_ZN2rt6detail10g_out_modeE], 'O'
        jne     1f
        mov     rcx, [rip+_ZN2rt6detail11g_out_countE]
        cmp     rcx, FILEBUF-1
        jae     1f
        lea     rdx, [rip+_ZN2rt6detail9g_out_bufE]
        mov     [rdx+rcx], al
        inc     rcx
        mov     [rip+_ZN2rt6detail11g_out_countE], rcx
        ret     8
// Devices 0 and 1 into a plain stream: the conditions of screen_fast.
2:      cmp     BYTE PTR [rip+_ZN2rt6detail9g_out_ttyE], 0
        jne     1f
        cmp     QWORD PTR [rip+_ZN2rt6detail12g_video_modeE], 1
        jbe     1f
        mov     rcx, [rip+_ZN2rt6detail12g_screen_lenE]
        cmp     rcx, SCREENBUF
        jae     1f
        lea     rdx, [rip+_ZN2rt6detail8g_screenE]
        mov     [rdx+rcx], al
        inc     rcx
        mov     [rip+_ZN2rt6detail12g_screen_lenE], rcx
        ret     8
1:      SAVE
        LOADARGS 1
        call    _ZN2rt5choutEll
        RESTORE
        ret     8
END     INTR8

// 36, 67, 68: withdrawn; calling one is run-time error 5.
.macro  WITHDRAWN name
ENTRY   \name
        SAVE
        mov     edi, 5
        call    _ZN2rt11raise_errorEl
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
        mov     rax, [rip+_ZN2rt6detail8g_memtopE]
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
