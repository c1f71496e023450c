/*
 * void drv_fw_call(void *entry, u64 rax, u64 rbx, u64 rcx)
 *
 * Near call of firmware code: RAX, RBX and RCX are loaded and pushed in this
 * order, so that the entry finds the return address and then RCX, RBX and
 * RAX on the stack. Every callee-saved register is kept across the call and
 * the stack is restored from the frame, whatever the entry does with it.
 */
#include <linux/linkage.h>
#include <asm/nospec-branch.h>

	.text
SYM_FUNC_START(drv_fw_call)
	push	%rbp
	mov	%rsp, %rbp
	push	%rbx
	push	%r12
	push	%r13
	push	%r14
	push	%r15
	mov	%rdi, %r11
	mov	%rsi, %rax
	mov	%rdx, %rbx
	push	%rax
	push	%rbx
	push	%rcx
	CALL_NOSPEC r11
	add	$24, %rsp
	pop	%r15
	pop	%r14
	pop	%r13
	pop	%r12
	pop	%rbx
	pop	%rbp
	RET
SYM_FUNC_END(drv_fw_call)

/*
 * The area firmware code is copied into: part of the module's text, so the
 * kernel maps it read-only and executable. Filled with int3 until a copy is
 * written. DRV_EXEC_AREA_SIZE comes from the module's Kbuild.
 */
	.pushsection .text.drv_exec, "ax"
	.balign	4096
	.globl	drv_exec_area
drv_exec_area:
	.fill	DRV_EXEC_AREA_SIZE, 1, 0xcc
	.balign	4096
	.popsection

	.section .rodata
	.balign	4
	.globl	drv_exec_area_size
drv_exec_area_size:
	.long	DRV_EXEC_AREA_SIZE
