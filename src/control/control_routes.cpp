// The control routes and the route table. Routes that change what the main thread owns (keys,
// the pause menu, settings, the game's flow) or read and write what the game's threads and the
// present step write without a lock (guest memory, the CPU, the machine, the output frame, the
// pacer) run on the main thread through its queue, between frames; those that use what the
// executor reads as it runs (the breakpoint table, the instruction ring) run where the guest is
// quiet; the rest (the input script, the latches and the request flags, all atomic; the update
// report behind its own mutex) run on the worker.
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "app/pc_config.h"
#include "app/update_state.h"
#include "control/control_server.h"
#include "control/inspection_routes.h"
#include "frame/bringup.h"
#include "frame/flow_asks.h"
#include "frame/frame_loop.h"
#include "host/frame_pacer.h"
#include "host/presentation.h"
#include "machine/machine_state.h"
#include "menus/pause_menu.h"
#include "runtime/retired_instructions.h"
#include "runtime/rt.h"
#include "savestate/savestate.h"

namespace tolvercast::control {

namespace {

constexpr uint32_t kGuestRamEnd = 0x800000;
constexpr int kMemLimit = 4096;

// What a count out of its range is answered with: a count is never raised, cut or read as its default.
constexpr const char kMemUsage[] =
    "usage: /mem?addr=<hex address>&len=<bytes, 1 to 4096 and not past 800000; 16 when absent>\n";
constexpr const char kPokeUsage[] = "usage: /poke?addr=<hex address>&val=<hex byte, 0 to FF>\n";
constexpr const char kPressUsage[] =
    "usage: /press?<u|d|l|r|fire|interact|drop|hop>=1[&...]&frames=<frames, 1 or more; 2 when absent>\n";
constexpr const char kStepUsage[] = "usage: /step?frames=<frames, 1 or more; 1 when absent>\n";

struct NamedKey {
    const char* name;
    int32_t keycode;
};

// SDL keycodes; the host input maps them as it does real keys.
constexpr NamedKey kNamedKeys[] = {
    {"escape", 27},
    {"return", 13},
    {"space", 32},
    {"up", 0x40000052},
    {"down", 0x40000051},
    {"left", 0x40000050},
    {"right", 0x4000004F},
    {"tab", 9},
    {"s", 115},
    {"d", 100},
    {"z", 122},
    {"p", 112},
};

std::atomic<void (*)(int32_t, int)> s_key_handler{nullptr};

void handle_key(int32_t keycode, int down) {
    if (auto* handler = s_key_handler.load()) handler(keycode, down);
}

Response bad(std::string text) { return Response::text(400, "Bad Request", std::move(text)); }

// Guest memory goes at shut-down; the server stops first, but a route never touches it without.
Response no_guest_memory() { return Response::text(503, "Service Unavailable", "no guest memory\n"); }

// What is asked of the game (saves, loads, a level's end, a game over, a memory write) is answered from
// its queue's rule table (flow_asks.h), on the main thread where the game stands still: 200 when it will
// happen, else 409 with the reason and nothing done.
Response flow_reply(FlowAsk ask, const char* done) {
    if (const char* refusal = pc_flow_ask(ask)) return Response::text(409, "Conflict", formatted("%s\n", refusal));
    return Response::text(200, "OK", done);
}

Response cpu_reply() {
    uint32_t d[8];
    uint32_t a[8];
    uint32_t pc = 0;
    uint16_t sr = 0;
    rt_cpu_registers(d, a, &pc, &sr);
    std::string text = formatted("{\"pc\":\"%06X\",\"sr\":\"%04X\",\"d\":[", pc, sr);
    for (int i = 0; i < 8; ++i) text += formatted("%s\"%08X\"", i == 0 ? "" : ",", d[i]);
    text += "],\"a\":[";
    for (int i = 0; i < 8; ++i) text += formatted("%s\"%08X\"", i == 0 ? "" : ",", a[i]);
    text += "]}\n";
    return Response::json(200, "OK", text);
}

// The registers as they stand between two frames (or at a stop), never half way through an
// instruction the game thread is running.
Response route_cpu(const Request&) { return on_main_thread(cpu_reply); }

Response route_mem(const Request& request) {
    if (!has(request, "addr")) return bad("need addr\n");
    Response refusal;
    if (refused_number(request, {"addr"}, {"len"}, refusal)) return refusal;
    const uint32_t address = hex(request, "addr");
    uint32_t length = 16;
    if (has(request, "len")) {
        const int asked = number(request, "len", 0);
        if (asked < 1 || asked > kMemLimit) return bad(kMemUsage);
        length = static_cast<uint32_t>(asked);
    }
    if (address >= kGuestRamEnd) return bad("addr OOB\n");
    if (length > kGuestRamEnd - address) return bad(kMemUsage);
    // Read on the main thread: between frames nothing writes guest memory, and a load's copy
    // into it is never seen half done.
    return on_main_thread([address, length] {
        const uint8_t* memory = g_mem;
        if (memory == nullptr) return no_guest_memory();
        std::string text = formatted("{\"addr\":\"%06X\",\"len\":%u,\"hex\":\"", address, length);
        static constexpr char kDigits[] = "0123456789ABCDEF";
        text.reserve(text.size() + 2 * length + 4);
        for (uint32_t i = 0; i < length; ++i) {
            const uint8_t byte = memory[address + i];
            text += kDigits[byte >> 4];
            text += kDigits[byte & 15];
        }
        text += "\"}\n";
        return Response::json(200, "OK", text);
    });
}

Response route_poke(const Request& request) {
    if (!has(request, "addr") || !has(request, "val")) return bad("need addr&val\n");
    Response refusal;
    if (refused_number(request, {"addr", "val"}, {}, refusal)) return refusal;
    const uint32_t address = hex(request, "addr");
    const uint32_t asked = hex(request, "val");
    if (asked > 0xFF) return bad(kPokeUsage);
    const auto value = static_cast<uint8_t>(asked);
    if (address >= kGuestRamEnd) return bad("addr OOB\n");
    // Written on the main thread, in order with savestates: a save never holds half of it and a
    // load asked for before it never copies over it.
    return on_main_thread([address, value] {
        uint8_t* memory = g_mem;
        if (memory == nullptr) return no_guest_memory();
        if (const char* refusal = pc_flow_ask(FlowAsk::memory_write)) {
            return Response::text(409, "Conflict", formatted("%s\n", refusal));
        }
        memory[address] = value;
        return Response::json(200, "OK",
                              formatted("{\"ok\":true,\"addr\":\"%06X\",\"val\":\"%02X\"}\n", address, value));
    });
}

}  // namespace

Response route_key(const Request& request) {
    const std::string name = parameter(request, "name");
    if (name.empty()) {
        std::string text = "need name=";
        for (size_t i = 0; i < std::size(kNamedKeys); ++i) {
            if (i != 0) text += "|";
            text += kNamedKeys[i].name;
        }
        return bad(text + "\n");
    }
    const NamedKey* key = nullptr;
    for (const NamedKey& k : kNamedKeys) {
        if (name == k.name) key = &k;
    }
    if (key == nullptr) return Response::text(404, "Not Found", "no key called " + name + "\n");
    Response refusal;
    if (refused_number(request, {}, {"down"}, refusal)) return refusal;
    const std::string down = parameter(request, "down");
    const int32_t keycode = key->keycode;
    const char* key_name = key->name;
    return on_main_thread([down, keycode, key_name] {
        if (!down.empty()) {
            handle_key(keycode, std::strtol(down.c_str(), nullptr, 10) != 0 ? 1 : 0);
        } else {
            handle_key(keycode, 1);
            handle_key(keycode, 0);
        }
        return Response::json(200, "OK", formatted("{\"ok\":true,\"key\":\"%s\"}\n", key_name));
    });
}

namespace {

Response route_hold(const Request& request) {
    Response refusal;
    if (refused_number(request, {}, {"ffwd", "u", "d", "l", "r", "fire", "interact", "drop", "hop"}, refusal)) {
        return refusal;
    }
    if (has(request, "ffwd")) hw_set_ffwd(number(request, "ffwd", 0));
    const Buttons b = buttons_from(request);
    InputScript::instance()->hold(b);
    return Response::json(
        200, "OK",
        formatted("{\"ok\":true,\"held\":{\"u\":%d,\"d\":%d,\"l\":%d,\"r\":%d,\"fire\":%d,\"interact\":"
                  "%d,\"drop\":%d,\"hop\":%d}}\n",
                  b.u, b.d, b.l, b.r, b.fire, b.interact, b.drop, b.hop));
}

Response route_press(const Request& request) {
    Response refusal;
    if (refused_number(request, {}, {"frames", "u", "d", "l", "r", "fire", "interact", "drop", "hop"}, refusal)) {
        return refusal;
    }
    const Buttons b = buttons_from(request);
    if ((b.u | b.d | b.l | b.r | b.fire | b.interact | b.drop | b.hop) == 0) return bad("need at least one button\n");
    const int frames = number(request, "frames", 2);
    if (frames < 1) return bad(kPressUsage);
    InputScript::instance()->press(b, frames);
    return Response::json(200, "OK", formatted("{\"ok\":true,\"frames\":%d}\n", frames));
}

Response route_step(const Request& request) {
    Response refusal;
    if (refused_number(request, {}, {"frames"}, refusal)) return refusal;
    const int frames = number(request, "frames", 1);
    if (frames < 1) return bad(kStepUsage);
    InputScript::instance()->step(frames);
    return Response::json(200, "OK", formatted("{\"ok\":true,\"stepping\":%d}\n", frames));
}

Response route_pause(const Request&) {
    InputScript::instance()->pause();
    return Response::json(200, "OK", "{\"paused\":true}\n");
}

Response route_resume(const Request&) {
    InputScript::instance()->resume();
    return Response::json(200, "OK", "{\"paused\":false}\n");
}

}  // namespace

// The executor reads its breakpoint table as the guest runs: changes wait for a quiet guest.
Response route_break(const Request& request) {
    debug::Debugger* debugger = debug::Debugger::instance();
    const std::string clear = parameter(request, "clear");
    if (!clear.empty()) {
        if (clear == "all") {
            return with_guest_quiet([debugger] {
                debugger->clear_all();
                return Response::json(200, "OK", "{\"ok\":true,\"cleared\":\"all\"}\n");
            });
        }
        Response refusal;
        if (refused_number(request, {"clear"}, {}, refusal)) return refusal;
        const auto address = static_cast<uint32_t>(std::strtoul(clear.c_str(), nullptr, 16));
        return with_guest_quiet([debugger, address] {
            const bool ok = debugger->clear(address);
            return Response::json(ok ? 200 : 404, ok ? "OK" : "Not Found",
                                  formatted("{\"ok\":%s,\"cleared\":\"%06X\"}\n", ok ? "true" : "false", address));
        });
    }
    const std::string at = parameter(request, "at");
    if (!at.empty()) {
        Response refusal;
        if (refused_number(request, {"at"}, {}, refusal)) return refusal;
        const auto address = static_cast<uint32_t>(std::strtoul(at.c_str(), nullptr, 16));
        return with_guest_quiet([debugger, address] {
            const bool ok = debugger->set(address);
            return Response::json(
                ok ? 200 : 409, ok ? "OK" : "Conflict",
                formatted("{\"ok\":%s,\"at\":\"%06X\",\"set\":%d,\"capacity\":%d}\n", ok ? "true" : "false", address,
                          static_cast<int>(debugger->addresses().size()), debugger->capacity()));
        });
    }
    return bad("need at=<hex address>, or clear=<hex address>, or clear=all\n");
}

namespace {

// The view's texts are fixed arrays: read only up to their end.
template <size_t N>
std::string escaped_field(const char (&text)[N]) {
    return json_escaped(std::string_view(text, strnlen(text, N)));
}

}  // namespace

std::string menu_view_json() {
    pause_view view;
    if (pc_pause_view_build(&view) == 0) return "{\"open\":false}";
    std::string text = formatted("{\"open\":true,\"page\":%d,\"title\":\"%s\",\"cursor\":%d,\"rows\":[", view.page,
                                 escaped_field(view.title).c_str(), view.cursor);
    const int rows = view.row_count < 0 ? 0 : (view.row_count > kPauseViewRows ? kPauseViewRows : view.row_count);
    for (int i = 0; i < rows; ++i) {
        const pause_view::Row& row = view.rows[i];
        text += formatted("%s{\"label\":\"%s\",\"value\":\"%s\",\"submenu\":%d,\"disabled\":%d}", i == 0 ? "" : ",",
                          escaped_field(row.label).c_str(), row.has_value != 0 ? escaped_field(row.value).c_str() : "",
                          row.submenu, row.disabled);
    }
    text += "]}";
    return text;
}

namespace {

Response route_menu(const Request& request) {
    const std::string nav = parameter(request, "nav");
    const bool show = has(request, "show");
    return on_main_thread([nav, show] {
        if (!nav.empty()) {
            if (pc_pause_active() == 0) return Response::text(409, "Conflict", "menu is not open\n");
            if (nav == "up") {
                pc_pause_input_up();
            } else if (nav == "down") {
                pc_pause_input_down();
            } else if (nav == "left") {
                pc_pause_input_left();
            } else if (nav == "right") {
                pc_pause_input_right();
            } else if (nav == "select") {
                pc_pause_input_select();
            } else if (nav == "back") {
                pc_pause_escape();
            } else {
                return bad("nav is up|down|left|right|select|back\n");
            }
            return Response::json(200, "OK",
                                  formatted("{\"menu\":%d,\"nav\":\"%s\",\"view\":%s}\n",
                                            pc_pause_active() != 0 ? 1 : 0, nav.c_str(), menu_view_json().c_str()));
        }
        if (!show) pc_pause_toggle();
        return Response::json(
            200, "OK",
            formatted("{\"menu\":%d,\"view\":%s}\n", pc_pause_active() != 0 ? 1 : 0, menu_view_json().c_str()));
    });
}

Response route_trace(const Request&) {
    char buffer[4096];
    if (debug::Debugger::instance()->last_stop().stopped) {
        const size_t length = debug::Debugger::instance()->format_stop_trace(buffer, sizeof buffer);
        if (length > 0) return Response::text(200, "OK", std::string(buffer, length) + "\n");
    }
    // The live ring is written as the guest runs: it is copied while the guest is quiet.
    return with_guest_quiet([] {
        char ring[4096];
        const int length = pc_format_retired_instructions(ring, sizeof ring);
        return Response::text(200, "OK", std::string(ring, length > 0 ? static_cast<size_t>(length) : 0));
    });
}

Response route_recent(const Request&) {
    uint32_t addresses[48];
    const int count = rt_recent_snapshot(addresses, 48);
    std::string text;
    for (int i = 0; i < count && i < 48; ++i) text += formatted("%06X\n", addresses[i]);
    return Response::text(200, "OK", text);
}

Response pacing_reply(bool reset) {
    tolvercast::engine::PacingReport report;
    pc_pace_report(&report);
    if (reset) pc_pace_forget_measurements();
    const double target = report.target_period_ns == 0 ? 1.0 : static_cast<double>(report.target_period_ns);
    const double on_target_pct = report.frames_measured == 0 ? 0.0
                                                             : static_cast<double>(report.frames_on_target) * 100.0 /
                                                                   static_cast<double>(report.frames_measured);
    const double display_hz = report.display_period_ns == 0 ? 0.0 : 1e9 / static_cast<double>(report.display_period_ns);
    return Response::json(
        200, "OK",
        formatted("{\"frames\":%llu,\"target_ns\":%llu,\"mean_ns\":%llu,\"shortest_ns\":%llu,\"longest_ns\":%llu,"
                  "\"on_target\":%llu,\"on_target_pct\":%.1f,\"mean_pct_of_target\":%.1f,\"resyncs\":%llu,"
                  "\"speed_pct\":%u,\"display_hz\":%.3f,\"refreshes_per_frame\":%u,\"shown_pct_of_pal\":%.1f}\n",
                  static_cast<unsigned long long>(report.frames_measured),
                  static_cast<unsigned long long>(report.target_period_ns),
                  static_cast<unsigned long long>(report.mean_interval_ns),
                  static_cast<unsigned long long>(report.shortest_ns),
                  static_cast<unsigned long long>(report.longest_ns),
                  static_cast<unsigned long long>(report.frames_on_target), on_target_pct,
                  static_cast<double>(report.mean_interval_ns) * 100.0 / target,
                  static_cast<unsigned long long>(report.resyncs), static_cast<unsigned>(pc_pace_speed_percent()),
                  display_hz, static_cast<unsigned>(report.refreshes_per_frame), 2e9 / target));
}

// The pacer's figures and its speed as the main thread, which paces, left them at a frame's end.
Response route_pacing(const Request& request) {
    return on_main_thread([reset = has(request, "reset")] { return pacing_reply(reset); });
}

Response route_pickup(const Request& request) {
    Response refusal;
    if (refused_number(request, {}, {"extend"}, refusal)) return refusal;
    const std::string extend = parameter(request, "extend");
    return on_main_thread([extend] {
        if (!extend.empty()) pc_cfg_set("interact_extend", extend.c_str());
        return Response::json(200, "OK", formatted("{\"interact_extend\":%d}\n", pc_cfg_int("interact_extend", 0)));
    });
}

// Each served between two frames, in the order asked, or refused now (flow_reply).
Response route_save(const Request&) {
    return on_main_thread([] { return flow_reply(FlowAsk::quick_save, "save queued\n"); });
}

Response route_load(const Request&) {
    return on_main_thread([] { return flow_reply(FlowAsk::quick_load, "load queued\n"); });
}

Response route_gameover(const Request&) {
    return on_main_thread([] { return flow_reply(FlowAsk::game_over, "death triggered\n"); });
}

Response route_complete(const Request&) {
    return on_main_thread([] { return flow_reply(FlowAsk::level_end, "level complete triggered\n"); });
}

Response route_update(const Request& request) {
    const std::string tag = parameter(request, "tag");
    const std::string error = parameter(request, "error");
    if (tag.empty() && error.empty()) return bad("usage: /update?tag=v1.2.3 or /update?error=reason\n");
    pc_update_report(tag.empty() ? nullptr : tag.c_str(), error.empty() ? nullptr : error.c_str());
    return Response::text(200, "OK", "update result reported\n");
}

// Byte-for-byte paths; the inspection routes and the page add their rows here.
constexpr std::array kRoutes = {
    Route{"/cpu", route_cpu},           Route{"/mem", route_mem},
    Route{"/poke", route_poke},         Route{"/key", route_key},
    Route{"/hold", route_hold},         Route{"/input", route_hold},
    Route{"/press", route_press},       Route{"/step", route_step},
    Route{"/pause", route_pause},       Route{"/resume", route_resume},
    Route{"/break", route_break},       Route{"/trace", route_trace},
    Route{"/recent", route_recent},     Route{"/menu", route_menu},
    Route{"/pacing", route_pacing},     Route{"/pickup", route_pickup},
    Route{"/save", route_save},         Route{"/load", route_load},
    Route{"/gameover", route_gameover}, Route{"/complete", route_complete},
    Route{"/update", route_update},     Route{"/", route_page},
    Route{"/state", route_state},       Route{"/fb.ppm", route_fb_ppm},
    Route{"/fb.bin", route_fb_bin},     Route{"/breaks", route_breaks},
};

}  // namespace

std::span<const Route> routes() { return kRoutes; }

}  // namespace tolvercast::control

void pc_control_set_key_handler(void (*handler)(int32_t keycode, int down)) {
    tolvercast::control::s_key_handler.store(handler);
}
