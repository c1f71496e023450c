/*
 * A firmware request entry for the guest's E0000 segment. Called by vahtyxo
 * with RAX = control, RBX = data-out, RCX = data-in (physical addresses, also
 * on the stack above the return address in the order RCX, RBX, RAX). The
 * guest boots with nokaslr, so physical memory is reached through the direct
 * map at 0xffff888000000000. It answers:
 *   usGeneralStatus 1;
 *   usErrorCode 0x55AA when the stack held the three addresses as above;
 *   data-out byte 2 = 0x77, data-out byte 3 = data-in byte 2.
 */
	.text
	.code64
	mov	%rax, %r8
	movabs	$0xffff888000000000, %rdx
	add	%rdx, %rax
	movw	$1, 6(%rax)
	cmp	24(%rsp), %r8
	jne	1f
	cmp	16(%rsp), %rbx
	jne	1f
	cmp	8(%rsp), %rcx
	jne	1f
	movw	$0x55aa, 8(%rax)
1:	movb	$0x77, 2(%rbx,%rdx)
	movzbl	2(%rcx,%rdx), %r9d
	movb	%r9b, 3(%rbx,%rdx)
	ret
