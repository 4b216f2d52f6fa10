// Savestates over a real bring-up on the synthetic disks: a round trip that resumes the game
// thread at the saved pc, the refusals, a table of bad files that leave the machine untouched and
// a write cut short by the file size limit that leaves the old file whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/frame_watchdog.h"
#include "app/pc_config.h"
#include "frame/bringup.h"
#include "frame/frame_loop.h"
#include "frame/game_thread.h"
#include "frame/tests/support/bringup_teardown.h"
#include "frame/tests/support/log_recorder.h"
#include "frame/tests/support/service_standins.h"
#include "host/presentation.h"
#include "images/disk_boot.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/beam.h"
#include "machine/host_hooks.h"
#include "machine/machine_state.h"
#include "native/level_catalogue.h"
#include "native/wait_idioms.h"
#include "native/widescreen_capture.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "runtime/rt_host.h"
#include "savestate/savestate.h"
#include "savestate/savestate_file.h"
#include "testing/child_process.h"
#include "vessimark/cpu_state.hpp"

namespace {

using frame_test::LogRecorder;

constexpr uint32_t kLoopEntry = 0x577100;
constexpr uint32_t kCounter = 0x100000;

const std::array<std::string, 4>& disk_paths() {
    static test_support::TempDir folder;
    static const std::array<std::string, 4> paths = build_synthetic_disks(folder.path());
    return paths;
}

// Disks whose Disk.4 holds all six extra worlds: levels 1-90.
const std::array<std::string, 4>& disk_paths_with_extra_worlds() {
    static test_support::TempDir folder;
    static const std::array<std::string, 4> paths = [] {
        SyntheticDiskOptions options;
        options.extra_worlds = {7, 8, 9, 10, 11, 12};
        return build_synthetic_disks(folder.path(), options);
    }();
    return paths;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using Patch = std::function<void(MachineState&, vessimark::CpuState&)>;

// A savestate file with its machine state and CPU state changed by patch.
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, const Patch& patch) {
    MachineState state;
    vessimark::CpuState cpu;
    std::memcpy(&state, bytes.data() + kSavestateStateOffset, sizeof state);
    std::memcpy(&cpu, bytes.data() + kSavestateBlobOffset, sizeof cpu);
    patch(state, cpu);
    std::memcpy(bytes.data() + kSavestateStateOffset, &state, sizeof state);
    std::memcpy(bytes.data() + kSavestateBlobOffset, &cpu, sizeof cpu);
    return bytes;
}

std::vector<uint8_t> cpu_blob() {
    std::vector<uint8_t> blob(rt_state_blob_size());
    EXPECT_EQ(rt_state_blob_save(blob.data(), blob.size()), 0);
    return blob;
}

// The machine as a load may change it: the record past its context, the CPU and guest memory.
struct Snapshot {
    std::vector<uint8_t> state;
    std::vector<uint8_t> blob;
    std::vector<uint8_t> memory;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot() {
    const auto* state = reinterpret_cast<const uint8_t*>(&g_state);
    return {std::vector<uint8_t>(state + sizeof(rt_context), state + sizeof g_state), cpu_blob(),
            std::vector<uint8_t>(g_mem, g_mem + kRtGuestRamSize)};
}

// Moves the stopped CPU to pc in the given flow mode, under a current identity.
void park_at(uint32_t pc, uint32_t mode) {
    game_thread_stop();
    g_state.mode = mode;
    rt_activate_image(&g_state.ctx, mode == 2 ? RT_IMAGE_GAMEPLAY : RT_IMAGE_TITLE);
    std::vector<uint8_t> blob = cpu_blob();
    std::memcpy(blob.data() + offsetof(vessimark::CpuState, pc), &pc, sizeof pc);
    ASSERT_EQ(rt_state_blob_load(blob.data(), blob.size()), 0);
}

class SavestateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(disks()[0].empty());
        pc_config_load();  // once per process, and it sets the log level: before the test's level
        frame_test::reset_services();
        log_.start(TOLVERCAST_LOG_DEBUG);
        for (size_t i = 0; i < 4; ++i) paths_[i] = disks()[i].c_str();
        pc_fini();
        pc_wait_idioms_forget_scans();
        ASSERT_EQ(pc_common_bringup(paths_.data(), 4), 0);
        pc_level_catalogue_forget();  // read again from these disks when asked
        const std::vector<uint8_t> loop = read_bytes(RESUME_LOOP);
        ASSERT_FALSE(loop.empty());
        std::memcpy(g_mem + kLoopEntry, loop.data(), loop.size());
        pc_wait_idioms_forget_scans();
        pc_register_wait_idioms(0xF, 0, kRtGuestRamSize);
        file_ = folder_.path() + "/logs/savestate.bin";
    }

    void TearDown() override {
        frame_test::tear_down_bringup();
        pc_level_catalogue_forget();
        LogRecorder::stop();
    }

    virtual const std::array<std::string, 4>& disks() const { return disk_paths(); }

    // Gameplay in the loop, parked in its frame wait after a few frames.
    void run_gameplay(int frames) {
        ASSERT_EQ(pc_cps_start_at(kLoopEntry, 0, true, 0, 0), 0);
        for (int i = 0; i < frames; ++i) ASSERT_EQ(pc_step_threaded(), 0);
        ASSERT_EQ(rt_get_pc(), 0x577114u) << "parked in the wait at the resume point";
    }

    static uint32_t counter() { return guest_get32(g_mem + kCounter); }

    // A save of gameplay in the loop; then the machine moves on so that any partial load would show.
    void save_and_move_on(std::vector<uint8_t>* saved) {
        run_gameplay(2);
        ASSERT_EQ(pc_savestate(file_.c_str()), 0);
        *saved = read_bytes(file_);
        ASSERT_EQ(saved->size(), kSavestateFileSize);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(pc_step_threaded(), 0);
    }

    LogRecorder log_;
    std::array<const char*, 4> paths_{};
    test_support::TempDir folder_;
    std::string file_;
};

TEST_F(SavestateTest, ARoundTripRestoresTheMachineAndResumesTheGameThreadAtTheSavedPc) {
    run_gameplay(3);
    const char* reason = nullptr;
    ASSERT_EQ(pc_savestate_allowed(&reason), 1);
    const uint32_t saved_counter = counter();
    const Snapshot saved = snapshot();
    ASSERT_EQ(pc_savestate(file_.c_str()), 0) << log_.all();

    const std::vector<uint8_t> file = read_bytes(file_);
    EXPECT_EQ(file.size(), 8390212u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "SLOT") << "TOLS, least significant byte first";
    EXPECT_TRUE(log_.has("[pc] savestate -> " + file_ + " (gameplay_active=1 overlay=0)")) << log_.all();
    EXPECT_EQ(snapshot(), saved) << "a save changes nothing";

    // Run on and scramble the machine.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(pc_step_threaded(), 0);
    EXPECT_EQ(counter(), saved_counter + 5);
    std::memset(g_mem + 0x200000, 0xA5, 0x1000);
    g_state.custom[0x180 / 2] = 0x0F0F;
    g_state.start_level = 7;
    const uint64_t cycles_before = rt_get_guest_cycles();
    g_wsobj_commit_n = 3;  // the widescreen object cache holds entries of the frame before

    ASSERT_EQ(pc_loadstate(file_.c_str()), 0) << log_.all();
    EXPECT_EQ(snapshot(), saved) << "the record, the CPU and guest memory as saved";
    EXPECT_GE(rt_get_guest_cycles(), cycles_before) << "guest time runs on across a load";
    EXPECT_EQ(g_state.ctx.image_kind, RT_IMAGE_GAMEPLAY);
    EXPECT_EQ(g_state.ctx.mem, g_mem) << "the context is bound again";
    EXPECT_EQ(g_wsobj_commit_n, 0) << "the load empties the object cache";
    EXPECT_TRUE(game_thread_live());
    EXPECT_TRUE(log_.has("[pc] loadstate <- " + file_ + " (gameplay_active=1 overlay=0 at_resume=1)")) << log_.all();

    // The new game thread carries on from the saved counter: its first turn finishes the wait it
    // was saved in, then one counted frame per step.
    ASSERT_EQ(pc_step_threaded(), 0);
    const uint32_t first = counter();
    EXPECT_TRUE(first == saved_counter || first == saved_counter + 1) << first;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pc_step_threaded(), 0);
    EXPECT_EQ(counter(), first + 3);
    EXPECT_EQ(rt_get_pc(), 0x577114u);
    EXPECT_GE(rt_get_guest_cycles(), cycles_before);
}

// Only steady gameplay is ever saved: a state of another flow (the credits, the title, the boot) is
// refused before any image changes, so it can never run under the wrong image.
TEST_F(SavestateTest, ALoadActivatesTheImageOfTheSavedFlow) {
    run_gameplay(2);
    ASSERT_EQ(pc_savestate(file_.c_str()), 0) << log_.all();
    const std::vector<uint8_t> saved = read_bytes(file_);
    ASSERT_EQ(saved.size(), kSavestateFileSize);
    struct Case {
        uint32_t mode;
        bool loads;
    };
    const Case cases[] = {{3, false}, {1, false}, {0, false}, {2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        write_bytes(file_, patched(saved, [&c](MachineState& state, vessimark::CpuState&) { state.mode = c.mode; }));
        log_.clear();
        const uint8_t kind_before = g_state.ctx.image_kind;
        if (!c.loads) {
            EXPECT_EQ(pc_loadstate(file_.c_str()), -1) << log_.all();
            EXPECT_EQ(g_state.ctx.image_kind, kind_before);
            continue;
        }
        ASSERT_EQ(pc_loadstate(file_.c_str()), 0) << log_.all();
        EXPECT_EQ(g_state.ctx.image_kind, RT_IMAGE_GAMEPLAY);
        EXPECT_TRUE(log_.has("[pc] loadstate <- " + file_ + " (gameplay_active=1 overlay=0 at_resume=1)"))
            << log_.all();
        EXPECT_NE(game_thread_live(), 0) << "gameplay resumes its game thread";
        game_thread_stop();
    }
}

TEST_F(SavestateTest, SavesAreAllowedOnlyInGameplayAtAResumePoint) {
    struct Case {
        uint32_t mode;
        uint32_t pc;
        int allowed;
        const char* reason;
    };
    const Case cases[] = {
        {2, 0x577114, 1, nullptr},
        {2, 0x577130, 1, nullptr},
        {2, 0x577120, 0, "Can't save here (level transition)"},
        {1, 0x577114, 0, "Can only save during gameplay"},
        {3, 0x577130, 0, "Can only save during gameplay"},
        {0, 0x001000, 0, "Can only save during gameplay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " pc $" << std::hex << c.pc);
        park_at(c.pc, c.mode);
        const char* reason = nullptr;
        EXPECT_EQ(pc_savestate_allowed(&reason), c.allowed);
        if (c.reason != nullptr) {
            ASSERT_NE(reason, nullptr);
            EXPECT_STREQ(reason, c.reason);
        }
        EXPECT_EQ(pc_savestate_allowed(nullptr), c.allowed);
    }
    EXPECT_EQ(pc_savestate(nullptr), -1);
    EXPECT_EQ(pc_loadstate(nullptr), -1);
}

TEST_F(SavestateTest, ABadFileLeavesTheRunningMachineUntouched) {
    std::vector<uint8_t> good;
    ASSERT_NO_FATAL_FAILURE(save_and_move_on(&good));
    std::memset(g_mem + 0x300000, 0x5A, 0x800);

    auto with_long = [&](size_t offset, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return bytes;
    };
    auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(size)); };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    const size_t blob_pc = kSavestateBlobOffset + offsetof(vessimark::CpuState, pc);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "bad/incompatible header"},
        {"short header", cut(12), "bad/incompatible header"},
        {"wrong magic", with_long(0, 0x544F4C54), "bad/incompatible header"},
        {"version 7", with_long(4, 7), "bad/incompatible header"},
        {"machine state size", with_long(8, 1465), "bad/incompatible header"},
        {"memory size", with_long(12, 0x400000), "bad/incompatible header"},
        {"blob size 121", with_long(16, 121), "bad/incompatible header"},
        {"header only", cut(kSavestateHeaderSize), "short read"},
        {"inside the machine state", cut(kSavestateStateOffset + 700), "short read"},
        {"no CPU state", cut(kSavestateBlobOffset), "short read"},
        {"inside the CPU state", cut(kSavestateBlobOffset + 60), "short read"},
        {"no memory", cut(kSavestateMemoryOffset), "short read"},
        {"half the memory", cut(kSavestateMemoryOffset + kSavestateMemorySize / 2), "short read"},
        {"one byte short", cut(kSavestateFileSize - 1), "short read"},
        {"one byte long", longer, "trailing bytes"},
        {"odd pc in the CPU state", with_long(blob_pc, 0x577115), "bad CPU state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_.path() + "/bad.bin";
        write_bytes(path, c.bytes);
        const Snapshot before = snapshot();
        const MachineState state_before = g_state;
        g_wsobj_commit_n = 3;
        EXPECT_EQ(pc_loadstate(path.c_str()), -1);
        EXPECT_TRUE(snapshot() == before) << "machine, CPU or memory changed";
        EXPECT_EQ(std::memcmp(&g_state, &state_before, sizeof g_state), 0) << "the context changed";
        EXPECT_EQ(g_wsobj_commit_n, 3) << "a refused load leaves the object cache";
        EXPECT_TRUE(log_.has(c.line)) << log_.all();
    }
    EXPECT_EQ(pc_loadstate((folder_.path() + "/missing.bin").c_str()), -1);
    EXPECT_TRUE(log_.has("[pc] loadstate: open " + folder_.path() + "/missing.bin failed")) << log_.all();
    // The game goes on.
    const uint32_t before = counter();
    ASSERT_EQ(pc_step_threaded(), 0);
    EXPECT_EQ(counter(), before + 1);
}

// States a saver never writes, and fields no running machine can hold: each is refused with its
// reason, logged in the refusal style, and the running machine, its CPU, its memory and its game
// thread go on untouched.
TEST_F(SavestateTest, CraftedStatesAreRefusedWithTheirReasonAndNothingChanges) {
    std::vector<uint8_t> good;
    ASSERT_NO_FATAL_FAILURE(save_and_move_on(&good));

    auto channel = [](int i, std::function<void(paula_channel&)> change) -> Patch {
        return [i, change](MachineState& s, vessimark::CpuState&) { change(s.audio[i]); };
    };
    const char* const kChannel[4] = {"audio channel 0 out of range", "audio channel 1 out of range",
                                     "audio channel 2 out of range", "audio channel 3 out of range"};
    struct Case {
        const char* name;
        Patch patch;
        const char* reason;
    };
    const std::vector<Case> cases = {
        // The flow a saver writes: steady gameplay at a resume point, nothing pending, the CPU running.
        {"boot flow", [](MachineState& s, vessimark::CpuState&) { s.mode = 0; }, "not a gameplay state"},
        {"title", [](MachineState& s, vessimark::CpuState&) { s.mode = 1; }, "not a gameplay state"},
        {"credits", [](MachineState& s, vessimark::CpuState&) { s.mode = 3; }, "not a gameplay state"},
        {"mode 7", [](MachineState& s, vessimark::CpuState&) { s.mode = 7; }, "not a gameplay state"},
        {"between resume points", [](MachineState&, vessimark::CpuState& cpu) { cpu.pc = 0x577120; },
         "not at a resume point"},
        {"flow returned", [](MachineState& s, vessimark::CpuState&) { s.flow_returned = 1; }, "a restart is pending"},
        {"gameplay restart", [](MachineState& s, vessimark::CpuState&) { s.restart_gameplay = 1; },
         "a restart is pending"},
        {"poster restart", [](MachineState& s, vessimark::CpuState&) { s.restart_poster = 1; }, "a restart is pending"},
        {"CPU halted", [](MachineState&, vessimark::CpuState& cpu) { cpu.halted = 1; }, "the CPU is halted"},
        {"CPU stopped", [](MachineState&, vessimark::CpuState& cpu) { cpu.stopped = 1; }, "the CPU is stopped"},
        {"CPU tracing", [](MachineState&, vessimark::CpuState& cpu) { cpu.sr |= vessimark::kSrTrace; },
         "the CPU is tracing"},
        {"odd pc", [](MachineState&, vessimark::CpuState& cpu) { cpu.pc = 0x577115; }, "bad CPU state"},
        // Paula: the mixer's phases, indices, pointers and volumes.
        {"phase 2^50", channel(0, [](paula_channel& ch) { ch.active = 1, ch.length = 1, ch.phase = 1ull << 50; }),
         kChannel[0]},
        {"phase 2^63", channel(1, [](paula_channel& ch) { ch.phase = 1ull << 63; }), kChannel[1]},
        {"byte index past the pass",
         channel(2, [](paula_channel& ch) { ch.active = 1, ch.length = 4, ch.byte_index = 8; }), kChannel[2]},
        {"byte index past any pass", channel(3, [](paula_channel& ch) { ch.active = 0, ch.byte_index = 0x20000; }),
         kChannel[3]},
        {"location past 24 bits", channel(0, [](paula_channel& ch) { ch.location = 0x1000000; }), kChannel[0]},
        {"start location past 24 bits", channel(1, [](paula_channel& ch) { ch.start_location = 0xFFFFFFFF; }),
         kChannel[1]},
        {"volume 65", channel(2, [](paula_channel& ch) { ch.volume = 65; }), kChannel[2]},
        {"active 2", channel(3, [](paula_channel& ch) { ch.active = 2; }), kChannel[3]},
        // Display and blitter.
        {"bitplane pointer", [](MachineState& s, vessimark::CpuState&) { s.bplpt[5] = 0x1000000; },
         "display pointers out of range"},
        {"sprite pointer", [](MachineState& s, vessimark::CpuState&) { s.sprpt[0] = 0x80000000; },
         "display pointers out of range"},
        {"blit done 2", [](MachineState& s, vessimark::CpuState&) { s.blit_done = 2; }, "blitter state out of range"},
        // The flow's own numbers.
        {"gameplay entry", [](MachineState& s, vessimark::CpuState&) { s.gameplay_entry = 0x577002; },
         "gameplay entry out of range"},
        {"start level 61", [](MachineState& s, vessimark::CpuState&) { s.start_level = 61; },
         "start level out of range"},
    };
    const std::string path = folder_.path() + "/crafted.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(path, patched(good, c.patch));

        const Snapshot before = snapshot();
        const MachineState state_before = g_state;
        const uint32_t counter_before = counter();
        g_wsobj_commit_n = 3;
        EXPECT_EQ(pc_loadstate(path.c_str()), -1);
        ASSERT_NE(pc_loadstate_refusal(), nullptr);
        EXPECT_STREQ(pc_loadstate_refusal(), c.reason);
        EXPECT_TRUE(log_.has("load failed: " + path + ": " + c.reason)) << log_.all();
        EXPECT_TRUE(snapshot() == before) << "machine, CPU or memory changed";
        EXPECT_EQ(std::memcmp(&g_state, &state_before, sizeof g_state), 0) << "the context changed";
        EXPECT_EQ(g_wsobj_commit_n, 3) << "a refused load leaves the object cache";
        // The same game thread runs on.
        ASSERT_EQ(pc_step_threaded(), 0);
        EXPECT_EQ(counter(), counter_before + 1);
    }
    // The edges of each range are states a machine can be in: taken.
    {
        write_bytes(path, patched(good, [](MachineState& state, vessimark::CpuState&) {
                        state.audio[0].volume = 64;
                        state.audio[1].phase = 0xFFFFull * 22050 + 3546895;
                        state.audio[2].location = state.audio[2].start_location = 0xFFFFFF;
                        state.audio[3].active = 1, state.audio[3].length = 4, state.audio[3].byte_index = 7;
                        state.start_level = 60;
                        state.gameplay_entry = 0x577000;
                        state.blit_done = 1;
                    }));
        EXPECT_EQ(pc_loadstate(path.c_str()), 0) << log_.all();
        EXPECT_EQ(pc_loadstate_refusal(), nullptr);
        ASSERT_EQ(pc_step_threaded(), 0);
    }
}

// The context's host pointers are not written (a load binds them again) and a load takes the file's
// pointers, whatever they hold, for nothing: one state saves to the same bytes before and after.
TEST_F(SavestateTest, SavesHoldNoHostAddressesAndOneStateSavesToTheSameBytes) {
    run_gameplay(2);
    ASSERT_EQ(pc_savestate(file_.c_str()), 0);
    const std::vector<uint8_t> first = read_bytes(file_);
    rt_context saved_ctx;
    std::memcpy(&saved_ctx, first.data() + kSavestateStateOffset, sizeof saved_ctx);
    EXPECT_EQ(saved_ctx.runtime, nullptr);
    EXPECT_EQ(saved_ctx.d, nullptr);
    EXPECT_EQ(saved_ctx.a, nullptr);
    EXPECT_EQ(saved_ctx.sr, nullptr);
    EXPECT_EQ(saved_ctx.mem, nullptr);
    EXPECT_EQ(saved_ctx.image_generation, 0u);
    EXPECT_EQ(saved_ctx.image_kind, RT_IMAGE_GAMEPLAY);

    // A file from another process carries its addresses: they are bound again on load.
    std::vector<uint8_t> foreign = first;
    std::memset(foreign.data() + kSavestateStateOffset, 0x5A, offsetof(rt_context, mem_size));
    const std::string path = folder_.path() + "/foreign.bin";
    write_bytes(path, foreign);
    ASSERT_EQ(pc_loadstate(path.c_str()), 0) << log_.all();
    EXPECT_EQ(g_state.ctx.mem, g_mem);
    ASSERT_EQ(pc_savestate(file_.c_str()), 0);
    EXPECT_TRUE(read_bytes(file_) == first) << "the same state, the same bytes";
    ASSERT_EQ(pc_step_threaded(), 0);
}

// A gameplay state loaded while another flow runs (or none has started) finds the gameplay image's
// busy waits native, as after the gameplay overlay's load: the resumed thread yields every frame.
// Each start runs in a child whose watchdog ends it should the thread spin in a guest wait.
TEST_F(SavestateTest, AGameplayStateResumesFromEveryFlow) {
    run_gameplay(2);
    ASSERT_EQ(pc_savestate(file_.c_str()), 0);
    struct Case {
        const char* name;
        uint32_t mode;
        uint8_t kind;
    } cases[] = {{"boot", 0, RT_IMAGE_BOOT},
                 {"title", 1, RT_IMAGE_TITLE},
                 {"gameplay", 2, RT_IMAGE_GAMEPLAY},
                 {"credits", 3, RT_IMAGE_CREDITS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine: only the boot image was scanned, and the loop is not in its memory.
        frame_test::tear_down_bringup();
        ASSERT_EQ(pc_common_bringup(paths_.data(), 4), 0);
        g_state.mode = c.mode;
        rt_activate_image(&g_state.ctx, c.kind);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            hw_watchdog_arm("savestate test: the resumed game never yielded", 5);
            if (pc_loadstate(file_.c_str()) != 0) _exit(3);
            const uint32_t start = counter();
            for (int i = 0; i < 5; ++i) {
                if (pc_step_threaded() != 0) _exit(4);
            }
            hw_watchdog_disarm();
            _exit(counter() == start + 5 || counter() == start + 4 ? 0 : 5);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the watchdog; 3: refused; 4: the flow stopped; 5: frames lost";
    }
}

TEST_F(SavestateTest, AWriteCutShortByTheFileSizeLimitLeavesTheOldFileWhole) {
    run_gameplay(2);
    ASSERT_EQ(pc_savestate(file_.c_str()), 0);
    const std::vector<uint8_t> old_file = read_bytes(file_);
    ASSERT_EQ(pc_step_threaded(), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(pc_savestate(file_.c_str()) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut-short save reports -1";
    EXPECT_EQ(read_bytes(file_), old_file) << "the previous savestate is intact";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path() + "/logs")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u) << "no temporary file left behind";
    EXPECT_EQ(pc_loadstate(file_.c_str()), 0);
}

// The same machine with Disk.4's six extra worlds: the level select offers levels 1-90.
class SavestateExtraWorldsTest : public SavestateTest {
protected:
    const std::array<std::string, 4>& disks() const override { return disk_paths_with_extra_worlds(); }
};

// Each range a load checks, at its largest value (taken) and one past it (refused with its reason,
// nothing changed): a bound off by one, or one checked against a wider limit, fails its row.
TEST_F(SavestateExtraWorldsTest, EachRangeTakesItsLargestValueAndRefusesOneMore) {
    std::vector<uint8_t> good;
    ASSERT_NO_FATAL_FAILURE(save_and_move_on(&good));
    constexpr uint64_t kMaxPhase = 0xFFFFull * 22050 + 3546895;

    struct Case {
        const char* name;
        std::function<void(MachineState&, uint64_t past)> set;  // past: 0 the largest value, 1 one more
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"audio phase", [&](MachineState& s, uint64_t past) { s.audio[1].phase = kMaxPhase + past; },
         "audio channel 1 out of range"},
        {"byte index of a playing channel",
         [](MachineState& s, uint64_t past) {
             s.audio[2].active = 1, s.audio[2].length = 4, s.audio[2].byte_index = static_cast<uint32_t>(7 + past);
         },
         "audio channel 2 out of range"},
        {"byte index of a stopped channel",
         [](MachineState& s, uint64_t past) {
             s.audio[3].active = 0, s.audio[3].byte_index = static_cast<uint32_t>(2 * 0xFFFF + past);
         },
         "audio channel 3 out of range"},
        {"audio location",
         [](MachineState& s, uint64_t past) { s.audio[0].location = static_cast<uint32_t>(0xFFFFFF + past); },
         "audio channel 0 out of range"},
        {"audio start location",
         [](MachineState& s, uint64_t past) { s.audio[0].start_location = static_cast<uint32_t>(0xFFFFFF + past); },
         "audio channel 0 out of range"},
        {"volume", [](MachineState& s, uint64_t past) { s.audio[3].volume = static_cast<uint8_t>(64 + past); },
         "audio channel 3 out of range"},
        {"sprite pointer", [](MachineState& s, uint64_t past) { s.sprpt[7] = static_cast<uint32_t>(0xFFFFFF + past); },
         "display pointers out of range"},
        {"bitplane pointer",
         [](MachineState& s, uint64_t past) { s.bplpt[0] = static_cast<uint32_t>(0xFFFFFF + past); },
         "display pointers out of range"},
        {"blitter done flag", [](MachineState& s, uint64_t past) { s.blit_done = static_cast<uint32_t>(1 + past); },
         "blitter state out of range"},
        {"start level in the last extra world",
         [](MachineState& s, uint64_t past) { s.start_level = static_cast<uint32_t>(90 + past); },
         "start level out of range"},
    };
    const std::string path = folder_.path() + "/edge.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(path, patched(good, [&c](MachineState& s, vessimark::CpuState&) { c.set(s, 0); }));
        log_.clear();
        ASSERT_EQ(pc_loadstate(path.c_str()), 0) << log_.all();
        EXPECT_EQ(pc_loadstate_refusal(), nullptr);
        ASSERT_EQ(pc_step_threaded(), 0);

        write_bytes(path, patched(good, [&c](MachineState& s, vessimark::CpuState&) { c.set(s, 1); }));
        log_.clear();
        const Snapshot before = snapshot();
        const uint32_t counter_before = counter();
        EXPECT_EQ(pc_loadstate(path.c_str()), -1);
        ASSERT_NE(pc_loadstate_refusal(), nullptr);
        EXPECT_STREQ(pc_loadstate_refusal(), c.reason);
        EXPECT_TRUE(log_.has("load failed: " + path + ": " + c.reason)) << log_.all();
        EXPECT_TRUE(snapshot() == before) << "machine, CPU or memory changed";
        ASSERT_EQ(pc_step_threaded(), 0);
        EXPECT_EQ(counter(), counter_before + 1) << "the same game thread runs on";
    }
}

// A level of an extra world chosen in the level select is saved with the state and loads again.
TEST_F(SavestateExtraWorldsTest, AStateStartingAnExtraWorldLevelRoundTrips) {
    ASSERT_EQ(pc_num_levels_ui(), 90);
    for (const uint32_t level : {61u, 75u, 90u}) {
        SCOPED_TRACE(level);
        run_gameplay(2);
        g_state.start_level = level;
        ASSERT_EQ(pc_savestate(file_.c_str()), 0) << log_.all();
        g_state.start_level = 1;
        ASSERT_EQ(pc_loadstate(file_.c_str()), 0) << log_.all();
        EXPECT_EQ(g_state.start_level, level);
        game_thread_stop();
    }
}

// Without Disk.4's worlds the same state starts a level these disks do not have: refused.
TEST_F(SavestateTest, AStateStartingALevelTheDisksLackIsRefused) {
    std::vector<uint8_t> good;
    ASSERT_NO_FATAL_FAILURE(save_and_move_on(&good));
    ASSERT_EQ(pc_num_levels_ui(), 60);
    const std::string path = folder_.path() + "/extra.bin";
    write_bytes(path, patched(good, [](MachineState& s, vessimark::CpuState&) { s.start_level = 61; }));
    EXPECT_EQ(pc_loadstate(path.c_str()), -1);
    ASSERT_NE(pc_loadstate_refusal(), nullptr);
    EXPECT_STREQ(pc_loadstate_refusal(), "start level out of range");
}

// Bytes past the guest memory, one or many, are named as trailing bytes: in the log and in the
// refusal the toast shows.
TEST_F(SavestateTest, TrailingBytesAreNamedAsSuch) {
    std::vector<uint8_t> good;
    ASSERT_NO_FATAL_FAILURE(save_and_move_on(&good));
    const std::string path = folder_.path() + "/long.bin";
    for (const size_t extra : {size_t{1}, size_t{2}, size_t{4096}}) {
        SCOPED_TRACE(extra);
        std::vector<uint8_t> bytes = good;
        bytes.resize(bytes.size() + extra, 0);
        write_bytes(path, bytes);
        log_.clear();
        const Snapshot before = snapshot();
        EXPECT_EQ(pc_loadstate(path.c_str()), -1);
        EXPECT_TRUE(log_.has("[pc] loadstate: trailing bytes in " + path)) << log_.all();
        EXPECT_TRUE(log_.has("load failed: " + path + ": trailing bytes")) << log_.all();
        EXPECT_FALSE(log_.has("short read")) << log_.all();
        ASSERT_NE(pc_loadstate_refusal(), nullptr);
        EXPECT_STREQ(pc_loadstate_refusal(), "trailing bytes");
        EXPECT_TRUE(snapshot() == before) << "machine, CPU or memory changed";
    }
}

// A quick-save that cannot be written is an error, as a settings or profile file that cannot be.
TEST_F(SavestateTest, AFailedSaveLogsAtErrorLevel) {
    run_gameplay(2);
    const std::string blocked = folder_.path() + "/not-a-folder";
    write_bytes(blocked, {1});
    log_.clear();
    EXPECT_EQ(pc_savestate((blocked + "/savestate.bin").c_str()), -1);
    EXPECT_TRUE(log_.has_at(TOLVERCAST_LOG_ERROR, "[pc] savestate: cannot write " + blocked + "/savestate.bin"))
        << log_.all();
}

}  // namespace
