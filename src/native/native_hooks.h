// What native code asks of the rooms above it: the start level and title-draw count of the frame
// loop, the display decoder's line brightness, the options menu, and the output's width and view
// for the widescreen capture. Native code must not name
// those rooms' functions (it would need them at link time in every program that links it), so
// the frame room fills this table at bring-up; until then each entry gives a quiet default.
#pragma once

struct NativeHooks {
    int (*scanline_palette_luma)(int line);  // the line's palette brightness (0-255); default 255
    void (*set_start_level)(int n);          // holds the level the gameplay hand-off starts; default none
    int (*get_start_level)(void);            // the held start level; default 1
    void (*note_title_draw)(void);           // counts one title draw; default none
    int (*open_options)(void);               // opens the options menu in title mode; default none
    int (*output_width)(void);               // the output's width in pixels; default 352
    int (*view_left)(int width);             // left level x of a view that wide, 0 without a valid view; default 0
};

// Installs the table; a null member (or a null argument) falls back to its default. Call it
// before the game thread starts: the entries are read without a lock.
void pc_set_native_hooks(const NativeHooks* hooks);

int native_hook_palette_luma(int line);
void native_hook_set_start_level(int n);
int native_hook_get_start_level(void);
void native_hook_note_title_draw(void);
void native_hook_open_options(void);
int native_hook_output_width(void);
int native_hook_view_left(int width);
