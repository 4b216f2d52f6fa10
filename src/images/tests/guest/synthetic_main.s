| Synthetic main image, unpacked at $3000 by the main image set. It sets up A6 for the custom
| registers and waits for a frame the way the game does, fades its boot screen in through the
| boot palette fade at $74AA and clears the blitter's work area through $31A0, then boots on as
| the game does: the title loader at $6D714 (the poster at $3330 runs inside this same call and
| leaves it only through the overlay hand-off at $000150 into gameplay). It carries the hand-off
| routine at $6D734, which the title and gameplay sets copy to $000150.

        .text
main:
        lea     0xDFF000,%a6
        move.w  #0x7FFF,0x9A(%a6)
main_frame_wait:                        | $300C: frame wait (both halves)
        btst    #0,5(%a6)
        beq.s   main_frame_wait
main_frame_wait_2:
        btst    #0,5(%a6)
        bne.s   main_frame_wait_2
        lea     0x80000,%sp             | the boot flow starts with every register 0
        move.l  #boot_copper,0x80(%a6)  | COP1LC: one colour, no bitplanes
        lea     boot_fade,%a4
        jsr     0x74AA                  | the boot palette fade: black to the boot colour
        jsr     0x31A0                  | the blitter clears its work area
        move.l  #0x4D41494E,0x1F0.w     | "MAIN"
        jsr     0x6D714                 | the title loader
        moveq   #0,%d0                  | not reached with the title's menu: it leaves by $000150
        jsr     0x150.w
        rts

        .balign 4
boot_copper:
        .word   0x0180                  | COLOR00, faded in from black
boot_colour:
        .word   0x0000
        .word   0xFFFF, 0xFFFE
boot_fade:                              | 4 passes a frame apart, one colour
        .word   4, 0
        .long   boot_target, boot_colour
        .word   0, 0
        .long   0
boot_target:
        .word   0x0124

        .org    0x31A0 - 0x3000         | the blitter clear (native)
blitter_clear:
        rts

main_data:
        .ascii  "tolvercast synthetic main image"
        .balign 4
        .rept   64
        .long   0x00003000, 0x12345678, 0x0000ABCD, 0xFFFF0000
        .endr

        .org    0x74AA - 0x3000         | the boot palette fade (native)
boot_palette_fade:
        rts

| $6D734: the overlay hand-off routine ($2A08 bytes are copied)
        .org    0x6D734 - 0x3000
handoff:
        move.l  %d0,0x1F4.w
        move.l  #0x48414E44,0x1F8.w     | "HAND"
        rts
        .ascii  "synthetic overlay hand-off"
        .org    0x6D734 - 0x3000 + 0x2A08 - 4
        .long   0x454E4421              | "END!": the last long of the copied routine
