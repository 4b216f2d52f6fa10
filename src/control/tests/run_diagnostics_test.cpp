// The run diagnostics inside real present steps of the headless presentation host: the phase log
// and the frame signature on changes only, state dumps at screen + offsets, the frame capture as
// a BMP, the fire timeline and the memory listing of a test run, and the frame limit. Each case
// runs in a forked child (the settings are read once per process).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "control/guest_profile.h"
#include "control/run_diagnostics.h"
#include "control/tests/support/diag_child.h"
#include "display/tests/support/guest_display.h"
#include "frame/frame_accounting.h"
#include "host/presentation.h"
#include "machine/input_latches.h"
#include "machine/registers.h"
#include "runtime/guest_bytes.h"
#include "testing/child_process.h"
#include "testing/fresh_runtime.h"

namespace {

using control_test::lines_with;
using control_test::Settings;
using test_support::ChildOutcome;
using test_support::run_in_child;

constexpr uint32_t kListA = 0x10000;
constexpr uint32_t kListB = 0x10100;

// A copper list of colour moves (register, colour) with a wait in front, ended by $FFFF.
void put_list(uint32_t at, std::initializer_list<std::pair<uint16_t, uint16_t>> moves) {
    guest_put16(g_mem + at, 0x2C01);  // a wait: left out of the hash
    guest_put16(g_mem + at + 2, 0xFF00);
    at += 4;
    for (const auto& [reg, value] : moves) {
        guest_put16(g_mem + at, reg);
        guest_put16(g_mem + at + 2, value);
        at += 4;
    }
    guest_put16(g_mem + at, 0xFFFF);
    guest_put16(g_mem + at + 2, 0xFFFE);
}

// The palette hash as the driver tools compute it, written out here on its own.
uint32_t fnv(std::initializer_list<std::pair<uint16_t, uint16_t>> moves) {
    uint32_t h = 0x811C9DC5u;
    for (const auto& [reg, value] : moves) {
        if (reg < 0x180 || reg > 0x1BE) continue;
        h = (h ^ reg) * 16777619u;
        h = (h ^ (value & 0xFFFu)) * 16777619u;
    }
    return h;
}

std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// The phase log marks the first frame and each change of COP1LC, with the hot PCs of the screen
// that just ended; the signature is logged on the first frame and whenever palette or sound
// registers change, and not on frames where nothing did.
TEST(RunDiagnostics, PhaseAndSignatureLinesOnChangesOnly) {
    const ChildOutcome child = run_in_child([] {
        if (control_test::start_host({}) != 0) return 1;
        put_list(kListA, {{0x180, 0x0F00}, {0x182, 0x00F0}, {0x100, 0x1200}});
        put_list(kListB, {{0x180, 0x0123}});
        display_test::set_cop1lc(kListA);
        for (int frame = 0; frame < 8; ++frame) {
            if (frame == 3) guest_put16(g_mem + kListA + 6, 0x0F0F);  // COLOR00 changes
            if (frame == 5) {
                for (int i = 0; i < 10; ++i) pc_profile_sample(0x3354, 0);
                display_test::set_cop1lc(kListB);
            }
            if (frame == 6) {
                hw_write32(0xDFF0A0, 0x00012344);  // AUD0LC
                hw_write16(0xDFF0A6, 428);         // AUD0PER
                hw_write16(0xDFF0A8, 64);          // AUD0VOL
                hw_write16(0xDFF096, 0x8201);      // DMACON: master and channel 0
            }
            if (hw_present_frame() != 0) return 2;
        }
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.status, 0) << child.out << child.err;

    EXPECT_EQ(lines_with(child.out, "phase: "),
              (std::vector<std::string>{"phase: frame=0 cop1lc=010000", "phase: frame=5 cop1lc=010100"}));
    EXPECT_EQ(lines_with(child.out, "hot: "), (std::vector<std::string>{"hot: flow: 10 chip accesses | $003354 100%"}));

    const std::string silent = " alc=000000,000000,000000,000000 aper=0,0,0,0 avol=0,0,0,0 adma=000";
    const std::string b = hex8(fnv({{0x180, 0x0123}}));
    EXPECT_EQ(lines_with(child.out, "sig: "),
              (std::vector<std::string>{
                  "sig: frame=0 pal=" + hex8(fnv({{0x180, 0x0F00}, {0x182, 0x00F0}})) + silent,
                  "sig: frame=3 pal=" + hex8(fnv({{0x180, 0x0F0F}, {0x182, 0x00F0}})) + silent,
                  "sig: frame=5 pal=" + b + silent,
                  "sig: frame=6 pal=" + b + " alc=012344,000000,000000,000000 aper=428,0,0,0 avol=64,0,0,0 adma=201",
              }));
}

// The palette walk stays inside guest memory: a list running into the end of memory, or a
// COP1LC beyond it, reads nothing past the last byte.
TEST(RunDiagnostics, PaletteHashStaysInsideGuestMemory) {
    fresh_runtime();
    std::memset(&g_state, 0, sizeof g_state);
    for (uint32_t at = kRtGuestRamSize - 64; at < kRtGuestRamSize; at += 4) {
        guest_put16(g_mem + at, 0x180);
        guest_put16(g_mem + at + 2, 0x0ABC);
    }
    const struct {
        uint32_t cop1lc;
        int moves;
    } cases[] = {{0, 0}, {kRtGuestRamSize - 8, 2}, {kRtGuestRamSize - 2, 0}, {kRtGuestRamSize, 0}, {0xFFFFFC, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cop1lc);
        display_test::set_cop1lc(c.cop1lc);
        uint32_t expected = 0x811C9DC5u;
        for (int i = 0; i < c.moves; ++i) {
            expected = (expected ^ 0x180u) * 16777619u;
            expected = (expected ^ 0xABCu) * 16777619u;
        }
        EXPECT_EQ(tolvercast::diag::copper_palette_hash(), expected);
    }
    rt_fini();
}

// state_dump 3914:0,10,-5: +0.bin on the frame screen $003914 is first shown, +10.bin ten
// presented frames later, -5 never; both files whole guest memory.
TEST(RunDiagnostics, StateDumpsAtScreenPlusOffsets) {
    test_support::TempDir dir;
    const ChildOutcome child = run_in_child([&] {
        if (chdir(dir.path().c_str()) != 0 || mkdir("dumps", 0755) != 0) return 3;
        if (control_test::start_host({{"state_dump", "3914:0,10,-5"}, {"state_dump_dir", "dumps"}}) != 0) return 1;
        for (int frame = 0; frame < 20; ++frame) {
            if (frame == 4) display_test::set_cop1lc(0x00003914);
            if (frame == 6) display_test::set_cop1lc(0x00004000);
            if (frame == 9) display_test::set_cop1lc(0x00003914);  // matched once only
            g_mem[0x100] = static_cast<uint8_t>(frame);
            if (hw_present_frame() != 0) return 2;
        }
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.status, 0) << child.out << child.err;
    EXPECT_EQ(lines_with(child.out, "state: "),
              (std::vector<std::string>{
                  "state: will snapshot guest memory at screen $003914 + 3 offsets into dumps",
                  "state: screen $003914 reached at frame 4",
                  "state: dump: offset=+0 frame=4 bytes=8388608 -> dumps/+0.bin",
                  "state: dump: offset=+10 frame=14 bytes=8388608 -> dumps/+10.bin",
              }));
    const std::vector<std::pair<std::string, int>> files = {{"+0.bin", 4}, {"+10.bin", 14}};
    for (const auto& [name, frame] : files) {
        const std::string path = dir.path() + "/dumps/" + name;
        ASSERT_EQ(std::filesystem::file_size(path), 8388608u) << name;
        EXPECT_EQ(static_cast<int>(test_support::read_text(path)[0x100]), frame) << name;
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/dumps"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names.size(), 2u) << "no -5.bin and no temporary file left behind";
}

// Settings the dumps cannot use: an error line, no dumps, and the run goes on.
TEST(RunDiagnostics, StateDumpSettingErrors) {
    const struct {
        const char* dump;
        const char* dir;
        const char* line;
    } cases[] = {
        {"3914", "dumps", "state: state_dump=3914 has no ':' — want <cop1lc>:<offset>,..."},
        {"3914:0", "", "state: state_dump needs state_dump_dir=<directory>"},
        {"3914:0", "missing", "state: state_dump needs state_dump_dir=<directory>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dump + std::string(" in ") + c.dir);
        test_support::TempDir dir;
        const ChildOutcome child = run_in_child([&] {
            if (chdir(dir.path().c_str()) != 0 || mkdir("dumps", 0755) != 0) return 3;
            if (control_test::start_host({{"state_dump", c.dump}, {"state_dump_dir", c.dir}}) != 0) return 1;
            display_test::set_cop1lc(0x3914);
            for (int frame = 0; frame < 3; ++frame) {
                if (hw_present_frame() != 0) return 2;
            }
            return 0;
        });
        ASSERT_TRUE(child.exited) << child.err;
        EXPECT_EQ(child.status, 0) << child.out << child.err;
        EXPECT_EQ(lines_with(child.out, "state: "), (std::vector<std::string>{c.line}));
        EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/dumps"));
    }
}

// A loop device attached to a file of the test's own: a real block device whose bytes a wrong
// write would land in the file, and nowhere else. Empty when the machine cannot attach one.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& backing) {
        if (::geteuid() != 0) return;
        FILE* pipe = ::popen(("losetup --find --show '" + backing + "' 2>/dev/null").c_str(), "r");
        if (pipe == nullptr) return;
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe) != nullptr) path_ = line;
        if (::pclose(pipe) != 0) path_.clear();
        while (!path_.empty() && (path_.back() == '\n' || path_.back() == ' ')) path_.pop_back();
    }
    ~LoopDevice() {
        if (!path_.empty()) (void)std::system(("losetup -d '" + path_ + "'").c_str());
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Dumps are written where a link at their name points when that is a stream (a character device,
// a FIFO); a block device holds a disk's bytes and is refused with an error line, its bytes kept.
TEST(RunDiagnostics, StateDumpsGoInPlaceOnlyIntoCharacterDevicesAndFifos) {
    const std::string kBlockLine =
        "state: cannot write dumps/+0.bin: a block device: dumps go in place only into character devices and FIFOs";
    const std::string kWritten = "state: dump: offset=+0 frame=0 bytes=8388608 -> dumps/+0.bin";
    test_support::TempDir dir;
    const std::string backing = dir.path() + "/backing.img";
    const std::string backing_bytes(1 << 20, 'k');
    {
        FILE* out = std::fopen(backing.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(backing_bytes.data(), 1, backing_bytes.size(), out), backing_bytes.size());
        std::fclose(out);
    }
    const LoopDevice loop(backing);
    const std::string block_node = dir.path() + "/block-node";
    // A block device number no driver holds: a wrong open fails rather than writing anywhere.
    const bool have_node = ::mknod(block_node.c_str(), S_IFBLK | 0600, ::makedev(240, 0)) == 0;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::string target;  // what dumps/+0.bin links to; empty to skip the row
        std::string line;
        bool fifo_reader;
    };
    const Case cases[] = {
        {"link to /dev/null", "/dev/null", kWritten, false},
        {"link to a FIFO with a reader", fifo, kWritten, true},
        {"link to a block device node", have_node ? block_node : "", kBlockLine, false},
        {"link to an attached loop device", loop.path(), kBlockLine, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.target.empty()) {
            std::printf("skipped \"%s\": this machine cannot make that node (not root, or no loop devices)\n", c.name);
            continue;
        }
        const std::string run = dir.path() + "/run";
        std::filesystem::remove_all(run);
        ASSERT_TRUE(std::filesystem::create_directories(run + "/dumps"));
        std::filesystem::create_symlink(c.target, run + "/dumps/+0.bin");
        const ChildOutcome child = run_in_child([&] {
            if (chdir(run.c_str()) != 0) return 3;
            // The FIFO's reader drains it, counting, so the dump's writer never waits for room.
            std::thread reader;
            size_t drained = 0;
            std::atomic<bool> presented_frame{false};
            if (c.fifo_reader) {
                // Read and write: the reader never sees the end of input before the dump's writer comes.
                const int fd = ::open(c.target.c_str(), O_RDWR | O_CLOEXEC);
                if (fd < 0) return 4;
                reader = std::thread([fd, &drained, &presented_frame] {
                    char buffer[65536];
                    // Until the pipe stays empty after the frame (and its dump) is done.
                    for (;;) {
                        pollfd ready{fd, POLLIN, 0};
                        const int polled = ::poll(&ready, 1, 100);
                        if (polled == 0 && presented_frame.load()) break;
                        if (polled <= 0) continue;
                        const ssize_t n = ::read(fd, buffer, sizeof buffer);
                        if (n > 0) drained += static_cast<size_t>(n);
                    }
                    ::close(fd);
                });
            }
            if (control_test::start_host({{"state_dump", "3914:0"}, {"state_dump_dir", "dumps"}}) != 0) return 1;
            display_test::set_cop1lc(0x3914);
            const int presented = hw_present_frame();
            presented_frame.store(true);
            if (reader.joinable()) reader.join();
            if (presented != 0) return 2;
            return c.fifo_reader && drained != 8388608 ? 5 : 0;
        });
        ASSERT_TRUE(child.exited) << child.err;
        EXPECT_EQ(child.status, 0) << child.out << child.err;
        const std::vector<std::string> lines = lines_with(child.out, "state: ");
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << child.out;
        EXPECT_TRUE(std::filesystem::is_symlink(run + "/dumps/+0.bin")) << "the link stays a link";
    }
    EXPECT_EQ(test_support::read_text(backing), backing_bytes) << "the loop device's bytes are as they were";
    if (loop.path().empty()) std::printf("no loop device could be attached: the real block device row was skipped\n");
}

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}
uint16_t le16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// dump_frame 0: scratch/frame_dump.bmp holds the first presented frame, top row first, each
// pixel blue, green, red, 255.
TEST(RunDiagnostics, FrameCaptureWritesTheFirstFrameAsBmp) {
    test_support::TempDir dir;
    const ChildOutcome child = run_in_child([&] {
        if (chdir(dir.path().c_str()) != 0) return 3;
        if (control_test::start_host({{"dump_frame", "0"}}) != 0) return 1;
        put_list(kListA, {{0x180, 0x0F80}});
        display_test::set_cop1lc(kListA);
        hw_set_color(0, 0x0F80);
        if (hw_present_frame() != 0) return 2;
        // The composed frame, for the parent to compare.
        const uint32_t* out = hw_get_output_framebuffer();
        const int width = hw_output_width();
        std::string frame(reinterpret_cast<const char*>(out), static_cast<size_t>(width) * kHwFrameHeight * 4);
        test_support::write_text("presented.bin", frame);
        display_test::set_cop1lc(0);
        hw_set_color(0, 0x0000);
        if (hw_present_frame() != 0) return 2;  // a later frame leaves the capture alone
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.status, 0) << child.out << child.err;
    EXPECT_EQ(lines_with(child.out, "hardware: frame 0"),
              (std::vector<std::string>{"hardware: frame 0 saved to scratch/frame_dump.bmp"}));

    const std::string bmp = test_support::read_text(dir.path() + "/scratch/frame_dump.bmp");
    const std::string presented = test_support::read_text(dir.path() + "/presented.bin");
    const uint32_t width = static_cast<uint32_t>(presented.size() / 4 / kHwFrameHeight);
    ASSERT_EQ(bmp.size(), 54 + presented.size());
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(le32(bmp, 2), bmp.size());
    EXPECT_EQ(le32(bmp, 6), 0u);
    EXPECT_EQ(le32(bmp, 10), 54u);
    EXPECT_EQ(le32(bmp, 14), 40u);
    EXPECT_EQ(le32(bmp, 18), width);
    EXPECT_EQ(static_cast<int32_t>(le32(bmp, 22)), -kHwFrameHeight);
    EXPECT_EQ(le16(bmp, 26), 1);
    EXPECT_EQ(le16(bmp, 28), 32);
    for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(le32(bmp, at), 0u) << at;
    int differing = 0;
    for (size_t i = 0; i < presented.size() / 4; ++i) {
        const uint32_t argb = le32(presented, 4 * i);
        const uint32_t bgra = le32(bmp, 54 + 4 * i);
        if (bgra != (argb | 0xFF000000u)) ++differing;
    }
    EXPECT_EQ(differing, 0);
}

// presses 100,200:0,-3:5: two presses, 100 for four frames and 200 for one; press and release
// add one more; test 205 lists memory (a range running past the end of guest memory shows "--")
// and ends the run.
TEST(RunDiagnostics, PressTimelineAndTestRun) {
    const ChildOutcome child = run_in_child([] {
        if (control_test::start_host({{"presses", "100,200:0,-3:5"},
                                      {"press", "150"},
                                      {"release", "152"},
                                      {"test", "205"},
                                      {"dump", "7FFFF8:10,100:4"}}) != 0)
            return 1;
        for (uint32_t i = 0; i < 8; ++i) g_mem[0x7FFFF8 + i] = static_cast<uint8_t>(0xA0 + i);
        guest_put32(g_mem + 0x100, 0x12345678);
        int frames = 0;
        int fire = 0, lmb = 0;
        while (hw_running != 0 && frames < 400) {
            hw_present_frame();
            ++frames;
            const uint32_t game_frame = pc_game_frame_num();
            // The real latches, as the guest would read them after the frame's script step.
            if (hw_get_fire() != fire) std::printf("latch fire=%d at %u\n", fire = hw_get_fire(), game_frame);
            if (hw_get_mouse_lmb() != lmb) std::printf("latch lmb=%d at %u\n", lmb = hw_get_mouse_lmb(), game_frame);
        }
        std::printf("frames %d\n", frames);
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.status, 0) << child.out << child.err;
    EXPECT_EQ(lines_with(child.out, "test: "),
              (std::vector<std::string>{"test: fire timeline: 2 press(es)", "test: fire pressed at frame 100",
                                        "test: fire released at frame 104", "test: fire pressed at frame 150",
                                        "test: fire released at frame 152", "test: fire pressed at frame 200",
                                        "test: fire released at frame 201"}));
    const std::vector<std::string> latches = lines_with(child.out, "latch ");
    ASSERT_EQ(latches.size(), 12u);
    EXPECT_EQ(latches[0], "latch fire=1 at 100");
    EXPECT_EQ(latches[1], "latch lmb=1 at 100");
    EXPECT_EQ(latches[3], "latch lmb=0 at 104");
    EXPECT_EQ(lines_with(child.out, "memory: "),
              (std::vector<std::string>{"memory: $7FFFF8 10 bytes", "memory: 7FFFF8: A0 A1 A2 A3 A4 A5 A6 A7 -- --",
                                        "memory: $000100 4 bytes", "memory: 000100: 12 34 56 78"}));
    EXPECT_EQ(lines_with(child.out, "frames "), (std::vector<std::string>{"frames 205"}));
}

// limit 7: the presentation host ends the run after seven presented frames and the child that
// runs the loop exits with status 0.
TEST(RunDiagnostics, LimitEndsTheRun) {
    const ChildOutcome child = run_in_child([] {
        if (control_test::start_host({{"limit", "7"}}) != 0) return 1;
        while (hw_running != 0) {
            if (hw_present_frame() != 0) break;
        }
        std::printf("presented %u running %d\n", pc_presented_frame_num(), hw_running);
        return hw_running == 0 ? 0 : 4;
    });
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.status, 0) << child.out << child.err;
    EXPECT_EQ(lines_with(child.out, "test: reached"), (std::vector<std::string>{"test: reached frame limit 7"}));
    EXPECT_EQ(lines_with(child.out, "presented "), (std::vector<std::string>{"presented 7 running 0"}));
}

}  // namespace
