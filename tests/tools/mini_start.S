# A minimal start-up for kobasm's own tests: it provides the cells that
# compiled code names and calls PROGRAM with RSI = RDI = HEAPLO, so that
# translated programs run without the run-time library.  The exit status is
# the low byte of word 0 of the main frame, as with the real start-up.
	.intel_syntax noprefix
	.globl	main, HEAPLO, STKPTR, REMAIN, FPHELP
	.globl	BASE0, BASE1, BASE2, BASE3, BASE4, BASE5, BASE6, BASE7
	.bss
	.balign	16
HEAPLO:	.skip	1048576
STKPTR:	.skip	8
REMAIN:	.skip	8
FPHELP:	.skip	8
BASE0:	.skip	8
BASE1:	.skip	8
BASE2:	.skip	8
BASE3:	.skip	8
BASE4:	.skip	8
BASE5:	.skip	8
BASE6:	.skip	8
BASE7:	.skip	8
	.text
main:
	push	rbx
	push	rbp
	push	r12
	push	r13
	push	r14
	push	r15
	finit
	mov	rsi, OFFSET HEAPLO
	mov	rdi, rsi
	lea	rax, [rsp-8]
	mov	[STKPTR], rax
	call	PROGRAM
	mov	rax, [HEAPLO]
	movzx	eax, al
	pop	r15
	pop	r14
	pop	r13
	pop	r12
	pop	rbp
	pop	rbx
	ret
	.section .note.GNU-stack,"",@progbits
