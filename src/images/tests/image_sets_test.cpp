// Disk files, the image sets on synthetic disks, the gameplay relocation and low memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "images/atn_decrunch.h"
#include "images/disk_boot.h"
#include "images/image_relocation.h"
#include "images/overlay_sets.h"
#include "images/tests/support/atn_cruncher.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/machine_state.h"
#include "machine/registers.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "testing/child_process.h"
#include "testing/fresh_runtime.h"

namespace {

namespace fs = std::filesystem;

class ImageSetsTest : public ::testing::Test {
protected:
    // Builds the synthetic disks once for the whole suite. The standard set has whole 901120-byte
    // disks. The long set has a $F5000-byte Disk.1, which is exactly $F3780 + $1880, so the title
    // data read there is complete.
    static void SetUpTestSuite() {
        folder_.emplace();
        ASSERT_FALSE(folder_->path().empty()) << "no temporary folder";
        dir_ = folder_->path();
        fs::create_directory(dir_ / "standard");
        fs::create_directory(dir_ / "long");
        standard_ = build_synthetic_disks(dir_ / "standard");
        SyntheticDiskOptions options;
        options.disk1_bytes = 0xF5000;
        long_ = build_synthetic_disks(dir_ / "long", options);
    }
    static void TearDownTestSuite() {
        // Closes the disks before the temporary folder holding their files is removed.
        disk_boot_close();
        folder_.reset();
    }
    void SetUp() override {
        fresh_runtime();
        // g_state is cleared so that machine state from one test does not leak into the next.
        std::memset(&g_state, 0, sizeof g_state);
        // TRACE so that debug lines, such as the main set's "got=" line, reach the captured log.
        tolvercast_log_set_level(TOLVERCAST_LOG_TRACE);
    }
    void TearDown() override {
        disk_boot_close();
        rt_fini();
        tolvercast_log_set_level(TOLVERCAST_LOG_INFO);
    }

    // Fails the test unless the open returns 0.
    static void open_disks(const std::array<std::string, 4>& paths) {
        const char* p[4] = {paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), paths[3].c_str()};
        ASSERT_EQ(disk_boot_open(p, 4), 0);
    }
    static std::vector<uint8_t> guest(uint32_t address, size_t n) { return {g_mem + address, g_mem + address + n}; }
    static uint32_t guest_long(uint32_t address) { return guest_get32(g_mem + address); }
    static std::vector<uint8_t> piece(SyntheticImage image) { return synthetic_image_bytes(image); }

    // Held in an optional so the folder is created in SetUpTestSuite and deleted in
    // TearDownTestSuite, not at static init and exit.
    static inline std::optional<test_support::TempDir> folder_;
    static inline fs::path dir_;
    static inline std::array<std::string, 4> standard_;
    static inline std::array<std::string, 4> long_;
};

// Runs fn with the log captured and returns what it wrote.
template <typename Fn>
std::string captured(Fn fn) {
    // Static so it outlives fn. It is cleared on each call so no earlier text remains, and the
    // returned string stops at the first NUL.
    static char buffer[8192];
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(tolvercast_log_capture_begin(buffer, sizeof buffer), 1);
    fn();
    tolvercast_log_capture_end();
    return buffer;
}

TEST_F(ImageSetsTest, SyntheticDisksHaveTheStandardSize) {
    for (const std::string& path : standard_) EXPECT_EQ(fs::file_size(path), kStandardDiskBytes) << path;
    // Every crunched piece sits at its offset with the magic the decruncher expects.
    for (const SyntheticPlacement& p : synthetic_placements()) {
        if (!p.crunched) continue;
        std::ifstream in(standard_[p.disk - 1], std::ios::binary);
        in.seekg(p.offset);
        char magic[4] = {};
        in.read(magic, 4);
        EXPECT_EQ(std::string(magic, 4), "ATN!") << p.offset;
    }
}

TEST_F(ImageSetsTest, OpenSkipsNullPathsAndTakesAtMostFour) {
    const std::string missing = (dir_ / "Disk.missing").string();
    // Slot 1 is null, slot 2 names a missing file, and the fifth entry (Disk.2's file) lies beyond
    // the four slots.
    const char* paths[5] = {standard_[0].c_str(), nullptr, missing.c_str(), standard_[3].c_str(), standard_[1].c_str()};
    const std::string log = captured([&] { EXPECT_EQ(disk_boot_open(paths, 5), 0); });
    EXPECT_NE(log.find("opened[0] '" + standard_[0] + "' size=901120"), std::string::npos) << log;
    EXPECT_NE(log.find("cannot open " + missing), std::string::npos) << log;
    EXPECT_NE(log.find("opened[3] '" + standard_[3] + "'"), std::string::npos) << log;
    // The fifth path's file name must not appear anywhere in the log.
    EXPECT_EQ(log.find(standard_[1]), std::string::npos) << "the fifth path is not opened";
    EXPECT_EQ(disk_boot_load(2, 0, 0x1000, 16), -1);  // the null path left disk 2 empty
    EXPECT_EQ(disk_boot_load(3, 0, 0x1000, 16), -1);
    EXPECT_EQ(disk_boot_load(4, 0, 0x1000, 16), 16);

    const char* none[2] = {nullptr, missing.c_str()};
    // Neither a null path nor a missing file counts as opened, so nothing opened and the result is
    // -1.
    EXPECT_EQ(disk_boot_open(none, 2), -1);
    EXPECT_EQ(disk_boot_open(paths, 0), -1);
    EXPECT_EQ(disk_boot_open(nullptr, 4), -1);
    const std::string folder = dir_.string();
    const char* dirs[1] = {folder.c_str()};
    // A folder given as a disk is refused.
    EXPECT_EQ(disk_boot_open(dirs, 1), -1);
    // The open above first forgot every disk opened earlier in this test.
    EXPECT_EQ(disk_boot_load(1, 0, 0x1000, 16), -1) << "a failed open leaves no disk behind";
}

// A named pipe given as a disk is refused at once, not waited on until something writes to it.
TEST_F(ImageSetsTest, OpenRefusesAFifoWithoutWaitingForAWriter) {
    const std::string fifo = (dir_ / "Disk.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Runs in a child process, so a blocking open stalls only the child.
    const test_support::ChildOutcome outcome = test_support::run_in_child([&] {
        // If the open blocks, the alarm kills the child, which then shows up as not exited.
        alarm(20);  // ends a child stuck in the open
        const char* paths[1] = {fifo.c_str()};
        // The child's exit status is 0 only when the open was refused.
        return disk_boot_open(paths, 1) == -1 ? 0 : 1;
    });
    EXPECT_TRUE(outcome.exited) << "killed by signal " << outcome.status;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.err.find("cannot open " + fifo), std::string::npos) << outcome.err;
}

TEST_F(ImageSetsTest, LoadReadsInsideTheFileAndGuestMemory) {
    open_disks(standard_);
    struct Case {
        const char* name;
        int disk;
        uint32_t offset, dest, len;
        int result;
    };
    // "up to the end" ends exactly at $800000; one byte more is refused. The wrapping case's end,
    // $FFFFFF00 + $200, is $100 in 32 bits and must still be refused.
    const Case cases[] = {
        {"disk 0", 0, 0, 0x1000, 16, -1},
        {"disk 5", 5, 0, 0x1000, 16, -1},
        {"plain read", 2, 0x200, 0x1000, 0x400, 0x400},
        {"offset at the end", 2, kStandardDiskBytes, 0x1000, 16, 0},
        {"offset past the end", 2, 0xFFFFFFFFu, 0x1000, 16, 0},
        {"length cut at the end", 2, kStandardDiskBytes - 10, 0x1000, 0x100, 10},
        {"up to the end of memory", 2, 0, 0x800000 - 0x100, 0x100, 0x100},
        {"past the end of memory", 2, 0, 0x800000 - 0x100, 0x101, -1},
        {"destination past memory", 2, 0, 0x800000, 1, -1},
        {"end wraps around 32 bits", 2, 0, 0xFFFFFF00u, 0x200, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_runtime();
        EXPECT_EQ(disk_boot_load(c.disk, c.offset, c.dest, c.len), c.result);
        // Failed reads, and reads at or past the file's end, must leave all of memory zero.
        if (c.result <= 0) {
            EXPECT_TRUE(guest(0, kRtGuestRamSize) == std::vector<uint8_t>(kRtGuestRamSize, 0)) << "nothing read";
        }
    }
    // Disk.2's fill pattern: byte i is (i >> 9) ^ $22.
    fresh_runtime();
    ASSERT_EQ(disk_boot_load(2, 0x400, 0x2000, 4), 4);
    // (0x400 >> 9) ^ 0x22 = 2 ^ 0x22 = $20.
    EXPECT_EQ(g_mem[0x2000], (0x400 >> 9) ^ 0x22);
}

TEST_F(ImageSetsTest, MainSetUnpacksTheMainImageAt3000) {
    open_disks(standard_);
    const std::vector<uint8_t> main = piece(SyntheticImage::main);
    uint32_t result = 0;
    const std::string log = captured([&] { result = overlay_load_main(); });
    EXPECT_EQ(result, main.size());
    EXPECT_EQ(guest(0x3000, main.size()), main);
    // 148526 is $2442E, the whole read length, and the magic is the four bytes "ATN!".
    EXPECT_NE(log.find("main image load got=148526 magic@3000=$41544E21 (ATN!=$41544E21)"), std::string::npos) << log;
}

TEST_F(ImageSetsTest, MainSetWithoutDisksChangesNothing) {
    uint32_t result = 1;
    const std::string log = captured([&] { result = overlay_load_main(); });
    EXPECT_EQ(result, 0u);
    // With no disk open the load returns -1, memory stays zero, and so the logged magic is 0.
    EXPECT_NE(log.find("main image load got=-1 magic@3000=$00000000"), std::string::npos) << log;
    EXPECT_TRUE(guest(0, kRtGuestRamSize) == std::vector<uint8_t>(kRtGuestRamSize, 0));
}

// A hostile Disk.1: the main image's stream asks for a distance whose value, kept modulo 2^64,
// would copy from below guest memory. The loader refuses it and leaves the rest of memory alone.
TEST_F(ImageSetsTest, MainSetRefusesAMatchFromBelowGuestMemory) {
    // Built for address $3000 with a 64-bit near distance and a match of 2 whose source wraps to
    // 0.
    const std::vector<uint8_t> image = atn_wrapping_distance_image(0x3000, 64, AtnDistanceCode::near, 2, 0);
    const fs::path hostile = dir_ / "hostile.adf";
    fs::copy_file(standard_[0], hostile, fs::copy_options::overwrite_existing);
    {
        std::fstream file(hostile, std::ios::in | std::ios::out | std::ios::binary);
        // $1880 is the main image's offset on Disk.1.
        file.seekp(0x1880);
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        ASSERT_TRUE(file.good());
    }
    const char* paths[1] = {hostile.c_str()};
    ASSERT_EQ(disk_boot_open(paths, 1), 0);
    uint32_t result = 1;
    const std::string log = captured([&] { result = overlay_load_main(); });
    EXPECT_EQ(result, 0u);
    EXPECT_NE(log.find("decrunch at $003000: match source leaves guest memory"), std::string::npos) << log;
    // Memory below the image and above the $2442E-byte read window must stay zero.
    EXPECT_TRUE(guest(0, 0x3000) == std::vector<uint8_t>(0x3000, 0));
    const uint32_t end = 0x3000 + 0x2442E;  // what the main set reads
    EXPECT_TRUE(guest(end, kRtGuestRamSize - end) == std::vector<uint8_t>(kRtGuestRamSize - end, 0));
}

TEST_F(ImageSetsTest, TitleSet) {
    const std::vector<uint8_t> main = piece(SyntheticImage::main);
    const std::vector<uint8_t> title = piece(SyntheticImage::title);
    // The hand-off bytes expected at $150 are offset $6A734 of the unpacked main image.
    const std::vector<uint8_t> handoff(main.begin() + (kOverlayHandoffSource - kMainImage),
                                       main.begin() + (kOverlayHandoffSource - kMainImage + kOverlayHandoffBytes));
    for (bool long_disk : {false, true}) {
        SCOPED_TRACE(long_disk ? "Disk.1 reaching the title data" : "standard Disk.1");
        fresh_runtime();
        open_disks(long_disk ? long_ : standard_);
        overlay_load_title();
        EXPECT_EQ(guest(kOverlayHandoff, kOverlayHandoffBytes), handoff);
        EXPECT_EQ(guest_long(kOverlayHandoff + kOverlayHandoffBytes - 4), 0x454E4421u);  // "END!"
        EXPECT_EQ(guest(0x3330, title.size()), title);
        // The title code is unpacked at $3330 = $3000 + $330, so only the main image's first $330
        // bytes stay visible.
        EXPECT_EQ(guest(0x3000, 0x330), std::vector<uint8_t>(main.begin(), main.begin() + 0x330));
        EXPECT_EQ(guest_long(0x100), 0x00050000u);
        EXPECT_EQ(guest_long(0x104), 0x00003330u);
        // $F3780 lies past the end of a standard disk: that read gets nothing.
        if (long_disk) {
            EXPECT_EQ(guest(0x50000, 0x1880), piece(SyntheticImage::title_data));
        } else {
            EXPECT_EQ(guest(0x50000, 0x1880), std::vector<uint8_t>(0x1880, 0));
        }
        disk_boot_close();
    }
}

TEST_F(ImageSetsTest, GameplaySetLoadsAndRelocates) {
    open_disks(standard_);
    overlay_load_gameplay();
    const std::vector<uint8_t> main = piece(SyntheticImage::main);
    EXPECT_EQ(guest(kOverlayHandoff, kOverlayHandoffBytes),
              std::vector<uint8_t>(main.begin() + (kOverlayHandoffSource - kMainImage),
                                   main.begin() + (kOverlayHandoffSource - kMainImage + kOverlayHandoffBytes)));
    const std::vector<uint8_t> table = piece(SyntheticImage::gameplay_reloc);
    EXPECT_EQ(guest(0x6E000, table.size()), table);
    const std::vector<uint8_t> low = piece(SyntheticImage::gameplay_low);
    EXPECT_EQ(guest(0x3330, low.size()), low);
    EXPECT_EQ(guest_long(0x100), 0x0006E000u);
    EXPECT_EQ(guest_long(0x104), 0x00003330u);
    EXPECT_EQ(guest_long(0x108), 0x00577000u);

    // Two passes of two blocks: the base of the pass plus the displacements of its blocks so far.
    const uint32_t expected[7] = {
        0x10 + 0x577000, 0x20 + 0x577000, 0x30 + 0x577010, 0x40 + 0x3330, 0x50 + 0x3350, 0x60 + 0x3350, 0x70};
    // Pass 0 (base $577000): block 1 adds A = 0 to the longs at offsets $10 and $20; block 2 adds
    // A = $10, giving $577010 for $30. Pass 1 (base $3330): A = 0, then A = $20, giving $3350. The
    // seventh long is in no block.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(guest_long(0x577400 + 4 * i), expected[i]) << i;
    std::vector<uint8_t> code = piece(SyntheticImage::gameplay_code);
    // Writes the six patched values into the unpacked code so that the whole region can be
    // compared in one check.
    for (int i = 0; i < 6; ++i) guest_put32(code.data() + 0x400 + 4 * i, expected[i]);
    EXPECT_EQ(guest(0x577000, code.size()), code);
}

TEST_F(ImageSetsTest, CreditsSetReadsDisk3) {
    open_disks(standard_);
    overlay_load_credits();
    const std::vector<uint8_t> credits = piece(SyntheticImage::credits);
    EXPECT_EQ(guest(0x3330, credits.size()), credits);
    EXPECT_EQ(guest_long(0x100), 0x00003330u);

    // Without Disk.3 nothing lands at $3330.
    fresh_runtime();
    // Reopens with only Disk.1, so the Disk.3 read returns -1 and the decruncher finds zeros.
    disk_boot_close();
    const char* only_first[1] = {standard_[0].c_str()};
    ASSERT_EQ(disk_boot_open(only_first, 1), 0);
    overlay_load_credits();
    EXPECT_EQ(guest(0x3330, credits.size()), std::vector<uint8_t>(credits.size(), 0));
}

// Tables that would leave guest memory fail with a log line and change nothing.
TEST_F(ImageSetsTest, RelocationTablesLeavingMemoryFail) {
    struct Case {
        const char* name;
        std::vector<uint32_t> table;
        uint32_t at;
        const char* message;
    };
    // The first table's pass 0 is valid, with offsets 0 and $10. Only pass 1's offset $88FFFF
    // leaves memory: $577000 + $88FFFF = $E06FFF.
    const Case cases[] = {
        {"offset past the end", {0, 0, 0, 0, 0, 0x10, 0, 0, 0x88FFFF, 0, 0, 0}, 0x6E000, "leaves guest memory"},
        {"offset whose long straddles the end",
         {0, 0, 0x288FFD, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0x6E000,
         "leaves guest memory"},
        {"huge block count", {0xFFFFFFFFu, 0, 0x10, 0x14}, 0x6E000, "relocation table at $06E000"},
        {"table at the end of memory", {0, 0, 0x10}, kRtGuestRamSize - 12, "runs past guest memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_runtime();
        for (size_t i = 0; i < c.table.size(); ++i) guest_put32(g_mem + c.at + 4 * i, c.table[i]);
        // Seeded so that a partial application of the first case's valid pass 0 would show up in
        // the before/after comparison.
        guest_put32(g_mem + 0x577000, 0x11111111);
        guest_put32(g_mem + 0x577010, 0x22222222);
        const std::vector<uint8_t> before = guest(0, kRtGuestRamSize);
        const uint32_t bases[2] = {0x577000, 0x3330};
        int result = 0;
        const std::string log =
            captured([&] { result = image_relocate_span(g_mem, kRtGuestRamSize, c.at, 0x577000, bases, 2); });
        EXPECT_EQ(result, -1);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_TRUE(guest(0, kRtGuestRamSize) == before);
    }
}

TEST_F(ImageSetsTest, LowMemoryBeforeGameplay) {
    // Each pair is a mode word before the call and the value expected after it.
    const uint16_t modes[][2] = {{0, 2}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 2}, {0xFFFF, 2}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m[0]);
        fresh_runtime();
        guest_put16(g_mem + 0x1E, m[0]);
        guest_put32(g_mem + 0x6C, 0x00001234);
        guest_put32(g_mem + 0x78, 0x00005678);
        // $70 lies between the two cleared vectors and must stay untouched.
        guest_put32(g_mem + 0x70, 0xCAFEF00D);
        // $C028 written to INTENA ($DFF09A) has the set bit, so it enables $4028; the next line
        // checks that this took effect.
        hw_write16(0xDFF09A, 0xC028);
        ASSERT_EQ(hw_get_intena(), 0x4028);
        gameplay_handoff_prepare_low_memory();
        EXPECT_EQ(guest_get16(g_mem + 0x1E), m[1]);
        EXPECT_EQ(guest_long(0x3E), 0x00000A68u);
        EXPECT_EQ(guest_long(0x184), 0x00000A68u);
        EXPECT_EQ(guest_long(0x6C), 0u);
        EXPECT_EQ(guest_long(0x78), 0u);
        EXPECT_EQ(guest_long(0x70), 0xCAFEF00Du);
        EXPECT_EQ(hw_get_intena(), 0u);
    }
}

}  // namespace
