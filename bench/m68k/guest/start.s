| Guest start-up: stack at the top of the first MiB, clear .bss, run the
| workload, then STOP with A0 pointing at the results (the benchmark runs
| until the core stops).
	.text
	.globl _start
_start:
	move.l	#0x100000, %sp
	lea	__bss_start, %a0
	lea	__bss_end, %a1
1:	cmp.l	%a1, %a0
	bcc.s	2f
	clr.b	(%a0)+
	bra.s	1b
2:	jsr	guest_main
	lea	results, %a0
	stop	#0x2700
	bra.s	2b
	.section .note.GNU-stack,"",@progbits
