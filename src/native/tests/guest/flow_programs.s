| Guest code for the flow hand-off tests, linked at $100000, above everything the image sets
| load. A caller reaches a hooked guest address the way the game does, by JSR; the test reads
| D7 to see whether the JSR came back. Keep the addresses in flow_handoffs_test.cpp in step.

        .text
| $100000: where a top-level test call returns to (the test ends the guest call there)
host_exit:
        nop

| $100010: JSR to the address in A3, then count the return in D7
        .org    0x10
caller:
        jsr     (%a3)
        addq.l  #1,%d7
        rts

| $100020: the same as an interrupt handler, ending in RTE
        .org    0x20
irq_caller:
        jsr     (%a3)
        addq.l  #1,%d7
        rte

| $100030: a probe the test registers as a native
        .org    0x30
probe:
        rts

| $100040: a level-load routine that calls the probe before it leaves its tag; the test copies it
| over the gameplay code's own at $59DC02 to see what the hook has done before the routine runs
        .org    0x40
level_load:
        jsr     0x100030
        move.l  #0x4C4F4144,0x1F0.w     | "LOAD"
        rts
