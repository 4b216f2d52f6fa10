| Guest code for the frame room's tests, linked at $100000: flows the game thread runs, interrupt
| handlers the frame loop calls, and the cells they count in. Keep support/frame_guest_layout.h in
| step.

        .text
| $100000: one frame a turn: count it, then wait for the next frame the way the game does
park:
        lea     0xDFF000,%a6
park_loop:
        addq.l  #1,0x100F00              | $100006: frames the flow ran
park_probe:
        nop                             | $10000C: a test's native probe may sit here
park_wait:
        btst    #0,5(%a6)               | $10000E: frame wait (both halves)
        beq.s   park_wait
park_wait_2:
        btst    #0,5(%a6)
        bne.s   park_wait_2
        bra.s   park_loop

| $100100: level-3 handler: counts its calls and uses d0, which the frame loop must give back
        .org    0x100
level3:
        moveq   #-1,%d0
        addq.l  #1,0x100F04
        rte

| $100120: level-3 handler that reaches a frame wait (on the main thread: refused)
        .org    0x120
level3_wait:
        btst    #0,5(%a6)
        beq.s   level3_wait
level3_wait_2:
        btst    #0,5(%a6)
        bne.s   level3_wait_2
        addq.l  #1,0x100F08
        rte

| $100140: level-3 handler that reaches a fire-button wait (on the main thread: refused, so it
| goes on at once whatever the button does)
        .org    0x140
level3_fire:
        tst.b   0xBFE001
        bmi.s   level3_fire
        addq.l  #1,0x100F0C
        rte

| $100200-$100280: level-6 handlers, $20 apart; each of the first four points the vector at the next
        .org    0x200
level6_1:
        addq.b  #1,0x100F10
        move.l  #0x100220,0x78.w
        rte
        .org    0x220
level6_2:
        addq.b  #1,0x100F11
        move.l  #0x100240,0x78.w
        rte
        .org    0x240
level6_3:
        addq.b  #1,0x100F12
        move.l  #0x100260,0x78.w
        rte
        .org    0x260
level6_4:
        addq.b  #1,0x100F13
        move.l  #0x100280,0x78.w
        rte
        .org    0x280
level6_5:                               | leaves the vector as it is
        addq.b  #1,0x100F14
        rte

| $100300: a flow that never reaches a wait
        .org    0x300
stuck:
        bra.s   stuck

| $100320: a flow whose first instruction is a test's native hand-off
        .org    0x320
handoff:
        nop
        bra.s   handoff

| $100340: a flow whose first instruction is a test's native that waits inside itself
        .org    0x340
guarded:
        nop
        bra.s   guarded

| $100380: register accesses a test makes as a top-level guest call; a native ends it at $1003A0
        .org    0x380
beam_probe:
        move.w  #0x0F00,0xDFF180        | COLOR00
        move.w  0xDFF004,%d0            | VPOSR
        move.w  0xDFF006,%d1            | VHPOSR
        .org    0x3A0
beam_probe_end:
        nop

| $100400: a gameplay flow: marks that it ran, then parks frame after frame
        .org    0x400
gameplay:
        move.l  #0x504C4159,0x100F20     | "PLAY"
        jmp     park

| $100F00: the counting cells
        .org    0xF00
cells:
        .rept   16
        .long   0
        .endr
