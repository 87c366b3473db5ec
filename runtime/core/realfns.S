// Entry stubs of the real group, intrinsics 47-66 (46 lives with the memory
// stubs).  Integer arguments are pushed and popped by the callee (RET 8*n);
// real arguments and results live on the x87 stack.
//
// Compiled code may call these while other reals of the same expression are
// still pending deeper on the x87 stack (X*Sin(Y)).  The functions therefore
// compute on the x87 stack itself, using at most two registers beyond their
// arguments, and never touch anything below them.  47 and 48 run C++ code,
// which owns the whole x87 unit: their stubs save the unit with FNSAVE (which
// also empties and initialises it), run the routine, and restore the unit
// with FRSTOR, carrying the
// exception flags the routine raised into the restored status word so that
// the flags stay as sticky as if the work had been done inline.
//
// Status checks read the accumulated exception flags: they see faults of any
// earlier real operation until intrinsic 22 reinitialises the unit.  An
// error goes through the library's error entry; when it is not fatal the
// function returns whatever the unit produced.
//
// Registers: only RAX, RCX, RDX and the flags change (and RSP for 50), so
// RSI, RDI, RBP and R8-R15 survive.

#include "core/entry.inc"

        .text

        .equ    IE_ZE_OE_UE, 0x1D       // invalid, zero divide, overflow, underflow
        .equ    ZE_OE_UE, 0x1C
        .equ    C2, 0x04                // in AH: argument out of range / incomplete
        .equ    EXCEPTIONS, 0x3F        // the six exception flags of the status word

// Raises error \n when any of the flags in \mask is set in AX (the status
// word just read with FNSTSW AX).
.macro  CHECK mask, n
        test    al, \mask
        jz      1f
        mov     eax, \n
        call    kob_real_error
1:
.endm

// kob_real_error: raises the run-time error in EAX through rt::raise_error
// and returns when it is not fatal.  Keeps every register but RAX and the
// whole x87 state (the C++ error entry may not find pending reals there).
        .p2align 4
        .type   kob_real_error, @function
kob_real_error:
        .cfi_startproc
        push    rbp
        .cfi_adjust_cfa_offset 8
        .cfi_offset rbp, -16
        mov     rbp, rsp
        push    rcx
        .cfi_adjust_cfa_offset 8
        push    rdx
        .cfi_adjust_cfa_offset 8
        PUSH_C_SCRATCH
        .cfi_def_cfa rbp, 16
        and     rsp, -16
        sub     rsp, 112
        fnsave  [rsp]
        mov     edi, eax
        call    kob_raise_error
        frstor  [rsp]
        lea     rsp, [rbp-64]
        .cfi_def_cfa rsp, 80
        POP_C_SCRATCH
        pop     rdx
        .cfi_adjust_cfa_offset -8
        pop     rcx
        .cfi_adjust_cfa_offset -8
        pop     rbp
        .cfi_adjust_cfa_offset -8
        .cfi_restore rbp
        ret
        .cfi_endproc
        .size   kob_real_error, .-kob_real_error

// Frame for the two stubs that call C++: the caller's registers that C++
// may clobber are saved, the stack is aligned, and 128 bytes are reserved:
// [rsp] the FNSAVE image (108 bytes, status word at +4), [rsp+112] a ten-byte
// real.  [rbp+16] is the pushed device.
.macro  CFRAME
        push    rbp
        .cfi_adjust_cfa_offset 8
        .cfi_offset rbp, -16
        mov     rbp, rsp
        PUSH_C_SCRATCH
        .cfi_def_cfa rbp, 16
        and     rsp, -16
        sub     rsp, 128
.endm

.macro  CFRAME_END
        lea     rsp, [rbp-48]
        .cfi_def_cfa rsp, 64
        POP_C_SCRATCH
        pop     rbp
        .cfi_adjust_cfa_offset -8
        .cfi_restore rbp
.endm

// Saves the unit and leaves it initialised: extended precision, round to
// nearest, all exceptions masked, which is what the number algorithms are
// written for, whatever control word the program may have set.
.macro  SAVE_X87
        fnsave  [rsp]
.endm

// Restores the unit with the flags the C++ routine raised added to it.
.macro  RESTORE_X87
        fnstsw  ax
        and     ax, EXCEPTIONS
        or      [rsp+4], ax
        frstor  [rsp]
.endm

// 47: P device -> R.  Read a real.
ENTRY   INTR47
        CFRAME
        SAVE_X87
        mov     rdi, [rbp+16]
        call    kob_realin
        fstp    TBYTE PTR [rsp+112]
        RESTORE_X87
        fld     TBYTE PTR [rsp+112]
        CFRAME_END
        ret     8
END     INTR47

// 48: P device, R x.  Write x in the current format (x is consumed).
ENTRY   INTR48
        CFRAME
        fxam
        fnstsw  ax
        and     eax, 0x4100             // C3 and C0 both set: an empty register
        xor     edx, edx
        cmp     eax, 0x4100
        sete    dl
        fstp    TBYTE PTR [rsp+112]
        SAVE_X87                        // keeps RDX, the third argument
        mov     rdi, [rbp+16]
        lea     rsi, [rsp+112]
        call    kob_realout
        RESTORE_X87
        CFRAME_END
        ret     8
END     INTR48

// 49: P n -> R.  Exact load of the 64-bit integer.
ENTRY   INTR49
        fild    QWORD PTR [rsp+8]
        ret     8
END     INTR49

// 50: R x -> RAX.  Round to an integer by the unit's rounding mode; error 9.
// Leaves the entry value of RAX pushed: the caller's POP RAX before the call
// is undone, so its stack is as it was.
ENTRY   INTR50
        mov     rcx, [rsp]              // return address
        .cfi_register rip, rcx
        mov     [rsp], rax              // entry RAX stays on the stack
        sub     rsp, 8
        .cfi_adjust_cfa_offset 8
        fistp   QWORD PTR [rsp]
        fnstsw  ax
        CHECK   IE_ZE_OE_UE, 9
        pop     rax
        .cfi_adjust_cfa_offset -8
        jmp     rcx
END     INTR50

// 51: R x -> R.  Absolute value.
ENTRY   INTR51
        fabs
        ret
END     INTR51

// 52: P before, P after.  Set the real output format.
ENTRY   INTR52
        mov     rax, [rsp+16]
        mov     [rip+kob_places_before], rax
        mov     rax, [rsp+8]
        mov     [rip+kob_places_after], rax
        ret     16
END     INTR52

// 53: R x -> R.  Square root; error 10.
ENTRY   INTR53
        fsqrt
        fnstsw  ax
        CHECK   IE_ZE_OE_UE, 10
        ret
END     INTR53

// 54: R x -> R.  Natural logarithm: ln 2 * log2 x; error 11.
ENTRY   INTR54
        fldln2
        fxch
        fyl2x
        fnstsw  ax
        CHECK   IE_ZE_OE_UE, 11
        ret
END     INTR54

// Two to the power ST0, in place: 2^y = 2^frac(y) * 2^int(y), the fraction
// within -0.5 .. 0.5 as F2XM1 requires.  Uses two registers above ST0.
// Infinities are settled first (2^+inf = +inf, 2^-inf = 0): the split would
// subtract infinity from itself and give a NaN.
.macro  EXP2
        fxam
        fnstsw  ax
        mov     dl, ah
        and     ah, 0x45                // C3 C2 C0
        cmp     ah, 0x05                // infinity
        jne     8f
        test    dl, 0x02                // C1: the sign
        jz      9f
        fstp    st(0)
        fldz
        jmp     9f
8:      fld     st(0)                   // y y
        frndint                         // n y
        fxch                            // y n
        fsub    st(0), st(1)            // f n
        f2xm1                           // 2^f-1 n
        fld1
        faddp   st(1), st(0)            // 2^f n
        fscale                          // 2^y n
        fstp    st(1)                   // 2^y
9:
.endm

// 55: R x -> R.  e to the power x = 2^(x * log2 e); error 12.
ENTRY   INTR55
        fldl2e
        fmulp   st(1), st(0)
        EXP2
        fnstsw  ax
        CHECK   ZE_OE_UE, 12
        ret
END     INTR55

// The trigonometric functions: error 7 on zero divide, overflow, underflow,
// or an argument beyond the unit's range (C2, which FSIN and FCOS report by
// leaving the argument unreduced).
.macro  TRIGCHECK
        test    ah, C2
        jnz     2f
        test    al, ZE_OE_UE
        jz      3f
2:      mov     eax, 7
        call    kob_real_error
3:
.endm

// 56: R x -> R.  Sine.
ENTRY   INTR56
        fsin
        fnstsw  ax
        TRIGCHECK
        ret
END     INTR56

// 57: R y, R x -> R.  Arctangent of y/x in the right quadrant; error 14 when
// the result is not a number, infinite or an empty register.
ENTRY   INTR57
        fpatan
        fxam
        fnstsw  ax
        test    ah, 0x01                // C0: NaN, infinity or empty
        jz      1f
        mov     eax, 14
        call    kob_real_error
1:      ret
END     INTR57

// 58: R a, R b -> R.  a - b*trunc(a/b) with the sign of a: FPREM until the
// partial remainder is complete.
ENTRY   INTR58
        fxch                            // a b
1:      fprem
        fnstsw  ax
        test    ah, C2
        jnz     1b
        fstp    st(1)
        ret
END     INTR58

// 59: R x -> R.  Decimal logarithm: log10 2 * log2 x; error 11.
ENTRY   INTR59
        fldlg2
        fxch
        fyl2x
        fnstsw  ax
        CHECK   IE_ZE_OE_UE, 11
        ret
END     INTR59

// 60: R x -> R.  Cosine.
ENTRY   INTR60
        fcos
        fnstsw  ax
        TRIGCHECK
        ret
END     INTR60

// 61: R x -> R.  Tangent.  FPTAN pushes 1.0 after a successful reduction,
// and nothing when the argument is out of range.
ENTRY   INTR61
        fptan
        fnstsw  ax
        test    ah, C2
        jnz     1f
        fstp    st(0)
1:      TRIGCHECK
        ret
END     INTR61

// Arcsine in place: arctan(x / sqrt(1 - x*x)).  Outside -1 .. 1 the square
// root is invalid and the result is a NaN, with no error of its own.
.macro  ASIN
        fld     st(0)                   // x x
        fmul    st(0), st(0)            // x*x x
        fld1                            // 1 x*x x
        fsub    st(0), st(1)            // 1-x*x x*x x
        fstp    st(1)                   // 1-x*x x
        fsqrt                           // s x
        fpatan                          // arctan(x/s)
.endm

// 62: R x -> R.  Arcsine; error 7.
ENTRY   INTR62
        ASIN
        fnstsw  ax
        CHECK   ZE_OE_UE, 7
        ret
END     INTR62

// 63: R x -> R.  Arccosine = pi/2 - arcsine; error 7.
ENTRY   INTR63
        ASIN
        fld     TBYTE PTR [rip+half_pi]
        fsub    st(0), st(1)
        fstp    st(1)
        fnstsw  ax
        CHECK   ZE_OE_UE, 7
        ret
END     INTR63

// Rounds ST0 to an integer with the rounding control \rc (1 down, 2 up),
// then restores the program's control word.
.macro  ROUND_DIRECTED rc
        sub     rsp, 8
        .cfi_adjust_cfa_offset 8
        fnstcw  [rsp]
        mov     ax, [rsp]
        mov     [rsp+2], ax
        and     ax, 0xF3FF
        or      ax, \rc << 10
        mov     [rsp], ax
        fldcw   [rsp]
        frndint
        fldcw   [rsp+2]
        add     rsp, 8
        .cfi_adjust_cfa_offset -8
.endm

// 64: R x -> R.  Floor, as a real; error 9.
ENTRY   INTR64
        ROUND_DIRECTED 1
        fnstsw  ax
        CHECK   IE_ZE_OE_UE, 9
        ret
END     INTR64

// 65: R x -> R.  Ceiling, as a real; error 9.
ENTRY   INTR65
        ROUND_DIRECTED 2
        fnstsw  ax
        CHECK   IE_ZE_OE_UE, 9
        ret
END     INTR65

// 66: R a, R b -> R.  a to the power b: 0^0 = 1, 0^b = 0, otherwise
// 2^(b * log2 a) (a negative a gives a NaN, with no error).
ENTRY   INTR66
        fxch                            // a b
        fldz
        fucomip st(0), st(1)            // a = 0?  (unordered also sets ZF, with PF)
        jp      1f
        jne     1f
        fstp    st(0)                   // b
        fldz
        fucomip st(0), st(1)
        fstp    st(0)
        jne     2f
        jp      2f
        fld1
        ret
2:      fldz
        ret
1:      fyl2x                           // b*log2 a
        EXP2
        ret
END     INTR66

        .section .rodata
        .p2align 4
half_pi:                                // pi/2 in extended precision
        .quad   0xC90FDAA22168C235
        .short  0x3FFF

        .section .note.GNU-stack,"",@progbits
