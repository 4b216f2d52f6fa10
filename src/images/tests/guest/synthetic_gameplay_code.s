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
        jsr     level_flow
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

        .org    0x57889C - 0x577000
gameover_text:                          | the GAME OVER text goes up (hooked: its capture)
        rts

        .org    0x5788DE - 0x577000
level_complete_text:                    | the LEVEL COMPLETE text goes up (hooked: its capture, which
        rts                             | marks the level before the one in $20 completed)

        .org    0x578C3E - 0x577000
| The end of a level. Mode word $1E = 8 is a game over: the GAME OVER text, then the game-over
| menu a frame at a time until fire picks "play again", whose hook restarts the level. Otherwise
| the level is complete: the level word moves on, the LEVEL COMPLETE text goes up and the next
| level loads; past level 60 play goes round to level 1.
end_of_level:
        cmpi.w  #8,0x1E.w
        beq.s   end_game_over
        addq.w  #1,0x20.w
        jsr     level_complete_text
        cmpi.w  #60,0x20.w
        bls.s   end_next
        move.w  #1,0x20.w
end_next:
        jsr     level_load
        move.l  #0x454E444C,0x1F0.w     | "ENDL"
        rts
end_game_over:
        jsr     gameover_text
        lea     0xDFF000,%a6
end_fire_up:                            | fire let go first: the press that ended the game is not a choice
        tst.b   0xBFE001
        bpl.s   end_fire_up
end_menu:
        jsr     gameover_menu
end_menu_wait:                          | frame wait (both halves)
        btst    #0,5(%a6)
        beq.s   end_menu_wait
end_menu_wait_2:
        btst    #0,5(%a6)
        bne.s   end_menu_wait_2
        bra.s   end_menu

| Called by the gameplay loop once a frame: the player's flag byte $57FEBE says when the level
| is complete (bit 5) or the game is over (bit 7); either ends the level.
level_flow:
        btst    #7,0x57FEBE
        bne.s   flow_game_over
        btst    #5,0x57FEBE
        bne.s   flow_complete
        rts
flow_game_over:
        bclr    #7,0x57FEBE
        move.w  #8,0x1E.w
        bra.w   end_of_level
flow_complete:
        bclr    #5,0x57FEBE
        bra.w   end_of_level

| The world each level belongs to: the first level of worlds 1 to 12.
world_firsts:
        .word   10, 19, 29, 39, 49, 59, 61, 66, 71, 76, 81, 86

        .org    0x57EB20 - 0x577000
place_probe:                            | places the player in a loaded level
        move.l  #0x50524F42,0x1F0.w     | "PROB"
        rts

        .org    0x59C5B0 - 0x577000
| One frame of the game-over menu: fire picks "play again" (both retry bits of $57FEA5), which
| the hook on this routine turns into a restart of the level the next time round.
gameover_menu:
        move.l  #0x4F564552,0x1F0.w     | "OVER"
        btst    #7,0xBFE001             | the fire button pulls its bit low
        bne.s   gameover_menu_end
        ori.b   #0x60,0x57FEA5
gameover_menu_end:
        rts

        .org    0x59DC02 - 0x577000
| Loads the level in $20: reads its world's block from the disk the world directory names into
| the level buffer, unpacks it there and places the player.
level_load:
        move.w  0x20.w,%d1
        lea     world_firsts,%a0
        moveq   #0,%d0
load_world:
        cmp.w   (%a0)+,%d1
        blt.s   load_read
        addq.w  #1,%d0
        cmpi.w  #12,%d0
        blt.s   load_world
load_read:
        mulu    #28,%d0                 | a world's list: a first entry, its block's entry, the end
        lea     world_directory + 12,%a0
        adda.l  %d0,%a0
        move.l  4(%a0),%d0              | where: offset << 8 | disk
        move.l  8(%a0),%d1              | length
        move.l  #level_buffer,%d2
        jsr     disk_read
        lea     level_buffer,%a0
        jsr     level_decrunch
        jsr     place_probe
        move.l  #0x4C4F4144,0x1F0.w     | "LOAD"
        rts

        .set    level_buffer, 0x680000  | the level's data, unpacked in place
