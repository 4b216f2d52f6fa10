| A small supervisor/user program for comparing run() with step(): loops,
| subroutines, MOVEM, multiply/divide, BCD, traps and RTE; ends in STOP.
	.text
	.org	0
vectors:
	.long	0x8000			| initial ssp
	.long	start			| initial pc
	.fill	30, 4, 0
	.long	trap0			| vector 32: enter user mode work
	.long	trap1			| vector 33: stop
	.fill	222, 4, 0

start:
	lea	0x6000, %a5		| results
	move.l	#0x7000, %a0
	move.l	%a0, %usp
	moveq	#0, %d0
	move.w	#999, %d1
1:	add.l	%d1, %d0		| sum 999..0
	dbra	%d1, 1b
	move.l	%d0, (%a5)+
	move.w	#0x0700, %sr		| to user mode
	trap	#0
	trap	#1

trap0:
	movem.l	%d0-%d3/%a0, -(%sp)
	move.l	#123456, %d2
	divu	#77, %d2
	move.l	%d2, (%a5)+
	move.w	#300, %d3
	mulu	#211, %d3
	move.l	%d3, (%a5)+
	moveq	#9, %d1
	move.b	#0x19, %d0
2:	abcd	%d0, %d0
	dbra	%d1, 2b
	move.w	%d0, (%a5)+
	bsr.s	sub
	movem.l	(%sp)+, %d0-%d3/%a0
	rte

sub:	lea	-8(%sp), %sp
	move.l	#0x11111111, (%sp)
	move.l	(%sp), %d4
	lsl.l	#3, %d4
	rol.w	#5, %d4
	move.l	%d4, 4(%sp)
	move.l	4(%sp), (%a5)+
	addq.l	#8, %sp
	rts

trap1:
	stop	#0x2700
	bra.s	trap1
