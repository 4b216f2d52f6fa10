| Guest code for the wait-idiom tests, linked at $1000. Each idiom is a subroutine entered by a
| caller's JSR; the instruction at the idiom's resume address sets D0 to a value of its own, so a
| test can tell where the guest went on. Keep wait_idiom_layout.h in step.

        .text
| $1000: where a top-level test call returns to (the test ends the guest call there)
host_exit:
        nop

| $1010: the caller: JSR to the address in A0, then count the return in D7
        .org    0x10
caller:
        jsr     (%a0)
        addq.l  #1,%d7
        rts

| $1040: frame wait; its second half at $1048 is also a beam wait of its own
        .org    0x40
frame_wait:
        btst    #0,5(%a6)
        beq.s   frame_wait
frame_wait_2:
        btst    #0,5(%a6)
        bne.s   frame_wait_2
        moveq   #1,%d0                  | $1050
        rts

| $1060: beam at line 256 or below (BEQ not followed by the second half)
        .org    0x60
beam_below:
        btst    #0,3(%a6)
        beq.s   beam_below
        moveq   #2,%d0                  | $1068
        rts

| $1080: beam above line 256
        .org    0x80
beam_above:
        btst    #0,5(%a6)
        bne.s   beam_above
        moveq   #3,%d0                  | $1088
        rts

| $10A0: scanline $3B
        .org    0xA0
scanline:
        cmpi.b  #0x3B,6(%a6)
        bne.s   scanline
        moveq   #4,%d0                  | $10A8
        rts

| $10C0: blitter, long form
        .org    0xC0
blitter:
        btst    #6,2(%a6)
        bne.s   blitter
        moveq   #5,%d0                  | $10C8
        rts

| $10E0: blitter, short form
        .org    0xE0
blitter_short:
        btst    #6,(%a6)
        bne.s   blitter_short
        moveq   #6,%d0                  | $10E6
        rts

| $1100: fire pressed
        .org    0x100
fire_pressed:
        tst.b   0xBFE001
        bmi.s   fire_pressed
        moveq   #7,%d0                  | $1108
        rts

| $1120: fire released
        .org    0x120
fire_released:
        tst.b   0xBFE001
        bpl.s   fire_released
        moveq   #8,%d0                  | $1128
        rts
