| Synthetic gameplay code unpacked at $577000 by the gameplay set. The longs at $577100-$577114
| are the ones the relocation table patches. The routines at the addresses the gameplay hooks
| sit on each leave a tag of their own in $1F0, so a test can tell which of them ran. The entry
| runs the game's frame loop: it counts frames in the long at $577A00, does a frame's worth of
| work over a table (about 8,000 instructions, well inside one frame's guest time) and waits
| for the next frame.
        .text
gameplay:
        lea     0xDFF000,%a6
gameplay_beam_above:
        btst    #0,3(%a6)               | beam above line 256
        bne.s   gameplay_beam_above
        move.l  #0x504C4159,0x1F0.w     | "PLAY"
gameplay_frame:
        addq.l  #1,frame_count
        moveq   #63,%d4
gameplay_work:
        lea     work_table,%a0
        move.w  #31,%d3
gameplay_work_row:
        move.l  (%a0)+,%d1
        add.l   %d1,%d2
        rol.l   #1,%d2
        dbra    %d3,gameplay_work_row
        dbra    %d4,gameplay_work
        move.l  %d2,work_result
gameplay_frame_wait:                    | frame wait (both halves)
        btst    #0,5(%a6)
        beq.s   gameplay_frame_wait
gameplay_frame_wait_2:
        btst    #0,5(%a6)
        bne.s   gameplay_frame_wait_2
        bra.s   gameplay_frame

        .org    0x100
reloc_targets:
        .long   0x00000010, 0x00000020, 0x00000030, 0x00000040, 0x00000050, 0x00000060
        .long   0x00000070                | not in the table: stays as it is
        .ascii  "tolvercast synthetic gameplay code at 577000"
        .balign 4
work_table:
        .rept   32
        .long   0x00000000, 0x00577000
        .endr

        .org    0x452
world_directory:                        | the 13 lists of world data (942 bytes up to $577800),
        .org    0x800                   | written in by the disk builder

        .org    0x577A00 - 0x577000
frame_count:
        .long   0
work_result:
        .long   0

        .org    0x577B8C - 0x577000
disk_read:                              | the disk loader: d0 offset and disk, d1 length, d2 destination
        move.l  #0x52454144,0x1F0.w     | "READ"
        moveq   #-1,%d0
        rts

        .org    0x577E96 - 0x577000
level_decrunch:                         | the level decruncher, data at a0
        move.l  %a0,0x1EC.w
        move.l  #0x44454352,0x1F0.w     | "DECR"
        rts

        .org    0x578C3E - 0x577000
end_of_level:
        move.l  #0x454E444C,0x1F0.w     | "ENDL"
        rts

        .org    0x57EB20 - 0x577000
place_probe:
        move.l  #0x50524F42,0x1F0.w     | "PROB"
        rts

        .org    0x59C5B0 - 0x577000
gameover_menu:
        move.l  #0x4F564552,0x1F0.w     | "OVER"
        rts

        .org    0x59DC02 - 0x577000
level_load:
        move.l  #0x4C4F4144,0x1F0.w     | "LOAD"
        rts
