| Guest code for the runtime tests, linked at $1000. Every address a test
| names sits at a fixed offset (.org or a fixed instruction size): keep
| runtime_layout.h in step.

        .text
| $1000: where a top-level test call returns to (the tests register an
| override here that ends the guest call)
host_exit:
        nop

| $1010: custom-register and CIA accesses
        .org    0x10
chip_io:
        move.w  0xDFF006,%d0
        move.w  %d0,0xDFF180
        move.b  0xBFE001,%d1
        move.b  %d1,0xBFD100
        move.l  0xDFF004,%d2
        move.l  %d2,0xDFF0A0
        rts

| $1040-$1080: ways into `routine`, each with a native function on it
        .org    0x40
enter_by_bsr:
        bsr.w   routine
        addq.l  #1,%d7
        rts

        .org    0x50
enter_by_jsr:
        jsr     routine
        addq.l  #1,%d7
        rts

        .org    0x60
enter_by_bra:
        bra.w   routine

        .org    0x70
enter_by_jmp:
        jmp     routine

        .org    0x80
enter_by_bcc:
        moveq   #0,%d0
        beq.w   routine

| The same with absolute-long JMP and JSR (the assembler picks pc-relative forms above)
        .org    0x90
enter_by_jmp_abs:
        .word   0x4EF9
        .long   routine

        .org    0xA0
enter_by_jsr_abs:
        .word   0x4EB9
        .long   routine
        addq.l  #1,%d7
        rts

| $1100
        .org    0x100
routine:
        addq.l  #1,%d1
        rts

| $1120: nested calls; natives sit on nest_outer and nest_native
        .org    0x120
nest_main:
        bsr.w   nest_outer
        addq.l  #1,%d7
        rts

        .org    0x140
nest_outer:
        addq.l  #1,%d2
        rts

        .org    0x160
nest_inner:
        addq.l  #1,%d3
        bsr.w   nest_native
        addq.l  #1,%d3
        rts

        .org    0x180
nest_native:
        illegal

        .org    0x1A0
nest_leaf:
        addq.l  #1,%d4
        rts

| $11C0: an interrupt handler that calls a replaced subroutine
        .org    0x1C0
irq_handler:
        addq.l  #1,%d5
        move.w  0xDFF01E,%d6
        bsr.w   irq_replaced
        move.w  #0x0020,0xDFF09C
        rte

        .org    0x1E0
irq_replaced:
        illegal

| $1200: a straight run of two-byte instructions ($1202, $1204, $1206, $1208)
        .org    0x200
straight:
        moveq   #1,%d0
        addq.l  #1,%d1
        addq.l  #1,%d2
        addq.l  #1,%d3
        rts

| $1220: a subroutine replaced by native code
        .org    0x220
repl_caller:
        bsr.w   repl_target
        addq.l  #1,%d7
        rts

        .org    0x240
repl_target:
        illegal

| $1260: faults
        .org    0x260
fault_unmapped:
        move.w  0x900000,%d0
        rts

        .org    0x270
read_long_a0:
        move.l  (%a0),%d0
        rts

        .org    0x280
read_word_a0:
        move.w  (%a0),%d0
        rts

        .org    0x290
illegal_op:
        illegal

        .org    0x2A0
write_long_a0:
        move.l  %d0,(%a0)
        rts

| $1300: a countdown of d0 iterations (two instructions each)
        .org    0x300
countdown:
        subq.l  #1,%d0
        bne.s   countdown
        rts

| $1320: two reads of the CIA-A port byte, from two places
        .org    0x320
port_reads:
        tst.b   0xBFE001
        tst.b   0xBFE001                | $1326
        rts
