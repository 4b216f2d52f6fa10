| A pseudo-random walk over a 4 KiB buffer at $2000 for the threading tests:
| a linear congruential generator in D0 picks the words to add into, D1 keeps
| a rotating checksum. Never ends. Linked at $1000.
        .text
start:
        movea.l #0x2000,%a0
loop:
        move.l  %d0,%d2
        lsl.l   #5,%d2
        add.l   %d2,%d0
        addi.l  #0x3039,%d0
        move.l  %d0,%d3
        andi.w  #0x0FFE,%d3
        add.w   %d0,0(%a0,%d3.w)
        add.w   0(%a0,%d3.w),%d1
        rol.l   #3,%d1
        bra.s   loop
