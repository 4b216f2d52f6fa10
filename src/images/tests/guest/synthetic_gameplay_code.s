| Synthetic gameplay code unpacked at $577000 by the gameplay set: a small side-scrolling level
| played the way the game's own loop plays it. The routines at the addresses the level-end and
| loading hooks sit on each leave a tag of their own in $1F0, so a test can tell which of them
| ran. Each frame first ends the level when the player's flags say so (level_flow): a completed
| level puts up the LEVEL COMPLETE card, loads the next level and leaves the card two seconds; a
| game over puts up the GAME OVER card over the game-over menu. The longs at $577400-$577414 are
| the ones the relocation table patches.
|
| The entry builds the level once: the tile map at $0552A0 with the tiles' graphics table at
| $5A539E, the same tiles drawn into five bitplanes at $25000, the copper list at $3484 that
| shows them, the player's graphics at $019E02 (mask $052AA0), twelve coins, a looping tone on
| Paula channel 0 and the music handler on the level-6 vector. Then the main loop runs one frame
| of game logic and waits for the next frame, alternately at $577114 and $577130: the two places
| where a savestate can be taken and resumed. A frame reads the joystick through the input
| routine at $57DEAC (the player walks on by itself, the stick turns it, fire asks for the
| action), passes the pick-up request through $57EA76 and each coin through the pick-up test at
| $586B1C (the action takes a coin the player stands under), moves the camera with the player,
| scrolls the display, draws the player and the coins in view into the planes, walks the objects
| through the object walk at $57D79A and draws the player through $57A666, so the widescreen
| capture records what the frame shows. It counts frames in the long at $577A00 and the coins
| taken in the word at $577A06.
        .text

| Addresses of the game's state this code keeps where the game keeps it.
        .set    CUSTOM, 0xDFF000
        .set    A5BASE, 0x57EE12                | the game's base register in gameplay
        .set    CAMERA_X, 0x57FDBA
        .set    LEVEL_MIN_X, 0x57FE8C           | level x bounds, plus 144 and 256
        .set    LEVEL_MAX_X, 0x57FE8E
        .set    MAP_STRIDE, 0x57F4C0
        .set    PLAYER_STATE, A5BASE + 0xF80
        .set    PLAYER_Y, A5BASE + 0xF94
        .set    PLAYER_X, A5BASE + 0xF96
        .set    DRAW_X, 0x57FEB8                | the player as drawn: x, y, frame, flags
        .set    DRAW_Y, 0x57FEBA
        .set    DRAW_FRAME, 0x57FEBC
        .set    DRAW_FLAGS, 0x57FEBE
        .set    OBJECT_LIST, A5BASE + 0x1162
        .set    OBJECT_STATES, A5BASE + 0x16A6
        .set    TILE_MAP, 0x0552A0
        .set    TILE_TABLE, 0x5A539E
        .set    COPPER, 0x003484
        .set    PLANES, 0x025000                | five planes of 208 rows x 128 bytes
        .set    PLANE_BYTES, 0x6800
        .set    ROW_BYTES, 128
        .set    PLAYER_GFX, 0x019E02            | 16 rows 40 bytes apart, planes 10240 apart
        .set    PLAYER_MASK, 0x052AA0
        .set    MAP_COLUMNS, 64
        .set    MAP_ROWS, 13
        .set    CAMERA_MIN, 16
        .set    CAMERA_MAX, 704                 | the last 320 pixels of the 1024-pixel level
        .set    COINS, 12
        .set    SPEED, 2                        | the player's pixels a frame
        .set    COVERED, 0x048000               | what the drawn sprites cover, 324 bytes each
        .set    COIN_MASKS, 0x04A000            | the coin frames' masks, 16 rows of a word

gameplay:
        lea     CUSTOM,%a6
gameplay_beam_above:
        btst    #0,3(%a6)               | beam above line 256
        bne.s   gameplay_beam_above
        move.l  #0x504C4159,0x1F0.w     | "PLAY"
        jsr     level_setup
        bra.w   main_loop

| The main loop: a frame of logic, the wait at the first resume point, another frame, the wait
| at the second. A6 holds the custom registers at both waits.
        .org    0x110
main_loop:
        jsr     frame_logic             | pc-relative: 4 bytes
resume_1:                               | $577114: frame wait (both halves)
        btst    #0,5(%a6)
        beq.s   resume_1
resume_1b:
        btst    #0,5(%a6)
        bne.s   resume_1b
        jsr     frame_logic
        nop
        lea     CUSTOM,%a6
resume_2:                               | $577130: frame wait (both halves)
        btst    #0,5(%a6)
        beq.s   resume_2
resume_2b:
        btst    #0,5(%a6)
        bne.s   resume_2b
        bra.s   main_loop

| The level-6 handler, 150 times a second: the music. It shapes the note's volume from the
| frame count alone, so it keeps no state of its own.
music_handler:
        movem.l %d0/%a0,-(%sp)
        move.l  frame_count,%d0
        lsr.l   #2,%d0
        and.w   #15,%d0
        lea     music_volumes,%a0
        move.b  0(%a0,%d0.w),%d0
        and.w   #0xFF,%d0
        move.w  %d0,CUSTOM+0xA8         | AUD0VOL
        movem.l (%sp)+,%d0/%a0
        rte
music_volumes:
        .byte   64, 60, 56, 52, 48, 44, 40, 36, 32, 36, 40, 44, 48, 52, 56, 60

        .org    0x400
reloc_targets:
        .long   0x00000010, 0x00000020, 0x00000030, 0x00000040, 0x00000050, 0x00000060
        .long   0x00000070                | not in the table: stays as it is
        .ascii  "tolvercast synthetic gameplay code at 577000"

        .org    0x452
world_directory:                        | the 13 lists of world data (942 bytes up to $577800),
        .org    0x800                   | written in by the disk builder

        .org    0x577A00 - 0x577000
frame_count:
        .long   0
player_dir:                             | pixels a frame: negative to the left
        .word   SPEED
coins_taken:
        .word   0
sprites_drawn:
        .word   0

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

        .org    0x578860 - 0x577000
getready_text:                          | the GET READY text goes up (hooked: its capture)
        rts
        .org    0x57888E - 0x577000
        .word   0x000F                  | the text's column word, then the text
        .asciz  "GET READY"

        .org    0x57889C - 0x577000
gameover_text:                          | the GAME OVER text goes up on its card (hooked: its capture)
        jmp     card_game_over
        .org    0x5788D0 - 0x577000
        .word   0x000F
        .asciz  "GAME OVER"

        .org    0x5788DE - 0x577000
level_complete_text:                    | the LEVEL COMPLETE text goes up on its card (hooked: its
        jmp     card_level_complete     | capture, which marks the level before the one in $20 completed)

        .org    0x578974 - 0x577000
level_banner:                           | the level's banner slides in (hooked: its capture)
        rts

        .org    0x578C3E - 0x577000
| The end of a level. Mode word $1E = 8 is a game over: the GAME OVER card, then the game-over
| menu a frame at a time until fire picks "play again", whose hook restarts the level. Otherwise
| the level is complete: the level word moves on, the LEVEL COMPLETE card goes up, the next level
| loads and the card, with the next level's number, stays two seconds before play goes on; past
| level 60 play goes round to level 1.
end_of_level:
        cmpi.w  #8,0x1E.w
        beq.s   end_game_over
        addq.w  #1,0x20.w
        jsr     level_complete_text
        jsr     password_build          | the next level's password, under the text
        cmpi.w  #60,0x20.w
        bls.s   end_next
        move.w  #1,0x20.w
end_next:
        jsr     level_load
        jsr     card_next_level
        jsr     card_hold
        move.l  #COPPER,0xDFF080        | COP1LC: the level again
        move.l  #0x454E444C,0x1F0.w     | "ENDL"
        bra.w   level_flow              | a game over or completion asked for while the card stood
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
        btst    #7,DRAW_FLAGS
        bne.s   flow_game_over
        btst    #5,DRAW_FLAGS
        bne.s   flow_complete
        rts
flow_game_over:
        bclr    #7,DRAW_FLAGS
        move.w  #8,0x1E.w
        bra.w   end_of_level
flow_complete:
        bclr    #5,DRAW_FLAGS
        bra.w   end_of_level

| The world each level belongs to: the first level of worlds 1 to 12.
world_firsts:
        .word   10, 19, 29, 39, 49, 59, 61, 66, 71, 76, 81, 86

        .org    0x57901E - 0x577000
password_build:                         | builds the password text (hooked: the text is set after it)
        rts

| The player's draw: the widescreen capture reads the player here; the picture itself is only the
| widescreen scene's (the display shows the scrolled level).
        .org    0x57A666 - 0x577000
player_draw:
        rts

| The level, its graphics and the frame's logic.
        .org    0x57BA00 - 0x577000
level_setup:
        lea     tile_map,%a0            | the tile map into chip RAM, where the game keeps it
        lea     TILE_MAP,%a1
        move.w  #MAP_COLUMNS*MAP_ROWS/2-1,%d0
ls_map:
        move.l  (%a0)+,(%a1)+
        dbra    %d0,ls_map
        move.w  #CAMERA_MIN+144,LEVEL_MIN_X
        move.w  #CAMERA_MAX+256,LEVEL_MAX_X
        move.w  #MAP_COLUMNS*2,MAP_STRIDE
        move.w  #200,PLAYER_X
        move.w  #152,PLAYER_Y
        clr.w   PLAYER_STATE
        move.w  #SPEED,player_dir
        bsr     draw_level
        bsr     build_sprites
        bsr     place_coins
        clr.w   coins_taken
        clr.w   sprites_drawn           | the planes were drawn afresh
        lea     copper_template,%a0     | the copper list, pointed at by COP1LC
        lea     COPPER,%a1
        move.w  #(copper_end-copper_template)/4-1,%d0
ls_copper:
        move.l  (%a0)+,(%a1)+
        dbra    %d0,ls_copper
        bsr     move_player
        bsr     follow_camera
        bsr     scroll_display
        move.l  #COPPER,0x80(%a6)       | COP1LC
        move.l  #tone,0xA0(%a6)         | AUD0LC: one cycle of the tone, looped
        move.w  #TONE_PERIOD,0xA6(%a6)  | AUD0PER
        move.w  #48,0xA8(%a6)           | AUD0VOL
        move.w  #(tone_end-tone)/2,0xA4(%a6)   | AUD0LEN: starts channel 0
        move.w  #0x8201,0x96(%a6)       | DMACON: DMA and audio channel 0 on
        move.l  #music_handler,0x78.w   | the level-6 vector
        move.w  #0xE000,0x9A(%a6)       | INTENA: master enable and level 6
        rts

| One frame of the game.
frame_logic:
        addq.l  #1,frame_count
        jsr     level_flow              | a level completed or the game over ends the level first
        jsr     0x57DEAC                | the input routine
        moveq   #0,%d4                  | the pick-up request (bit 14) while the action is asked
        btst    #5,PLAYER_STATE+1
        beq.s   fl_request
        bset    #14,%d4
fl_request:
        jsr     0x57EA76
        bsr     pick_up_coins
        bsr     move_player
        bsr     follow_camera
        bsr     scroll_display
        bsr     draw_sprites
        lea     A5BASE,%a5
        jsr     0x57D79A                | the object walk
        jsr     0x57A666                | the player's draw
        lea     CUSTOM,%a6
        move.w  #0,0xAA(%a6)            | AUD0DAT: the note starts again with each frame, so
        rts                             | the channel's state at a frame depends on that frame only

| The coins' states, all in play: x along the level, y above the platforms, a phase for the bob.
place_coins:
        lea     OBJECT_STATES,%a0
        moveq   #64,%d0
        moveq   #0,%d1
place_coin:
        move.w  #1,(%a0)
        move.w  %d0,2(%a0)
        move.w  #96,4(%a0)
        btst    #0,%d1
        beq.s   place_low
        move.w  #64,4(%a0)
place_low:
        move.w  %d1,%d2
        mulu    #3,%d2
        move.w  %d2,6(%a0)
        lea     32(%a0),%a0
        add.w   #80,%d0
        addq.w  #1,%d1
        cmp.w   #COINS,%d1
        bne.s   place_coin
        rts

| Every coin in play is tested for the pick-up (the test the modern controls widen) with A0 at
| its x in its state.
pick_up_coins:
        lea     OBJECT_STATES+2,%a0
        moveq   #COINS-1,%d7
pu_coin:
        tst.w   -2(%a0)
        beq.s   pu_next
        jsr     0x586B1C
pu_next:
        lea     32(%a0),%a0
        dbra    %d7,pu_coin
        rts

| The pick-up test of a coin, A0 at its x: while the action is asked (bit 5 of the player's
| state) and the player stands 4 to 12 pixels right of the coin's x, the coin is taken: out of
| play, its phase marked.
coin_pick_up:
        btst    #5,PLAYER_STATE+1
        beq.s   cp_done
        move.w  PLAYER_X,%d0
        sub.w   (%a0),%d0
        cmp.w   #4,%d0
        blt.s   cp_done
        cmp.w   #12,%d0
        bgt.s   cp_done
        clr.w   -2(%a0)
        move.w  #0xFFFF,4(%a0)
        addq.w  #1,coins_taken
cp_done:
        rts

| The display's sprites, drawn into the level's planes: first what last frame's covered is put
| back (last drawn first), then the coins in view and the player on top, each at the place the
| widescreen capture records for it.
draw_sprites:
        move.w  sprites_drawn,%d0
        beq.s   ds_coins
        mulu    #324,%d0
        lea     COVERED,%a3
        add.l   %d0,%a3
ds_put_back:
        lea     -324(%a3),%a3
        move.l  %a3,-(%sp)
        bsr     restore_sprite
        move.l  (%sp)+,%a3
        subq.w  #1,sprites_drawn
        bne.s   ds_put_back
ds_coins:
        lea     COVERED,%a3
        lea     OBJECT_STATES+2,%a0
        moveq   #COINS-1,%d7
ds_coin:
        tst.w   -2(%a0)
        beq.s   ds_next_coin
        bsr     coin_pose
        move.w  CAMERA_X,%d2            | only coins the 320-pixel view shows
        sub.w   #16,%d2
        cmp.w   %d2,%d0
        ble.s   ds_next_coin
        add.w   #336,%d2
        cmp.w   %d2,%d0
        bge.s   ds_next_coin
        movem.l %d7/%a0,-(%sp)
        lea     coin_frames,%a0
        add.l   %d5,%a0
        lea     COIN_MASKS,%a1
        divu    #5,%d5                  | 160 bytes of planes a frame, 32 of mask
        add.w   %d5,%a1
        moveq   #2,%d2
        moveq   #32,%d3
        bsr     draw_sprite
        movem.l (%sp)+,%d7/%a0
ds_next_coin:
        lea     32(%a0),%a0
        dbra    %d7,ds_coin
        move.w  DRAW_X,%d0              | the player, as the capture places it
        subq.w  #8,%d0
        move.w  DRAW_Y,%d1
        subq.w  #8,%d1
        lea     PLAYER_GFX,%a0
        lea     PLAYER_MASK,%a1
        btst    #1,DRAW_FLAGS+1
        beq.s   ds_player
        lea     20(%a0),%a0
        lea     20(%a1),%a1
ds_player:
        moveq   #40,%d2
        move.l  #10240,%d3
        bra     draw_sprite

| Draws a 16 x 16 sprite into the planes at level x D0 and band line D1, from its planes at A0
| (rows D2 bytes apart, planes D3 bytes apart) and its mask at A1 (rows D2 bytes apart), first
| saving what it covers at A3 (its place, then 16 rows of five longs); A3 ends past that.
draw_sprite:
        movem.l %d0-%d7/%a0-%a2/%a4-%a5,-(%sp)
        move.w  %d1,%d4
        mulu    #ROW_BYTES,%d4
        move.w  %d0,%d5
        asr.w   #4,%d5
        add.w   %d5,%d5
        ext.l   %d5
        add.l   %d5,%d4                 | the first long's offset in a plane
        and.w   #15,%d0                 | the shift
        move.l  %d4,(%a3)+
        lea     PLANES,%a2
        add.l   %d4,%a2
        moveq   #15,%d7
dsp_row:
        moveq   #0,%d5
        move.w  (%a1),%d5
        swap    %d5
        lsr.l   %d0,%d5
        not.l   %d5                     | the pixels it leaves alone
        move.l  %a0,%a4
        move.l  %a2,%a5
        moveq   #4,%d6
dsp_plane:
        move.l  (%a5),%d1
        move.l  %d1,(%a3)+
        and.l   %d5,%d1
        moveq   #0,%d4
        move.w  (%a4),%d4
        swap    %d4
        lsr.l   %d0,%d4
        or.l    %d4,%d1
        move.l  %d1,(%a5)
        add.l   %d3,%a4
        add.l   #PLANE_BYTES,%a5
        dbra    %d6,dsp_plane
        add.l   %d2,%a0
        add.l   %d2,%a1
        lea     ROW_BYTES(%a2),%a2
        dbra    %d7,dsp_row
        addq.w  #1,sprites_drawn
        movem.l (%sp)+,%d0-%d7/%a0-%a2/%a4-%a5
        rts

| Puts back what a sprite covered, from its record at A3.
restore_sprite:
        move.l  (%a3)+,%d4
        lea     PLANES,%a2
        add.l   %d4,%a2
        moveq   #15,%d7
rs_row:
        move.l  %a2,%a5
        moveq   #4,%d6
rs_plane:
        move.l  (%a3)+,(%a5)
        add.l   #PLANE_BYTES,%a5
        dbra    %d6,rs_plane
        lea     ROW_BYTES(%a2),%a2
        dbra    %d7,rs_row
        rts

| The player walks on by itself and turns at the level's ends; the stick turns it too.
move_player:
        move.w  PLAYER_X,%d1
        add.w   player_dir,%d1
        cmp.w   #1000,%d1
        blt.s   mp_left_end
        move.w  #-SPEED,player_dir
mp_left_end:
        cmp.w   #24,%d1
        bgt.s   mp_store
        move.w  #SPEED,player_dir
mp_store:
        move.w  %d1,PLAYER_X
        move.w  %d1,DRAW_X
        move.w  PLAYER_Y,DRAW_Y
        clr.w   DRAW_FRAME
        moveq   #0,%d0
        tst.w   player_dir
        bpl.s   mp_facing
        moveq   #2,%d0                  | facing left: the mirrored graphics
mp_facing:
        move.w  %d0,DRAW_FLAGS
        rts

follow_camera:
        move.w  PLAYER_X,%d0
        sub.w   #160,%d0
        cmp.w   #CAMERA_MIN,%d0
        bge.s   fc_max
        move.w  #CAMERA_MIN,%d0
fc_max:
        cmp.w   #CAMERA_MAX,%d0
        ble.s   fc_store
        move.w  #CAMERA_MAX,%d0
fc_store:
        move.w  %d0,CAMERA_X
        rts

| Points the copper list's planes at the camera: the word holding camera x - 1, and the delay
| that brings camera x to the window's left edge (as the game's own mapping of the display).
scroll_display:
        move.w  CAMERA_X,%d0
        subq.w  #1,%d0
        asr.w   #4,%d0                  | the first word fetched
        move.w  %d0,%d1
        addq.w  #1,%d1
        lsl.w   #4,%d1
        sub.w   CAMERA_X,%d1            | the delay, 0-15
        move.w  %d1,%d2
        lsl.w   #4,%d2
        or.w    %d2,%d1
        move.w  %d1,COPPER+copper_scroll-copper_template+2
        add.w   %d0,%d0
        ext.l   %d0
        add.l   #PLANES,%d0
        lea     COPPER+copper_planes-copper_template+2,%a0
        moveq   #4,%d1
sd_plane:
        swap    %d0
        move.w  %d0,(%a0)               | BPLxPTH
        swap    %d0
        move.w  %d0,4(%a0)              | BPLxPTL
        addq.l  #8,%a0
        add.l   #PLANE_BYTES,%d0
        dbra    %d1,sd_plane
        rts

| Draws the tile map into the planes, 16 x 16 pixels a tile, from the tiles' graphics table.
draw_level:
        lea     TILE_MAP,%a0
        lea     PLANES,%a1
        moveq   #MAP_ROWS-1,%d7
dl_row:
        moveq   #0,%d6
dl_column:
        move.w  (%a0)+,%d0
        and.w   #0xFFFE,%d0
        beq.s   dl_next                 | sky: the planes stay clear
        lea     TILE_TABLE,%a2
        move.l  0(%a2,%d0.w),%a2
        lea     0(%a1,%d6.w),%a3
        moveq   #4,%d5
dl_plane:
        move.l  %a3,%a4
        moveq   #15,%d4
dl_line:
        move.w  (%a2)+,(%a4)
        lea     ROW_BYTES(%a4),%a4
        dbra    %d4,dl_line
        add.l   #PLANE_BYTES,%a3
        dbra    %d5,dl_plane
dl_next:
        addq.w  #2,%d6
        cmp.w   #MAP_COLUMNS*2,%d6
        bne.s   dl_column
        lea     16*ROW_BYTES(%a1),%a1
        dbra    %d7,dl_row
        rts

| The player's graphics and its mask where the game keeps them, facing right and, 20 bytes on,
| mirrored; the coin's two frames for the objects.
build_sprites:
        lea     player_sprite,%a0
        lea     PLAYER_GFX,%a1
        lea     PLAYER_MASK,%a2
        moveq   #40,%d3
        move.l  #10240,%d4
        moveq   #0,%d2
        bsr     build_sprite
        lea     PLAYER_GFX+20,%a1
        lea     PLAYER_MASK+20,%a2
        moveq   #1,%d2
        bsr     build_sprite
        lea     coin_round,%a0
        lea     coin_frames,%a1
        lea     COIN_MASKS,%a2
        moveq   #2,%d3
        moveq   #32,%d4
        moveq   #0,%d2
        bsr     build_sprite
        lea     coin_thin,%a0
        lea     coin_frames+160,%a1
        lea     COIN_MASKS+32,%a2
        bra     build_sprite

| A sprite of 16 x 16 pixels from its description at A0 (three colour words, then 16 rows of
| three masks, one per colour) into five planes at A1, rows D3 bytes apart and planes D4 bytes
| apart; the union of the masks into the mask at A2 (none when A2 is 0); mirrored when D2 is 1.
build_sprite:
        movem.l %d0-%d7/%a0-%a4,-(%sp)
        lea     6(%a0),%a3
        moveq   #15,%d0
bs_row:
        moveq   #0,%d1                  | the plane
        move.l  %a1,%a4
bs_plane:
        moveq   #0,%d5
        moveq   #4,%d6                  | the colour, by its byte offset
bs_colour:
        move.w  0(%a0,%d6.w),%d7
        btst    %d1,%d7
        beq.s   bs_skip
        or.w    0(%a3,%d6.w),%d5
bs_skip:
        subq.w  #2,%d6
        bpl.s   bs_colour
        bsr     bs_mirror
        move.w  %d5,(%a4)
        add.l   %d4,%a4
        addq.w  #1,%d1
        cmp.w   #5,%d1
        bne.s   bs_plane
        move.l  %a2,%d7
        beq.s   bs_no_mask
        move.w  (%a3),%d5
        or.w    2(%a3),%d5
        or.w    4(%a3),%d5
        bsr     bs_mirror
        move.w  %d5,(%a2)
        add.l   %d3,%a2
bs_no_mask:
        addq.l  #6,%a3
        add.l   %d3,%a1
        dbra    %d0,bs_row
        movem.l (%sp)+,%d0-%d7/%a0-%a4
        rts
bs_mirror:                              | D5's 16 bits reversed when D2 is set
        tst.w   %d2
        beq.s   bs_mirrored
        movem.l %d6-%d7,-(%sp)
        moveq   #15,%d6
        moveq   #0,%d7
bs_bit:
        lsr.w   #1,%d5
        addx.w  %d7,%d7
        dbra    %d6,bs_bit
        move.w  %d7,%d5
        movem.l (%sp)+,%d6-%d7
bs_mirrored:
        rts

| An object's draw, reached from the walk's two draw paths with A0 at the object's x in its
| state (x, y, phase) and A1 at its record. The coins bob and turn; the stack holds what the
| game's draw keeps there (the object's key at 12, the pointer to its settle record at 8).
object_draw:
        bsr     coin_pose
        move.l  %a0,-(%sp)              | the key: the object's state
        pea     coin_settle_pointer     | never settled: always captured as it is now
        subq.l  #8,%sp
        jmp     0x57D8D0                | the capture, then the draw
object_drawn:
        lea     16(%sp),%sp
        move.l  (%sp)+,%a0
        lea     32(%a0),%a0
        jmp     0x57D7BC                | the next object
| A coin's pose this frame, A0 at its x in its state: x in D0, band line in D1, the frame's
| offset in D5.
coin_pose:
        move.w  (%a0),%d0
        move.l  frame_count,%d2
        add.w   4(%a0),%d2
        move.w  %d2,%d5
        and.w   #15,%d2
        moveq   #0,%d1
        move.b  bob_heights(%pc,%d2.w),%d1
        neg.w   %d1
        add.w   2(%a0),%d1
        lsr.w   #3,%d5
        and.l   #1,%d5
        mulu    #160,%d5
        rts
bob_heights:
        .byte   0, 1, 2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1
        .balign 2
coin_settle_pointer:
        .long   coin_settle
coin_settle:
        .long   0xFFFFFFFF
        .word   0

| The looping tone: one cycle of a sine, 32 signed bytes; at period 246 it sounds at
| 3546895 / (246 x 32) = 450.6 Hz. The frame's 441 samples hold nine cycles.
        .set    TONE_PERIOD, 246
        .balign 2
tone:
        .byte   0, 20, 38, 56, 71, 83, 92, 98, 100, 98, 92, 83, 71, 56, 38, 20
        .byte   0, -20, -38, -56, -71, -83, -92, -98, -100, -98, -92, -83, -71, -56, -38, -20
tone_end:

| The copper list: the planes of the level below line $2C, a sky that darkens upwards, an empty
| panel below the level.
copper_template:
        .word   0x0100, 0x0200          | BPLCON0: no planes above the level
        .word   0x0092, 0x0030          | DDFSTRT: one word more for the delay
        .word   0x0094, 0x00D0          | DDFSTOP
        .word   0x008E, 0x2C81, 0x0090, 0x2CC1
        .word   0x0108, ROW_BYTES-42, 0x010A, ROW_BYTES-42
copper_planes:
        .word   0x00E0, 0, 0x00E2, 0, 0x00E4, 0, 0x00E6, 0, 0x00E8, 0, 0x00EA, 0
        .word   0x00EC, 0, 0x00EE, 0, 0x00F0, 0, 0x00F2, 0
copper_scroll:
        .word   0x0102, 0               | BPLCON1
        .set    i, 0
        .irp    rgb, 0x37C,0xFFF,0x000,0xFC2,0xB60,0x3A3,0xA52,0x521,0x999,0x555,0x7D7,0xDDD,0x333,0x666,0x888,0xAAA
        .word   0x0180+2*i, \rgb
        .set    i, i+1
        .endr
        .irp    rgb, 0x000,0xE33,0xFCA,0x23B,0x000,0x000,0x000,0x000,0x000,0x000,0x000,0x000,0x000,0x000,0x000,0x000
        .word   0x0180+2*i, \rgb
        .set    i, i+1
        .endr
        .word   0x2C01, 0xFFFE
        .word   0x0100, 0x5200          | five planes
        .set    line, 0x3C
        .irp    rgb, 0x38C,0x49C,0x4AD,0x5AD,0x6BD,0x7BE,0x8CE,0x9CE
        .word   (line << 8) + 1, 0xFFFE
        .word   0x0180, \rgb
        .set    line, line+16
        .endr
        .word   0xFC01, 0xFFFE          | below the level's 208 lines
        .word   0x0100, 0x0200
        .word   0x0180, 0x0223
        .word   0xFFFF, 0xFFFE
copper_end:

| Tiles: five planes of 16 rows; pixels whose row mask bit is clear take the first colour, the
| others the second.
.macro tile base, over, masks:vararg
        .irp    pl, 0, 1, 2, 3, 4
        .irp    m, \masks
        .word   ((~(\m)) & 0xFFFF & (0 - ((\base >> \pl) & 1))) + ((\m) & (0 - ((\over >> \pl) & 1)))
        .endr
        .endr
.endm
tile_brick:
        tile    6, 7, 1, 1, 1, 1, 1, 1, 1, 0xFFFF, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0xFFFF
tile_grass:
        tile    6, 5, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xE79E, 0x4308, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
tile_stone:
        tile    8, 9, 0xFFFF, 0x8001, 0x8001, 0x8001, 0x8001, 0x8001, 0x8001, 0xFFFF, 0xFFFF, 0x8001, 0x8001, 0x8001, 0x8001, 0x8001, 0x8001, 0xFFFF

| Sprites: three colours, then per row the three colours' masks.
player_sprite:
        .word   17, 18, 19              | shirt and cap, skin, trousers
        .word   0x07C0, 0x0000, 0x0000
        .word   0x0FF8, 0x0000, 0x0000
        .word   0x0000, 0x07E0, 0x0000
        .word   0x0000, 0x07F0, 0x0000
        .word   0x0000, 0x07E0, 0x0000
        .word   0x0000, 0x03C0, 0x0000
        .word   0x0FF0, 0x0000, 0x0000
        .word   0x1FF8, 0x0000, 0x0000
        .word   0x1BD8, 0x2004, 0x0000
        .word   0x1BD8, 0x2004, 0x0000
        .word   0x03C0, 0x0000, 0x0000
        .word   0x0000, 0x0000, 0x07E0
        .word   0x0000, 0x0000, 0x0660
        .word   0x0000, 0x0000, 0x0660
        .word   0x0000, 0x0000, 0x0660
        .word   0x0E70, 0x0000, 0x0000
.macro coin_row full, inner, shine
        .word   (\inner) & ~(\shine) & 0xFFFF, (\full) & ~(\inner) & 0xFFFF, \shine
.endm
coin_round:
        .word   3, 4, 1                 | gold, rim, shine
        coin_row 0x03C0, 0x0000, 0
        coin_row 0x0FF0, 0x03C0, 0
        coin_row 0x1FF8, 0x0FF0, 0
        coin_row 0x3FFC, 0x1FF8, 0x0C00
        coin_row 0x3FFC, 0x1FF8, 0x1800
        coin_row 0x7FFE, 0x3FFC, 0x1000
        coin_row 0x7FFE, 0x3FFC, 0
        coin_row 0x7FFE, 0x3FFC, 0
        coin_row 0x7FFE, 0x3FFC, 0
        coin_row 0x7FFE, 0x3FFC, 0
        coin_row 0x7FFE, 0x3FFC, 0
        coin_row 0x3FFC, 0x1FF8, 0
        coin_row 0x3FFC, 0x1FF8, 0
        coin_row 0x1FF8, 0x0FF0, 0
        coin_row 0x0FF0, 0x03C0, 0
        coin_row 0x03C0, 0x0000, 0
coin_thin:
        .word   3, 4, 1
        coin_row 0x0180, 0x0000, 0
        .rept   14
        coin_row 0x03C0, 0x0180, 0
        .endr
        coin_row 0x0180, 0x0000, 0
coin_frames:                            | built at the start: two frames of five planes
        .space  320

| The level's tile map, 64 columns by 13 rows, row by row: 0 sky, 4 brick, 8 grass, 12 stone.
tile_map:
        .set    r, 0
        .rept   MAP_ROWS
        .set    c, 0
        .rept   MAP_COLUMNS
        .if     r >= 11
        .word   4
        .elseif r == 10
        .word   8
        .elseif r >= 3 && (c == 0) + (c == 63)
        .word   12
        .elseif r == 7 && c - c / 12 * 12 >= 4 && c - c / 12 * 12 <= 6 && c < 60
        .word   12
        .elseif r == 4 && (c & 15) >= 9 && (c & 15) <= 10
        .word   12
        .else
        .word   0
        .endif
        .set    c, c+1
        .endr
        .set    r, r+1
        .endr
level_data_end:

| The object walk as the game lays it out: the walk's entry and its per-object steps are native
| (their hooks sit at $57D79A, $57D7BC and $57D8B4); these are the paths the steps continue on.
        .org    0x57D816 - 0x577000
object_draw_a:                          | $57D816: drawn
        jmp     object_draw
        .org    0x57D8A8 - 0x577000
object_skip_a:                          | $57D8A8: outside the view
        move.l  (%sp)+,%a0
        lea     32(%a0),%a0
        jmp     0x57D7BC
        .org    0x57D8CA - 0x577000
object_draw_b:                          | $57D8CA: drawn (the second test)
        jmp     object_draw
        .org    0x57D8D0 - 0x577000
object_capture:                         | $57D8D0: the draw the capture hook sits on
        jmp     object_drawn
        .org    0x57D8F2 - 0x577000
object_skip_b:                          | $57D8F2: outside the view (the second test)
        move.l  (%sp)+,%a0
        lea     32(%a0),%a0
        jmp     0x57D7BC
        .org    0x57DA28 - 0x577000
object_walk_end:
        rts

| The input routine: the stick turns the player, fire asks for the action (bit 5 of the
| player's state word).
        .org    0x57DEAC - 0x577000
input_routine:
        move.w  CUSTOM+0x0C,%d0         | JOY1DAT
        btst    #1,%d0
        beq.s   ir_left
        move.w  #SPEED,player_dir
ir_left:
        btst    #9,%d0
        beq.s   ir_fire
        move.w  #-SPEED,player_dir
ir_fire:
        bclr    #5,PLAYER_STATE+1
        tst.b   0xBFE001
        bmi.s   ir_done
        bset    #5,PLAYER_STATE+1
ir_done:
        rts

| The pick-up request, D4 bit 14.
        .org    0x57EA76 - 0x577000
pickup_request:
        move.l  %d4,pickup_asked
        rts
pickup_asked:
        .long   0

        .org    0x57EB20 - 0x577000
place_probe:
        move.l  #0x50524F42,0x1F0.w     | "PROB"
        rts

| The objects: the walk's list of object records (the game's A5 + $1162) and their states (A5 +
| $16A6, 32 bytes each: in use, x, y, phase). Twelve coins share one record.
        .org    OBJECT_LIST - 0x577000
object_list:
        .rept   COINS
        .long   coin_header
        .endr
        .long   0
coin_header:
        .word   coin_record - coin_header
        .long   0                       | record - 16: the modulo (only logged)
        .word   (16 << 6) + 1           | record - 12: 16 rows of one word
        .long   coin_frames             | record - 10: the frames
        .word   0, 0
        .word   0x8000                  | record - 2: test its x against the view
coin_record:

        .org    OBJECT_STATES - 0x577000
object_states:                          | placed by the level's start
        .space  32 * COINS

| The player's frame tables: graphics offset, x offset and y offset of frame 0.
        .org    0x581098 - 0x577000
        .word   0
        .org    0x5811F4 - 0x577000
        .word   0
        .org    0x581350 - 0x577000
        .word   0

| The first pick-up test (the next one's hook is 14 bytes on).
        .org    0x586B1C - 0x577000
        jmp     coin_pick_up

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
| the level buffer, unpacks it there, places the player and puts up the banner and GET READY.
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
        jsr     level_banner
        jsr     getready_text
        move.l  #0x4C4F4144,0x1F0.w     | "LOAD"
        rts

        .set    level_buffer, 0x680000  | the level's data, unpacked in place

| The tiles' graphics table, indexed by the tile word.
        .org    TILE_TABLE - 0x577000
tile_table:
        .long   0, tile_brick, tile_grass, tile_stone

| The end cards: a screen of their own over the stopped level, put up by the game's text routines
| ($57889C for GAME OVER, $5788DE for LEVEL COMPLETE), with the texts the game keeps beside them.
| One plane of 320 x 256 pixels at CARD_PAGE, shown through the copper list at CARD_COPPER.
        .set    CARD_COPPER, 0x04C000
        .set    CARD_PAGE, 0x04C100
        .set    CARD_ROW, 40
        .set    CARD_ROWS, 256
        .set    CARD_HOLD, 100                  | frames the LEVEL COMPLETE card stands
        .set    CARD_TEXT_ROW, 100              | the page rows of the card's two lines
        .set    CARD_LINE_ROW, 136

card_game_over:
        move.w  #0x0500,%d2                     | deep red
        bsr.w   card_clear
        lea     0x5788D2,%a0                    | the game's GAME OVER text
        move.w  #CARD_TEXT_ROW,%d1
        bsr.w   card_text
        lea     text_play_again,%a0             | what the game-over menu takes
        move.w  #CARD_LINE_ROW,%d1
        bsr.w   card_text
        bra.w   card_up

card_level_complete:
        move.w  #0x0042,%d2                     | deep green
        bsr.w   card_clear
        bra.w   card_up

| The level-end text, which the password build leaves at $578918 (LEVEL COMPLETE), and the next
| level's number under it.
card_next_level:
        lea     0x578918,%a0
        move.w  #CARD_TEXT_ROW,%d1
        bsr.w   card_text
        lea     text_next_digits,%a0
        moveq   #0,%d0
        move.w  0x20.w,%d0
        divu    #10,%d0                         | tens in the low word, ones in the high
        tst.w   %d0
        beq.s   nl_ones
        add.b   #0x30,%d0
        move.b  %d0,(%a0)+
nl_ones:
        swap    %d0
        add.b   #0x30,%d0
        move.b  %d0,(%a0)+
        clr.b   (%a0)
        lea     text_next_level,%a0
        move.w  #CARD_LINE_ROW,%d1
        bra.w   card_text

| An empty page; D2 the card's background colour, for card_up.
card_clear:
        lea     CARD_PAGE,%a1
        move.w  #CARD_ROW*CARD_ROWS/4-1,%d0
cc_long:
        clr.l   (%a1)+
        dbra    %d0,cc_long
        rts

| Draws the zero-ended text at A0 centred on the page at row D1: 8 x 14 pixels a character, each
| font row twice; a character the font lacks shows as a space.
card_text:
        movem.l %d0-%d4/%a0-%a3,-(%sp)
        move.l  %a0,%a1
        moveq   #0,%d0
ct_length:
        tst.b   (%a1)+
        beq.s   ct_place
        addq.w  #1,%d0
        cmp.w   #CARD_ROW,%d0
        bne.s   ct_length
ct_place:
        moveq   #CARD_ROW,%d2
        sub.w   %d0,%d2
        lsr.w   #1,%d2                          | the first column
        mulu    #CARD_ROW,%d1
        add.l   %d2,%d1
        lea     CARD_PAGE,%a1
        add.l   %d1,%a1
        subq.w  #1,%d0
        bmi.s   ct_done
ct_char:
        moveq   #0,%d3
        move.b  (%a0)+,%d3
        sub.w   #32,%d3
        cmp.w   #58,%d3                         | space to Z
        bls.s   ct_glyph
        moveq   #0,%d3
ct_glyph:
        mulu    #7,%d3
        lea     card_font,%a2
        add.l   %d3,%a2
        move.l  %a1,%a3
        moveq   #6,%d4
ct_row:
        move.b  (%a2),(%a3)
        move.b  (%a2)+,CARD_ROW(%a3)
        lea     2*CARD_ROW(%a3),%a3
        dbra    %d4,ct_row
        addq.l  #1,%a1
        dbra    %d0,ct_char
ct_done:
        movem.l (%sp)+,%d0-%d4/%a0-%a3
        rts

| The card's copper list into chip memory, with the background colour D2, and on screen.
card_up:
        lea     card_copper,%a0
        lea     CARD_COPPER,%a1
        moveq   #(card_copper_end-card_copper)/4-1,%d0
cu_copy:
        move.l  (%a0)+,(%a1)+
        dbra    %d0,cu_copy
        move.w  %d2,CARD_COPPER+card_background-card_copper+2
        move.l  #CARD_COPPER,0xDFF080           | COP1LC
        rts

| The card stands CARD_HOLD frames.
card_hold:
        movem.l %d7/%a6,-(%sp)
        lea     CUSTOM,%a6
        move.w  #CARD_HOLD-1,%d7
ch_wait:                                        | frame wait (both halves)
        btst    #0,5(%a6)
        beq.s   ch_wait
ch_wait_2:
        btst    #0,5(%a6)
        bne.s   ch_wait_2
        dbra    %d7,ch_wait
        movem.l (%sp)+,%d7/%a6
        rts

card_copper:
        .word   0x008E, 0x2C81, 0x0090, 0x2CC1, 0x0092, 0x0038, 0x0094, 0x00D0
        .word   0x0100, 0x1200, 0x0102, 0x0000, 0x0108, 0x0000, 0x010A, 0x0000
        .word   0x00E0, CARD_PAGE >> 16, 0x00E2, CARD_PAGE & 0xFFFF
card_background:
        .word   0x0180, 0x0000
        .word   0x0182, 0x0FFF
        .word   0x1001, 0xFFFE                  | the plane pointer takes from here
        .word   0xFFFF, 0xFFFE
card_copper_end:

text_play_again:
        .asciz  "FIRE PLAYS AGAIN"
text_next_level:
        .ascii  "NEXT LEVEL "
text_next_digits:
        .space  3

| The cards' font: space to Z, 7 rows of 8 pixels each (the title's letters).
card_font:
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  | space
        .byte   0x10, 0x10, 0x10, 0x10, 0x00, 0x10, 0x00  | !
        .byte   0x28, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00  | double quote
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  | #
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  | $
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  | %
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  | &
        .byte   0x10, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00  | apostrophe
        .byte   0x08, 0x10, 0x20, 0x20, 0x20, 0x10, 0x08  | (
        .byte   0x20, 0x10, 0x08, 0x08, 0x08, 0x10, 0x20  | )
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  | *
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  | +
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x20  | ,
        .byte   0x00, 0x00, 0x00, 0x38, 0x00, 0x00, 0x00  | -
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00  | .
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  | /
        .byte   0x38, 0x44, 0x4C, 0x54, 0x64, 0x44, 0x38  | 0
        .byte   0x10, 0x30, 0x10, 0x10, 0x10, 0x10, 0x38  | 1
        .byte   0x38, 0x44, 0x04, 0x08, 0x10, 0x20, 0x7C  | 2
        .byte   0x7C, 0x08, 0x10, 0x08, 0x04, 0x44, 0x38  | 3
        .byte   0x08, 0x18, 0x28, 0x48, 0x7C, 0x08, 0x08  | 4
        .byte   0x7C, 0x40, 0x78, 0x04, 0x04, 0x44, 0x38  | 5
        .byte   0x18, 0x20, 0x40, 0x78, 0x44, 0x44, 0x38  | 6
        .byte   0x7C, 0x04, 0x08, 0x10, 0x20, 0x20, 0x20  | 7
        .byte   0x38, 0x44, 0x44, 0x38, 0x44, 0x44, 0x38  | 8
        .byte   0x38, 0x44, 0x44, 0x3C, 0x04, 0x08, 0x30  | 9
        .byte   0x00, 0x10, 0x00, 0x00, 0x10, 0x00, 0x00  | :
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  | ;
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  | <
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  | =
        .byte   0x40, 0x20, 0x10, 0x08, 0x10, 0x20, 0x40  | >
        .byte   0x38, 0x44, 0x04, 0x08, 0x10, 0x00, 0x10  | ?
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  | @
        .byte   0x38, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44  | A
        .byte   0x78, 0x44, 0x44, 0x78, 0x44, 0x44, 0x78  | B
        .byte   0x38, 0x44, 0x40, 0x40, 0x40, 0x44, 0x38  | C
        .byte   0x78, 0x24, 0x24, 0x24, 0x24, 0x24, 0x78  | D
        .byte   0x7C, 0x40, 0x40, 0x78, 0x40, 0x40, 0x7C  | E
        .byte   0x7C, 0x40, 0x40, 0x78, 0x40, 0x40, 0x40  | F
        .byte   0x38, 0x44, 0x40, 0x5C, 0x44, 0x44, 0x3C  | G
        .byte   0x44, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44  | H
        .byte   0x38, 0x10, 0x10, 0x10, 0x10, 0x10, 0x38  | I
        .byte   0x1C, 0x08, 0x08, 0x08, 0x08, 0x48, 0x30  | J
        .byte   0x44, 0x48, 0x50, 0x60, 0x50, 0x48, 0x44  | K
        .byte   0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x7C  | L
        .byte   0x44, 0x6C, 0x54, 0x54, 0x44, 0x44, 0x44  | M
        .byte   0x44, 0x44, 0x64, 0x54, 0x4C, 0x44, 0x44  | N
        .byte   0x38, 0x44, 0x44, 0x44, 0x44, 0x44, 0x38  | O
        .byte   0x78, 0x44, 0x44, 0x78, 0x40, 0x40, 0x40  | P
        .byte   0x38, 0x44, 0x44, 0x44, 0x54, 0x48, 0x34  | Q
        .byte   0x78, 0x44, 0x44, 0x78, 0x50, 0x48, 0x44  | R
        .byte   0x3C, 0x40, 0x40, 0x38, 0x04, 0x04, 0x78  | S
        .byte   0x7C, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10  | T
        .byte   0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x38  | U
        .byte   0x44, 0x44, 0x44, 0x44, 0x44, 0x28, 0x10  | V
        .byte   0x44, 0x44, 0x44, 0x54, 0x54, 0x6C, 0x44  | W
        .byte   0x44, 0x44, 0x28, 0x10, 0x28, 0x44, 0x44  | X
        .byte   0x44, 0x44, 0x44, 0x28, 0x10, 0x10, 0x10  | Y
        .byte   0x7C, 0x04, 0x08, 0x10, 0x20, 0x40, 0x7C  | Z
