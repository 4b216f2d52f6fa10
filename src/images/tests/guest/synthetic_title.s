| Synthetic title code, unpacked at $3330 by the title set: the beam, scanline, blitter and fire
| waits the game's title uses.

        .text
title:
        lea     0xDFF000,%a6
title_line:
        cmpi.b  #0x3B,6(%a6)            | scanline wait for line $3B
        bne.s   title_line
title_beam_below:
        btst    #0,5(%a6)               | beam at line 256 or below
        beq.s   title_beam_below
        move.w  #0x0F00,0x180(%a6)
title_blit:
        btst    #6,2(%a6)               | blitter wait
        bne.s   title_blit
title_fire:
        tst.b   0xBFE001                | fire button pressed
        bmi.s   title_fire
        move.l  #0x5449544C,0x1F0.w     | "TITL"
        rts
        .ascii  "tolvercast synthetic title code"
        .balign 4
        .rept   256
        .long   0x00003330, 0x00050000, 0x0000FFFF, 0x00000000
        .endr
