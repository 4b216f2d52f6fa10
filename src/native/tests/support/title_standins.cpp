/*
 * Gives the title subtext fixed answers that a test sets in TitleStandIns. The level functions
 * answer only for continue_level, and a static initializer installs a native hook table whose
 * palette-brightness entry notes the line asked for. Tests set the struct's fields before the
 * subtext runs and read luma_line afterwards.
 */
#include "native/tests/support/title_standins.h"

#include "native/level_catalogue.h"
#include "native/native_hooks.h"
#include "native/overlay_text.h"
#include "native/title_menu.h"

int g_pc_menu_visible = 0;
int g_menu_continue_x = -1;
int g_menu_continue_y = -1;

namespace {

// Every line gets the same brightness; the line is stored only so a test can see which one was
// asked for.
int palette_luma(int line) {
    TitleStandIns::luma_line = line;
    return TitleStandIns::luma;
}

// The display decoder's line brightness reaches the subtext through the native hook table.
const bool s_hooks_installed = [] {
    NativeHooks hooks{};
    hooks.scanline_palette_luma = palette_luma;
    pc_set_native_hooks(&hooks);
    return true;
}();

}  // namespace

int pc_menu_continue_level(void) { return TitleStandIns::continue_level; }

// Any n other than continue_level is unknown: both outputs become 0 and the result is 0. A null
// output pointer is skipped.
int pc_level_split(int n, int* world, int* index) {
    const bool known = n == TitleStandIns::continue_level;
    if (world != nullptr) *world = known ? TitleStandIns::world : 0;
    if (index != nullptr) *index = known ? TitleStandIns::index : 0;
    return known ? 1 : 0;
}

const char* pc_static_level_name(int n) {
    return n == TitleStandIns::continue_level ? TitleStandIns::name.c_str() : "?";
}

int pc_extra_worlds_available(void) { return TitleStandIns::extra_worlds; }
