| Copper lists of the golden frames, linked at $10000. Only data: each list is words the decoder
| walks, written with the macros below ('|' starts a comment here, so bits are joined with '+'). The bitplanes they point at are painted by the test
| (display_golden_test.cpp); keep the addresses there in step.

        .macro  CMOVE reg, value
        .word   \reg, \value
        .endm
        .macro  CWAIT line
        .word   ((\line) << 8) + 0x01, 0xFFFE
        .endm
        .macro  CPTR plane, address
        .word   0xE0 + 4 * ((\plane) - 1), (\address) >> 16
        .word   0xE2 + 4 * ((\plane) - 1), (\address) & 0xFFFF
        .endm
        .macro  CEND
        .word   0xFFFF, 0xFFFE
        .endm

        .equ    BPLCON0, 0x100
        .equ    BPLCON1, 0x102
        .equ    BPL1MOD, 0x108
        .equ    BPL2MOD, 0x10A
        .equ    DDFSTRT, 0x092
        .equ    DDFSTOP, 0x094
        .equ    DIWSTRT, 0x08E
        .equ    DIWSTOP, 0x090
        .equ    COLOR00, 0x180

        .text
| $10000: a scrolled five-plane playfield of 16 x 16 tiles over a copper sky, then a four-plane
| panel whose pointers are reloaded mid-frame, across the wrap of the vertical position.
playfield:
        CMOVE   DIWSTRT, 0x2C81
        CMOVE   DIWSTOP, 0x2CC1
        CMOVE   DDFSTRT, 0x0030         | 21 words: one more than the window for the scroll
        CMOVE   DDFSTOP, 0x00D0
        CMOVE   BPLCON1, 0x0055         | scrolled by 5
        CMOVE   BPL1MOD, 6              | 48-byte rows, 42 fetched
        CMOVE   BPL2MOD, 6
        .irp    n, 1, 2, 3, 4, 5
        CPTR    \n, 0x20000 + 0x2800 * (\n - 1)
        .endr
        .word   COLOR00 + 2 * 1,  0x0FC8, COLOR00 + 2 * 2,  0x0C96, COLOR00 + 2 * 3,  0x0964
        .word   COLOR00 + 2 * 4,  0x0532, COLOR00 + 2 * 5,  0x04A4, COLOR00 + 2 * 6,  0x0382
        .word   COLOR00 + 2 * 7,  0x0260, COLOR00 + 2 * 8,  0x0140, COLOR00 + 2 * 9,  0x0FF0
        .word   COLOR00 + 2 * 10, 0x0DD0, COLOR00 + 2 * 11, 0x0AA0, COLOR00 + 2 * 12, 0x0770
        .word   COLOR00 + 2 * 13, 0x0F0F, COLOR00 + 2 * 14, 0x0A0A, COLOR00 + 2 * 15, 0x0FFF
        .set    n, 16
        .rept   16                      | 16-31: a red to blue ramp
        .word   COLOR00 + 2 * n, ((31 - n) << 8) + (((n - 16) >> 1) << 4) + (n - 16)
        .set    n, n + 1
        .endr
        CWAIT   0x2C
        CMOVE   BPLCON0, 0x5200
        .set    n, 0
        .rept   25                      | the sky: colour 0 brightens every 8 lines
        CWAIT   0x2C + 8 * n
        CMOVE   COLOR00, 0x0004 + (n / 3) * 0x0011
        .set    n, n + 1
        .endr
        CWAIT   0xF4
        CMOVE   BPLCON0, 0x0200
        CMOVE   COLOR00, 0x0000
        CWAIT   0xF6
        CMOVE   DDFSTRT, 0x0038
        CMOVE   BPLCON1, 0x0000
        CMOVE   BPL1MOD, 0
        CMOVE   BPL2MOD, 0
        .irp    n, 1, 2, 3, 4
        CPTR    \n, 0x30000 + 0x1000 * (\n - 1)
        .endr
        .set    n, 1
        .rept   15                      | the panel's greys and blues
        .word   COLOR00 + 2 * n, ((n >> 1) << 8) + ((n >> 1) << 4) + n
        .set    n, n + 1
        .endr
        CMOVE   COLOR00, 0x0112
        CWAIT   0xF8
        CMOVE   BPLCON0, 0x4200
        CWAIT   0xFF
        CWAIT   0x10                    | below 0xFF: the next 256 lines
        CMOVE   COLOR00, 0x0224
        CWAIT   0x2C
        CMOVE   BPLCON0, 0x0200
        CMOVE   COLOR00, 0x0000
        CEND

| $10800: the game's dual-playfield layout: planes 1 and 3 behind, plane 2 in front in colour 9.
        .org    0x800
dual_playfield:
        CMOVE   DIWSTRT, 0x2C81
        CMOVE   DIWSTOP, 0x2CC1
        CMOVE   DDFSTRT, 0x0038
        CMOVE   DDFSTOP, 0x00D0
        CMOVE   BPLCON1, 0x00FF         | not applied to this layout
        CMOVE   BPL1MOD, 0
        CMOVE   BPL2MOD, 0
        .irp    n, 1, 2, 3
        CPTR    \n, 0x40000 + 0x3000 * (\n - 1)
        .endr
        CMOVE   COLOR00 + 2 * 0, 0x0123
        CMOVE   COLOR00 + 2 * 1, 0x0357
        CMOVE   COLOR00 + 2 * 2, 0x0579
        CMOVE   COLOR00 + 2 * 3, 0x079B
        CMOVE   COLOR00 + 2 * 9, 0x0FA0
        CWAIT   0x2C
        CMOVE   BPLCON0, 0x3600
        CWAIT   0xAC
        CMOVE   COLOR00 + 2 * 9, 0x0F40
        CWAIT   0xFF
        CWAIT   0x2C
        CMOVE   BPLCON0, 0x0200
        CEND

| $11000: six planes with Extra Half-Brite: 32 colours and their halves.
        .org    0x1000
half_brite:
        CMOVE   DIWSTRT, 0x2C81
        CMOVE   DIWSTOP, 0x2CC1
        CMOVE   DDFSTRT, 0x0038
        CMOVE   DDFSTOP, 0x00D0
        .irp    n, 1, 2, 3, 4, 5, 6
        CPTR    \n, 0x50000 + 0x2000 * (\n - 1)
        .endr
        CMOVE   COLOR00, 0x0444
        .set    n, 1
        .rept   31                      | a colour wheel
        .word   COLOR00 + 2 * n, ((15 - (n >> 1)) << 8) + ((n >> 1) << 4) + ((n * 5) & 15)
        .set    n, n + 1
        .endr
        CWAIT   0x2C
        CMOVE   BPLCON0, 0x6200
        CWAIT   0xF4
        CMOVE   BPLCON0, 0x0200
        CEND
