/*
 * Opens SDL and a present backend, reads the display settings, and on each frame turns the game's
 * picture into the window's output. hw_init must run first: it records the main thread, loads the
 * config, picks the output width and speed, and opens the window, audio and gamepads unless the
 * run is headless. Each hw_present_body call applies queued setting refreshes, polls events, and
 * may skip the frame at high speed. Otherwise it renders, centres the game frame in s_out with
 * background margins, draws the overlays and fade, presents, counts fps, paces, then hands the
 * frame to the game-side hooks in s_svc. Refreshes asked for from another thread, or during a
 * present, are kept as bits in s_pending until the next present starts.
 */
#include "host/presentation.h"

#include "app/end_request.h"
#include "app/frame_watchdog.h"
#include "app/game_log.h"
#include "app/number_word.h"
#include "app/pc_config.h"
#include "host/audio_stream.h"
#include "host/frame_pacer.h"
#include "host/host_input.h"
#include "host/present_backend.h"
#include "host/window_fit.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Cleared when the frame limit is reached; hw_hold_turn reads 0 as the end of the run.
int hw_running = 1;
// Running averages fed by hw_perf_acc, plus frames_per_second, which count_fps_frame sets about
// once a second.
HwPerfAverages g_hw_perf{};
// Flipped by each fresh F3 press in poll_events.
int g_hw_perf_overlay = 0;
// Every call to either present entry point adds one here.
uint32_t g_hw_present_calls = 0;
// Present calls that found a present already running and returned 0 at once.
uint32_t g_hw_present_reentrant = 0;

namespace {

constexpr const char* kWatchdogMessage = "frame watchdog: the game's own frame never finished";

// Sized for the widest output, but rows are packed at the current width: row y starts at y *
// width, not at y * kHwOutputMaxWidth.
uint32_t s_out[kHwOutputMaxWidth * kHwFrameHeight];
// Written by the main thread only; read by any (the control routes, the audio cadence).
std::atomic<int> s_width{kHwFrameWidth};
// Set from s_width when compose runs, so it names the width of the frame s_out holds even if
// s_width changes before the next frame.
int s_out_width = kHwFrameWidth;  // what s_out holds; main thread only
// Game speed in percent of normal; speed_apply keeps it at 100 for an unknown word.
std::atomic<int> s_speed{100};

// Set by hw_request_headless before hw_init; hw_init combines it with the headless setting into
// s_headless.
bool s_headless_forced = false;
bool s_headless = false;
// When set, hw_pace_frame returns right after serving the control pause and never waits.
bool s_no_pace = false;
// Fast-forward: pacing runs at 500%, display pacing is dropped, and frames the display does not
// need are skipped.
std::atomic<int> s_ffwd{0};
// When set, SDL events are never polled here and pacing to the display is not used.
bool s_external_input = false;

// Null in a headless run and before hw_init picks a backend.
const present_backend* s_backend = nullptr;
std::vector<std::string> s_disk_paths;

// Filled through hw_overlay_rect during the overlay pass, emptied at the start of each pass, and
// handed to present_scene with the frame.
overlay_rect s_rects[kHwOverlayRects];
int s_rect_count = 0;

// Frames the run may present; 0 or less means no limit.
int s_frame_limit = 0;
int s_frame_limit_count = 0;
// True while hw_present_body works on a frame; nested calls return at once, and refreshes made
// meanwhile are queued.
bool s_presenting = false;

uint32_t s_fps_frames = 0;
uint64_t s_fps_start_us = 0;

// Both start at all ones, so the first pacing report differs from them unless it matches them
// exactly, and is logged.
uint64_t s_told_period = ~0ull;
uint32_t s_told_refreshes = ~0u;

// The thread that ran hw_init; settings refreshes from any other are queued for it.
std::atomic<bool> s_main_known{false};
// Valid only once s_main_known is true.
std::thread::id s_main_thread;
// One bit per setting refresh; several can be pending at once and are applied in this order.
enum : unsigned { kPendingWidescreen = 1, kPendingFullscreen = 2, kPendingSpeed = 4 };
std::atomic<unsigned> s_pending{0};

// ---- The frame services' quiet defaults ---------------------------------------------------------

uint32_t s_blank_frame[kHwFrameWidth * kHwFrameHeight];

// Hooks that do nothing, used until hw_set_frame_services gives real ones. game_frame returns a
// blank frame so compose and hw_set_pixel always have a buffer. The zero display window makes
// widescreen mode 0 fall back to the frame width, and scene_yrange reports the full height.
constexpr HwFrameServices kQuietServices = {
    .handle_key = [](int32_t, int) {},
    .handle_key_repeat = [](int32_t) {},
    .set_mouse_left_raw = [](int) {},
    .apply_bound_input = [] {},
    .load_initial_palette = [] {},
    .game_frame = [] { return s_blank_frame; },
    .render_frame = [](int) {},
    .scanline_bgcolor = [](int) { return 0xFF000000u; },
    .std_display_window =
        [](int32_t* left, int32_t* width) {
            // Either pointer may be null when the caller wants only one of the two values.
            if (left != nullptr) *left = 0;
            if (width != nullptr) *width = 0;
        },
    .blit_capture_reset = [] {},
    .scene_invalidate = [] {},
    .render_wide_bg = [](uint32_t*, int, int) {},
    .render_effects_43 = [](uint32_t*, int) {},
    .fx_frame_of = []() -> const fx_frame* { return nullptr; },
    .scene_ready = [] { return 0; },
    .scene_of = []() -> const scene* { return nullptr; },
    .scene_yrange =
        [](int* top, int* bottom) {
            *top = 0;
            *bottom = kHwFrameHeight;
        },
    .overlay_set_dims = [](int, int) {},
    .menu_subtext_overlay = [](uint32_t*) {},
    .level_select_overlay = [](uint32_t*) {},
    .hud_icons_overlay = [](uint32_t*) {},
    .pause_menu_overlay = [](uint32_t*) {},
    .toast_overlay = [](uint32_t*) {},
    .pause_active = [] { return 0; },
    .toast_visible = [] { return 0; },
    .level_select_visible = [] { return 0; },
    .freecam_active = [] { return 0; },
    .freecam_tick = [] {},
    .freecam_fade_alpha = [] { return 0; },
    .count_presented_frame = [] {},
    .count_skipped_frame = [] {},
    .presented_frame_num = [] { return uint32_t{0}; },
    .game_frame_num = [] { return uint32_t{0}; },
    .serve_requests = [] {},
    .control_paused = [] { return 0; },
    .testrun_capture = [](uint32_t, const uint32_t*, int, int) {},
    .control_frame = [] {},
    .note_frame_phase = [] {},
    .note_state_dump = [] {},
    .note_frame_signature = [] {},
    .lockstep_frame = [] {},
    .testrun_script = [](uint32_t) {},
};

// A whole copy of the services; hw_set_frame_services replaces it in one assignment.
HwFrameServices s_svc = kQuietServices;

// False before hw_init has recorded the main thread, so every refresh made before then is queued.
bool on_main_thread() { return s_main_known.load() && std::this_thread::get_id() == s_main_thread; }

// Applies now when on the main thread outside a present step; otherwise queues the refresh.
bool defer(unsigned bit) {
    // Returns false when the caller should apply now. During a present, a change would alter the
    // width mid-frame, so the bit is queued for apply_pending at the next present.
    if (on_main_thread() && !s_presenting) return false;
    s_pending.fetch_or(bit);
    return true;
}

// The value is read into 32 bytes, so a longer value is compared cut short; an unset key reads as
// the empty default.
bool setting_is(const char* key, const char* value) {
    char buffer[32];
    pc_cfg_string(key, "", buffer, sizeof buffer);
    return std::strcmp(buffer, value) == 0;
}

SDL_Window* backend_window() { return s_backend != nullptr ? s_backend->window() : nullptr; }

// The settings the start reads here take a fixed set of words; a word a setting does not know is said once at the
// start, as the renderer's is. Words are compared whole: a number with text after it is no number, and a word cut to
// a buffer could read as another one.
std::string setting_word(const char* key) {
    // When the text fills all but the terminator of the buffer, it may have been cut, so the loop
    // rereads into a buffer twice as large. It repeats until the text no longer fills it: a
    // 63-character value in the 64-byte buffer is read again at 128.
    char small[64];
    pc_cfg_string(key, "", small, sizeof small);
    std::string word = small;
    for (size_t size = sizeof small; word.size() + 1 >= size;) {
        size *= 2;
        std::string longer(size, '\0');
        pc_cfg_string(key, "", longer.data(), longer.size());
        word = longer.c_str();
    }
    return word;
}

// A whole word as strtol reads an integer setting (decimal, 0x hex, leading-0 octal), held to the range of an int.
bool whole_integer(const char* text, int* value) {
    // strtol would skip leading spaces and accept the rest, so an empty word or one starting with
    // a space is not a whole number.
    if (text[0] == '\0' || std::isspace(static_cast<unsigned char>(text[0])) != 0) return false;
    char* end = nullptr;
    const long read = std::strtol(text, &end, 0);
    // No digits read, or text left after them, e.g. "480px", means no number.
    if (end == text || *end != '\0') return false;
    *value = read > INT_MAX ? INT_MAX : read < INT_MIN ? INT_MIN : static_cast<int>(read);
    return true;
}

// The width `widescreen` asks for: a word that is not wholly a number (or a quoted number, which the integer
// lookup reads as 0) counts as unset.
int widescreen_setting() {
    // A width of 480 reads as 480 both as a word and through pc_cfg_int, so it is returned. A
    // quoted "480" reads 480 as a word but 0 through the integer lookup, so it is warned about
    // with quotes and 0 is returned.
    const std::string text = setting_word("widescreen");
    const char* word = text.c_str();
    if (word[0] == '\0') return 0;
    const int value = pc_cfg_int("widescreen", 0);
    int number = 0;
    const bool whole = whole_integer(word, &number);
    if (whole && number == value) return value;
    tolvercast_log_write(TOLVERCAST_LOG_WARNING, "widescreen",
                         whole ? "unknown widescreen '\"%s\"' (use a width in pixels without quotes; 0 for 352); "
                                 "using 352"
                               : "unknown widescreen '%s' (use a width in pixels; 0 for 352); using 352",
                         word);
    return 0;
}

// Only warns; the value used is whatever pc_cfg_bool reads.
void check_fullscreen_word() {
    const std::string text = setting_word("fullscreen");
    const char* word = text.c_str();
    if (word[0] == '\0') return;
    const bool on = pc_cfg_bool("fullscreen", 0) != 0;
    int number = 0;
    const bool whole = whole_integer(word, &number);
    // A quoted word is a JSON string, which the lookup reads as false whatever it says.
    if ((std::strcmp(word, "true") == 0 && on) || (std::strcmp(word, "false") == 0 && !on) ||
        (whole && (number != 0) == on)) {
        return;
    }
    // "true" or a number that still disagreed with the boolean lookup can only have been a quoted
    // string, so the warning shows the quotes.
    const bool quoted = std::strcmp(word, "true") == 0 || whole;
    tolvercast_log_write(TOLVERCAST_LOG_WARNING, "hardware",
                         quoted ? "unknown fullscreen '\"%s\"' (use true|false without quotes); reading it as %s"
                                : "unknown fullscreen '%s' (use true|false); reading it as %s",
                         word, on ? "true" : "false");
}

// The present backend's name: unset or empty is vulkan; a word it does not know is sdl, as present_backend_select
// takes it.
void check_present_word() {
    // Warns only; present_backend_select does the choosing in hw_init.
    const std::string text = setting_word("present");
    const char* word = text.c_str();
    if (word[0] == '\0') return;
    if (std::strcmp(word, "sdl") == 0 || std::strcmp(word, "vulkan") == 0) return;
    tolvercast_log_write(TOLVERCAST_LOG_WARNING, "render", "unknown present '%s' (use sdl|vulkan); using sdl", word);
}

// game_speed as a percentage: its three words in any case, or a whole number of 1-16 times 100; 0 for a word it
// does not know. Unset or empty is normal.
int game_speed_percent(const char* word) {
    // Examples: "Turbo" gives 120, "4" gives 400, "17" or "fast" gives 0, which callers read as
    // unknown.
    if (word[0] == '\0' || SDL_strcasecmp(word, "normal") == 0) return 100;
    if (SDL_strcasecmp(word, "turbo") == 0) return 120;
    if (SDL_strcasecmp(word, "hyper") == 0) return 150;
    const number_word::Reading number = number_word::read(word);
    return number.whole && number.value >= 1 && number.value <= 16 ? number.value * 100 : 0;
}

// The empty word maps to 100, so an unset game_speed is never warned about.
void check_game_speed_word() {
    const std::string word = setting_word("game_speed");
    if (game_speed_percent(word.c_str()) != 0) return;
    tolvercast_log_write(TOLVERCAST_LOG_WARNING, "speed",
                         "unknown game_speed '%s' (use normal|turbo|hyper or a whole number 1-16); using normal",
                         word.c_str());
}

// pace_to_display's words, in any case; unset or empty is free.
enum class Pace { off, free, always, unknown };

// "0" and "1" are matched exactly, while the words ignore case; any other word is unknown and
// callers treat it as free.
Pace pace_reading(const char* word) {
    if (word[0] == '\0' || SDL_strcasecmp(word, "free") == 0) return Pace::free;
    if (SDL_strcasecmp(word, "off") == 0 || SDL_strcasecmp(word, "false") == 0 || std::strcmp(word, "0") == 0) {
        return Pace::off;
    }
    if (SDL_strcasecmp(word, "always") == 0 || SDL_strcasecmp(word, "true") == 0 || std::strcmp(word, "1") == 0) {
        return Pace::always;
    }
    return Pace::unknown;
}

// Used to leave out the advice to set always when the setting is already always.
bool pace_always(const char* word) { return pace_reading(word) == Pace::always; }

// Warns once at start; unknown words are then read as free by every caller.
void check_pace_word() {
    const std::string word = setting_word("pace_to_display");
    if (pace_reading(word.c_str()) != Pace::unknown) return;
    tolvercast_log_write(TOLVERCAST_LOG_WARNING, "speed",
                         "unknown pace_to_display '%s' (use off|free|always); using free", word.c_str());
}

// Clamps to 288 up to kHwOutputMaxWidth, then clears the low bit, so 501 gives 500.
int even_clamped(int w) {
    if (w > kHwOutputMaxWidth) w = kHwOutputMaxWidth;
    if (w < 288) w = 288;
    return w & ~1;
}

// Mode -1 (unset or unknown) leaves s_width as hw_init set it from the widescreen number. Mode 0
// follows the game's standard display window: a left of 16 and a width of 320 sum to 336, a sum
// under 288 is raised to 288, and a sum outside 65 to 352 gives the frame width. Mode 3 scales the
// frame height by the window's aspect, clamped and made even. A missing or zero-height window
// gives 500.
void widescreen_apply() {
    const int mode = hw_widescreen_mode();
    int width = s_width;
    switch (mode) {
    case 1: width = 500; break;
    case 2: width = 658; break;
    case 0:
        if (pc_cfg_bool("widescreen_compare", 0) != 0) {
            width = kHwFrameWidth;
        } else {
            int32_t left = 0, w = 0;
            s_svc.std_display_window(&left, &w);
            const int64_t sum = static_cast<int64_t>(left) + w;
            width = (sum >= 65 && sum <= 352) ? (static_cast<int>(sum) < 288 ? 288 : static_cast<int>(sum) & ~1)
                                              : kHwFrameWidth;
        }
        break;
    case 3: {
        int ww = 0, wh = 0;
        SDL_Window* window = s_headless ? nullptr : backend_window();
        if (window == nullptr || !SDL_GetWindowSize(window, &ww, &wh) || wh < 1) {
            width = 500;
        } else {
            width = even_clamped(static_cast<int>(static_cast<int64_t>(ww) * kHwFrameHeight / wh));
        }
        break;
    }
    default: return;
    }
    // An unchanged width logs nothing and resizes nothing.
    if (width == s_width) return;
    s_width = width;
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "widescreen", "output width -> %d px", width);
    // In auto mode the width follows the window, so resizing the window to it would feed back;
    // headless runs have no window.
    if (mode == 3 || s_headless) return;
    SDL_Window* window = backend_window();
    if (window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) == 0) {
        // The wait on the display server during the resize is counted as the host's, not as part
        // of the game's frame.
        const WatchdogHostWait host_wait;
        // When window_fit_apply reports failure, the window is set to twice the output size
        // instead.
        if (!window_fit_apply(window, width, kHwFrameHeight)) SDL_SetWindowSize(window, width * 2, kHwFrameHeight * 2);
    }
}

// Acts only when the window's state differs from the setting, so repeated refreshes cost one flag
// read each.
void fullscreen_apply() {
    if (s_headless) return;
    SDL_Window* window = backend_window();
    if (window == nullptr) return;
    const bool want = pc_cfg_bool("fullscreen", 0) != 0;
    const bool is = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
    if (want != is) {
        const WatchdogHostWait host_wait;
        SDL_SetWindowFullscreen(window, want);
    }
}

// An unknown game_speed word runs at 100%; a change is logged once.
void speed_apply() {
    const int percent = game_speed_percent(setting_word("game_speed").c_str());
    const int speed = percent != 0 ? percent : 100;
    if (speed == s_speed) return;
    s_speed = speed;
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "speed", "%d%%", speed);
}

void apply_pending() {
    // exchange clears every bit in one step, so a refresh queued after this read waits for the
    // next present rather than being lost.
    const unsigned pending = s_pending.exchange(0);
    if ((pending & kPendingWidescreen) != 0) widescreen_apply();
    if ((pending & kPendingFullscreen) != 0) fullscreen_apply();
    if ((pending & kPendingSpeed) != 0) speed_apply();
}

// The first call only starts the window. Later, once a second or more has passed, the rate is
// frames * 1e6 / elapsed: 61 frames over 1,016,000 us gives 60. The count then starts again.
void count_fps_frame() {
    const uint64_t now = hw_perf_now_us();
    ++s_fps_frames;
    if (s_fps_start_us == 0) {
        s_fps_start_us = now;
        return;
    }
    const uint64_t elapsed = now - s_fps_start_us;
    if (elapsed >= 1000000) {
        g_hw_perf.frames_per_second = static_cast<uint32_t>(s_fps_frames * 1000000ull / elapsed);
        s_fps_frames = 0;
        s_fps_start_us = now;
    }
}

// The next pending event; the wait on the display server it may take is the host's, not the frame's.
bool next_event(SDL_Event* event) {
    const WatchdogHostWait host_wait;
    return SDL_PollEvent(event);
}

// 1 when the run should stop (quit requested: the program's end, as any other).
int poll_events() {
    SDL_Event event;
    while (next_event(&event)) {
        if (event.type == SDL_EVENT_QUIT) {
            tolvercast_log_write(TOLVERCAST_LOG_INFO, "app", "SDL asked the app to quit (event $%X) at frame %u",
                                 static_cast<unsigned>(event.type), s_svc.game_frame_num());
            pc_end_request();
            return 1;
        }
        if (hw_handle_sdl_event(&event) != 0) continue;
        switch (event.type) {
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
        case SDL_EVENT_MOUSE_BUTTON_UP:
            if (event.button.button == SDL_BUTTON_LEFT) {
                // The raw button state is set first; apply_bound_input then turns it into the
                // game's bound input.
                s_svc.set_mouse_left_raw(event.type == SDL_EVENT_MOUSE_BUTTON_DOWN ? 1 : 0);
                s_svc.apply_bound_input();
            }
            break;
        case SDL_EVENT_KEY_DOWN:
        case SDL_EVENT_KEY_UP: {
            const bool down = event.type == SDL_EVENT_KEY_DOWN;
            // A held key's auto-repeat toggles nothing here; the routing lets lists scroll.
            const bool press = down && !event.key.repeat;
            // F11 and F3 are handled here only, so neither their presses nor their releases reach
            // the game's key handler.
            if (event.key.key == SDLK_F11) {
                SDL_Window* window = s_headless ? nullptr : backend_window();
                if (press && window != nullptr) {
                    // The setting decides, not the window: on a display that refuses fullscreen the window never
                    // shows it, and each press would ask for it again.
                    const bool want = pc_cfg_bool("fullscreen", 0) == 0;
                    // The new value is stored in the config before the window is asked to change,
                    // so a window that refuses still flips the setting on the next press.
                    pc_cfg_persist("fullscreen", want ? "true" : "false");
                    const WatchdogHostWait host_wait;
                    SDL_SetWindowFullscreen(window, want);
                }
            } else if (event.key.key == SDLK_F3) {
                if (press) g_hw_perf_overlay = !g_hw_perf_overlay;
            } else if (down && event.key.repeat) {
                // Repeats go only to the repeat handler, so a held key sends handle_key one press
                // and one release.
                s_svc.handle_key_repeat(static_cast<int32_t>(event.key.key));
            } else {
                s_svc.handle_key(static_cast<int32_t>(event.key.key), down ? 1 : 0);
            }
            break;
        }
        default: break;
        }
    }
    return 0;
}

// Up to one column wider than the frame, each row is copied at its start and the spare column, if
// any, takes the row's background colour. A wider output centres the frame with margin background
// pixels on the left. An odd leftover goes to the right, since margin is (width - frame width) / 2
// rounded down.
void compose(int width, int margin) {
    const uint32_t* s_fb = s_svc.game_frame();
    if (width <= kHwFrameWidth + 1) {
        const int n = width < kHwFrameWidth ? width : kHwFrameWidth;
        for (int y = 0; y < kHwFrameHeight; ++y) {
            // The row stride is the output width, matching s_out's packed layout.
            uint32_t* row = s_out + static_cast<size_t>(y) * width;
            std::memcpy(row, s_fb + static_cast<size_t>(y) * kHwFrameWidth, sizeof(uint32_t) * n);
            for (int x = n; x < width; ++x) row[x] = s_svc.scanline_bgcolor(y);
        }
        return;
    }
    for (int y = 0; y < kHwFrameHeight; ++y) {
        uint32_t* row = s_out + static_cast<size_t>(y) * width;
        const uint32_t bg = s_svc.scanline_bgcolor(y);
        for (int x = 0; x < margin; ++x) row[x] = bg;
        std::memcpy(row + margin, s_fb + static_cast<size_t>(y) * kHwFrameWidth, sizeof(uint32_t) * kHwFrameWidth);
        for (int x = margin + kHwFrameWidth; x < width; ++x) row[x] = bg;
    }
}

void fade(int width, int alpha) {
    // Each channel is scaled by (255 - alpha) / 255 and the pixel is made opaque. With alpha 128,
    // keep is 127 and a channel of 200 becomes 99.
    const uint32_t keep = 255u - static_cast<uint32_t>(alpha);
    for (size_t i = 0, n = static_cast<size_t>(width) * kHwFrameHeight; i < n; ++i) {
        const uint32_t c = s_out[i];
        const uint32_t r = ((c >> 16) & 0xFF) * keep / 255, g = ((c >> 8) & 0xFF) * keep / 255,
                       b = (c & 0xFF) * keep / 255;
        s_out[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
}

// The subsystems a window needs, started one at a time so that a failure says which one it was,
// SDL's reason and what the player can do about it.
int start_sdl_subsystems(void) {
    static const struct {
        SDL_InitFlags flags;
        const char* what;
        const char* advice;
    } kSubsystems[] = {
        {SDL_INIT_VIDEO, "video",
         "with no display, start with --headless; SDL_VIDEO_DRIVER names another video driver"},
        {SDL_INIT_AUDIO, "audio", "SDL_AUDIO_DRIVER=dummy runs without sound"},
        {SDL_INIT_JOYSTICK | SDL_INIT_GAMEPAD, "gamepads", "start with --headless to run without SDL"},
    };
    for (const auto& part : kSubsystems) {
        if (SDL_Init(part.flags)) continue;
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "hardware", "SDL_Init: %s (%s did not start: %s)", SDL_GetError(),
                             part.what, part.advice);
        return -1;
    }
    return 0;
}

void log_no_window(void) {
    tolvercast_log_write(TOLVERCAST_LOG_ERROR, "hardware",
                         "no game window could be opened (the line above says why); start with --headless to run "
                         "without one");
}

}  // namespace

// The count is split into whole seconds and a remainder, so multiplying by 1e6 never overflows 64
// bits. At 10 MHz, a count of 25,000,000 gives 2,000,000 + 500,000 = 2,500,000 us.
uint64_t hw_perf_now_us(void) {
    const uint64_t counter = SDL_GetPerformanceCounter();
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    return counter / frequency * 1000000 + counter % frequency * 1000000 / frequency;
}

// A moving average that moves 1/32 of the way to each sample: an average of 1000 with a sample of
// 1320 becomes 1010. Samples are held to 0..10 s, and a clock that has not passed start_us counts
// as 0.
void hw_perf_acc(uint32_t* average, uint64_t start_us) {
    const uint64_t now = hw_perf_now_us();
    int64_t sample = now > start_us ? static_cast<int64_t>(now - start_us) : 0;
    if (sample > 10000000) sample = 10000000;
    const int64_t avg = *average;
    *average = static_cast<uint32_t>(avg + (sample - avg) / 32);
}

// The composed output, rows packed at hw_output_frame_width pixels.
uint32_t* hw_get_output_framebuffer(void) { return s_out; }
// The width the next frame will be composed at, which may differ from what s_out holds now.
int hw_output_width(void) { return s_width; }
int hw_output_frame_width(void) { return s_out_width; }
int hw_game_speed_percent(void) { return s_speed; }

// Only has effect when called before hw_init, which reads it once.
void hw_request_headless(void) { s_headless_forced = true; }
int hw_headless(void) { return s_headless ? 1 : 0; }
void hw_set_no_pace(int flag) { s_no_pace = flag != 0; }
void hw_set_ffwd(int flag) { s_ffwd.store(flag != 0 ? 1 : 0); }
int hw_ffwd_active(void) { return s_ffwd.load(); }
void hw_set_external_input(int flag) { s_external_input = flag != 0; }

// Rects past capacity, or with no area, are dropped without a sign; the list is emptied at the
// start of each overlay pass.
void hw_overlay_rect(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (s_rect_count >= kHwOverlayRects || width <= 0 || height <= 0) return;
    s_rects[s_rect_count++] = overlay_rect{x, y, width, height};
}
int hw_overlay_rect_count(void) { return s_rect_count; }

// Copies at most capacity rects; a null out copies none and returns 0.
int hw_overlay_rects(overlay_rect* out, int capacity) {
    int n = 0;
    for (; n < s_rect_count && n < capacity && out != nullptr; ++n) out[n] = s_rects[n];
    return n;
}

// Also restarts the count, so the limit counts frames presented from this call on.
void hw_set_frame_limit(int n) {
    s_frame_limit = n;
    s_frame_limit_count = 0;
}

// Writes into the game frame the current services return; points off the frame are ignored.
void hw_set_pixel(int x, int y, uint32_t argb) {
    if (x < 0 || x >= kHwFrameWidth || y < 0 || y >= kHwFrameHeight) return;
    s_svc.game_frame()[y * kHwFrameWidth + x] = argb;
}

const HwFrameServices& hw_quiet_frame_services(void) { return kQuietServices; }

// A null pointer restores the quiet defaults.
void hw_set_frame_services(const HwFrameServices* services) {
    s_svc = services != nullptr ? *services : kQuietServices;
}

// -1 for unset, empty or unknown, 0 disabled, 1 16:9, 2 ultrawide, 3 auto. "16:9" and "21:9" must
// match exactly; the other words ignore case.
int hw_widescreen_mode(void) {
    char buffer[24];
    if (pc_cfg_string("widescreen_mode", "", buffer, sizeof buffer) == 0 || buffer[0] == '\0') return -1;
    if (SDL_strcasecmp(buffer, "disabled") == 0 || SDL_strcasecmp(buffer, "off") == 0) return 0;
    if (std::strcmp(buffer, "16:9") == 0 || SDL_strcasecmp(buffer, "169") == 0) return 1;
    if (SDL_strcasecmp(buffer, "ultrawide") == 0 || std::strcmp(buffer, "21:9") == 0) return 2;
    if (SDL_strcasecmp(buffer, "auto") == 0) return 3;
    tolvercast_log_write(TOLVERCAST_LOG_WARNING, "widescreen", "unknown mode '%s' (disabled|16:9|ultrawide|auto)",
                         buffer);
    return -1;
}

// Applied now only on the main thread outside a present; otherwise applied when the next present
// starts.
void hw_widescreen_refresh(void) {
    if (!defer(kPendingWidescreen)) widescreen_apply();
}
void hw_fullscreen_refresh(void) {
    if (!defer(kPendingFullscreen)) fullscreen_apply();
}
// Headless runs always report 0.
int hw_fullscreen_active(void) {
    SDL_Window* window = s_headless ? nullptr : backend_window();
    return window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0 ? 1 : 0;
}
void hw_speed_refresh(void) {
    if (!defer(kPendingSpeed)) speed_apply();
}

// Render mode 2 always, or mode 0 when the output is wider than the game frame.
int hw_tolren_active(void) {
    const int mode = pc_render_mode();
    return (mode == 2 || (mode == 0 && s_width > kHwFrameWidth)) ? 1 : 0;
}

int hw_scene_render_enabled(void) { return hw_tolren_active() != 0 && setting_is("present", "vulkan") ? 1 : 0; }

// At 100% without fast-forward, every frame carries audio; otherwise the pacer decides.
int hw_audio_frame_due(void) {
    if (s_speed == 100 && s_ffwd.load() == 0) return 1;
    return pc_pace_audio_frame_due();
}

int hw_init(const char* title, const char* const* disk_paths, int count) {
    // Recorded before anything else so that defer can tell this thread's refreshes from queued
    // ones.
    s_main_thread = std::this_thread::get_id();
    s_main_known.store(true);
    s_pending.store(0);
    // Every setting read below depends on the config loaded here.
    pc_config_load();
    s_headless = s_headless_forced || pc_cfg_bool("headless", 0) != 0;
    if (pc_cfg_bool("no_pace", 0) != 0) s_no_pace = true;

    check_present_word();
    check_fullscreen_word();
    check_game_speed_word();
    check_pace_word();
    // The check_ calls above only warn; the widescreen number sets the starting width.
    const int ws = widescreen_setting();
    if (ws != 0) {
        // 1 or less gives 480, 2 to 351 the frame width, up to the maximum that width made even,
        // and beyond it the maximum: 501 gives 500.
        if (ws <= 1)
            s_width = 480;
        else if (ws < 352)
            s_width = kHwFrameWidth;
        else if (ws <= kHwOutputMaxWidth)
            s_width = ws & ~1;
        else
            s_width = kHwOutputMaxWidth;
    } else {
        s_width = kHwFrameWidth;
    }
    // With no backend yet, auto mode in widescreen_apply takes 500 and no window is resized; the
    // window then opens at the width chosen here.
    s_backend = nullptr;
    widescreen_apply();
    speed_apply();

    if (s_headless) {
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "hardware", "HEADLESS mode \xE2\x80\x93 no SDL video/audio\n");
        tolvercast_log_flush();
        // Headless runs start only SDL's core, with no subsystem flags.
        if (!SDL_Init(0)) {
            tolvercast_log_write(TOLVERCAST_LOG_ERROR, "hardware", "SDL_Init: %s\n", SDL_GetError());
            return -1;
        }
    } else {
        if (start_sdl_subsystems() != 0) return -1;
        hw_pad_open();
        char name[32];
        // An unset or empty present setting means vulkan.
        if (pc_cfg_string("present", "vulkan", name, sizeof name) == 0 || name[0] == '\0') {
            std::strcpy(name, "vulkan");
        }
        const present_backend* backend = present_backend_select(name);
        // A failed backend other than sdl falls back to sdl; when sdl itself fails, SDL is shut
        // down and init fails.
        if (backend->init(title, s_width, kHwFrameHeight) != 0) {
            if (backend == present_backend_sdl()) {
                log_no_window();
                SDL_Quit();
                return -1;
            }
            tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "hardware",
                                 "[render] backend '%s' init failed (%s); falling back to sdl\n", backend->name,
                                 SDL_GetError());
            backend = present_backend_sdl();
            if (backend->init(title, s_width, kHwFrameHeight) != 0) {
                log_no_window();
                SDL_Quit();
                return -1;
            }
        }
        s_backend = backend;
        tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "hardware", "[render] present backend: %s\n", backend->name);
        // Fullscreen is set only once the window exists.
        fullscreen_apply();
        hw_audio_open();
    }

    s_disk_paths.clear();
    // At most four paths are kept, and null entries are skipped.
    for (int i = 0; i < count && i < 4 && disk_paths != nullptr; ++i) {
        if (disk_paths[i] != nullptr) s_disk_paths.emplace_back(disk_paths[i]);
    }
    // Runs through whichever services are set now, so hooks set after hw_init miss the initial
    // palette.
    s_svc.load_initial_palette();
    return 0;
}

void hw_fini(void) {
    hw_audio_close();
    s_disk_paths.clear();
    // Only a windowed run has a backend to shut down.
    if (!s_headless && s_backend != nullptr) s_backend->shutdown();
    s_backend = nullptr;
    SDL_Quit();
}

// Returns the display period in ns, rounded, so 60 Hz gives 16,666,667. It returns 0 for off or
// for an unknown refresh rate. Any reading but off also tells the pacer whether always is set,
// before the rate is checked.
uint64_t hw_display_pacing(const char* pace_to_display, float refresh_rate) {
    const Pace pace = pace_reading(pace_to_display != nullptr ? pace_to_display : "");
    if (pace == Pace::off) return 0;
    pc_pace_set_display_match_at_any_speed(pace == Pace::always ? 1 : 0);
    if (!(refresh_rate > 0.0f)) return 0;
    return static_cast<uint64_t>(1e9 / refresh_rate + 0.5);
}

void hw_tell_pacing(int speed) {
    tolvercast::engine::PacingReport report;
    pc_pace_report(&report);
    // Logs only when the period or the refreshes per frame change, not on every frame.
    if (report.display_period_ns == s_told_period && report.refreshes_per_frame == s_told_refreshes) return;
    s_told_period = report.display_period_ns;
    s_told_refreshes = report.refreshes_per_frame;
    if (report.refreshes_per_frame > 0) {
        const double hz = report.display_period_ns != 0 ? 1e9 / static_cast<double>(report.display_period_ns) : 0.0;
        // Percent of a 20 ms frame: a target of 16,666,667 ns gives 120.0.
        const double pal = report.target_period_ns != 0 ? 2e9 / static_cast<double>(report.target_period_ns) : 0.0;
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "speed",
                             "pacing to the display: %.3f Hz, %u refreshes a frame, %.1f%% of PAL", hz,
                             report.refreshes_per_frame, pal);
    } else {
        // With the setting already "always" the lock failed for another reason (no refresh rate
        // known, headless, fast-forward): the advice would send the player in a circle.
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "speed",
                             "not pacing to the display; frames are %d%% of PAL and land where they land%s", speed,
                             pace_always(setting_word("pace_to_display").c_str())
                                 ? ""
                                 : " (pace_to_display=always to hold them to whole refreshes)");
    }
}

// With external input no SDL events are read, so this never ends the run.
int hw_poll_window_events(void) { return s_external_input ? 0 : poll_events(); }

// Returns 1 when the run should end: a quit event, an end request, or hw_running cleared.
int hw_hold_turn(void) {
    s_svc.serve_requests();
    if (hw_poll_window_events() != 0) return 1;
    return pc_end_requested() != 0 || hw_running == 0 ? 1 : 0;
}

int hw_pace_frame(void) {
    s_svc.serve_requests();
    if (s_svc.control_paused() != 0) {
        // No frame of the game runs meanwhile: the watchdog has nothing to time.
        hw_watchdog_disarm();
        int end = 0;
        // While the control route holds the game, requests and events are still served every 5 ms.
        while (end == 0 && s_svc.control_paused() != 0) {
            end = hw_hold_turn();
            if (end == 0) SDL_Delay(5);
        }
        hw_watchdog_rearm();
        // Resynced so the time spent paused is not counted as frames the pacer is behind on.
        pc_pace_resync();
        if (end != 0) return 1;
    }
    if (s_no_pace) return 0;
    const bool ffwd = s_ffwd.load() != 0;
    // Fast-forward paces at 500% whatever game_speed says.
    const int speed = ffwd ? 500 : s_speed.load();
    pc_pace_set_speed_percent(static_cast<uint32_t>(speed));

    uint64_t period = 0;
    SDL_Window* window = backend_window();
    // Display pacing applies only to a windowed run with its own input and no fast-forward;
    // otherwise the period stays 0.
    if (!s_headless && !ffwd && !s_external_input && s_backend != nullptr) {
        const std::string mode = setting_word("pace_to_display");
        float refresh_rate = 0.0f;
        if (window != nullptr) {
            const SDL_DisplayMode* dm = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window));
            if (dm != nullptr) refresh_rate = dm->refresh_rate;
        }
        period = hw_display_pacing(mode.c_str(), refresh_rate);
    }
    pc_pace_set_display_refresh(period);
    hw_tell_pacing(speed);
    pc_pace_frame_wait();
    return 0;
}

int hw_present_body(void) {
    // A nested call does no work and does not end the run.
    if (s_presenting) {
        ++g_hw_present_reentrant;
        return 0;
    }
    // Runs while s_presenting is still false, before anything in this frame reads the width.
    apply_pending();
    s_presenting = true;

    if (!s_external_input && poll_events() != 0) {
        s_presenting = false;
        return 1;
    }

    const bool ffwd = s_ffwd.load() != 0;
    // Above 200% speed or in fast-forward, a frame the display does not need is skipped. It is
    // still counted for fps and still paced.
    if (!s_external_input && !s_headless && (ffwd || s_speed >= 200) && pc_pace_display_frame_due() == 0) {
        s_svc.blit_capture_reset();
        s_svc.count_skipped_frame();
        count_fps_frame();
        s_presenting = false;
        return hw_pace_frame();
    }

    s_svc.freecam_tick();
    uint64_t t = hw_perf_now_us();
    s_svc.render_frame(0);
    hw_perf_acc(&g_hw_perf.render_us, t);

    // One width for the whole frame: refreshes that arrive meanwhile wait for the next one.
    const int width = s_width;
    // Read once, so compose, the wide background and the overlays all use the same width even if a
    // refresh lands on another thread.
    const int margin = (width - kHwFrameWidth) / 2;
    t = hw_perf_now_us();
    s_out_width = width;
    compose(width, margin);

    // Read once, on the first present; later changes to widescreen_compare do not reach this line.
    static const bool compare = pc_cfg_bool("widescreen_compare", 0) != 0;
    const bool tolren = hw_tolren_active() != 0;
    const bool wide = tolren || compare;
    const bool scene_path = tolren && setting_is("present", "vulkan");
    s_svc.scene_invalidate();
    // On the scene path or in freecam, only the wide background is drawn, and only when wide.
    // Otherwise a narrow output gets the 4:3 effects instead.
    if (scene_path || s_svc.freecam_active() != 0) {
        if (wide) s_svc.render_wide_bg(s_out, width, margin);
    } else if (wide) {
        if (width > kHwFrameWidth + 1 || compare)
            s_svc.render_wide_bg(s_out, width, margin);
        else
            s_svc.render_effects_43(s_out, width);
    }
    s_svc.blit_capture_reset();
    hw_perf_acc(&g_hw_perf.compose_us, t);

    // Emptied before the overlays, which may add rects through hw_overlay_rect.
    s_rect_count = 0;
    s_svc.overlay_set_dims(width, kHwFrameHeight);
    s_svc.menu_subtext_overlay(s_out);
    s_svc.level_select_overlay(s_out);
    s_svc.hud_icons_overlay(s_out);
    s_svc.pause_menu_overlay(s_out);
    s_svc.toast_overlay(s_out);
    // The overlay size goes back to the game frame's for drawing outside this pass.
    s_svc.overlay_set_dims(kHwFrameWidth, kHwFrameHeight);

    const int alpha = s_svc.freecam_fade_alpha();
    if (alpha > 0) fade(width, alpha > 255 ? 255 : alpha);

    if (!s_headless && s_backend != nullptr) {
        const bool overlaid =
            s_svc.pause_active() != 0 || s_svc.toast_visible() != 0 || s_svc.level_select_visible() != 0 || alpha > 0;
        if (s_backend->effects != nullptr) s_backend->effects(s_svc.fx_frame_of());
        t = hw_perf_now_us();
        // A stalled display server (or vsync) holds the present: no part of the game's frame.
        const WatchdogHostWait host_wait;
        if (scene_path && s_backend->present_scene != nullptr && s_svc.scene_ready() != 0 && !overlaid) {
            int top = 0, bottom = kHwFrameHeight;
            s_svc.scene_yrange(&top, &bottom);
            s_backend->present_scene(s_svc.scene_of(), top, bottom, s_out, width, kHwFrameHeight, s_rects,
                                     s_rect_count);
        } else {
            s_backend->present(s_out, width, kHwFrameHeight);
        }
        hw_perf_acc(&g_hw_perf.present_us, t);
    }
    // A headless run's frames count too: /state's fps is the frame rate of every presented frame.
    count_fps_frame();

    // The frame the limit ends the run on goes on to its end without a hold, which would never see it.
    const bool limit_frame = s_frame_limit > 0 && s_frame_limit_count + 1 >= s_frame_limit;
    // With a limit of 10 and 9 frames counted, this is the last frame: requests are served but no
    // pacing wait is taken.
    if (limit_frame) {
        s_svc.serve_requests();
    } else if (hw_pace_frame() != 0) {
        s_presenting = false;
        return 1;
    }
    // Cleared before the hooks below, so a refresh they make on the main thread applies at once.
    s_presenting = false;

    // The capture sees the frame exactly as presented, overlays and fade included.
    s_svc.testrun_capture(s_svc.presented_frame_num(), s_out, width, kHwFrameHeight);
    s_svc.control_frame();
    s_svc.note_frame_phase();
    s_svc.note_state_dump();
    s_svc.note_frame_signature();
    s_svc.lockstep_frame();
    s_svc.count_presented_frame();
    s_svc.testrun_script(s_svc.game_frame_num());

    // With a limit of 3, the third frame that gets here clears hw_running and returns 1.
    if (s_frame_limit > 0 && ++s_frame_limit_count >= s_frame_limit) {
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "test", "reached frame limit %d", s_frame_limit);
        hw_running = 0;
        return 1;
    }
    return 0;
}

// Counts the call, then runs the same present as a paused frame does.
int hw_present_frame(void) {
    ++g_hw_present_calls;
    return hw_present_body();
}

// Identical to hw_present_frame, counted in the same total.
int hw_present_paused_frame(void) {
    ++g_hw_present_calls;
    return hw_present_body();
}
