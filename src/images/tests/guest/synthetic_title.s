| Synthetic title code, unpacked at $3330 by the title set. The poster at $3330 waits as the
| game's title does (scanline, beam, blitter, and the fire button let go), then builds its
| screen: a copper list at $8302 over a five-plane menu page at $20000, the page's art through
| $3700, the menu labels through $3872 and $49B6, and a fade in through $74AA. Its menu loop at
| $39BE waits a frame through $3390, draws the title through $41A4, steps the post-blit list
| through $52A4 and reads the joystick: moves go to $3C5A, $3C88, $3C6E and $3C9A, fire to the
| fire dispatch at $39D0, which starts the game through the overlay hand-off at $000150. The
| routines at those addresses are native; the code here under them only returns. A5 is $511E,
| as the game's, so the menu's data sit where its handlers look (A5 - $18BE is the cursor).

        .set    page, 0x20000           | the menu page: 5 interleaved planes, 200 bytes a row
        .set    row, 200
        .set    shadow, 2 * row         | the labels' shadow: two rows down, plane 1

        .text
title:
        lea     0xDFF000,%a6
title_line:
        cmpi.b  #0x3B,6(%a6)            | scanline wait for line $3B
        bne.s   title_line
title_beam_below:
        btst    #0,5(%a6)               | beam at line 256 or below
        beq.s   title_beam_below
        move.w  #0x0F00,0x180(%a6)
title_blit:
        btst    #6,2(%a6)               | blitter wait
        bne.s   title_blit
title_fire:
        tst.b   0xBFE001                | fire button let go (the boot may still hold it)
        bpl.s   title_fire
        move.l  #0x5449544C,0x1F0.w     | "TITL"
        jmp     title_init

        .org    0x3390 - 0x3330         | the poster's frame wait (native: one frame, then $33A0);
poster_wait:                            | as guest code it waits the frame out elsewhere
        jmp     poster_frame_wait
        .org    0x33A0 - 0x3330
        jmp     menu_frame

        .org    0x346A - 0x3330
post_blit_wrapped:                      | A5 - $1CB4: the post-blit list went round
        .byte   0

        .org    0x3700 - 0x3330
| The menu art (native wrapper): clears the page at A1 and lays two rules from the pattern at A0
| into plane 3.
menu_art_unpack:
        move.l  %a1,%a3
        move.w  #(282 * row / 4) - 1,%d0
art_clear:
        clr.l   (%a3)+
        dbra    %d0,art_clear
        lea     70 * row + 80(%a1),%a3
        bsr.s   art_rule
        lea     71 * row + 80(%a1),%a3
        bsr.s   art_rule
        move.l  %a1,%a3
        adda.l  #215 * row + 80,%a3
        bsr.s   art_rule
        move.l  %a1,%a3
        adda.l  #216 * row + 80,%a3
art_rule:
        move.l  %a0,%a4
        moveq   #9,%d0
art_rule_long:
        move.l  (%a4)+,(%a3)+
        dbra    %d0,art_rule_long
        rts

        .org    0x3860 - 0x3330
menu_cursor:                            | A5 - $18BE: 0 CONTINUE, 1 LEVEL SELECT, 2 OPTIONS
        .word   0

        .org    0x3872 - 0x3330
| The menu set-up (native wrapper, which writes the three labels first): draws them.
menu_setup:
        lea     menu_texts,%a3
        bra.w   draw_texts

        .org    0x39BE - 0x3330
menu_loop:                              | the fire dispatch comes back here
        jmp     poster_wait

        .org    0x39D0 - 0x3330
fire_dispatch:                          | native: starts the game, the level select or options
        jmp     menu_loop

        .org    0x3B68 - 0x3330
pw_index:                               | A5 - $15B6: the password field's next character
        .word   0

        .org    0x3C5A - 0x3330
cursor_down:                            | native
        rts
        .org    0x3C6E - 0x3330
mode_left:                              | native
        rts
        .org    0x3C88 - 0x3330
cursor_up:                              | native
        rts
        .org    0x3C9A - 0x3330
mode_right:                             | native
        rts

        .org    0x3D6A - 0x3330
pw_source:                              | A5 - $13B4: where the pointer to the next character is
        .long   pw_cursor
        .org    0x3D9E - 0x3330
pw_field:                               | A5 - $1380
        .space  12
        .org    0x3DAA - 0x3330
pw_char:                                | native: one character into the field
        rts

        .org    0x40FE - 0x3330
post_blit_count:                        | A5 - $1020
        .word   0
post_blit_at:                           | A5 - $101E: the list entry in use
        .long   post_blit_list

        .org    0x41A4 - 0x3330
| The title's own drawing (native wrapper, which counts it): the name, the disks' line and the
| keys.
title_draw:
        lea     title_texts,%a3
        bra.w   draw_texts

        .org    0x442E - 0x3330
post_blit_list:                         | 20-byte entries; a zero byte ends the list
        .rept   4
        .byte   1
        .space  19
        .endr
        .byte   0

        .org    0x49B6 - 0x3330
glyph_blit:                             | native: draws the string at A2 to the page at A1
        rts

        .org    0x4A7A - 0x3330
label_continue:                         | A5 - $6A4, - $696, - $682: written by the menu set-up
        .space  14
label_level_select:
        .space  20
label_options:
        .space  12

        .org    0x52A4 - 0x3330
post_blit:                              | native
        rts
        .org    0x52F0 - 0x3330
post_blit_step:                         | what the post-blit handler runs between its steps
        rts

        .org    0x5400 - 0x3330
title_init:
        lea     0x511E,%a5
        lea     0xDFF002,%a6            | the title's A6: A6 + $98 is INTENA
        move.w  #0x7FFF,0x98(%a6)
        lea     copper_steps + 6,%a0    | every faded colour starts black
        moveq   #16,%d0
init_black:
        clr.w   (%a0)
        clr.w   4(%a0)
        lea     12(%a0),%a0
        dbra    %d0,init_black
        clr.w   copper_color04 + 2
        move.l  #copper,0x7E(%a6)       | COP1LC ($DFF080)
        move.w  #0x8380,0x94(%a6)       | DMACON: copper and bitplanes on
        lea     art_source,%a0
        lea     page,%a1
        jsr     menu_art_unpack
        jsr     menu_setup
        clr.w   pw_index                | the password field gets our four letters
        move.l  #pw_text,pw_cursor
init_pw:
        jsr     pw_char
        addq.l  #1,pw_cursor
        addq.w  #1,pw_index
        cmpi.w  #4,pw_index
        bne.s   init_pw
        clr.w   menu_cursor
        move.w  #1,0x20.w               | the level word: a level select left alone starts level 1
        move.w  #0x1F,input_held        | a button still down counts only once let go
        jsr     title_draw
        lea     fade_in,%a4
        jsr     palette_fade
        jmp     menu_loop

| The poster's frame wait as guest code (frame wait, both halves), where nothing replaces it.
poster_frame_wait:
        btst    #0,3(%a6)
        beq.s   poster_frame_wait
poster_frame_wait_2:
        btst    #0,3(%a6)
        bne.s   poster_frame_wait_2
        jmp     menu_frame

| One frame of the menu, after its frame wait.
menu_frame:
        jsr     title_draw
        move.l  #scratch_row - 4000,%d0
        jsr     post_blit
        bsr.s   read_input
        btst    #1,%d7
        beq.s   frame_up
        jsr     cursor_down
frame_up:
        btst    #0,%d7
        beq.s   frame_left
        jsr     cursor_up
frame_left:
        btst    #2,%d7
        beq.s   frame_right
        jsr     mode_left
frame_right:
        btst    #3,%d7
        beq.s   frame_cursor
        jsr     mode_right
frame_cursor:
        bsr.s   draw_cursor
        btst    #4,%d7
        beq.s   frame_end
        jmp     fire_dispatch
frame_end:
        jmp     menu_loop

| D7: the buttons newly down since the last frame, bits 0 up, 1 down, 2 left, 3 right, 4 fire.
read_input:
        move.w  0xDFF00C,%d0            | JOY1DAT
        move.w  %d0,%d1
        lsr.w   #1,%d1
        eor.w   %d0,%d1                 | bit 8 up, bit 0 down
        moveq   #0,%d2
        btst    #8,%d1
        beq.s   input_down
        bset    #0,%d2
input_down:
        btst    #0,%d1
        beq.s   input_left
        bset    #1,%d2
input_left:
        btst    #9,%d0
        beq.s   input_right
        bset    #2,%d2
input_right:
        btst    #1,%d0
        beq.s   input_fire
        bset    #3,%d2
input_fire:
        btst    #7,0xBFE001             | the fire button pulls its bit low
        bne.s   input_edges
        bset    #4,%d2
input_edges:
        move.w  input_held,%d7
        not.w   %d7
        and.w   %d2,%d7
        move.w  %d2,input_held
        rts

| Draws the strings of the table at A3 (string, page byte; a zero string ends it), with their
| shadow.
draw_texts:
        move.l  #shadow,%d6
texts_next:
        move.l  (%a3)+,%d0
        beq.s   texts_end
        move.l  %d0,%a2
        move.l  (%a3)+,%a1
        jsr     glyph_blit
        bra.s   texts_next
texts_end:
        rts

| The marker beside the row the cursor is on; the other rows' marker cells are cleared.
draw_cursor:
        lea     cursor_cells,%a3
        moveq   #0,%d5
cursor_row:
        move.l  (%a3)+,%a1
        move.l  %a1,%a0
        moveq   #17,%d1                 | 16 rows of glyph and 2 of shadow
cursor_clear:
        clr.b   (%a0)
        clr.b   40(%a0)
        clr.b   80(%a0)
        clr.b   120(%a0)
        clr.b   160(%a0)
        lea     row(%a0),%a0
        dbra    %d1,cursor_clear
        cmp.w   menu_cursor,%d5
        bne.s   cursor_next
        lea     text_marker,%a2
        move.l  #shadow,%d6
        jsr     glyph_blit
cursor_next:
        addq.w  #1,%d5
        cmpi.w  #3,%d5
        bne.s   cursor_row
        rts

        .balign 2
input_held:
        .word   0
pw_cursor:
        .long   pw_text
cursor_cells:
        .long   page + 100 * row + 12, page + 160 * row + 12, page + 184 * row + 12
menu_texts:
        .long   label_continue, page + 100 * row + 14
        .long   label_level_select, page + 160 * row + 14
        .long   label_options, page + 184 * row + 14
        .long   0
title_texts:
        .long   text_name, page + 33 * row + 15
        .long   text_disks, page + 228 * row + 12
        .long   text_keys, page + 250 * row + 8
        .long   0
text_name:
        .asciz  "TOLVERCAST"
text_disks:
        .asciz  "SYNTHETIC DISKS"
text_keys:
        .asciz  "ARROWS MOVE  FIRE STARTS"
text_marker:
        .asciz  ">"
pw_text:
        .ascii  "SYNT"
        .balign 2
fade_in:                                | 15 passes a frame apart: every colour from black
        .word   15, 0
        .long   gradient_targets, copper_steps + 6
        .word   12, 16
        .long   text_targets, copper_steps + 10
        .word   12, 16
        .long   rule_target, copper_color04 + 2
        .word   0, 0
        .long   0
gradient_targets:                       | COLOR00 band by band, night blue to dusk
        .word   0x0019, 0x0019, 0x0019, 0x0118, 0x0118, 0x0218, 0x0217, 0x0317, 0x0326
        .word   0x0326, 0x0426, 0x0425, 0x0525, 0x0525, 0x0624, 0x0624, 0x0733
text_targets:                           | COLOR31: white, gold for the name's band
        .word   0x0FFF, 0x0FFF, 0x0FD4, 0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF
        .word   0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF
rule_target:
        .word   0x0C80

        .org    0x7334 - 0x3330
fade_passes:                            | A5 + $2216
        .word   0

        .org    0x74AA - 0x3330
palette_fade:                           | native
        rts

        .org    0x7D00 - 0x3330
idle_timer:                             | A5 + $2BE2
        .word   0

        .org    0x8302 - 0x3330
| The title's copper list: a 320-pixel, five-plane display of the menu page, then 17 bands of
| background colour (COLOR00) and text colour (COLOR31).
copper:
        .word   0x008E, 0x2C81, 0x0090, 0x2CC1, 0x0092, 0x0038, 0x0094, 0x00D0
        .word   0x0100, 0x5200, 0x0102, 0x0000, 0x0108, 4 * 40, 0x010A, 4 * 40
        .word   0x00E0, page >> 16, 0x00E2, (page + 0) & 0xFFFF
        .word   0x00E4, page >> 16, 0x00E6, (page + 40) & 0xFFFF
        .word   0x00E8, page >> 16, 0x00EA, (page + 80) & 0xFFFF
        .word   0x00EC, page >> 16, 0x00EE, (page + 120) & 0xFFFF
        .word   0x00F0, page >> 16, 0x00F2, (page + 160) & 0xFFFF
        .word   0x0182, 0x0000          | COLOR01: the shadow
copper_color04:
        .word   0x0188, 0x0000          | COLOR04: the rules
copper_steps:                           | WAIT, COLOR00, COLOR31: 12 bytes a band
        .word   0x1001, 0xFFFE, 0x0180, 0, 0x01BE, 0
        .set    band, 0
        .rept   16
        .word   (((0x2C + 16 * band) & 0xFF) << 8) + 1, 0xFFFE, 0x0180, 0, 0x01BE, 0
        .set    band, band + 1
        .endr
        .word   0xFFFF, 0xFFFE

        .org    0x1339A - 0x3330
art_source:                             | the rules' pattern, 40 bytes
        .rept   10
        .long   0xFFFF0F0F
        .endr

        .org    0x1BB10 - 0x3330
| The title font: 16 rows of 86 bytes, one byte per character code and row (8 pixels). Codes
| 86-90 (V-Z) run into the next row, so their rows stand at codes 0-4 one row down.
| Each pixel row is drawn twice, so each repeated block runs from code 16 of one row to code
| 15 of the next.
font:
        .fill   102, 1, 0                | row 0 and codes 0-15 of row 1 are blank
        .rept   2
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .byte   0x00, 0x10, 0x28, 0x00, 0x00, 0x00, 0x00, 0x10, 0x08, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .byte   0x38, 0x10, 0x38, 0x7C, 0x08, 0x7C, 0x18, 0x7C, 0x38, 0x38, 0x00, 0x00, 0x00, 0x00, 0x40, 0x38
        .byte   0x00, 0x38, 0x78, 0x38, 0x78, 0x7C, 0x7C, 0x38, 0x44, 0x38, 0x1C, 0x44, 0x40, 0x44, 0x44, 0x38
        .byte   0x78, 0x38, 0x78, 0x3C, 0x7C, 0x44
        .byte   0x44, 0x44, 0x44, 0x44, 0x7C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .endr
        .rept   2
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .byte   0x00, 0x10, 0x28, 0x00, 0x00, 0x00, 0x00, 0x10, 0x10, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .byte   0x44, 0x30, 0x44, 0x08, 0x18, 0x40, 0x20, 0x04, 0x44, 0x44, 0x10, 0x00, 0x00, 0x00, 0x20, 0x44
        .byte   0x00, 0x44, 0x44, 0x44, 0x24, 0x40, 0x40, 0x44, 0x44, 0x10, 0x08, 0x48, 0x40, 0x6C, 0x44, 0x44
        .byte   0x44, 0x44, 0x44, 0x40, 0x10, 0x44
        .byte   0x44, 0x44, 0x44, 0x44, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .endr
        .rept   2
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .byte   0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .byte   0x4C, 0x10, 0x04, 0x10, 0x28, 0x78, 0x40, 0x08, 0x44, 0x44, 0x00, 0x00, 0x00, 0x00, 0x10, 0x04
        .byte   0x00, 0x44, 0x44, 0x40, 0x24, 0x40, 0x40, 0x40, 0x44, 0x10, 0x08, 0x50, 0x40, 0x54, 0x64, 0x44
        .byte   0x44, 0x44, 0x44, 0x40, 0x10, 0x44
        .byte   0x44, 0x44, 0x28, 0x44, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .endr
        .rept   2
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .byte   0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x08, 0x00, 0x00, 0x00, 0x38, 0x00, 0x00
        .byte   0x54, 0x10, 0x08, 0x08, 0x48, 0x04, 0x78, 0x10, 0x38, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x08, 0x08
        .byte   0x00, 0x7C, 0x78, 0x40, 0x24, 0x78, 0x78, 0x5C, 0x7C, 0x10, 0x08, 0x60, 0x40, 0x54, 0x54, 0x44
        .byte   0x78, 0x44, 0x78, 0x38, 0x10, 0x44
        .byte   0x44, 0x54, 0x10, 0x28, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .endr
        .rept   2
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .byte   0x64, 0x10, 0x10, 0x04, 0x7C, 0x04, 0x44, 0x20, 0x44, 0x04, 0x10, 0x00, 0x00, 0x00, 0x10, 0x10
        .byte   0x00, 0x44, 0x44, 0x40, 0x24, 0x40, 0x40, 0x44, 0x44, 0x10, 0x08, 0x50, 0x40, 0x44, 0x4C, 0x44
        .byte   0x40, 0x54, 0x50, 0x04, 0x10, 0x44
        .byte   0x44, 0x54, 0x28, 0x10, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .endr
        .rept   2
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .byte   0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x10, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00
        .byte   0x44, 0x10, 0x20, 0x44, 0x08, 0x44, 0x44, 0x20, 0x44, 0x08, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00
        .byte   0x00, 0x44, 0x44, 0x44, 0x24, 0x40, 0x40, 0x44, 0x44, 0x10, 0x48, 0x48, 0x40, 0x44, 0x44, 0x44
        .byte   0x40, 0x48, 0x48, 0x04, 0x10, 0x44
        .byte   0x28, 0x6C, 0x44, 0x10, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .endr
        .rept   2
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .byte   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x20, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00
        .byte   0x38, 0x38, 0x7C, 0x38, 0x08, 0x38, 0x38, 0x20, 0x38, 0x30, 0x00, 0x00, 0x00, 0x00, 0x40, 0x10
        .byte   0x00, 0x44, 0x78, 0x38, 0x78, 0x7C, 0x40, 0x3C, 0x44, 0x38, 0x30, 0x44, 0x7C, 0x44, 0x44, 0x38
        .byte   0x40, 0x34, 0x44, 0x78, 0x10, 0x38
        .byte   0x10, 0x44, 0x44, 0x10, 0x7C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
        .endr
        .fill   156, 1, 0                | the last rows are blank
scratch_row:                            | what the post-blit handler clears, a row at a time
        .space  64
