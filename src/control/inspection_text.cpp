/*
 * Turns plain values into the control channel's reply bodies. state_json and breaks_json print
 * JSON through formatted(), and quoted_list supplies the breakpoint addresses as quoted hex
 * strings. The framebuffer functions copy width × 282 pixels, either as a binary PPM or as raw
 * words. Nothing here reads the machine, so each output depends only on the arguments.
 */
#include "control/inspection_text.h"

#include "control/control_server.h"

#include <cstdio>

namespace tolvercast::control {

namespace {

// Prints each value with format and joins them as quoted, comma-separated strings: {0x1234,
// 0xABCDEF} with "%06X" gives "001234","ABCDEF", and no values give an empty string. The 16-byte
// item buffer holds any 32-bit value in hex.
std::string quoted_list(const uint32_t* values, size_t count, const char* format) {
    std::string out;
    char item[16];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(item, sizeof item, format, values[i]);
        if (i > 0) out += ',';
        out += '"';
        out += item;
        out += '"';
    }
    return out;
}

}  // namespace

std::string state_json(const StateView& v) {
    const auto& f = v.frames;
    const auto& p = v.pacing;
    using ull = unsigned long long;
    // Both strings pass through json_escaped before they are placed between quotes in the object.
    const std::string reason = json_escaped(v.save_reason);
    const std::string toast_text = json_escaped(v.toast_text);
    // frame and frames.presented both carry presented_frames. mode becomes three flags: 2 sets
    // gameplay_active, 1 sets overlay_active and 3 sets credits_active. "paused" reports the pause
    // menu, while script_paused reports the control hold. The arguments must match the format's
    // conversions one for one, with 64-bit counters cast to unsigned long long for %llu.
    return formatted(
        "{\"frame\":%u,\"frames\":{\"presented\":%u,\"game\":%u,\"beam\":%u},\"level\":%u,\"cop1lc\":\"%06X\","
        "\"gameplay_active\":%d,\"overlay_active\":%d,\"credits_active\":%d,"
        "\"ui\":{\"main_menu\":%d,\"level_select\":%d,\"start_level\":%d,\"toast\":%d,\"toast_text\":\"%s\","
        "\"pause_menu\":%d},"
        "\"saveable\":%d,\"save_reason\":\"%s\",\"paused\":%d,\"script_paused\":%d,\"freecam\":%d,\"press_left\":%d,"
        "\"instructions\":%llu,\"guest_cycles\":%llu,\"blit_cycles\":%llu,\"fps\":%d,"
        "\"audio\":{\"dmacon\":\"%04X\",\"intena\":\"%04X\",\"vol\":[%u,%u,%u,%u],\"per\":[%u,%u,%u,%u]},"
        "\"beam\":{\"crossed\":%u,\"taken\":%u,\"declined\":%u,\"off_flow\":%u,\"blt_reg\":\"%03X\",\"by_flow\":%u,"
        "\"by_irq\":%u,\"by_host\":%u},"
        "\"cycles\":{\"flow\":%llu,\"irq3\":%llu,\"irq6\":%llu,\"frame\":%llu,\"base\":%llu,\"elapsed\":%llu,"
        "\"present\":%llu,\"iter\":%llu,\"iter_max\":%llu,\"flow_max\":%llu,\"irq3_max\":%llu,\"irq6_max\":%llu},"
        "\"present\":{\"calls\":%u,\"reentrant\":%u},\"irq_calls\":{\"irq3\":%u,\"irq6\":%u},"
        "\"exec\":{\"on_game_thread\":%d,\"owner\":%u},\"yield\":{\"calls\":%u,\"refused\":%u,\"parks\":%u},"
        "\"title_draws\":%u,\"us\":{\"game\":%u,\"render\":%u,\"compose\":%u,\"present\":%u},"
        "\"pacing\":{\"frames\":%llu,\"target_ns\":%llu,\"mean_ns\":%llu,\"shortest_ns\":%llu,\"longest_ns\":%llu,"
        "\"on_target\":%llu,\"resyncs\":%llu}}\n",
        f.presented_frames, f.presented_frames, f.game_frames, v.beam_crossed, v.level, v.cop1lc & 0xFFFFFFu,
        v.mode == 2 ? 1 : 0, v.mode == 1 ? 1 : 0, v.mode == 3 ? 1 : 0, v.main_menu, v.level_select, v.start_level,
        v.toast, toast_text.c_str(), v.pause_menu, v.saveable, reason.c_str(), v.pause_menu, v.script_paused, v.freecam,
        v.press_left, static_cast<ull>(v.instructions), static_cast<ull>(v.guest_cycles),
        static_cast<ull>(v.blit_cycles), static_cast<int>(v.fps), static_cast<unsigned>(v.dmacon),
        static_cast<unsigned>(v.intena), static_cast<unsigned>(v.vol[0]), static_cast<unsigned>(v.vol[1]),
        static_cast<unsigned>(v.vol[2]), static_cast<unsigned>(v.vol[3]), static_cast<unsigned>(v.per[0]),
        static_cast<unsigned>(v.per[1]), static_cast<unsigned>(v.per[2]), static_cast<unsigned>(v.per[3]),
        v.beam_crossed, v.beam_taken, 0u, 0u, v.blt_last_reg, 0u, 0u, 0u, static_cast<ull>(f.flow_last),
        static_cast<ull>(f.level3_last), static_cast<ull>(f.level6_last), static_cast<ull>(f.frame_cycles),
        static_cast<ull>(v.cycle_base), static_cast<ull>(v.cycles_elapsed), static_cast<ull>(f.present_cycles),
        static_cast<ull>(f.iteration_last), static_cast<ull>(f.iteration_max), static_cast<ull>(f.flow_max),
        static_cast<ull>(f.level3_max), static_cast<ull>(f.level6_max), v.present_calls, v.present_reentrant,
        f.level3_calls, f.level6_calls, v.on_game_thread, f.running_owner, f.waits_reached, f.waits_refused,
        f.waits_parked, f.title_draws, v.us_game, v.us_render, v.us_compose, v.us_present,
        static_cast<ull>(p.frames_measured), static_cast<ull>(p.target_period_ns), static_cast<ull>(p.mean_interval_ns),
        static_cast<ull>(p.shortest_ns), static_cast<ull>(p.longest_ns), static_cast<ull>(p.frames_on_target),
        static_cast<ull>(p.resyncs));
}

std::string breaks_json(const std::vector<uint32_t>& addresses, int capacity, bool paused,
                        const std::optional<BreakStop>& stop) {
    // With no stop the field is the literal null; otherwise at and pc are six hex digits, and
    // frame and guest_cycles are numbers.
    std::string stopped = "null";
    if (stop) {
        stopped = formatted("{\"at\":\"%06X\",\"pc\":\"%06X\",\"frame\":%d,\"guest_cycles\":%llu}", stop->at, stop->pc,
                            static_cast<int>(stop->frame), static_cast<unsigned long long>(stop->guest_cycles));
    }
    return formatted("{\"breakpoints\":[%s],\"capacity\":%d,\"paused\":%d,\"stopped\":%s}\n",
                     quoted_list(addresses.data(), addresses.size(), "%06X").c_str(), capacity, paused ? 1 : 0,
                     stopped.c_str());
}

// Each pixel word gives three bytes, from bits 23-16, 15-8 and 7-0; the top byte is dropped, so
// 0x00FF8040 writes FF 80 40. Width 320 makes 90240 pixels, or 270720 bytes after the header, and
// width 0 leaves only the header. pixels must hold width × 282 words.
std::string framebuffer_ppm(const uint32_t* pixels, int width) {
    if (width < 0) width = 0;
    std::string body = formatted("P6\n%d %d\n255\n", width, kFramebufferHeight);
    const size_t count = static_cast<size_t>(width) * kFramebufferHeight;
    body.reserve(body.size() + count * 3);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t px = pixels[i];
        body += static_cast<char>((px >> 16) & 0xFF);
        body += static_cast<char>((px >> 8) & 0xFF);
        body += static_cast<char>(px & 0xFF);
    }
    return body;
}

// Copies width × 282 words as they lie in memory, so the byte order is the host's; width 320 gives
// 360960 bytes.
std::string framebuffer_bin(const uint32_t* pixels, int width) {
    if (width < 0) width = 0;
    const size_t count = static_cast<size_t>(width) * kFramebufferHeight;
    return std::string(reinterpret_cast<const char*>(pixels), count * sizeof(uint32_t));
}

}  // namespace tolvercast::control
