| Single instructions for the core adapter tests, linked at $1000. Each sits at
| a fixed offset (.org) so the tests can name it: keep core_cases.hpp in step.

        .text
| $1000
moveq5:
        moveq   #5,%d0
        nop
| $1010
        .org    0x10
moveq9:
        moveq   #9,%d1
        nop
| $1020
        .org    0x20
word_read:
        move.w  (%a0),%d0
        nop
| $1030
        .org    0x30
byte_read:
        move.b  (%a0),%d0
        nop
| $1040
        .org    0x40
line_a:
        .word   0xA123
| $1050
        .org    0x50
line_f:
        .word   0xF000
| $1060
        .org    0x60
illegal_op:
        illegal
| $1070
        .org    0x70
nop_op:
        nop
        nop
| $1080
        .org    0x80
rte_op:
        rte
| $1090: a long read from an absolute address (the extension words move the pc)
        .org    0x90
absolute_read:
        move.l  0x00FF0000,%d0
        nop
| $10A0
        .org    0xA0
reset_op:
        reset
        nop
