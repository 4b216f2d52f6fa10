| Synthetic main image, unpacked at $3000 by the main image set. It sets up A6 for the custom
| registers, waits for a frame the way the game does, then boots on as the game does: the title
| loader at $6D714 (the poster at $3330 runs inside this same call and returns here), then the
| overlay hand-off at $000150 into gameplay. It carries the hand-off routine at $6D734, which the
| title and gameplay sets copy to $000150.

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
        move.l  #0x4D41494E,0x1F0.w     | "MAIN"
        jsr     0x6D714                 | the title loader
        moveq   #0,%d0
        jsr     0x150.w                 | the overlay hand-off: d0 = 0, into gameplay
        rts

main_data:
        .ascii  "tolvercast synthetic main image"
        .balign 4
        .rept   64
        .long   0x00003000, 0x12345678, 0x0000ABCD, 0xFFFF0000
        .endr

| $6D734: the overlay hand-off routine ($2A08 bytes are copied)
        .org    0x6D734 - 0x3000
handoff:
        move.l  %d0,0x1F4.w
        move.l  #0x48414E44,0x1F8.w     | "HAND"
        rts
        .ascii  "synthetic overlay hand-off"
        .org    0x6D734 - 0x3000 + 0x2A08 - 4
        .long   0x454E4421              | "END!": the last long of the copied routine
