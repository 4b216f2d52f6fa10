/*
 * Checks savestate bytes against the file layout and the machine's ranges before a load uses them.
 * savestate_header writes five 32-bit fields: magic, version, state size, memory size and blob
 * size. savestate_check requires every one of them to match and the length to equal header, state,
 * blob and memory exactly, and then hands back pointers to the three sections. savestate_refusal
 * reads those sections with no length checks of its own, so it may only run after savestate_check
 * has returned ok. It returns the first failing reason as short text, or null.
 */
#include "savestate/savestate_file.h"

#include <cstddef>
#include <cstring>

#include "images/overlay_sets.h"
#include "machine/machine_state.h"
#include "vessimark/cpu_state.hpp"

namespace {

// Reads through memcpy so that offsets in the file need no alignment; the value is in host byte
// order, the same order put32 writes.
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

constexpr uint32_t kAddressMask = 0xFFFFFF;  // the chips' pointers are 24 bits wide
constexpr uint32_t kPosterEntry = 0x3330;
constexpr uint8_t kMaxVolume = 64;
// The mixer leaves a channel's phase below one step of the slowest period, plus at most one
// sample's clock when a reload stops the channel mid-step.
constexpr uint64_t kMaxPhase = 0xFFFFull * 22050 + 3546895;

// A channel as the register handlers start it and the mixer advances it.
bool channel_reachable(const paula_channel& ch) {
    // The pointers must fit the chips' 24-bit address space.
    if (ch.location > kAddressMask || ch.start_location > kAddressMask) return false;
    // Volume above 64, an active flag other than 0 or 1, or a phase past what the mixer can leave
    // are all refused.
    if (ch.volume > kMaxVolume || ch.active > 1 || ch.phase > kMaxPhase) return false;
    // A playing channel reloads when its byte index reaches the pass's end.
    if (ch.active != 0 && ch.length != 0 && ch.byte_index >= 2u * ch.length) return false;
    // At most two bytes per word of the largest 16-bit length: a length of 0xFFFF allows a
    // byte_index up to 0x1FFFE.
    return ch.byte_index <= 2u * 0xFFFFu;
}

const char* flow_refusal(const MachineState& s, const vessimark::CpuState& cpu) {
    if (s.mode != 2) return "not a gameplay state";
    // Only the first two resume points are accepted here.
    if (cpu.pc != kSavestateResumePoints[0] && cpu.pc != kSavestateResumePoints[1]) return "not at a resume point";
    if (s.flow_returned != 0 || s.restart_gameplay != 0 || s.restart_poster != 0) return "a restart is pending";
    if (cpu.halted != 0) return "the CPU is halted";
    if (cpu.stopped != 0) return "the CPU is stopped";
    if ((cpu.sr & vessimark::kSrTrace) != 0) return "the CPU is tracing";  // the game never traces
    return nullptr;
}

const char* range_refusal(const MachineState& s, uint32_t level_count) {
    static const char* const kChannelRefusals[4] = {"audio channel 0 out of range", "audio channel 1 out of range",
                                                    "audio channel 2 out of range", "audio channel 3 out of range"};
    // The refusal names the first channel that fails, by its index.
    for (size_t i = 0; i < 4; ++i) {
        if (!channel_reachable(s.audio[i])) return kChannelRefusals[i];
    }
    for (const uint32_t pointer : s.bplpt) {
        if (pointer > kAddressMask) return "display pointers out of range";
    }
    for (const uint32_t pointer : s.sprpt) {
        if (pointer > kAddressMask) return "display pointers out of range";
    }
    if (s.blit_done > 1) return "blitter state out of range";
    if (s.gameplay_entry != kGameplayCode && s.gameplay_entry != kPosterEntry) return "gameplay entry out of range";
    // A start level equal to level_count passes: with 10 levels, level 10 is accepted and level 11
    // is refused.
    if (s.start_level > level_count) return "start level out of range";
    return nullptr;
}

}  // namespace

uint32_t savestate_start_level(const uint8_t* state) {
    uint32_t level = 0;
    // Only the start_level field is read, at its offset in the raw record; a null state gives 0.
    if (state != nullptr) std::memcpy(&level, state + offsetof(MachineState, start_level), sizeof level);
    return level;
}

void savestate_header(uint8_t* out, uint32_t blob_size) {
    put32(out + 0, kSavestateMagic);
    put32(out + 4, kSavestateVersion);
    put32(out + 8, kSavestateStateSize);
    put32(out + 12, kSavestateMemorySize);
    put32(out + 16, blob_size);
}

SavestateCheck savestate_check(const uint8_t* data, size_t size, size_t blob_size, SavestateSections* sections) {
    if (data == nullptr || size < kSavestateHeaderSize) return SavestateCheck::bad_header;
    if (get32(data + 0) != kSavestateMagic || get32(data + 4) != kSavestateVersion ||
        get32(data + 8) != kSavestateStateSize || get32(data + 12) != kSavestateMemorySize ||
        get32(data + 16) != blob_size) {
        return SavestateCheck::bad_header;
    }
    const size_t blob_offset = kSavestateStateOffset + kSavestateStateSize;
    const size_t memory_offset = blob_offset + blob_size;
    const size_t total = memory_offset + kSavestateMemorySize;
    if (size < total) return SavestateCheck::short_body;
    // Even one byte past the total is reported as long_body rather than ignored.
    if (size > total) return SavestateCheck::long_body;
    if (sections != nullptr) {
        *sections = SavestateSections{data + kSavestateStateOffset, data + blob_offset, data + memory_offset};
    }
    return SavestateCheck::ok;
}

const char* savestate_refusal(const uint8_t* state, const uint8_t* blob, size_t blob_size, uint32_t level_count) {
    // The blob must be exactly one CpuState, so the copy below stays inside it.
    if (state == nullptr || blob == nullptr || blob_size != sizeof(vessimark::CpuState)) return "bad CPU state";
    // The record is copied to a local because the section pointer may not be aligned for
    // MachineState.
    MachineState s;
    std::memcpy(&s, state, sizeof s);
    vessimark::CpuState cpu;
    std::memcpy(&cpu, blob, sizeof cpu);
    if (!vessimark::cpu_state_is_valid(cpu)) return "bad CPU state";
    // The flow checks come before the range checks, so a state that is not gameplay reports that
    // first.
    if (const char* refusal = flow_refusal(s, cpu)) return refusal;
    return range_refusal(s, level_count);
}
