# Leaves every frame between the caller and the start-up code: the return
# address that STKPTR points at leads into the termination sequence.
	.intel_syntax noprefix
	.text
	.globl	kob_unwind
	.type	kob_unwind, @function
kob_unwind:
	mov	rsp, QWORD PTR [rip + STKPTR]
	ret
	.size	kob_unwind, .-kob_unwind
	.section .note.GNU-stack,"",@progbits
