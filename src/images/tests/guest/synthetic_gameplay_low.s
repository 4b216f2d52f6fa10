| Synthetic gameplay code unpacked at $3330 by the gameplay set.
        .text
gameplay_low:
        lea     0xDFF000,%a6
gameplay_low_blit:
        btst    #6,(%a6)                | blitter wait, short form
        bne.s   gameplay_low_blit
        move.l  #0x47414D45,0x1F0.w     | "GAME"
        rts
        .ascii  "tolvercast synthetic gameplay code at 3330"
        .balign 4
        .rept   512
        .long   0x00577000, 0x00003330
        .endr
