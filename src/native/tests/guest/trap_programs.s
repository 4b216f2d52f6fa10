| Guest code for the trap guard test, linked at $1000: a few steps, then a wild jump into the
| exception vector table at $000000. Keep the addresses in trap_guard_test.cpp in step.

        .text
| $1000
wild_jump:
        moveq   #1,%d0
        moveq   #2,%d1
        jmp     0x0.l
| never reached: the guard ends the guest call
        moveq   #9,%d2
        rts
