| Guest code for the title menu and boot handler tests, linked at $3000. The game's routines
| that the handlers run are stand-ins here that leave a tag in the long at $1F0; the routines
| the handlers replace hold ILLEGAL, so running one by mistake faults the call. A caller reaches
| a hooked address the way the game does, as a subroutine; the test reads D7 to see whether it came back.
| Keep the addresses in title_menu_test.cpp in step.

        .text
| $3000: where a top-level test call returns to (the test ends the guest call there)
host_exit:
        nop

| $3010: a subroutine call of the address in the long at $1E0, then count the return in D7
| (through the stack, so that every register reaches the callee as the test set it)
        .org    0x10
caller:
        pea     caller_back(%pc)
        move.l  0x1E0.w,-(%sp)
        rts
caller_back:
        addq.l  #1,%d7
        rts

| $31A0: the blitter clear (replaced)
        .org    0x31A0 - 0x3000
        illegal

| $3390: the poster's poll (overridden); $33A0: where the guest goes on
        .org    0x3390 - 0x3000
        illegal
        .org    0x33A0 - 0x3000
        move.l  #0x50535452,0x1F0.w     | "PSTR"
        rts

| $3700: the menu art unpacker: notes A1 as the guest saw it
        .org    0x3700 - 0x3000
        move.l  #0x41525455,0x1F0.w     | "ARTU"
        move.l  %a1,0x1F4.w
        rts

| $3872: the menu set-up: reads the first label's first long, so the labels come first
        .org    0x3872 - 0x3000
        move.l  #0x4D454E55,0x1F0.w     | "MENU"
        move.l  -0x6A4(%a5),0x1F4.w
        rts

| $39BE: the menu loop the title goes back to
        .org    0x39BE - 0x3000
        move.l  #0x4C4F4F50,0x1F0.w     | "LOOP"
        rts

| $39D0: fire on the menu (overridden)
        .org    0x39D0 - 0x3000
        illegal

| $3C5A-$3C9A: cursor and mode moves (replaced)
        .org    0x3C5A - 0x3000
        illegal
        .org    0x3C6E - 0x3000
        illegal
        .org    0x3C88 - 0x3000
        illegal
        .org    0x3C9A - 0x3000
        illegal

| $3DAA: the password character (overridden; returns itself)
        .org    0x3DAA - 0x3000
        illegal

| $41A4: the sprite blitter set-up
        .org    0x41A4 - 0x3000
        move.l  #0x53505254,0x1F0.w     | "SPRT"
        rts

| $49B6: the menu string blit (replaced)
        .org    0x49B6 - 0x3000
        illegal

| $52A4: the post-blit step (replaced); $52F0: its tail
        .org    0x52A4 - 0x3000
        illegal
        .org    0x52F0 - 0x3000
        move.l  #0x5441494C,0x1F0.w     | "TAIL"
        rts

| $74AA: the boot palette fade (replaced)
        .org    0x74AA - 0x3000
        illegal
        nop
