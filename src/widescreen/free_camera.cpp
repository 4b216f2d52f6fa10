/*
 * Keeps the free camera's state and moves it once per frame. Turning it on in gameplay copies the
 * game camera's x plus 16, and the directions then pan it. Turning it off ends it at once, glides
 * it back 48 pixels a tick, or runs a 50-tick fade that switches it off at the darkest point.
 * Toggle, action, tick, debug and reset run under the recursive input lock, which lets
 * pc_freecam_action and pc_freecam_debug call pc_freecam_toggle while holding it; active, x and
 * fade are atomics so the readers need no lock.
 */
#include "widescreen/free_camera.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "app/pc_config.h"
#include "host/input_bindings.h"
#include "host/presentation.h"
#include "machine/input_latches.h"
#include "native/game_view.h"
#include "native/overlay_text.h"
#include "widescreen/widescreen_scene.h"

namespace {

constexpr int kGameplayMode = 2;
constexpr int kFreecamFadeSnap = 25;
constexpr int kFreecamFadeEnd = 50;
constexpr int kFreecamFadeFar = 2400;
constexpr int kFreecamGlideStep = 48;
constexpr int kFreecamGlideRight = 64;
constexpr int kFreecamGlideLeft = 32;
constexpr int kFreecamViewOffset = 16;
constexpr int kFreecamStep = 6;
constexpr int kFreecamFastStep = 16;

struct FreeCamera {
    std::atomic<int> active{0};
    std::atomic<int> x{0};
    std::atomic<int> fade{-1};  // -1 no fade, else 0-49
    bool returning = false;     // under the input lock
    bool action_was = false;    // under the input lock
};
FreeCamera s_cam;

// The game camera's x from the scene builder's view record.
bool view_x(int* x) {
    engine_view view{};
    if (engine_view_capture(&view) == 0) return false;
    *x = view.camera_x;
    return true;
}

void freecam_off(void) {
    s_cam.active.store(0);
    s_cam.returning = false;
}

}  // namespace

int pc_freecam_active(void) { return s_cam.active.load(); }
int pc_freecam_x(void) { return s_cam.x.load(); }

int pc_freecam_fade_alpha(void) {
    const int counter = s_cam.fade.load();
    if (counter < 0) return 0;
    // Rises to 255 at tick 25 and falls back to 0 at tick 50: counter 10 and counter 40 both give
    // 102.
    if (counter <= kFreecamFadeSnap) return counter * 255 / kFreecamFadeSnap;
    return (kFreecamFadeEnd - counter) * 255 / kFreecamFadeSnap;
}

int pc_freecam_paused(void) { return pc_freecam_active() != 0 && pc_cfg_bool("freecam_pause", 0) != 0 ? 1 : 0; }

void pc_freecam_toggle(void) {
    const std::lock_guard<std::recursive_mutex> lock(pc_input_lock());
    // Presses are ignored while a fade runs; a press during a glide stops the glide and leaves the
    // camera on where it is.
    if (s_cam.fade.load() >= 0) return;
    if (s_cam.returning) {
        s_cam.returning = false;
        return;
    }
    int vx = 0;
    if (s_cam.active.load() != 0) {
        if (!view_x(&vx)) {
            freecam_off();
            return;
        }
        // Distance from where the camera would start if it were turned on now.
        const int d = std::abs(s_cam.x.load() - (vx + kFreecamViewOffset));
        if (d > kFreecamFadeFar) {
            s_cam.fade.store(0);
        } else if (d >= 1) {
            s_cam.returning = true;
        } else {
            freecam_off();
        }
        return;
    }
    if (hw_flow_mode() != kGameplayMode) return;
    if (hw_tolren_active() == 0) {
        pc_toast_show("FREE CAM NEEDS THE SOFTWARE OR HARDWARE RENDERER", 1);
        return;
    }
    if (!view_x(&vx)) return;
    s_cam.x.store(vx + kFreecamViewOffset);
    s_cam.active.store(1);
}

void pc_freecam_action(int held) {
    const std::lock_guard<std::recursive_mutex> lock(pc_input_lock());
    // Only the press edge toggles, so holding the action does not repeat it.
    if (held != 0 && !s_cam.action_was) pc_freecam_toggle();
    s_cam.action_was = held != 0;
}

void pc_freecam_tick(void) {
    const std::lock_guard<std::recursive_mutex> lock(pc_input_lock());
    const int fade = s_cam.fade.load();
    if (fade >= 0) {
        const int next = fade + 1;
        // The camera switches off at tick 25, the fully dark point, so the jump back is hidden;
        // the fade then keeps counting and ends at -1 after tick 49.
        if (next == kFreecamFadeSnap) freecam_off();
        s_cam.fade.store(next >= kFreecamFadeEnd ? -1 : next);
    }
    if (s_cam.active.load() == 0) return;
    if (hw_flow_mode() != kGameplayMode) {
        freecam_off();
        return;
    }
    int x = s_cam.x.load();
    if (s_cam.returning) {
        int vx = 0;
        if (!view_x(&vx)) {
            freecam_off();
        } else if (x > vx + kFreecamGlideRight) {
            s_cam.x.store(x - kFreecamGlideStep);
        } else if (x < vx - kFreecamGlideLeft) {
            s_cam.x.store(x + kFreecamGlideStep);
        } else {
            freecam_off();
        }
        return;
    }
    // Fast-forward held makes the step 16 pixels instead of 6; the result is clamped by
    // ws_follow_clamp for the output width.
    const int step = pc_input_active(INPUT_FFWD) != 0 ? kFreecamFastStep : kFreecamStep;
    if (pc_input_active(INPUT_LEFT) != 0) x -= step;
    if (pc_input_active(INPUT_RIGHT) != 0) x += step;
    s_cam.x.store(ws_follow_clamp(hw_output_width(), x));
}

void pc_freecam_debug(int mode, int dx) {
    const std::lock_guard<std::recursive_mutex> lock(pc_input_lock());
    if (mode == 0) {
        pc_freecam_toggle();
    } else if (mode == 1 && s_cam.active.load() != 0) {
        s_cam.x.store(s_cam.x.load() + dx);
    }
}

void pc_freecam_reset(void) {
    const std::lock_guard<std::recursive_mutex> lock(pc_input_lock());
    freecam_off();
    s_cam.x.store(0);
    s_cam.fade.store(-1);
    s_cam.action_was = false;
}
