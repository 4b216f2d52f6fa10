| Guest code for the widescreen capture tests, linked at $578000 so that the hooked addresses of
| the gameplay code hold an instruction of ours. Each hooked instruction adds 1 to D7, so a test
| sees whether the game's own instruction ran; each place the object walk goes on to puts a tag
| in D6. Keep the addresses in widescreen_capture_test.cpp in step.

        .text
| $578000: where a top-level test call returns to (the test ends the guest call there)
host_exit:
        nop

| $578010: JSR to the address in A3
        .org    0x10
caller:
        jsr     (%a3)
        rts

| $578860 GET READY, $57889C GAME OVER, $5788DE LEVEL COMPLETE, $578974 banner, $578B94 teleport
        .org    0x860
        addq.w  #1,%d7
        rts
        .org    0x89C
        addq.w  #1,%d7
        rts
        .org    0x8DE
        addq.w  #1,%d7
        rts
        .org    0x974
        addq.w  #1,%d7
        rts
        .org    0xB94
        addq.w  #1,%d7
        rts

| $57901E: the game's level-end text builder, which writes a password over the text
        .org    0x101E
        move.l  #0x50415353,0x578918    | "PASS"
        move.l  #0x574F5244,0x57891C    | "WORD"
        addq.w  #1,%d7
        rts

| $57A666 player
        .org    0x2666
        addq.w  #1,%d7
        rts

| $57B07C build clear, $57B19E red build, $57B856 blind build
        .org    0x307C
        addq.w  #1,%d7
        rts
        .org    0x319E
        addq.w  #1,%d7
        rts
        .org    0x3856
        addq.w  #1,%d7
        rts

| $57D3F4 character
        .org    0x53F4
        addq.w  #1,%d7
        rts

| $57D79A object walk prologue and $57D7BC object step: done natively, never reached
        .org    0x579A
        moveq   #99,%d6
        rts
        .org    0x57BC
        moveq   #98,%d6
        rts

| $57D816 draw; this and the other ends of a step after the push drop the pushed A0
        .org    0x5816
        moveq   #1,%d6
        addq.l  #4,%sp
        rts
| $57D81C water patch (also where the step goes for a patch entry)
        .org    0x581C
        addq.w  #1,%d7
        moveq   #6,%d6
        rts
| $57D8A8 skip
        .org    0x58A8
        moveq   #2,%d6
        addq.l  #4,%sp
        rts
| $57D8B4 second visibility test: done natively, never reached
        .org    0x58B4
        moveq   #97,%d6
        rts
| $57D8CA draw after the second test
        .org    0x58CA
        moveq   #3,%d6
        addq.l  #4,%sp
        rts
| $57D8D0 object draw
        .org    0x58D0
        addq.w  #1,%d7
        rts
| $57D8F2 skip after the second test
        .org    0x58F2
        moveq   #4,%d6
        addq.l  #4,%sp
        rts
| $57DA28 end of the walk
        .org    0x5A28
        moveq   #5,%d6
        rts

| $57DCAE rope table start, $57DCD4 rope segment
        .org    0x5CAE
        addq.w  #1,%d7
        rts
        .org    0x5CD4
        addq.w  #1,%d7
        rts

| $59AC38 the object handler the guard protects
        .org    0x22C38
        addq.w  #1,%d7
        rts

| $59DC02 the level load
        .org    0x25C02
        addq.w  #1,%d7
        rts
