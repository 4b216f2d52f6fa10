| Synthetic relocation table unpacked at $6E000: two passes (bases $577000 and $3330) of two
| blocks each. A block is N, A, then N + 1 offsets from $577000.
        .text
| pass 1, base $577000
        .long   1, 0                    | block 1: V = $577000
        .long   0x400, 0x404
        .long   0, 0x10                 | block 2: V = $577010
        .long   0x408
| pass 2, base $3330
        .long   0, 0                    | block 1: V = $3330
        .long   0x40C
        .long   1, 0x20                 | block 2: V = $3350
        .long   0x410, 0x414
