| Guest code for the modern controls and platformer physics tests, linked at $579000 so that the
| gameplay addresses the override table hooks hold routines of ours. Each routine counts its runs
| in a long at $7F0000 + 4 x n, so a test sees whether the game's own routine ran. The player data
| lie at A5 = $600000. Keep the addresses in controls_fixture.h in step.

        .set    A5_STATE, 0xF70
        .set    A5_PREV, 0xF78
        .set    A5_FALLS, 0xF6E
        .set    A5_PSTATE, 0xF80
        .set    A5_Y, 0xF94
        .set    A5_X, 0xF96
        .set    GROUND, 100

        .set    CNT_INPUT, 0x7F0000
        .set    CNT_GATE, 0x7F0004
        .set    CNT_TEST, 0x7F0008
        .set    CNT_SOUND, 0x7F000C
        .set    CNT_SIDE, 0x7F0010
        .set    CNT_FIREJUMP, 0x7F0014
        .set    CNT_ARC, 0x7F0018
        .set    CNT_HOP, 0x7F001C
        .set    CNT_LONGJUMP, 0x7F0020
        .set    CNT_DIAG, 0x7F0024
        .set    CNT_FALL, 0x7F0028
        .set    CNT_LANDING, 0x7F002C
        .set    CNT_COLLISION, 0x7F0030
        .set    CNT_FRAME, 0x7F0034
        .set    READ_JOY, 0x7F0040
        .set    READ_CIA, 0x7F0042
        .set    READ_POT, 0x7F0044
        .set    SEEN_D4, 0x7F0048
        .set    SEEN_STATE, 0x7F004C
        .set    SEEN_X, 0x7F004E
        .set    SEEN_A3, 0x7F0050
        .set    SEEN_D6, 0x7F0054
        .set    DAMAGE, 0x7F0058

        .text
| $579000: where a top-level test call returns to (the test ends the guest call there)
host_exit:
        nop

| $579010: JSR to the address in A3
        .org    0x10
caller:
        jsr     (%a3)
        rts

| $579020: one gameplay frame: input, the current state routine with x in D1 and y in D2 and A0 at
| the state long, then the per-frame collision; the state that ran becomes the previous one.
        .org    0x20
frame:
        addq.l  #1,CNT_FRAME
        jsr     0x57DEAC
        move.l  A5_STATE(%a5),-(%sp)
        beq.s   1f
        move.w  A5_X(%a5),%d1
        move.w  A5_Y(%a5),%d2
        lea     A5_STATE(%a5),%a0
        move.l  (%sp),%a1
        jsr     (%a1)
        move.w  %d1,A5_X(%a5)
        move.w  %d2,A5_Y(%a5)
1:      move.l  (%sp)+,A5_PREV(%a5)
        jsr     0x57A934
        rts

| $579A00: the fall's side routine, which moves the player
        .org    0xA00
        addq.l  #1,CNT_SIDE
        addq.w  #5,%d1
        rts

| $579A62 fire jump
        .org    0xA62
        addq.l  #1,CNT_FIREJUMP
        rts

| $579D52 arc: the game moves the player 2 pixels right
        .org    0xD52
        addq.l  #1,CNT_ARC
        addq.w  #2,%d1
        rts

| $579D84 hop: 4 pixels up a frame, the fall after 4 frames
        .org    0xD84
        addq.l  #1,CNT_HOP
        subq.w  #4,%d2
        addq.w  #1,A5_FALLS(%a5)
        cmp.w   #4,A5_FALLS(%a5)
        blt.s   1f
        move.l  #0x579F3A,(%a0)
        clr.w   A5_FALLS(%a5)
1:      rts

| $579DDC long jump: 3 pixels right a frame
        .org    0xDDC
        addq.l  #1,CNT_LONGJUMP
        addq.w  #3,%d1
        rts

| $579E02 diagonal jump
        .org    0xE02
        addq.l  #1,CNT_DIAG
        rts

| $579F3A fall: 2 pixels down a frame
        .org    0xF3A
        addq.l  #1,CNT_FALL
        addq.w  #2,%d2
        rts

| $579F86 landing: the energy at $1C loses the word at DAMAGE
        .org    0xF86
        addq.l  #1,CNT_LANDING
        move.w  DAMAGE,%d0
        sub.w   %d0,0x1C
        rts

| $57A934 collision: the same energy loss; a fall that reaches the ground lands (state 0, landing)
        .org    0x1934
        addq.l  #1,CNT_COLLISION
        move.w  DAMAGE,%d0
        sub.w   %d0,0x1C
        cmp.l   #0x579F3A,A5_STATE(%a5)
        bne.s   1f
        cmp.w   #GROUND,A5_Y(%a5)
        blt.s   1f
        move.w  #GROUND,A5_Y(%a5)
        clr.l   A5_STATE(%a5)
        clr.w   DAMAGE
        jsr     0x579F86
1:      rts

| $57DEAC input: the joystick, CIA-A port and POTINP as the game reads them; standing, the
| joystick walks 1 pixel a frame and up starts the hop
        .org    0x4EAC
        addq.l  #1,CNT_INPUT
        move.w  0xDFF00C,READ_JOY
        move.b  0xBFE001,READ_CIA
        move.w  0xDFF016,READ_POT
        tst.l   A5_STATE(%a5)
        bne.s   9f
        move.w  READ_JOY,%d0
        btst    #1,%d0
        beq.s   1f
        addq.w  #1,A5_X(%a5)
1:      btst    #9,%d0
        beq.s   2f
        subq.w  #1,A5_X(%a5)
2:      move.w  %d0,%d1
        lsr.w   #1,%d1
        eor.w   %d0,%d1
        btst    #8,%d1
        beq.s   9f
        move.l  #0x579D84,A5_STATE(%a5)
9:      rts

| $57EA76 pick-up request: D4 as the game sees it
        .org    0x5A76
        addq.l  #1,CNT_GATE
        move.l  %d4,SEEN_D4
        rts

| $58656E the jump sound: what it was given, and registers clobbered
        .org    0xD56E
        addq.l  #1,CNT_SOUND
        move.l  %a3,SEEN_A3
        move.l  %d6,SEEN_D6
        moveq   #-1,%d1
        moveq   #-1,%d2
        move.l  #0x12345678,%a2
        rts

| The pick-up and interaction tests
        .org    0xDB1C
        jmp     test_common
        .org    0xDB2A
        jmp     test_common
        .org    0xDC10
        jmp     test_common
        .org    0xDC1E
        jmp     test_common
        .org    0xDD14
        jmp     test_common
        .org    0xDE6C
        jmp     test_common
        .org    0xDECC
        jmp     test_common
        .org    0xDF9C
        jmp     test_common
        .org    0xE006
        jmp     test_common
        .org    0xE0CE
        jmp     test_common
        .org    0xE1F4
        jmp     test_common
        .org    0xE272
        jmp     test_common
        .org    0xE33A
        jmp     test_common
        .org    0xE43C
        jmp     test_common
        .org    0xE4FE
        jmp     test_common
        .org    0xE554
        jmp     test_common
        .org    0xE616
        jmp     test_common
        .org    0xE66E
        jmp     test_common
        .org    0xE6C4
        jmp     test_common
        .org    0x10572
        jmp     test_common
        .org    0x10642
        jmp     test_common
        .org    0x11828
        jmp     test_common
        .org    0x12CF2
        jmp     test_common
        .org    0x12F24
        jmp     test_common
        .org    0x1CFE4
        jmp     test_common
        .org    0x1CFF4
        jmp     test_common
        .org    0x1D064
        jmp     test_common
        .org    0x1D10A
        jmp     test_common
        .org    0x1E548
        jmp     test_common
        .org    0x1E892
        jmp     test_common
        .org    0x220B0
        jmp     test_common

| Each test: counts, shows the player state word and x it saw, and fires (adds 1 to the long at
| A0) when the action request is set and x is within 16 pixels right of the object's word at A0.
        .org    0x22100
test_common:
        addq.l  #1,CNT_TEST
        move.w  A5_PSTATE(%a5),SEEN_STATE
        move.w  A5_X(%a5),SEEN_X
        btst    #5,A5_PSTATE+1(%a5)
        beq.s   9f
        move.w  A5_X(%a5),%d0
        sub.w   (%a0),%d0
        bmi.s   9f
        cmp.w   #16,%d0
        bgt.s   9f
        addq.l  #1,(%a0)
9:      rts
