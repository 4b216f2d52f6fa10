| Guest loops for the runtime benchmark, linked at $1000. d0 counts down.
        .text
| $1000: the host exit (a native function ends the call here)
host_exit:
        nop

| $1010: plain instructions
        .org    0x10
countdown:
        subq.l  #1,%d0
        bne.s   countdown
        rts

| $1020: a subroutine call per iteration into a replaced routine
        .org    0x20
call_loop:
        bsr.w   replaced
        subq.l  #1,%d0
        bne.s   call_loop
        rts

        .org    0x40
replaced:
        rts

| $1060: a custom-register read per iteration
        .org    0x60
chip_loop:
        move.w  0xDFF006,%d1
        subq.l  #1,%d0
        bne.s   chip_loop
        rts
