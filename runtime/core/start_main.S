# The process entry proper: called once from main.  Saves the C caller's
# callee-saved registers, runs the second stage of start-up, sets up the
# registers compiled code expects and calls PROGRAM.  PROGRAM's return, a
# return through STKPTR and the fatal-error path all arrive after the call,
# where termination runs; the exit code goes back to main in EAX.
	.intel_syntax noprefix
	.text
	.globl	kob_enter
	.type	kob_enter, @function
kob_enter:
	push	rbp
	push	rbx
	push	r12
	push	r13
	push	r14
	push	r15
	mov	QWORD PTR [rip + kob_saved_rsp], rsp
	# Entry RSP was 8 mod 16; six pushes keep that, so one more slot makes
	# the calls below (PROGRAM's included) see an aligned stack.
	sub	rsp, 8
kob_stage2:
	call	kob_second_stage
	lea	rax, [rip + HEAPLO]
	mov	QWORD PTR [rip + BASE0], rax
	mov	rsi, rax
	mov	rdi, rax
	# The call below stores its return address at RSP-8: that slot is the
	# one STKPTR must point at.
	lea	rax, [rsp - 8]
	mov	QWORD PTR [rip + STKPTR], rax
	call	PROGRAM
	cld
	fninit
	call	kob_terminate
	mov	rsp, QWORD PTR [rip + kob_saved_rsp]
	pop	r15
	pop	r14
	pop	r13
	pop	r12
	pop	rbx
	pop	rbp
	ret
	.size	kob_enter, .-kob_enter

# Restart: abandon the machine stack back to its state at the first entry
# and run the second stage again.
	.globl	kob_restart_stage2
	.type	kob_restart_stage2, @function
kob_restart_stage2:
	mov	rsp, QWORD PTR [rip + kob_saved_rsp]
	sub	rsp, 8
	jmp	kob_stage2
	.size	kob_restart_stage2, .-kob_restart_stage2

	.bss
	.align	8
kob_saved_rsp:
	.zero	8
	.section .note.GNU-stack,"",@progbits
