| Synthetic gameplay code unpacked at $577000 by the gameplay set. The longs at $577100-$577114
| are the ones the relocation table patches.
        .text
gameplay:
        lea     0xDFF000,%a6
gameplay_beam_above:
        btst    #0,3(%a6)               | beam above line 256
        bne.s   gameplay_beam_above
        move.l  #0x504C4159,0x1F0.w     | "PLAY"
        rts

        .org    0x100
reloc_targets:
        .long   0x00000010, 0x00000020, 0x00000030, 0x00000040, 0x00000050, 0x00000060
        .long   0x00000070                | not in the table: stays as it is
        .ascii  "tolvercast synthetic gameplay code at 577000"
        .balign 4
        .rept   512
        .long   0x00000000, 0x00577000
        .endr
