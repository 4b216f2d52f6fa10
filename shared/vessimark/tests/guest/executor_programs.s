| Guest code for the executor tests, linked at $1000. Every entry point sits
| at a fixed offset (.org) so the tests can name it: keep guest_layout.hpp in step.

        .text
| $1000: a counting loop
count:
        moveq   #0,%d0
count_loop:                             | $1002
        addq.l  #1,%d0
        bra.s   count_loop              | $1004

| $1020: main, a chain of subroutine calls, then ILLEGAL
        .org    0x20
main:
        moveq   #0,%d1
        bsr.w   outer
        addq.l  #1,%d1
        illegal

| $1040: outer calls middle through JSR
        .org    0x40
outer:
        addq.l  #1,%d2
        jsr     middle
        addq.l  #1,%d2
        rts

| $1060: middle calls leaf through BSR
        .org    0x60
middle:
        bsr.w   leaf
        addq.l  #1,%d3
        rts

| $1080: leaf
        .org    0x80
leaf:
        addq.l  #1,%d4
        rts

| $10A0: a helper ending in RTS, called as a host subroutine
        .org    0xA0
helper:
        move.l  #0x11223344,%d5
        rts

| $10C0: an interrupt handler ending in RTE
        .org    0xC0
handler:
        addq.l  #1,%d6
        move.w  #0x1234,%d7
        rte

| $10E0: an interrupt handler that never ends
        .org    0xE0
spin:
        addq.l  #1,%d6
        move.l  #-1,%d7
        bra.s   spin

| $1100: a long read through A0
        .org    0x100
read_long:
        move.l  (%a0),%d0
        nop

| $1110: a word read through A0
        .org    0x110
read_word:
        move.w  (%a0),%d0
        nop

| $1120: ILLEGAL
        .org    0x120
illegal_op:
        illegal

| $1130: STOP with interrupts enabled
        .org    0x130
stop_op:
        stop    #0x2000
        nop
