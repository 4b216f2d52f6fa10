| A gameplay loop whose frame wait sits at the first resume point: it counts frames in the long
| at $100000 and waits for the next frame at $577114.
        .text
entry:
        lea     0xDFF000,%a6
count:
        addq.l  #1,0x100000
        nop
        nop
        nop
        nop
wait:                                   | $577114
        btst    #0,5(%a6)
        beq.s   wait
wait_2:
        btst    #0,5(%a6)
        bne.s   wait_2
        bra.s   count
