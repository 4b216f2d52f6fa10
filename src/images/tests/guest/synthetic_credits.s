| Synthetic credits code unpacked at $3330 by the credits set (from Disk.3).
        .text
credits:
        lea     0xDFF000,%a6
credits_fire:
        tst.b   0xBFE001                | fire button released
        bpl.s   credits_fire
        move.l  #0x43524544,0x1F0.w     | "CRED"
        rts
        .ascii  "tolvercast synthetic credits"
        .balign 4
        .rept   128
        .long   0x00003330, 0x43524544
        .endr
