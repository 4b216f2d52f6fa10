// The presentation host: the host side of one presented frame (events, skip, render, compose,
// widescreen, overlays, fade, present, pace, per-frame hooks, frame limit) and the host layer's
// start and stop. What the frame shows comes from the rooms above through HwFrameServices. The
// output frame s_out (room for 960 x 282, row stride the output width) lives here.
//
// Main thread: everything that reaches SDL. The settings refreshes may be called from any
// thread; off the main thread, or while a present step runs, they are queued and the main
// thread applies them at the start of its next present step, so the output width never
// changes in the middle of a compose.
#pragma once

#include <cstdint>

struct scene;
struct fx_frame;
struct overlay_rect;

// What one present step asks of the rooms above the host: the game frame's decoding and its
// widescreen drawing, the overlays, the free camera, the frame counts, input and the run
// diagnostics. The program's orchestration installs the real ones at start; until then (and in
// a test that installs none) the quiet defaults run: nothing drawn, nothing counted.
struct HwFrameServices {
    // Input: keys the host does not keep (F11 and F3 stay here) and the auto-repeats of held
    // ones, the raw left mouse button and the bound input applied after it.
    void (*handle_key)(int32_t keycode, int down);
    void (*handle_key_repeat)(int32_t keycode);
    void (*set_mouse_left_raw)(int down);
    void (*apply_bound_input)(void);
    // At the end of every start: the guest display's start palette.
    void (*load_initial_palette)(void);

    // The game frame: decoded into game_frame (352 x 282), its line colours, the standard
    // display window the disabled widescreen mode sizes the output to.
    uint32_t* (*game_frame)(void);
    void (*render_frame)(int ignored);
    uint32_t (*scanline_bgcolor)(int line);
    void (*std_display_window)(int32_t* left, int32_t* width);
    void (*blit_capture_reset)(void);

    // The widescreen renderer.
    void (*scene_invalidate)(void);
    void (*render_wide_bg)(uint32_t* out, int width, int margin);
    void (*render_effects_43)(uint32_t* out, int width);
    const fx_frame* (*fx_frame_of)(void);
    int (*scene_ready)(void);
    const scene* (*scene_of)(void);
    void (*scene_yrange)(int* top, int* bottom);

    // Overlays drawn over the output frame, and what hides the scene path.
    void (*overlay_set_dims)(int width, int height);
    void (*menu_subtext_overlay)(uint32_t* out);
    void (*level_select_overlay)(uint32_t* out);
    void (*hud_icons_overlay)(uint32_t* out);
    void (*pause_menu_overlay)(uint32_t* out);
    void (*toast_overlay)(uint32_t* out);
    int (*pause_active)(void);
    int (*toast_visible)(void);
    int (*level_select_visible)(void);

    // The free camera.
    int (*freecam_active)(void);
    void (*freecam_tick)(void);
    int (*freecam_fade_alpha)(void);  // 0-255

    // Frame accounting.
    void (*count_presented_frame)(void);
    void (*count_skipped_frame)(void);
    uint32_t (*presented_frame_num)(void);
    uint32_t (*game_frame_num)(void);

    // The control channel: its queued main-thread work (once a frame, and at each turn of a hold), its hold (a
    // question only), and the run diagnostics after each presented frame.
    void (*serve_requests)(void);
    int (*control_paused)(void);
    void (*testrun_capture)(uint32_t presented_frame, const uint32_t* pixels, int width, int height);
    void (*control_frame)(void);
    void (*note_frame_phase)(void);
    void (*note_state_dump)(void);
    void (*note_frame_signature)(void);
    void (*lockstep_frame)(void);
    void (*testrun_script)(uint32_t game_frame);
};

// The quiet defaults: start a table from them and set what you provide.
const HwFrameServices& hw_quiet_frame_services(void);
// Installs the services (every member set; null: the quiet defaults). Main thread, before the
// first present step.
void hw_set_frame_services(const HwFrameServices* services);

// Moving averages in microseconds, and frames per second.
struct HwPerfAverages {
    uint32_t game_step_us;  // filled by the frame loop
    uint32_t render_us;
    uint32_t compose_us;
    uint32_t present_us;
    uint32_t frames_per_second;
};

inline constexpr int kHwFrameWidth = 352;
inline constexpr int kHwFrameHeight = 282;
inline constexpr int kHwOutputMaxWidth = 960;
inline constexpr int kHwOverlayRects = 8;

// Loads the configuration and starts SDL (nothing of it in a headless run): 0 or -1.
int hw_init(const char* title, const char* const* disk_paths, int count);
// Closes audio, shuts the present backend down and quits SDL.
void hw_fini(void);
// One present step of a game frame, and of a paused one: 0 to go on, 1 to stop the run.
int hw_present_frame(void);
int hw_present_paused_frame(void);
int hw_present_body(void);

// The run flag: the frame loop runs while it is set.
extern int hw_running;
extern HwPerfAverages g_hw_perf;
extern int g_hw_perf_overlay;
extern uint32_t g_hw_present_calls;
extern uint32_t g_hw_present_reentrant;

// The performance counter in microseconds.
uint64_t hw_perf_now_us(void);
// Folds the microseconds since start_us (capped at 10 s) into the average: += (sample - average) / 32.
void hw_perf_acc(uint32_t* average, uint64_t start_us);

uint32_t* hw_get_output_framebuffer(void);
int hw_output_width(void);
// The width the output frame was last composed at: its row stride until the next compose, which
// differs from hw_output_width for a while when the width changes between two present steps.
// Main thread.
int hw_output_frame_width(void);

// -1 unset or unrecognised, 0 disabled, 1 16:9, 2 ultrawide, 3 auto.
int hw_widescreen_mode(void);
void hw_widescreen_refresh(void);
void hw_fullscreen_refresh(void);
void hw_speed_refresh(void);
// The game speed in percent.
int hw_game_speed_percent(void);

int hw_tolren_active(void);
int hw_scene_render_enabled(void);
int hw_audio_frame_due(void);
void hw_set_pixel(int x, int y, uint32_t argb);
// The pacing step after a frame: the channel's queued work, the input script's hold (the frame loop standing
// still, turn by turn, until it ends) and the wait for the frame's deadline. 1 when the game must end meanwhile
// (then no wait).
int hw_pace_frame(void);
// One turn of a hold on the main thread: the channel's queued work, the window's events and the end request. 1
// when the game must end (the window closed, or the end was asked for).
int hw_hold_turn(void);
// The window's events outside a present step (the main thread waiting while the game thread stands at a
// breakpoint): keys and buttons as in a frame, and a close, which asks for the program's end. 1 on a close.
int hw_poll_window_events(void);
// The display period the pacing step tells the pacer for a pace_to_display value and the window
// display's refresh rate (0 when unknown): "off", "false" and "0" (any case) give 0 and leave the
// pacer's match alone; otherwise the match is set to any speed for "always", "true" and "1" and
// to within ten percent for anything else, and the period is 1e9 / rate + 0.5 ns.
uint64_t hw_display_pacing(const char* pace_to_display, float refresh_rate);
// Logs the pacing line when the pacer's display period or refreshes per frame changed since the
// last line; speed is the percentage in use.
void hw_tell_pacing(int speed);

// Run flags.
void hw_request_headless(void);  // before hw_init
int hw_headless(void);
void hw_set_no_pace(int flag);
void hw_set_ffwd(int flag);
int hw_ffwd_active(void);
void hw_set_external_input(int flag);

// Up to 8 per frame; ignored when full or when width or height is not positive.
void hw_overlay_rect(int32_t x, int32_t y, int32_t width, int32_t height);
int hw_overlay_rect_count(void);
// Copies up to capacity of the rectangles reported since the present step began its overlays;
// returns how many it copied.
int hw_overlay_rects(overlay_rect* out, int capacity);
// 1 while the window is fullscreen (0 headless or without a window).
int hw_fullscreen_active(void);
// 0 means no limit; zeroes the counter.
void hw_set_frame_limit(int n);
