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
