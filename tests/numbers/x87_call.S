// Test harness: calls an entry stub of the real group exactly as compiled
// code does and records what it left behind.
//
//   void kob_test_x87_call(X87Call* c)      (layout in numbers_test.cpp)
//
// Loads c->nreal values onto the x87 stack (the first deepest: pending reals
// of an expression and then the arguments), pushes c->npush integers (the
// first deepest), puts c->rax_in in RAX, fills RSI, RDI, RBP and R8-R15 with
// patterns and calls c->fn.  Afterwards it records RAX, how far RSP moved,
// the word on top of the machine stack, which patterned registers changed,
// the x87 status word and every value left on the x87 stack (top first),
// and leaves the unit empty for the C++ caller.

        .intel_syntax noprefix
        .text

        .equ    FN, 0
        .equ    NPUSH, 8
        .equ    PUSHES, 16
        .equ    RAX_IN, 48
        .equ    NREAL, 56
        .equ    REALS, 64
        .equ    RAX_OUT, 160
        .equ    RSP_DELTA, 168
        .equ    TOP_WORD, 176
        .equ    CLOBBERED, 184
        .equ    NOUT, 192
        .equ    STATUS, 200
        .equ    OUTS, 208

.macro  PATTERN reg, n
        mov     \reg, 0x5A5A000000000000 + \n * 0x0101010101
.endm

.macro  CHECKREG reg, n
        mov     rdx, 0x5A5A000000000000 + \n * 0x0101010101
        cmp     \reg, rdx
        je      1f
        or      rcx, 1 << \n
1:
.endm

        .globl  kob_test_x87_call
        .type   kob_test_x87_call, @function
kob_test_x87_call:
        push    rbp
        push    rbx
        push    r12
        push    r13
        push    r14
        push    r15
        mov     [rip+saved_rsp], rsp
        mov     [rip+saved_call], rdi
        mov     rax, [rdi+FN]
        mov     [rip+target], rax

        mov     rcx, [rdi+NREAL]
        lea     rdx, [rdi+REALS]
2:      test    rcx, rcx
        jz      3f
        fld     TBYTE PTR [rdx]
        add     rdx, 16
        dec     rcx
        jmp     2b
3:
        mov     rcx, [rdi+NPUSH]
        lea     rdx, [rdi+PUSHES]
4:      test    rcx, rcx
        jz      5f
        push    QWORD PTR [rdx]
        add     rdx, 8
        dec     rcx
        jmp     4b
5:
        mov     rax, [rdi+RAX_IN]
        PATTERN rsi, 1
        PATTERN rdi, 2
        PATTERN rbp, 3
        PATTERN r8, 4
        PATTERN r9, 5
        PATTERN r10, 6
        PATTERN r11, 7
        PATTERN r12, 8
        PATTERN r13, 9
        PATTERN r14, 10
        PATTERN r15, 11
        call    [rip+target]
        mov     [rip+after_rax], rax
        mov     [rip+after_rsp], rsp
        mov     rax, [rsp]
        mov     [rip+after_top], rax
        xor     ecx, ecx
        CHECKREG rsi, 1
        CHECKREG rdi, 2
        CHECKREG rbp, 3
        CHECKREG r8, 4
        CHECKREG r9, 5
        CHECKREG r10, 6
        CHECKREG r11, 7
        CHECKREG r12, 8
        CHECKREG r13, 9
        CHECKREG r14, 10
        CHECKREG r15, 11

        mov     rsp, [rip+saved_rsp]
        mov     rdi, [rip+saved_call]
        mov     [rdi+CLOBBERED], rcx
        mov     rax, [rip+after_rax]
        mov     [rdi+RAX_OUT], rax
        mov     rax, [rip+after_top]
        mov     [rdi+TOP_WORD], rax
        mov     rax, [rip+after_rsp]
        sub     rax, rsp
        mov     [rdi+RSP_DELTA], rax
        xor     eax, eax
        fnstsw  ax
        mov     [rdi+STATUS], rax

        xor     ecx, ecx
        lea     rdx, [rdi+OUTS]
6:      cmp     ecx, 8
        je      7f
        fxam
        fnstsw  ax
        and     ax, 0x4100
        cmp     ax, 0x4100              // C3 and C0: empty
        je      7f
        fstp    TBYTE PTR [rdx]
        add     rdx, 16
        inc     ecx
        jmp     6b
7:      mov     [rdi+NOUT], rcx
        ffree   st(0)                   // nothing may stay behind
        ffree   st(1)
        ffree   st(2)
        ffree   st(3)
        ffree   st(4)
        ffree   st(5)
        ffree   st(6)
        ffree   st(7)

        pop     r15
        pop     r14
        pop     r13
        pop     r12
        pop     rbx
        pop     rbp
        ret
        .size   kob_test_x87_call, .-kob_test_x87_call

        .bss
        .p2align 3
saved_rsp:  .quad 0
saved_call: .quad 0
target:     .quad 0
after_rax:  .quad 0
after_rsp:  .quad 0
after_top:  .quad 0

        .section .note.GNU-stack,"",@progbits
