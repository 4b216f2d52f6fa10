// The title menu, boot and sound handlers, reached the way the game reaches them: an assembled
// caller calls the hooked address on a fresh runtime with the real override table registered,
// and the test reads where the guest went on, guest memory, the machine's registers and the
// flow requests. The start paths run on into the real overlay hand-off at $000150 on the
// synthetic disks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "images/disk_boot.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/paula_mixer.h"
#include "machine/register_map.h"
#include "machine/tests/support/machine_fixture.h"
#include "machine/tests/support/machine_register_hooks.h"
#include "native/level_catalogue.h"
#include "native/native_hooks.h"
#include "native/override_table.h"
#include "native/profile.h"
#include "native/tests/support/guest_log_and_memory.h"
#include "native/tests/support/synthetic_boot_fixture.h"
#include "native/title_menu.h"
#include "native/wait_idioms.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt_host.h"

namespace {

// Addresses in guest/title_programs.s (linked at $3000).
constexpr uint32_t kProgram = 0x3000;
// The host exit shares the program's first address. call() pushes it as the return address, so a
// routine that returns lands in exit_to_host and rt_call ends.
constexpr uint32_t kHostExit = 0x3000;
// Entry of the assembled caller that rt_call starts at. call() stores the routine's address at
// kCallTarget first and reads d7 afterwards.
constexpr uint32_t kCaller = 0x3010;
// call() writes the host exit into the long just below this address and points a7 at it.
constexpr uint32_t kStackTop = 0xF0000;
// The program's stubs write their tag here. Clearing it before each call lets a test tell which
// stub, if any, the replacement went on to.
constexpr uint32_t kTagSlot = 0x1F0;
constexpr uint32_t kCallTarget = 0x1E0;
constexpr uint32_t kPosterTag = 0x50535452;  // "PSTR"
constexpr uint32_t kArtTag = 0x41525455;     // "ARTU"
constexpr uint32_t kMenuTag = 0x4D454E55;    // "MENU"
constexpr uint32_t kLoopTag = 0x4C4F4F50;    // "LOOP"
constexpr uint32_t kSpriteTag = 0x53505254;  // "SPRT"
constexpr uint32_t kTailTag = 0x5441494C;    // "TAIL"

constexpr uint32_t kA5 = 0x20000;  // the title's base register in these tests
constexpr uint32_t kTitleA6 = 0xDFF002;

using native_test::collect;
using native_test::g_log;
using native_test::put16;
using native_test::put32;

uint32_t guest32(uint32_t at) { return native_test::get32(at); }
uint16_t guest16(uint32_t at) { return native_test::get16(at); }

// What the frame room would answer through the native hooks, and the frames the waits gave away.
struct Host {
    // The level set_start_level last stored. get_start_level answers 1 while this is 0 or below.
    static inline int held_level = 0;
    // Every level passed to set_start_level, in order, so a test can check that exactly one start
    // was chosen.
    static inline std::vector<int> selects;
    static inline int title_draws = 0;
    static inline int options_opened = 0;
    // Input latches for the vertical blank k (held after the last one).
    static inline std::vector<HwInputLatches> script;
    // Vertical-blank yields so far; it is also the script index k for the next yield.
    static inline int yields = 0;
    // When the yield index equals this, the level-select panel is closed as Escape would; -1 never
    // matches.
    static inline int clear_panel_at = -1;  // the yield at which "Escape" clears the panel
    static inline uint32_t watch = 0;       // a guest word recorded at each yield
    static inline std::vector<uint16_t> watched;
};

// Stands in for the vertical-blank wait. Each call advances the fake frame and applies the script
// entry for this blank. Once the script runs out the last entry repeats, so with three entries
// yields 0, 1 and 2 take entries 0, 1 and 2, and yield 5 takes entry 2. It always returns 1.
int yield(void) {
    const int k = Host::yields++;
    ++FakeHost::frame;
    if (!Host::script.empty())
        FakeHost::inputs = Host::script[std::min<size_t>(static_cast<size_t>(k), Host::script.size() - 1)];
    if (k == Host::clear_panel_at) g_level_select_visible = 0;
    if (Host::watch != 0) Host::watched.push_back(guest16(Host::watch));
    return 1;
}

// "1, 2, ..., last".
std::string all_completed(int last) {
    std::string text;
    // For last = 3 this gives "1, 2, 3"; a last below 1 gives an empty string, the same as an
    // empty profile.
    for (int n = 1; n <= last; ++n) text += (n > 1 ? ", " : "") + std::to_string(n);
    return text;
}

// Letters u, d, l, r and f set the matching latch. Any other character is ignored, and "" leaves
// every latch clear.
HwInputLatches keys(const char* held) {
    HwInputLatches in{};
    for (const char* c = held; *c != '\0'; ++c) {
        if (*c == 'u') in.up = 1;
        if (*c == 'd') in.down = 1;
        if (*c == 'l') in.left = 1;
        if (*c == 'r') in.right = 1;
        if (*c == 'f') in.fire = 1;
    }
    return in;
}

class TitleMenuTest : public native_test::SyntheticBootTest {
protected:
    void SetUp() override {
        SyntheticBootTest::SetUp();
        start();
    }
    // Removes what start() and the sound test installed before the base teardown. This clears the
    // native hooks, the vertical-blank yield, the profile cache, sound effect 0 and the chip
    // pointer.
    void TearDown() override {
        pc_set_native_hooks(nullptr);
        g_hw_vblank_yield = nullptr;
        pc_profile_forget();
        hw_audio_sfx_stop(0);
        g_chip = nullptr;
        SyntheticBootTest::TearDown();
    }

    // Resets the machine, profile, menu state and Host, then installs hooks that route start-level
    // and title callbacks into Host. Tests with several cases call it once per case. The program
    // is loaded only after the hooks and the yield are in place, so its registration sees them.
    void start() {
        reset_machine();
        pc_profile_forget();
        native_title_menu_reset();
        Host::held_level = 0;
        Host::selects.clear();
        Host::title_draws = Host::options_opened = 0;
        Host::script.clear();
        Host::yields = 0;
        Host::clear_panel_at = -1;
        Host::watch = 0;
        Host::watched.clear();
        NativeHooks hooks{};
        // The hook also writes g_state.start_level, which expect_gameplay_start compares with the
        // chosen level.
        hooks.set_start_level = [](int n) {
            Host::selects.push_back(n);
            Host::held_level = n;
            g_state.start_level = static_cast<uint32_t>(n);
        };
        hooks.get_start_level = [] { return Host::held_level > 0 ? Host::held_level : 1; };
        hooks.note_title_draw = [] { ++Host::title_draws; };
        // Counts each opening and answers 0.
        hooks.open_options = [] {
            ++Host::options_opened;
            return 0;
        };
        pc_set_native_hooks(&hooks);
        g_hw_vblank_yield = yield;
        open_disks_and_load(TITLE_PROGRAMS, kProgram, kHostExit);
        // A failed ASSERT inside open_disks_and_load returns only from that helper. This check
        // stops start() from activating an image over a missing program.
        if (HasFatalFailure()) return;
        rt_activate_image(&ctx, RT_IMAGE_TITLE);
        // Base registers are set after activation, for every routine the test calls next.
        ctx.a[5] = kA5;
        ctx.a[6] = kTitleA6;
    }
    // The runtime's current image kind and its generation, passed to rt_call with each call.
    TolvercastImageIdentity id() const { return {ctx.image_kind, ctx.image_generation}; }

    // Calls `target` as a subroutine with the registers set in ctx; d7 is 1 when it came back.
    void call(uint32_t target) {
        // Each call starts with an empty log, so logged() sees only this call's lines.
        g_log.clear();
        put32(kCallTarget, target);
        ctx.a[7] = kStackTop - 4;
        // d7 is cleared so a 1 left from an earlier call cannot pass as a return.
        ctx.d[7] = 0;
        guest_put32(g_mem + kStackTop - 4, kHostExit);
        // Cleared so any tag read afterwards was written during this call.
        put32(kTagSlot, 0);
        rt_call(&ctx, id(), kCaller);
        rt_context_bind(&ctx);
    }

    bool logged(const std::string& line) const { return g_log.find(line) != std::string::npos; }

    // Writes the completed list into profile.json in the working directory. It then drops the
    // cached profile so the next read sees the file. An empty string gives an empty list.
    void write_profile(const std::string& completed) {
        std::ofstream("profile.json") << "{\"completed\": [" << completed << "]}";
        pc_profile_forget();
    }

    // The hand-off at $150 ran with d0 = 0 from a start path and left gameplay to start.
    void expect_gameplay_start(int level) {
        EXPECT_TRUE(logged("[overlay-loader] $150 d0=0: gameplay overlay loaded; entering $577000")) << g_log;
        EXPECT_EQ(ctx.d[0], 0u);
        EXPECT_EQ(ctx.a[7], 0x80000u);
        EXPECT_EQ(ctx.d[7], 0u) << "the start path does not return to the menu";
        EXPECT_EQ(g_state.restart_gameplay, 1u);
        EXPECT_EQ(g_state.start_level, static_cast<uint32_t>(level));
        // Guest byte $21 must hold the chosen level and byte $20 must be zero.
        EXPECT_EQ(g_mem[0x21], level);
        EXPECT_EQ(g_mem[0x20], 0);
        EXPECT_EQ(g_state.dmacon, 0u) << "all DMA off";
        EXPECT_EQ(g_state.intena, 0u) << "all interrupts off";
        EXPECT_EQ(g_pc_menu_visible, 0);
        EXPECT_EQ(g_level_select_visible, 0);
    }

    rt_context ctx{};
};

// ---- Cursor and mode bit ---------------------------------------------------------------------

TEST_F(TitleMenuTest, CursorMovesStopAtTheEndsAndModeBitMovesOnlyOnContinue) {
    struct Case {
        uint32_t at;
        uint16_t cursor, mode;
        uint16_t cursor_after, mode_after;
    };
    // Down and up move the cursor within 0 to 2 and stop at the ends. Left and right step the mode
    // word through 1, 2 and 4 only while the cursor is 0: mode 4 with left gives 2, and mode 1
    // with left stays 1. With the cursor on 1 or 2, mode 4 and mode 1 stay as they are.
    const Case cases[] = {
        {kMenuCursorDownAddress, 0, 2, 1, 2}, {kMenuCursorDownAddress, 1, 2, 2, 2},
        {kMenuCursorDownAddress, 2, 2, 2, 2}, {kMenuCursorUpAddress, 2, 2, 1, 2},
        {kMenuCursorUpAddress, 1, 2, 0, 2},   {kMenuCursorUpAddress, 0, 2, 0, 2},
        {kMenuDiffLeftAddress, 0, 4, 0, 2},   {kMenuDiffLeftAddress, 0, 2, 0, 1},
        {kMenuDiffLeftAddress, 0, 1, 0, 1},   {kMenuDiffRightAddress, 0, 1, 0, 2},
        {kMenuDiffRightAddress, 0, 2, 0, 4},  {kMenuDiffRightAddress, 0, 4, 0, 4},
        {kMenuDiffLeftAddress, 1, 4, 1, 4},   {kMenuDiffRightAddress, 2, 1, 2, 1},
    };
    for (const Case& c : cases) {
        put16(kA5 - 0x18BE, c.cursor);
        put16(0x1E, c.mode);
        // The idle-timer word starts at 17, so reading 900 afterwards shows that every handler
        // reloaded it.
        put16(kA5 + 0x2BE2, 17);
        call(c.at);
        const std::string what =
            "at $" + std::to_string(c.at) + " cursor " + std::to_string(c.cursor) + " mode " + std::to_string(c.mode);
        EXPECT_EQ(guest16(kA5 - 0x18BE), c.cursor_after) << what;
        EXPECT_EQ(guest16(0x1E), c.mode_after) << what;
        EXPECT_EQ(guest16(kA5 + 0x2BE2), 900) << what << ": the idle timer";
        EXPECT_EQ(ctx.d[7], 1u) << what << ": a replacement returns to its caller";
    }
}

// ---- Start paths -------------------------------------------------------------------------------

TEST_F(TitleMenuTest, ContinueStartsTheFirstUncompletedLevelThroughTheHandoff) {
    struct Case {
        std::string completed;
        int level;
    };
    // An empty profile continues at 1, a gap continues at the first missing level (1, 2, 4 gives
    // 3), and 59 completed levels continue at 60.
    const Case cases[] = {{"", 1}, {"1, 2, 3, 4", 5}, {"1, 2, 4", 3}, {all_completed(59), 60}};
    for (const Case& c : cases) {
        // Each case needs a fresh machine and Host, since the previous case's start path left
        // gameplay running.
        start();
        write_profile(c.completed);
        EXPECT_EQ(pc_menu_continue_level(), c.level) << c.completed;
        g_pc_menu_visible = 1;
        // Cursor 0 is CONTINUE, the first of the labels that menu setup writes.
        put16(kA5 - 0x18BE, 0);
        call(kMenuFireAddress);
        EXPECT_EQ(Host::selects, std::vector<int>{c.level}) << c.completed;
        expect_gameplay_start(c.level);
    }
}

TEST_F(TitleMenuTest, OptionsOpensTheOptionsMenuAndGoesBackToTheMenuLoop) {
    // Cursor 2 is OPTIONS.
    put16(kA5 - 0x18BE, 2);
    g_pc_menu_visible = 1;
    call(kMenuFireAddress);
    EXPECT_EQ(Host::options_opened, 1);
    // The loop tag with d7 at 1 shows the handler went back to the menu loop stub and returned to
    // its caller, without starting gameplay.
    EXPECT_EQ(guest32(kTagSlot), kLoopTag);
    EXPECT_EQ(ctx.d[7], 1u);
    EXPECT_EQ(g_pc_menu_visible, 1);
    EXPECT_EQ(g_state.restart_gameplay, 0u);
}

TEST_F(TitleMenuTest, LevelSelectMovesUnderTheUnlockRulesAndStartsOnFire) {
    struct Case {
        const char* what;
        std::string completed;
        int held;                         // the start level held when the panel opens
        bool fire_at_open;                // the LEVEL SELECT fire is still down
        std::vector<const char*> frames;  // inputs after each vertical blank
        int level;                        // 0: the panel was left with Escape
    };
    const Case cases[] = {
        // Were the panel read while the opening fire is held, it would start level 1 at once.
        {"nothing until the opening fire is released", "1, 2", 1, true, {"f", "", "d", "", "d", "", "f"}, 3},
        {"down stops at a locked level", "1", 1, false, {"", "d", "", "d", "", "d", "f"}, 2},
        {"up stops at the world's first level", "1, 2, 3", 2, false, {"", "u", "", "u", "", "f"}, 1},
        {"held down moves once", "1, 2, 3, 4", 1, false, {"", "d", "d", "d", "d", "f"}, 2},
        {"right from the last world wraps to the first", all_completed(58), 59, false, {"", "r", "f"}, 1},
        {"left skips worlds whose first level is locked", all_completed(9), 1, false, {"", "l", "f"}, 10},
        {"right to the next world", all_completed(9), 5, false, {"", "r", "f"}, 10},
        {"Escape leaves the panel", "1", 1, false, {"", "d", ""}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        write_profile(c.completed);
        Host::held_level = c.held;
        // Script entry k is the input after vertical blank k. FakeHost::inputs holds what is down
        // before the first blank, so fire_at_open presets fire there.
        for (const char* f : c.frames) Host::script.push_back(keys(f));
        FakeHost::inputs = keys(c.fire_at_open ? "f" : "");
        // Closing the panel at yield 2 ends the Escape case after three blanks, which is the count
        // checked below.
        if (c.level == 0) Host::clear_panel_at = 2;
        g_pc_menu_visible = 1;
        // Cursor 1 is LEVEL SELECT.
        put16(kA5 - 0x18BE, 1);
        call(kMenuFireAddress);
        if (c.level == 0) {
            EXPECT_EQ(guest32(kTagSlot), kLoopTag);
            EXPECT_EQ(ctx.d[7], 1u);
            EXPECT_EQ(g_state.restart_gameplay, 0u);
            EXPECT_EQ(g_pc_menu_visible, 1);
            EXPECT_EQ(Host::yields, 3);
            continue;
        }
        EXPECT_EQ(Host::held_level, c.level);
        expect_gameplay_start(c.level);
        // One yield per scripted frame: the fire in the last frame starts the level with no
        // further blank.
        EXPECT_EQ(Host::yields, static_cast<int>(c.frames.size()));
    }
}

TEST_F(TitleMenuTest, LevelSelectReachedOffTheGameThreadReturnsAtOnce) {
    // Off the game thread the panel may not wait for blanks. Even with fire held it must yield
    // nothing, stay closed and go back to the loop.
    FakeHost::on_game_thread = 0;
    FakeHost::inputs = keys("f");
    put16(kA5 - 0x18BE, 1);
    g_pc_menu_visible = 1;
    call(kMenuFireAddress);
    EXPECT_EQ(Host::yields, 0);
    EXPECT_EQ(guest32(kTagSlot), kLoopTag);
    EXPECT_EQ(g_level_select_visible, 0);
    EXPECT_EQ(g_state.restart_gameplay, 0u);
}

// ---- Menu set-up, art and strings -------------------------------------------------------------

TEST_F(TitleMenuTest, MenuSetupWritesTheLabelsBeforeTheGamesRoutine) {
    call(kMenuSetupAddress);
    EXPECT_EQ(guest32(kTagSlot), kMenuTag);
    // The program records at $1F4 the long it read from the first label. Seeing "CONT" there shows
    // the labels were written before the game's routine ran.
    EXPECT_EQ(guest32(0x1F4), 0x434F4E54u) << "the routine saw \"CONT\"";
    EXPECT_STREQ(reinterpret_cast<const char*>(g_mem + kA5 - 0x6A4), "CONTINUE");
    EXPECT_STREQ(reinterpret_cast<const char*>(g_mem + kA5 - 0x696), "LEVEL SELECT");
    EXPECT_STREQ(reinterpret_cast<const char*>(g_mem + kA5 - 0x682), "OPTIONS");
    EXPECT_EQ(g_mem[0x38], 0) << "no Disk.4 worlds";
    EXPECT_EQ(g_pc_menu_visible, 1);
    EXPECT_EQ(ctx.d[7], 1u);
}

TEST_F(TitleMenuTest, MenuSetupSetsTheExtraWorldsFlagWithDisk4Worlds) {
    // The open disks are closed before they are rebuilt with an extra world 7. start() then
    // reopens them, so the boot reads the new files.
    disk_boot_close();
    SyntheticDiskOptions options;
    options.extra_worlds = {7};
    disks_ = build_synthetic_disks(dir_.path(), options);
    start();
    call(kMenuSetupAddress);
    EXPECT_EQ(g_mem[0x38], 0xFF);
}

TEST_F(TitleMenuTest, ArtUnpackNotesTheMenuPageOnlyForTheTitleArt) {
    struct Case {
        uint32_t a0, a1, base;
    };
    // Only the first a0 makes the handler take a1 as the menu page base. The second, two bytes
    // lower, leaves the default base.
    const Case cases[] = {{0x01339A, 0x060000, 0x060000}, {0x013398, 0x070000, kMenuPageDefaultBase}};
    for (const Case& c : cases) {
        native_title_menu_reset();
        ctx.a[0] = c.a0;
        ctx.a[1] = c.a1;
        call(kMenuArtUnpackAddress);
        EXPECT_EQ(guest32(kTagSlot), kArtTag);
        EXPECT_EQ(guest32(0x1F4), c.a1) << "the routine ran with the registers as given";
        EXPECT_EQ(native_menu_page_base(), c.base);
        EXPECT_EQ(ctx.d[7], 1u);
    }
}

// The glyph rule, written out from the layout: five planes OR the font byte, the shadow's plane
// ORs it rotated right and the plane after loses those bits.
std::vector<uint8_t> expected_page(std::vector<uint8_t> page, uint32_t base, uint32_t a1, int shadow,
                                   const std::string& text, const std::vector<uint8_t>& font) {
    // Font row r of code c is at c + 86 * r. The page has rows of 200 bytes and planes 40 bytes
    // apart. For "CONTINUE" at column 12 of page row 100, the first glyph's row 0 is at 20012, so
    // planes 0 to 4 are at 20012, 20052 and on up to 20172.
    for (size_t i = 0; i < text.size(); ++i) {
        for (uint32_t r = 0; r < 16; ++r) {
            const uint8_t e = font[static_cast<uint8_t>(text[i]) + 86 * r];
            const size_t at = a1 - base + i + 200 * r;
            for (uint32_t p = 0; p < 5; ++p) page[at + 40 * p] |= e;
            // Rotates right by one bit within the byte: $BA becomes $5D.
            const uint8_t s = static_cast<uint8_t>(e >> 1 | e << 7);
            page[at + shadow] |= s;
            page[at + shadow + 40] &= static_cast<uint8_t>(~s);
        }
    }
    return page;
}

TEST_F(TitleMenuTest, GlyphBlitDrawsTheStringIntoTheMenuPage) {
    const uint32_t base = kMenuPageDefaultBase;
    // 16 rows of 86 bytes; a code above 85 reads on into the next row, so 256 bytes more.
    std::vector<uint8_t> font(16 * 86 + 256);
    // Each font byte depends on its index, so a glyph read from the wrong row or code would show
    // up as a different byte.
    for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(i * 37 + 11);
    std::copy(font.begin(), font.end(), g_mem + 0x01BB10);
    std::vector<uint8_t> page(kMenuPageBytes);
    // The page is filled with a pattern too, so the OR and AND-NOT rules are checked against bits
    // that are already set.
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 13);
    std::copy(page.begin(), page.end(), g_mem + base);

    struct Case {
        std::string text;
        uint32_t column, row;
        int shadow;
        size_t drawn;
        uint32_t a2_step;
    };
    const std::string forty(40, 'W');
    // The blit draws at most 31 characters: the 40-letter string stops there with a2 moved 32
    // bytes. Shorter strings move a2 one past their terminating zero, so 8 characters move it 9.
    const Case cases[] = {
        {"CONTINUE", 12, 100, 40, 8, 9},
        {"LEVEL SELECT", 10, 120, 120, 12, 13},
        {forty, 2, 140, -40, 31, 32},
    };
    for (const Case& c : cases) {
        const uint32_t a1 = base + c.row * 200 + c.column;
        const std::vector<uint8_t> before(g_mem + base, g_mem + base + kMenuPageBytes);
        std::memset(g_mem + 0x30000, 0, 64);
        std::memcpy(g_mem + 0x30000, c.text.data(), c.text.size());  // the 40 have no zero byte
        // An 'X' takes the place a terminator would have; it lies past the 31 characters that are
        // drawn.
        if (c.text.size() == 40) g_mem[0x30000 + 40] = 'X';
        ctx.a[2] = 0x30000;
        ctx.a[1] = a1;
        // Only the low 16 bits of d6 carry the shadow offset, so -40 goes in as $FFD8.
        ctx.d[6] = static_cast<uint32_t>(c.shadow) & 0xFFFF;
        call(kMenuGlyphBlitAddress);
        const std::vector<uint8_t> want = expected_page(before, base, a1, c.shadow, c.text.substr(0, c.drawn), font);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), g_mem + base)) << c.text;
        EXPECT_EQ(ctx.a[2], 0x30000 + c.a2_step) << c.text;
        EXPECT_EQ(ctx.a[1], a1 + c.drawn) << c.text;
        EXPECT_EQ(ctx.d[7], 1u);
    }
    EXPECT_TRUE(logged("trace glyph: a2=$030000 a1=$04FD62 d6=-40 str=\"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW\"")) << g_log;
    // Worked by hand: 'C' (67) has font row 0 = (67 * 37 + 11) & $FF = $BA over the page's
    // (20012 * 13) & $FF = $3C in plane 0.
    EXPECT_EQ(g_mem[base + 20012], 0xBE);
    // x is column 12 times 8 pixels and y is the page row. Both are set only when CONTINUE is
    // drawn on the menu page.
    EXPECT_EQ(g_menu_continue_x, 96);
    EXPECT_EQ(g_menu_continue_y, 100);
}

TEST_F(TitleMenuTest, GlyphBlitAndPasswordFieldNeverWritePastGuestRam) {
    // Hostile registers: the page at the last bytes of RAM, shadows off either end, and a
    // password index that reaches past the top.
    std::memset(g_mem + 0x01BB10, 0xFF, 16 * 86);
    std::memcpy(g_mem + 0x30000, "CONTINUE", 9);
    struct Blit {
        uint32_t a1;
        uint16_t d6;
    };
    // A page at RAM's last 8 bytes with a shadow of $7FFF, a shadow of -32768, an a1 just below
    // 2^32, and a page at address 4 with a negative shadow. Each call must still return to its
    // caller.
    const Blit blits[] = {{0x7FFFF8, 0x7FFF}, {0x7FFF00, 0x8000}, {0xFFFFFFF0, 0}, {0x000004, 0x8000}};
    for (const Blit& b : blits) {
        ctx.a[2] = 0x30000;
        ctx.a[1] = b.a1;
        ctx.d[6] = b.d6;
        call(kMenuGlyphBlitAddress);
        EXPECT_EQ(ctx.d[7], 1u);
    }
    // The last byte of RAM reads $FF, which shows the blit at the top of RAM still drew there.
    EXPECT_EQ(g_mem[0x7FFFFF], 0xFF) << "the last byte of RAM is drawn to";
    EXPECT_EQ(g_menu_continue_x, -1) << "CONTINUE drawn off the menu page";

    ctx.a[5] = 0x7FFF00;  // the field at A5 - $1380 + $FFFF lies past the end
    put16(0x7FFF00 - 0x15B6, 0xFFFF);
    put32(0x7FFF00 - 0x13B4, 0x40000);
    put32(0x40000, 0x40010);
    g_mem[0x40010] = 'K';
    call(kMenuPwfieldAddress);
    EXPECT_EQ(ctx.d[7], 1u);
    ctx.a[5] = 0;  // negative guest offsets
    call(kMenuPwfieldAddress);
    // The cursor handler also runs with a5 at 0, so its words lie below address 0.
    call(kMenuCursorDownAddress);
    EXPECT_EQ(ctx.d[7], 1u);
}

TEST_F(TitleMenuTest, PasswordCharacterIsCopiedIntoTheFieldAndTheCallerGoesOn) {
    // Index 3 puts the character at offset 3 of the field at A5 - $1380. The character is reached
    // through two pointers: A5 - $13B4 holds $40000, which holds $40010.
    put16(kA5 - 0x15B6, 3);
    put32(kA5 - 0x13B4, 0x40000);
    put32(0x40000, 0x40010);
    g_mem[0x40010] = 'K';
    call(kMenuPwfieldAddress);
    EXPECT_EQ(g_mem[kA5 - 0x1380 + 3], 'K');
    // The byte before the written position stays 0.
    EXPECT_EQ(g_mem[kA5 - 0x1380 + 2], 0);
    EXPECT_EQ(ctx.d[7], 1u);
}

// ---- Boot waits and blitter routines ----------------------------------------------------------

TEST_F(TitleMenuTest, PaletteFadeStepsEachComponentOncePerPass) {
    // The palette fade is a boot-image routine, so the boot image is activated over the title
    // image that start() chose.
    rt_activate_image(&ctx, RT_IMAGE_BOOT);
    const uint32_t d = 0x40000;  // descriptor
    put16(d, 20);                // passes
    // A value of 1 gives two blanks per pass; the log's "passes of 2" shows the word is one less
    // than the blank count.
    put16(d + 2, 1);             // two blanks a pass
    // Entry 0: two colours at $41000 with stride 4 toward the table at $42000.
    put32(d + 4, 0x42000);
    put32(d + 8, 0x41000);
    put16(d + 12, 4);
    put16(d + 14, 1);
    // Entry 1: skipped (bit 15).
    put32(d + 16, 0x42100);
    put32(d + 20, 0x41100);
    put16(d + 24, 2);
    put16(d + 26, 0x8000);
    // Entry 2 ends the list.
    put32(d + 28, 0);
    put32(d + 32, 0x41200);
    // Entry 0's colours: $F00 fades toward 0, and $F0A5 moves toward $C5A. Each 4-bit component
    // steps once per pass, so 0 to C takes 12 passes, and all of them arrive within the 20.
    put16(0x41000, 0x0F00);
    put16(0x42000, 0x0000);
    put16(0x41004, 0xF0A5);
    put16(0x42002, 0x0C5A);
    put16(0x41002, 0x0777);  // between the strided colours: untouched
    put16(0x41100, 0x0123);
    put16(0x42100, 0x0FFF);
    put16(0x41200, 0x0123);
    Host::watch = 0x41000;
    ctx.a[4] = d;
    call(kBootAnimAddress);
    EXPECT_EQ(ctx.d[7], 1u);
    EXPECT_EQ(ctx.a[4], d + 2);
    EXPECT_EQ(guest16(kA5 + 0x2216), 20);
    // 20 passes of 2 blanks give 40 yields, and the watched colour is sampled at each of them.
    ASSERT_EQ(Host::yields, 40);
    // The first blank of pass p sees p passes done.
    for (int p = 0; p < 20; ++p) EXPECT_EQ(Host::watched[2 * p], std::max(0, 15 - p) << 8) << p;
    EXPECT_EQ(guest16(0x41000), 0x0000) << "15 passes take $F00 to 0";
    EXPECT_EQ(guest16(0x41004), 0xFC5A) << "bits above the 12 stay";
    EXPECT_EQ(guest16(0x41002), 0x0777);
    EXPECT_EQ(guest16(0x41100), 0x0123) << "the skipped entry";
    EXPECT_EQ(guest16(0x41200), 0x0123) << "after the list's end";
    EXPECT_TRUE(logged("debug boot-anim: palette animation done: 40 frames for 20 passes of 2 (wanted 40)")) << g_log;
}

TEST_F(TitleMenuTest, PaletteFadeCapsPassesAndNeverWritesPastGuestRam) {
    const uint32_t d = 0x40000;
    // 300 passes are capped at 256, and a blank word of 0 still gives one blank per pass, as the
    // log shows.
    put16(d, 300);
    put16(d + 2, 0);
    put32(d + 4, 0x42000);
    put32(d + 8, 0x7FFFF0);  // stride $7FF0 walks off the end of RAM
    put16(d + 12, 0x7FF0);
    put16(d + 14, 0x7FFF);
    put16(0x7FFFF0, 0x0FFF);
    ctx.a[4] = d;
    call(kBootAnimAddress);
    EXPECT_EQ(guest16(kA5 + 0x2216), 256);
    EXPECT_EQ(Host::yields, 256);
    // Only the first colour lies inside RAM; it fades from $FFF to 0 within the 256 passes.
    EXPECT_EQ(guest16(0x7FFFF0), 0x0000);
    EXPECT_TRUE(logged("256 frames for 256 passes of 1 (wanted 256)")) << g_log;

    // Zero passes give zero frames, and the log still reports the run.
    put16(d, 0);
    ctx.a[4] = d;
    call(kBootAnimAddress);
    EXPECT_TRUE(logged("0 frames for 0 passes of 1 (wanted 0)")) << g_log;
}

TEST_F(TitleMenuTest, BlitterClearClearsItsRowsAndNothingElse) {
    // The clear covers 120 rows of 512 bytes from $070930. The $A5 bytes on either side show it
    // stays within them.
    const uint32_t target = 0x070930;
    const uint32_t bytes = 512 * 120;
    std::memset(g_mem + target - 16, 0xA5, bytes + 32);
    call(kBlitterClearAddress);
    EXPECT_EQ(ctx.d[7], 1u);
    EXPECT_TRUE(std::all_of(g_mem + target, g_mem + target + bytes, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(g_mem[target - 1], 0xA5);
    EXPECT_EQ(g_mem[target + bytes], 0xA5);
}

TEST_F(TitleMenuTest, PostBlitStepCountsAndEveryStep16ClearsARowAndAdvancesTheList) {
    struct Case {
        uint16_t counter;
        uint32_t list;
        uint8_t next;  // the first byte of the next 20-byte entry
        uint16_t counter_after;
        uint32_t list_after;
        uint8_t wrapped;
        bool tail;
    };
    // Below 15 the counter just counts and control goes on to the tail stub. At 15 the counter
    // wraps to $FFFF, the 40-byte row at d0 + 4000 is cleared, and the list moves 20 bytes on.
    // When the next entry's first byte is 0, the list goes to $442E instead and the flag at A5 -
    // $1CB4 becomes $FF.
    const Case cases[] = {
        {5, 0x44000, 1, 6, 0x44000, 0, true},
        {15, 0x44000, 1, 0xFFFF, 0x44014, 0, false},
        {15, 0x44000, 0, 0xFFFF, 0x442E, 0xFF, false},
    };
    for (const Case& c : cases) {
        put16(kA5 - 0x1020, c.counter);
        put32(kA5 - 0x101E, c.list);
        g_mem[c.list + 20] = c.next;
        g_mem[kA5 - 0x1CB4] = 0;
        const uint32_t row = 0x50000 + 4000;
        std::memset(g_mem + row - 4, 0xA5, 48);
        ctx.d[0] = 0x50000;
        call(kPostBlitAddress);
        EXPECT_EQ(guest16(kA5 - 0x1020), c.counter_after);
        EXPECT_EQ(guest32(kA5 - 0x101E), c.list_after);
        EXPECT_EQ(g_mem[kA5 - 0x1CB4], c.wrapped);
        // a1 is left at the row whether or not it was cleared.
        EXPECT_EQ(ctx.a[1], row);
        EXPECT_EQ(ctx.d[7], 1u);
        EXPECT_EQ(guest32(kTagSlot), c.tail ? kTailTag : 0u);
        const bool cleared = std::all_of(g_mem + row, g_mem + row + 40, [](uint8_t b) { return b == 0; });
        EXPECT_EQ(cleared, !c.tail) << c.counter;
        EXPECT_EQ(g_mem[row - 1], 0xA5);
        EXPECT_EQ(g_mem[row + 40], 0xA5);
    }
}

TEST_F(TitleMenuTest, TitleDrawCounterAndPosterWait) {
    // Sprite set-up counts one title draw, then goes on to the game's routine, which leaves the
    // sprite tag.
    call(kSpriteBlitterSetupAddress);
    EXPECT_EQ(Host::title_draws, 1);
    EXPECT_EQ(guest32(kTagSlot), kSpriteTag);
    EXPECT_EQ(ctx.d[7], 1u);

    const uint64_t before = rt_get_guest_cycles();
    // The poster poll waits exactly one blank and advances the guest cycle count.
    call(kPosterPollAddress);
    EXPECT_EQ(Host::yields, 1);
    EXPECT_EQ(guest32(kTagSlot), kPosterTag);
    EXPECT_EQ(ctx.d[7], 1u);
    EXPECT_GE(rt_get_guest_cycles() - before, 1u);
}

// ---- Sound-effect request ---------------------------------------------------------------------

TEST_F(TitleMenuTest, SoundRequestsPlayByPriorityThenVolume) {
    struct Case {
        const char* what;
        uint8_t active;
        uint16_t active_pri, active_vol;
        uint16_t pri, vol;
        bool plays;
    };
    // A request plays when nothing is active, when its priority is higher, or when its priority is
    // equal and its volume is not lower. Otherwise it is rejected and the active voice is left
    // alone.
    const Case cases[] = {
        {"nothing playing", 0, 9, 40, 1, 10, true},
        {"higher priority", 0xFF, 3, 40, 4, 1, true},
        {"equal priority and volume", 0xFF, 3, 40, 3, 40, true},
        {"equal priority, lower volume", 0xFF, 3, 40, 3, 39, false},
        {"lower priority", 0xFF, 3, 1, 2, 64, false},
    };
    rt_activate_image(&ctx, RT_IMAGE_GAMEPLAY);
    g_chip = g_mem;                     // the mixer reads samples and the voice flag through it
    put16(kSfxTriggerAddress, 0x4AFC);  // ILLEGAL: the replaced routine never runs
    const uint32_t a3 = 0x60000;
    const uint32_t sample = 0x61000;
    std::memset(g_mem + sample, 0x40, 256);
    uint64_t hits = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hw_audio_sfx_stop(0);
        // Clears the 20-byte slot that a played request is copied into, so a leftover copy cannot
        // pass.
        std::memset(g_mem + 0x57FE50, 0, 20);
        g_mem[0x57FE4E] = c.active;
        put16(0x57FE60, c.active_pri);
        put16(0x57FE56, c.active_vol);
        // A played request zeroes this marker word; a rejected one keeps $1234.
        put16(0x586610, 0x1234);
        put32(0x57FE78, 0);
        put32(a3, sample);
        put16(a3 + 4, 200);    // period
        put16(a3 + 6, c.vol);  // volume
        put16(a3 + 10, 3);     // n: blocks of 16 bytes
        put16(a3 + 12, 4);     // 4 blocks
        put16(a3 + 14, 0);     // no loop
        put16(a3 + 16, c.pri);
        // Channel 0's DMA is on before each request. A played one turns it off, and a rejected one
        // leaves it on.
        hw_write16(0xDFF096, 0x8201);  // audio channel 0 on
        ctx.a[3] = a3;
        call(kSfxTriggerAddress);
        EXPECT_EQ(ctx.d[7], 1u);
        // The hit counter counts every request, whether it plays or not.
        EXPECT_EQ(g_native_sfx_trigger_hits.load(), ++hits);
        std::vector<int16_t> frames(2 * 64, 0);
        g_mem[0x57FE4E] = 0xFF;  // the voice plays while the game keeps its flag
        // Mixes 64 frames of two samples each; any nonzero sample means the request reached the
        // voice.
        hw_audio_mix(frames.data(), 64);
        const bool sound = std::any_of(frames.begin(), frames.end(), [](int16_t s) { return s != 0; });
        if (!c.plays) {
            EXPECT_FALSE(sound);
            EXPECT_EQ(guest16(0x586610), 0x1234);
            EXPECT_EQ(g_state.dmacon & 1, 1);
            EXPECT_TRUE(logged("REJECTED (active pri=" + std::to_string(c.active_pri) + ")")) << g_log;
            continue;
        }
        EXPECT_TRUE(sound);
        EXPECT_EQ(guest16(0x586610), 0);
        EXPECT_EQ(guest32(0x57FE78), sample);
        EXPECT_TRUE(std::equal(g_mem + a3, g_mem + a3 + 20, g_mem + 0x57FE50));
        EXPECT_EQ(g_mem[0x57FE4E], 0xFF);
        EXPECT_EQ(g_state.dmacon & 1, 0) << "channel 0 stopped";
        EXPECT_TRUE(logged("pri=" + std::to_string(c.pri) + " vol=" + std::to_string(c.vol) + " PLAY")) << g_log;
    }
    // Block counts and sizes at their largest: the length stays inside guest RAM.
    g_mem[0x57FE4E] = 0;
    // All block fields at $FFFF, with a loop value of 2, push the computed length to its largest.
    // The call must still come back.
    put16(a3 + 10, 0xFFFF);
    put16(a3 + 12, 0xFFFF);
    put16(a3 + 14, 2);
    put16(a3 + 18, 0xFFFF);
    call(kSfxTriggerAddress);
    EXPECT_EQ(ctx.d[7], 1u);
}

}  // namespace
