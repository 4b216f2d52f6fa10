| Synthetic title data: $1880 bytes read unpacked from Disk.1 to $50000.
        .text
        .ascii  "TDAT"
        .rept   (0x1880 - 8) / 4
        .long   0x7E7E7E7E
        .endr
        .ascii  "TEND"
