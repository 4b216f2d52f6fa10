/*
 * Runs the pause and options menu as a state machine over seven pages, with all of its state under
 * one mutex. Inputs enter through the pc_pause_* functions: on the main thread submit applies them
 * at once, and on other threads they wait in a queue of up to 64 until pc_pause_tick applies them.
 * Choosing retry or exit records a flow ask, which is handed to the game after the lock is let go.
 * Closing and quitting wait in s_pending_action until pc_pause_tick consumes them. Value rows read
 * and write the settings store directly, so each view build and overlay frame shows the current
 * settings.
 */
#include "menus/pause_menu.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/end_request.h"
#include "app/game_log.h"
#include "app/pc_config.h"
#include "app/update_state.h"
#include "frame/bringup.h"
#include "frame/flow_asks.h"
#include "frame/frame_loop.h"
#include "host/host_input.h"
#include "host/input_bindings.h"
#include "host/presentation.h"
#include "menus/pause_menu.h"
#include "native/flow_requests.h"
#include "native/overlay_text.h"

namespace {

// Page values are used as plain ints elsewhere: they index kTitles and kWidths and drive the
// switches in row_count, select_row and fill_rows.
enum class Page : int { paused = 0, options, graphics, controls, extra, keyboard, pad };
// toggle and open_options can open the menu, escape and capture work while it is open, and the
// rest only move within an open page.
enum class Input : int { up, down, left, right, select, escape, toggle, open_options, capture };

// Inputs from other threads beyond this many between two ticks are dropped with a warning.
constexpr int kQueueMax = 64;

struct QueuedInput {
    Input input;
    int device;
    int code;
};

// Static initialisation runs on the process's main thread.
const std::thread::id s_main_thread = std::this_thread::get_id();

// Guards every variable below; apply, select_row, escape and fill_rows expect it already held.
std::mutex s_mutex;
int s_paused = 0;
// 1 when the menu was opened by open_options: page 1 then gains a QUIT TO DESKTOP row, and BACK or
// escape on that page close the menu.
int s_title_mode = 0;
int s_page = 0;
int s_cursor = 0;
// While set, navigation is ignored and the next code from s_capture_dev (0 keyboard, 1 controller)
// is bound to s_capture_action.
int s_capture = 0;
int s_capture_action = 0;
int s_capture_dev = 0;
// 0 for nothing, 1 close, 2 retry, 3 exit to title, 4 quit; pc_pause_tick consumes it.
int s_pending_action = 0;
// The retry or exit just chosen: asked of the game (flow_asks.h) once the lock is let go, in the order chosen.
bool s_ask_waiting = false;
FlowAsk s_ask = FlowAsk::retry;
QueuedInput s_queue[kQueueMax];
int s_queue_count = 0;

// Both tables are indexed by page number, so their order must follow Page.
const char* const kTitles[] = {"PAUSED", "OPTIONS",           "GRAPHICS",           "CONTROLS",
                               "EXTRA",  "KEYBOARD BINDINGS", "CONTROLLER BINDINGS"};
const int kWidths[] = {160, 264, 240, 264, 230, 300, 300};
// Binding rows in display order. The classic scheme shows seven rows and skips INPUT_INTERACT; see
// binding_action.
const int kBindingActions[] = {INPUT_LEFT, INPUT_RIGHT,    INPUT_UP,   INPUT_DOWN,
                               INPUT_FIRE, INPUT_INTERACT, INPUT_FFWD, INPUT_FREECAM};

bool on_main_thread() { return std::this_thread::get_id() == s_main_thread; }

// A missing key reads as the default, and values over 47 characters are cut, so only short values
// can match. The comparison ignores case.
bool setting_is(const char* key, const char* text) {
    char buffer[48];
    pc_cfg_string(key, "", buffer, sizeof buffer);
    return strcasecmp(buffer, text) == 0;
}

// Each *_pos maps a setting to a position 0..2 that indexes both step_value's name tables and
// fill_rows' label tables. Unrecognised text gives the default position: 0 for game speed and 1
// for pace.
int game_speed_pos() { return setting_is("game_speed", "turbo") ? 1 : setting_is("game_speed", "hyper") ? 2 : 0; }
int pace_pos() { return setting_is("pace_to_display", "off") ? 0 : setting_is("pace_to_display", "always") ? 2 : 1; }
// The renderer row combines two keys: 0 unless renderer is tolren, then 2 if present is vulkan,
// else 1.
int renderer_pos() {
    if (!setting_is("renderer", "tolren")) return 0;
    return setting_is("present", "vulkan") ? 2 : 1;
}
int widescreen_pos() {
    // 16:9 and ultrawide both show as position 1, so stepping from ultrawide writes the next name
    // after "16:9".
    if (setting_is("widescreen_mode", "16:9") || setting_is("widescreen_mode", "ultrawide")) return 1;
    return setting_is("widescreen_mode", "auto") ? 2 : 0;
}
int fall_damage_pos() { return setting_is("fall_damage", "light") ? 1 : setting_is("fall_damage", "none") ? 2 : 0; }

bool binding_modern(int device) { return (device == 0 ? pc_modern_kb() : pc_modern_pad()) != 0; }
int binding_action_count(int device) { return binding_modern(device) ? 8 : 7; }
int binding_action(int device, int row) {
    // With the classic scheme, rows 5 and 6 shift one entry on to INPUT_FFWD and INPUT_FREECAM,
    // which skips INPUT_INTERACT at index 5.
    if (!binding_modern(device) && row >= 5) return kBindingActions[row + 1];
    return kBindingActions[row];
}

// Counts include the BACK row; the binding pages have one row per action plus BACK.
int row_count(int page) {
    switch (page) {
    case 0: return 5;
    case 1: return s_title_mode ? 9 : 8;
    case 2: return 6;
    case 3: return 6;
    case 4: return 5;
    case 5: return binding_action_count(0) + 1;
    case 6: return binding_action_count(1) + 1;
    default: return 0;
    }
}

void go(int page, int row) {
    s_page = page;
    s_cursor = row;
}

// A change the settings file did not take still holds for this run; the toast says it will not last.
void persist(const char* key, const char* json) {
    // A nonzero result means the write failed; the change is only logged and toasted, not undone.
    if (pc_cfg_persist(key, json) != 0) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "menu", "could not write the setting %s", key);
        pc_toast_show("SETTING NOT SAVED (SEE LOG)", 1);
    }
}

void persist_bool(const char* key, bool value) { persist(key, value ? "true" : "false"); }

// Steps a value row; delta is +1 (right, select) or -1 (left). Toggles ignore the direction.
void step_value(int page, int row, int delta) {
    // Adding 3 keeps the sum non-negative before the modulo: from position 0, delta -1 gives (0 -
    // 1 + 3) % 3 = 2, so left wraps to the last choice.
    auto wrap = [delta](int pos) { return (pos + delta + 3) % 3; };
    if (page == 1) {
        if (row == 1) {
            const char* const names[] = {"\"normal\"", "\"turbo\"", "\"hyper\""};
            persist("game_speed", names[wrap(game_speed_pos())]);
            hw_speed_refresh();
        } else if (row == 2) {
            const char* const names[] = {"\"off\"", "\"free\"", "\"always\""};
            persist("pace_to_display", names[wrap(pace_pos())]);
        } else if (row == 3) {
            persist_bool("platformer_physics", !pc_cfg_bool("platformer_physics", 0));
        } else if (row == 4) {
            persist_bool("freecam_pause", !pc_cfg_bool("freecam_pause", 0));
        }
    } else if (page == 2) {
        if (row == 0) {
            // Position 0 writes vanilla and sdl, 1 writes tolren and sdl, 2 writes tolren and
            // vulkan; the widescreen refresh then applies the new renderer.
            const int pos = wrap(renderer_pos());
            persist("renderer", pos == 0 ? "\"vanilla\"" : "\"tolren\"");
            persist("present", pos == 2 ? "\"vulkan\"" : "\"sdl\"");
            hw_widescreen_refresh();
        } else if (row == 1) {
            const char* const names[] = {"\"disabled\"", "\"16:9\"", "\"auto\""};
            persist("widescreen_mode", names[wrap(widescreen_pos())]);
            hw_widescreen_refresh();
        } else if (row == 2) {
            persist_bool("fullscreen", !pc_cfg_bool("fullscreen", 0));
            hw_fullscreen_refresh();
        } else if ((row == 3 || row == 4) && renderer_pos() == 2) {
            const char* key = row == 3 ? "fx_ambient" : "fx_shadow";
            persist_bool(key, !pc_cfg_bool(key, 0));
        }
    } else if (page == 3) {
        if (row == 0) {
            // Toggles between 0 and 5; any positive value counts as extended.
            persist("interact_extend", pc_cfg_int("interact_extend", 0) > 0 ? "0" : "5");
        } else if (row == 1) {
            persist_bool("modern_controls_keyboard", !pc_modern_kb());
            // The reload is needed because the scheme changes how many binding rows exist and
            // which actions they name.
            pc_input_reload();
        } else if (row == 2) {
            persist_bool("modern_controls_controller", !pc_modern_pad());
            pc_input_reload();
        }
    } else if (page == 4) {
        if (row == 0) {
            persist_bool("skip_intro", !pc_cfg_bool("skip_intro", 0));
        } else if (row == 1) {
            persist_bool("unlock_all_levels", !pc_cfg_bool("unlock_all_levels", 0));
        } else if (row == 2) {
            // Indexed by the current position rather than wrapped, so the setting cycles vanilla,
            // light, none, vanilla in either direction.
            const char* const next[] = {"\"light\"", "\"none\"", "\"vanilla\""};
            persist("fall_damage", next[fall_damage_pos()]);
        } else if (row == 3) {
            // The default here is 1, the same default fill_rows and the overlay read.
            persist_bool("update_check", !pc_cfg_bool("update_check", 1));
        }
    }
}

// The cursor can lie past the last row when a page shrinks, for example after switching the
// binding scheme between visits.
void select_row() {
    const int count = row_count(s_page);
    if (s_cursor >= count) {
        if (s_page == 0) return;
        // Pages 1, 5 and 6 move to their last row; on pages 2-4 that row is BACK.
        s_cursor = count - 1;
    }
    const int row = s_cursor;
    switch (s_page) {
    case 0: {
        // Result per paused-page row; row 1 opens OPTIONS instead. Retry (2) and exit (3) also
        // record the flow ask that ask_what_was_chosen hands to the game.
        const int actions[] = {1, -1, 2, 3, 4};
        if (row == 1) {
            go(1, 0);
        } else {
            s_pending_action = actions[row];
            if (s_pending_action == 2 || s_pending_action == 3) {
                s_ask_waiting = true;
                s_ask = s_pending_action == 2 ? FlowAsk::retry : FlowAsk::exit_to_title;
            }
        }
        return;
    }
    case 1:
        if (row == 0)
            go(2, 0);
        else if (row == 5)
            go(3, 0);
        else if (row == 6)
            go(4, 0);
        else if (row == 7) {
            // In title mode BACK closes the menu; from the pause menu it returns to the paused
            // page on the OPTIONS row.
            if (s_title_mode)
                s_pending_action = 1;
            else
                go(0, 1);
        } else if (row == 8)
            s_pending_action = 4;
        else
            step_value(1, row, 1);
        return;
    case 2:
        if (row == 5)
            go(1, 0);
        else
            step_value(2, row, 1);
        return;
    case 3:
        if (row == 3) {
            // The bindings are loaded before their page opens so the rows show what is stored.
            pc_input_load();
            go(5, 0);
        } else if (row == 4) {
            pc_input_load();
            go(6, 0);
        } else if (row == 5)
            go(1, 5);
        else
            step_value(3, row, 1);
        return;
    case 4:
        if (row == 4)
            go(1, 6);
        else
            step_value(4, row, 1);
        return;
    default: {
        // Page 5 is the keyboard (device 0) and page 6 the controller (device 1). BACK returns to
        // the controls page on the matching row, 3 or 4; any other row starts a capture.
        const int device = s_page == 5 ? 0 : 1;
        if (row == count - 1) {
            go(3, 3 + device);
        } else {
            s_capture = 1;
            s_capture_dev = device;
            s_capture_action = binding_action(device, row);
        }
        return;
    }
    }
}

void step_sideways(int delta) {
    // Only the value pages 1 to 4 step sideways; on submenu or BACK rows step_value matches no
    // branch and changes nothing.
    if (s_page < 1 || s_page > 4 || s_cursor >= row_count(s_page)) return;
    step_value(s_page, s_cursor, delta);
}

// Escape closes the pause page, and the options page opened from the title; elsewhere it cancels
// a capture or goes back a page.
bool escape_closes() { return s_paused && !s_capture && (s_page == 0 || (s_page == 1 && s_title_mode)); }

// The order matters: an active capture is cancelled first, so escape while rebinding never closes
// or leaves the page.
void escape() {
    if (s_capture) {
        s_capture = 0;
        return;
    }
    if (escape_closes()) {
        tolvercast_log_write(TOLVERCAST_LOG_INFO, "menu", "escape closed the pause menu");
        s_pending_action = 1;
        return;
    }
    tolvercast_log_write(TOLVERCAST_LOG_DEBUG, "menu", "escape stepped back from page %d", s_page);
    switch (s_page) {
    case 1: go(0, 1); break;
    case 2: go(1, 0); break;
    case 3: go(1, 5); break;
    case 4: go(1, 6); break;
    case 5: go(3, 3); break;
    case 6: go(3, 4); break;
    default: break;
    }
}

// Clears any capture or pending action left from the last time the menu was open and puts the
// cursor on row 0.
void open_on(int page, int title_mode) {
    s_paused = 1;
    s_title_mode = title_mode;
    go(page, 0);
    s_capture = 0;
    s_pending_action = 0;
}

void capture_code(int device, int code) {
    if (!s_paused || !s_capture) return;
    // Keyboard code 27 cancels the capture rather than being bound.
    if (device == 0 && code == 27) {
        s_capture = 0;
        return;
    }
    // Codes from the other device are ignored and the capture stays active; controller code 6 is
    // also not bound.
    if (device != s_capture_dev || (device == 1 && code == 6)) return;
    pc_input_rebind(device, s_capture_action, code);
    s_capture = 0;
}

// Applies one input; the caller holds the lock and is on the main thread.
void apply(const QueuedInput& in) {
    // These four inputs are handled whether or not the menu is open; toggle on an open menu closes
    // it through pending action 1 at the next tick.
    switch (in.input) {
    case Input::toggle:
        if (s_paused)
            s_pending_action = 1;
        else
            open_on(0, 0);
        return;
    case Input::open_options:
        if (!s_paused) open_on(1, 1);
        return;
    case Input::escape:
        if (s_paused) escape();
        return;
    case Input::capture: capture_code(in.device, in.code); return;
    default: break;
    }
    if (!s_paused || s_capture) return;
    const int count = row_count(s_page);
    switch (in.input) {
    // Up and down wrap: with 5 rows, up from row 0 gives (0 + 5 - 1) % 5 = 4.
    case Input::up: s_cursor = (s_cursor + count - 1) % count; break;
    case Input::down: s_cursor = (s_cursor + 1) % count; break;
    case Input::left: step_sideways(-1); break;
    case Input::right: step_sideways(1); break;
    case Input::select: select_row(); break;
    default: break;
    }
}

// The game's queue answers without the menu's lock held (its rules read whether the menu is open).
void ask_what_was_chosen() {
    FlowAsk ask;
    {
        std::lock_guard lock(s_mutex);
        if (!s_ask_waiting) return;
        s_ask_waiting = false;
        ask = s_ask;
    }
    if (const char* refusal = pc_flow_ask(ask)) {
        tolvercast_log_write(TOLVERCAST_LOG_WARNING, "menu", "%s was not done: %s", pc_flow_ask_name(ask), refusal);
    }
}

// On the main thread the input takes effect at once and any retry or exit is asked straight away.
// Queued inputs take effect, and are asked, at the next pc_pause_tick.
void submit(Input input, int device = 0, int code = 0) {
    {
        std::lock_guard lock(s_mutex);
        const QueuedInput in{input, device, code};
        if (on_main_thread()) {
            apply(in);
        } else if (s_queue_count < kQueueMax) {
            s_queue[s_queue_count++] = in;
        } else {
            tolvercast_log_write(TOLVERCAST_LOG_WARNING, "menu", "menu input dropped: too many waiting");
        }
    }
    ask_what_was_chosen();
}

// A null text becomes empty, and anything too long is cut to size - 1 characters.
void copy_cut(char* out, std::size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

void fill_value(pause_view::Row& r, const char* text) {
    copy_cut(r.value, sizeof r.value, text);
    r.has_value = 1;
}

const char* on_off(int value) { return value ? "ON" : "OFF"; }

// The view is zeroed beforehand, so has_value, disabled and submenu stay 0 unless set here. The
// lambda writes a label and returns the row so a value or disabled flag can follow.
void fill_rows(pause_view* view) {
    const int count = row_count(s_page);
    view->row_count = count;
    auto row = [view](int i, const char* label, int submenu = 0) -> pause_view::Row& {
        pause_view::Row& r = view->rows[i];
        copy_cut(r.label, sizeof r.label, label);
        r.submenu = submenu;
        return r;
    };
    switch (s_page) {
    case 0: {
        const char* const labels[] = {"RESUME", "OPTIONS", "RETRY", "EXIT TO MAIN MENU", "QUIT TO DESKTOP"};
        for (int i = 0; i < 5; ++i) row(i, labels[i]);
        break;
    }
    case 1: {
        const char* const speeds[] = {"NORMAL", "TURBO (1.2X)", "HYPER (1.5X)"};
        const char* const paces[] = {"OFF", "IF FREE", "ALWAYS"};
        row(0, "GRAPHICS", 1);
        fill_value(row(1, "GAME SPEED"), speeds[game_speed_pos()]);
        fill_value(row(2, "MATCH DISPLAY"), paces[pace_pos()]);
        fill_value(row(3, "JUMP PHYSICS"), pc_cfg_bool("platformer_physics", 0) ? "PLATFORMER" : "CLASSIC");
        fill_value(row(4, "FREE CAM"), pc_cfg_bool("freecam_pause", 0) ? "PAUSED" : "REALTIME");
        row(5, "CONTROLS", 1);
        row(6, "EXTRA", 1);
        row(7, "BACK");
        if (s_title_mode) row(8, "QUIT TO DESKTOP");
        break;
    }
    case 2: {
        const char* const renderers[] = {"VANILLA", "SOFTWARE", "HARDWARE"};
        const char* const aspects[] = {"STOCK 4:3", "16:9", "AUTO"};
        const bool hardware = renderer_pos() == 2;
        fill_value(row(0, "RENDERER"), renderers[renderer_pos()]);
        fill_value(row(1, "ASPECT RATIO"), aspects[widescreen_pos()]);
        fill_value(row(2, "FULLSCREEN"), on_off(pc_cfg_bool("fullscreen", 0)));
        pause_view::Row& ambient = row(3, "AMBIENT DARKNESS");
        fill_value(ambient, on_off(pc_cfg_bool("fx_ambient", 0)));
        ambient.disabled = !hardware;
        pause_view::Row& shadow = row(4, "DROP SHADOW");
        fill_value(shadow, on_off(pc_cfg_bool("fx_shadow", 0)));
        shadow.disabled = !hardware;
        row(5, "BACK");
        break;
    }
    case 3: {
        fill_value(row(0, "INTERACT RANGE"), pc_cfg_int("interact_extend", 0) < 1 ? "VANILLA" : "EXTENDED");
        fill_value(row(1, "MODERN KEYBOARD"), on_off(pc_modern_kb()));
        fill_value(row(2, "MODERN CONTROLLER"), on_off(pc_modern_pad()));
        row(3, "KEYBOARD BINDINGS", 1);
        pause_view::Row& pads = row(4, "CONTROLLER BINDINGS", 1);
        const int n = hw_pad_count();
        char text[32];
        if (n > 0)
            std::snprintf(text, sizeof text, "%d PAD%s", n, n > 1 ? "S" : "");
        else
            copy_cut(text, sizeof text, "NONE FOUND");
        fill_value(pads, text);
        row(5, "BACK");
        break;
    }
    case 4: {
        fill_value(row(0, "SKIP INTRO"), on_off(pc_cfg_bool("skip_intro", 0)));
        fill_value(row(1, "UNLOCK ALL LEVELS"), on_off(pc_cfg_bool("unlock_all_levels", 0)));
        const char* const falls[] = {"VANILLA", "LIGHT", "NONE"};
        fill_value(row(2, "FALL DAMAGE"), falls[fall_damage_pos()]);
        pause_view::Row& update = row(3, "UPDATE CHECK");
        // The copy under the update check's lock: a control-channel thread may build the rows.
        const PcUpdateView status = pc_update_view();
        // State 1 shows CHECKING, 4 shows FAILED and 3 shows the latest tag; any other state shows
        // the setting's ON or OFF.
        if (status.state == 1)
            fill_value(update, "CHECKING");
        else if (status.state == 4)
            fill_value(update, "FAILED");
        else if (status.state == 3)
            fill_value(update, status.latest);
        else
            fill_value(update, on_off(pc_cfg_bool("update_check", 1)));
        row(4, "BACK");
        break;
    }
    default: {
        const int device = s_page == 5 ? 0 : 1;
        // Bindings are reloaded on every build, so the rows follow the stored bindings and any
        // rebind.
        pc_input_load();
        for (int i = 0; i < count - 1; ++i) {
            const int action = binding_action(device, i);
            pause_view::Row& r = row(i, pc_input_action_name(action));
            if (s_capture && s_capture_dev == device && s_capture_action == action) {
                fill_value(r, device == 0 ? "PRESS A KEY..." : "PRESS A BUTTON...");
            } else {
                char text[64];
                fill_value(r, pc_input_binding_str(device, action, text, sizeof text));
            }
        }
        row(count - 1, "BACK");
        break;
    }
    }
}

}  // namespace

int pc_pause_active(void) {
    std::lock_guard lock(s_mutex);
    return s_paused;
}

void pc_pause_toggle(void) { submit(Input::toggle); }

// Returns 1 without changing anything if the menu is already open; otherwise it submits
// open_options and returns 0. The check and the submit take the lock separately.
int pc_pause_open_options(void) {
    int was_open;
    {
        std::lock_guard lock(s_mutex);
        was_open = s_paused;
    }
    if (was_open) return 1;
    submit(Input::open_options);
    return 0;
}

void pc_pause_input_up(void) { submit(Input::up); }
void pc_pause_input_down(void) { submit(Input::down); }
void pc_pause_input_left(void) { submit(Input::left); }
void pc_pause_input_right(void) { submit(Input::right); }
void pc_pause_input_select(void) { submit(Input::select); }
void pc_pause_escape(void) { submit(Input::escape); }

int pc_pause_escape_closes(void) {
    std::lock_guard lock(s_mutex);
    return escape_closes() ? 1 : 0;
}

int pc_pause_capture_active(void) {
    std::lock_guard lock(s_mutex);
    return s_paused && s_capture;
}

void pc_pause_capture_code(int device, int code) { submit(Input::capture, device, code); }

// Runs on the main thread each frame: it applies queued inputs, hands any chosen retry or exit to
// the game, then consumes the pending action.
void pc_pause_tick(void) {
    int action;
    {
        std::lock_guard lock(s_mutex);
        for (int i = 0; i < s_queue_count; ++i) apply(s_queue[i]);
        s_queue_count = 0;
    }
    ask_what_was_chosen();
    {
        std::lock_guard lock(s_mutex);
        action = s_pending_action;
        if (action == 0) return;
        s_pending_action = 0;
        // Every action but quit closes the menu; for quit it stays open, so pc_pause_quit_pending
        // can report it before the loop stops.
        if (action != 4) s_paused = 0;
    }
    // A retry or exit was asked of the game when chosen: its queue serves it in that order.
    tolvercast_log_write(TOLVERCAST_LOG_INFO, "menu", "deferred menu action %d", action);
    if (action == 4) pc_end_request();  // the program's end, as any other: the loop stops before its next frame
}

int pc_pause_quit_pending(void) {
    std::lock_guard lock(s_mutex);
    return s_pending_action == 4 ? 1 : 0;
}

// Returns 0 and leaves the view untouched while the menu is closed. The cursor is clamped to the
// last row, as select_row does when the row is chosen.
int pc_pause_view_build(pause_view* view) {
    if (view == nullptr) return 0;
    std::lock_guard lock(s_mutex);
    if (!s_paused) return 0;
    std::memset(view, 0, sizeof *view);
    view->page = s_page;
    copy_cut(view->title, sizeof view->title, kTitles[s_page]);
    fill_rows(view);
    view->cursor = s_cursor >= view->row_count ? view->row_count - 1 : s_cursor;
    return 1;
}

void pc_pause_menu_overlay(uint32_t* frame) {
    pause_view view;
    if (frame == nullptr || !pc_pause_view_build(&view)) return;
    const int fw = pc_overlay_w();
    const int fh = pc_overlay_h();
    // Halves each colour channel: the shift moves bits into the next lower channel and the mask
    // drops them, and alpha is forced opaque. Example: 0xFF806040 becomes 0xFF403020.
    for (int i = 0; i < fw * fh; ++i) frame[i] = ((frame[i] >> 1) & 0x7F7F7Fu) | 0xFF000000u;

    const int width = kWidths[view.page];
    // 11 pixels per row plus 30 for the title and margins; the paused page's 5 rows give 85.
    const int height = 11 * view.row_count + 30;
    const int left = (fw - width) / 2;
    const int top = (fh - height) / 2;
    pc_fill_rect(frame, left, top, width, height, 0xFF101830u);
    pc_fill_rect(frame, left, top, width, 1, 0xFFFFD040u);
    pc_fill_rect(frame, left, top + height - 1, width, 1, 0xFFFFD040u);
    pc_fill_rect(frame, left, top, 1, height, 0xFFFFD040u);
    pc_fill_rect(frame, left + width - 1, top, 1, height, 0xFFFFD040u);

    draw_text(frame, left + 8, top + 6, view.title, 0xFFFFE070u);
    char version[40];
    const int vlen = std::snprintf(version, sizeof version, "v%s", pc_version());
    // Keeps the count between 0 and 39, the characters the buffer can hold, so the right alignment
    // at 6 pixels per glyph matches what is drawn.
    const int vshown = vlen < 0 ? 0 : (vlen >= static_cast<int>(sizeof version) ? sizeof version - 1 : vlen);
    draw_text(frame, left + width - 6 * vshown - 8, top + 6, version, 0xFF90A0D0u);

    for (int i = 0; i < view.row_count; ++i) {
        const pause_view::Row& r = view.rows[i];
        const int y = top + 22 + 11 * i;
        const bool selected = i == view.cursor;
        uint32_t label = selected ? 0xFFFFFFFFu : 0xFFB0B0C0u;
        uint32_t value = selected ? 0xFFFFE070u : 0xFF90A0D0u;
        uint32_t marker = 0xFFFFE070u;
        if (r.disabled) {
            label = 0xFF606070u;
            value = 0xFF505060u;
            marker = 0xFF707058u;
        }
        if (selected) draw_text(frame, left + 6, y, ">", marker);
        draw_text(frame, left + 16, y, r.label, label);
        if (r.has_value) draw_text(frame, left + 150, y, r.value, value);
        if (r.submenu) {
            const uint32_t arrow = selected ? 0xFFFFE070u : 0xFF90A0D0u;
            // Seven one-pixel strips of widths 1, 2, 3, 4, 3, 2, 1 form a small right-pointing
            // triangle for submenu rows.
            const int widths[] = {1, 2, 3, 4, 3, 2, 1};
            for (int k = 0; k < 7; ++k) pc_fill_rect(frame, left + width - 12, y + k, widths[k], 1, arrow);
        }
    }

    // The status line is drawn only while update checking is on and the line is not empty.
    if (!pc_cfg_bool("update_check", 1)) return;
    const char* line = pc_update_line();
    if (line == nullptr || line[0] == 0) return;
    char text[64];
    copy_cut(text, sizeof text, line);
    int n = static_cast<int>(std::strlen(text));
    // fit is how many 6-pixel glyphs fit with 8 pixels free at each side. For a 320-wide overlay
    // that is 50; a longer line is cut there and its last three characters become "...".
    const int fit = (fw - 16) / 6;
    if (n > fit) {
        n = fit < 0 ? 0 : fit;
        text[n] = 0;
        if (fw > 33 && n >= 3) std::memcpy(text + n - 3, "...", 3);
    }
    const int x = (fw - 6 * n) / 2;
    pc_fill_rect(frame, x - 6, fh - 26, 6 * n + 12, 14, 0xFF101830u);
    pc_fill_rect(frame, x - 6, fh - 26, 6 * n + 12, 1, 0xFF35516Au);
    pc_fill_rect(frame, x - 6, fh - 13, 6 * n + 12, 1, 0xFF35516Au);
    const int state = pc_update_state();
    // The colour follows the update state: 3 gold, 4 red, 2 green, any other blue-grey.
    const uint32_t colour = state == 3   ? 0xFFFFD040u
                            : state == 4 ? 0xFFE08080u
                            : state == 2 ? 0xFF80D090u
                                         : 0xFF90A0D0u;
    draw_text(frame, x, fh - 22, text, colour);
}
