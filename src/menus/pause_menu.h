// The pause and options menu: seven pages of rows whose values are read from the settings each
// time they are shown and written back at once. Closing and quitting are queued and run by pc_pause_tick at
// the start of the next frame step; a retry or exit to the title is asked of the game's queue when chosen. Calls from
// threads other than the main thread (the control channel) are queued too and applied there, so
// only the main thread ever changes the menu.
#pragma once

#include <cstdint>

constexpr int kPauseViewRows = 14;

struct pause_view {
    int page;
    char title[32];
    int cursor;
    int row_count;
    struct Row {
        char label[32];
        char value[64];
        int has_value;
        int submenu;
        int disabled;
    } rows[kPauseViewRows];
};

// 1 while the menu is open.
int pc_pause_active(void);
// Runs the menu's queued flow action; once per run-loop step, on the main thread. The quit asks for the
// program's end (pc_end_request).
void pc_pause_tick(void);
// 1 while a chosen quit waits for pc_pause_tick: a hold of the game ends for it.
int pc_pause_quit_pending(void);
void pc_pause_toggle(void);
int pc_pause_open_options(void);  // 0 opened, 1 already open
void pc_pause_input_up(void);
void pc_pause_input_down(void);
void pc_pause_input_left(void);
void pc_pause_input_right(void);
void pc_pause_input_select(void);
void pc_pause_escape(void);
// 1 when an escape now would close the menu (not cancel a capture or go back a page).
int pc_pause_escape_closes(void);
int pc_pause_capture_active(void);
void pc_pause_capture_code(int device, int code);  // device 0 keyboard, 1 pad

// 0 when the menu is closed; else fills the view and returns 1.
int pc_pause_view_build(pause_view* view);

// Draws the menu into an output frame of pc_overlay_w() x pc_overlay_h() when it is open.
void pc_pause_menu_overlay(uint32_t* frame);
