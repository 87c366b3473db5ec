# Runs one compile with the run-time library's way out in place: a run
# that ends early (a fatal fault, an answer of N) leaves every frame through
# STKPTR (kob_unwind) and arrives here, after the call, as it arrives after
# PROGRAM's call in the start-up code.
#   void kobfuzz_enter(void (*fn)(void*), void* arg)
	.intel_syntax noprefix
	.text
	.globl	kobfuzz_enter
	.type	kobfuzz_enter, @function
kobfuzz_enter:
	push	rbp
	push	rbx
	push	r12
	push	r13
	push	r14
	push	r15
	sub	rsp, 8
	mov	rax, rdi
	mov	rdi, rsi
	# The call stores its return address at RSP-8: STKPTR points there.
	lea	rcx, [rsp - 8]
	mov	QWORD PTR [rip + STKPTR], rcx
	call	rax
	cld
	add	rsp, 8
	pop	r15
	pop	r14
	pop	r13
	pop	r12
	pop	rbx
	pop	rbp
	ret
	.size	kobfuzz_enter, .-kobfuzz_enter
	.section .note.GNU-stack,"",@progbits
