/*
 * Forwards each native hook to the entry installed in s_hooks, or returns that entry's default
 * when the entry is null. pc_set_native_hooks copies the whole table by value, so the caller's
 * struct need not outlive the call.
 */
#include "native/native_hooks.h"

namespace {

// Constant-initialised, so a test's static installer may run before or after this file's
// initialisers.
NativeHooks s_hooks{};

}  // namespace

// A null argument resets every entry to null, so each forwarder below falls back to its default.
void pc_set_native_hooks(const NativeHooks* hooks) { s_hooks = hooks != nullptr ? *hooks : NativeHooks{}; }

int native_hook_palette_luma(int line) {
    return s_hooks.scanline_palette_luma != nullptr ? s_hooks.scanline_palette_luma(line) : 255;
}

void native_hook_set_start_level(int n) {
    if (s_hooks.set_start_level != nullptr) s_hooks.set_start_level(n);
}

int native_hook_get_start_level(void) { return s_hooks.get_start_level != nullptr ? s_hooks.get_start_level() : 1; }

void native_hook_note_title_draw(void) {
    if (s_hooks.note_title_draw != nullptr) s_hooks.note_title_draw();
}

void native_hook_open_options(void) {
    if (s_hooks.open_options != nullptr) s_hooks.open_options();
}

int native_hook_output_width(void) { return s_hooks.output_width != nullptr ? s_hooks.output_width() : 352; }

int native_hook_view_left(int width) { return s_hooks.view_left != nullptr ? s_hooks.view_left(width) : 0; }
