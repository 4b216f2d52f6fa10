// The level and world catalogue read from synthetic disks (a world directory in the gameplay code
// and crunched world blocks), hostile directory entries, the thread rule, and the profile with
// its file and unlock rules.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/game_log.h"
#include "app/pc_config.h"
#include "images/disk_boot.h"
#include "images/overlay_sets.h"
#include "images/tests/support/atn_cruncher.h"
#include "images/tests/support/synthetic_disks.h"
#include "machine/tests/support/machine_fixture.h"
#include "native/level_catalogue.h"
#include "native/native_hooks.h"
#include "native/overlay_text.h"
#include "native/profile.h"
#include "runtime/guest_bytes.h"

namespace {

// Collects every log line the library sends during a test. Tests search it for exact messages, so
// they clear it just before the step whose output they check.
std::string g_log;

// Log sink for tolvercast_log_configure. It appends "category: message" plus a newline and ignores
// the user pointer and the int argument, so a catalogue line reads like "game: [level-names] ...".
void collect(void*, int, const char* category, const char* message) {
    g_log += std::string(category) + ": " + message + "\n";
}

// The start levels the profile hands the frame room through the native hook table.
std::vector<int> s_start_levels;

// Start of the resident world directory in guest memory: the kDirectoryBytes that end at
// kResidentDirectoryEnd. Tests copy a directory here, or fill it, to drive the resident read path
// without loading the gameplay overlay.
constexpr uint32_t kResidentDirectory = kResidentDirectoryEnd - kDirectoryBytes;

// Each test starts with a fake host, the configuration loaded, trace-level logging into g_log, a
// start-level hook that records into s_start_levels, and both the catalogue and the profile
// forgotten, so no cached result from an earlier test carries over. TearDown closes the disks,
// forgets both caches again, clears the three settings tests may set, and removes the hooks before
// the base fixture tears down.
class CatalogueTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        FakeHost::install();
        pc_config_load();
        // Trace level is needed because the per-world and per-level name lines that
        // NamesFromBothReadPaths looks for are logged at that level.
        tolvercast_log_configure(TOLVERCAST_LOG_TRACE, collect, nullptr);
        g_log.clear();
        s_start_levels.clear();
        NativeHooks hooks{};
        // Every level the profile asks the frame room to start is appended here, so UnlockRules
        // can check that a selection started exactly that level, or none at all.
        hooks.set_start_level = [](int n) { s_start_levels.push_back(n); };
        pc_set_native_hooks(&hooks);
        // Forgetting both caches here matters because they outlive a test; otherwise counts or
        // completions from the previous test would answer this one.
        pc_level_catalogue_forget();
        pc_profile_forget();
    }
    void TearDown() override {
        disk_boot_close();
        pc_level_catalogue_forget();
        pc_profile_forget();
        // Passing nullptr clears a setting, so the next test sees the default again.
        pc_cfg_set("unlock_all_levels", nullptr);
        pc_cfg_set("dump_worlds", nullptr);
        pc_cfg_set("profile", nullptr);
        tolvercast_log_configure(TOLVERCAST_LOG_INFO, nullptr, nullptr);
        hw_set_host_hooks(nullptr);
        pc_set_native_hooks(nullptr);
        MachineTest::TearDown();
    }

    // Synthetic disks with these extra worlds, opened; the catalogue forgotten.
    void open_disks(const std::vector<int>& extra = {}) {
        // The previous set is closed first so that a test can call open_disks once per case.
        disk_boot_close();
        SyntheticDiskOptions options;
        options.extra_worlds = extra;
        // Each call builds into a new folder (disks1, disks2, ...), so a case never reuses disk
        // files that an earlier case built or patched.
        const std::filesystem::path folder =
            std::filesystem::path(dir_.path()) / ("disks" + std::to_string(++disk_sets_));
        std::filesystem::create_directory(folder);
        paths_ = build_synthetic_disks(folder, options);
        // paths_ is a member, so these C strings stay valid for as long as the disks stay open.
        const char* paths[4] = {paths_[0].c_str(), paths_[1].c_str(), paths_[2].c_str(), paths_[3].c_str()};
        ASSERT_EQ(disk_boot_open(paths, 4), 0);
        // Without this the catalogue would keep the world counts it read from the previous disk
        // set.
        pc_level_catalogue_forget();
    }

    // True when every byte from kCatalogueScratch to the end of guest RAM is zero. Tests zero
    // guest memory before a read, so a true result shows the reader cleared its scratch area after
    // use.
    static bool scratch_is_zero() {
        for (uint32_t a = kCatalogueScratch; a < kRtGuestRamSize; ++a)
            if (g_mem[a] != 0) return false;
        return true;
    }

    // Writes profile.json in the working directory and forgets the cached profile, so the next
    // query parses this text.
    static void write_profile(const std::string& text) {
        test_support::write_text("profile.json", text);
        pc_profile_forget();
    }

    // The four disk image paths of the set opened last; HostileDirectoryEntriesAreRefused patches
    // paths_[1] (Disk.2).
    std::array<std::string, 4> paths_;
    int disk_sets_ = 0;
};

// ---- Catalogue --------------------------------------------------------------------------------

TEST_F(CatalogueTest, WorldCountsFollowTheContiguousExtraWorlds) {
    // Extra worlds count only as an unbroken run starting at world 7. With {7, 8} there are 2
    // extras and 9 worlds, with 60 + 5 + 5 = 70 levels, and world 8 starts at 61 + 5 = 66. With
    // {7, 9} only world 7 counts, giving 65 levels. With {8, 9} there is no world 7, so nothing
    // counts.
    const struct {
        std::vector<int> extra_on_disk;
        int extra, worlds, levels, first_of_8, levels_of_7, levels_of_8;
    } cases[] = {
        {{}, 0, 7, 60, 0, 0, 0},     {{7, 8}, 2, 9, 70, 66, 5, 5},
        {{7, 9}, 1, 8, 65, 0, 5, 0},  // world 8 missing: world 9 does not count
        {{8, 9}, 0, 7, 60, 0, 0, 0}, {{7, 8, 9, 10, 11, 12}, 6, 13, 90, 66, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra_on_disk.size());
        open_disks(c.extra_on_disk);
        EXPECT_EQ(pc_extra_worlds_available(), c.extra);
        EXPECT_EQ(pc_num_worlds_ui(), c.worlds);
        EXPECT_EQ(pc_num_levels_ui(), c.levels);
        EXPECT_EQ(pc_world_first_level(8), c.first_of_8);
        EXPECT_EQ(pc_levels_in_world(7), c.levels_of_7);
        EXPECT_EQ(pc_levels_in_world(8), c.levels_of_8);
        // The seven base worlds sum to 9+9+10+10+10+10+2 = 60 levels. Each first level is the
        // running total plus one, counted from 1.
        const int sizes[7] = {9, 9, 10, 10, 10, 10, 2};
        const int firsts[7] = {1, 10, 19, 29, 39, 49, 59};
        for (int w = 0; w < 7; ++w) {
            EXPECT_EQ(pc_levels_in_world(w), sizes[w]);
            EXPECT_EQ(pc_world_first_level(w), firsts[w]);
        }
        // An out-of-range world gives 0 for both its size and its first level.
        EXPECT_EQ(pc_levels_in_world(-1), 0);
        EXPECT_EQ(pc_world_first_level(13), 0);
    }
}

// A 1-based level number splits into a world and a 0-based index within it. Level 58 falls in
// world 5, which starts at 49, so its index is 58-49 = 9. Level 60 falls in world 6 (first level
// 59) at index 1. With {7, 8}, level 70 falls in world 8 (first level 66) at index 4. A failed
// split writes 0 to both outputs, replacing the -1 set below.
TEST_F(CatalogueTest, LevelSplits) {
    const struct {
        std::vector<int> extra;
        int level, ok, world, index;
    } cases[] = {
        {{}, 1, 1, 0, 0},      {{}, 9, 1, 0, 8},      {{}, 10, 1, 1, 0},     {{}, 19, 1, 2, 0}, {{}, 58, 1, 5, 9},
        {{}, 60, 1, 6, 1},     {{}, 61, 0, 0, 0},     {{}, 0, 0, 0, 0},      {{}, -7, 0, 0, 0}, {{7, 8}, 61, 1, 7, 0},
        {{7, 8}, 66, 1, 8, 0}, {{7, 8}, 70, 1, 8, 4}, {{7, 8}, 71, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        open_disks(c.extra);
        int world = -1;
        int index = -1;
        EXPECT_EQ(pc_level_split(c.level, &world, &index), c.ok);
        EXPECT_EQ(world, c.world);
        EXPECT_EQ(index, c.index);
        // With null outputs, the call still returns whether the level exists.
        EXPECT_EQ(pc_level_split(c.level, nullptr, nullptr), c.ok) << "null outputs are skipped";
    }
}

// The directory resident in the gameplay code (a tag at $577452) and the one unpacked from Disk.1
// give the same names, and the scratch area is zero afterwards.
TEST_F(CatalogueTest, NamesFromBothReadPaths) {
    for (const bool resident : {true, false}) {
        SCOPED_TRACE(resident ? "resident" : "from Disk.1");
        open_disks({7, 8});
        // Zeroing all of guest memory gives the resident-directory check and scratch_is_zero a
        // known starting state.
        std::memset(g_mem, 0, kRtGuestRamSize);
        // Loading the gameplay overlay puts a directory at kResidentDirectory. Without it the word
        // there stays zero and the reader unpacks the directory from Disk.1 instead.
        if (resident) overlay_load_gameplay();
        ASSERT_EQ(guest_get32(g_mem + kResidentDirectory) != 0, resident);
        g_log.clear();
        pc_preload_all_level_names();
        ASSERT_EQ(pc_level_names_ready(), 1);
        // With extras {7, 8}, worlds 0 through 8 exist and every one of their levels must read its
        // synthetic name.
        for (int w = 0; w < 9; ++w) {
            EXPECT_EQ(pc_world_name(w), synthetic_world_name(w));
            for (int i = 0; i < synthetic_world_levels(w); ++i)
                EXPECT_EQ(pc_static_level_name(pc_world_first_level(w) + i), synthetic_level_name(w, i))
                    << w << " " << i;
        }
        EXPECT_STREQ(pc_world_name(9), "?") << "no data for world 9";
        EXPECT_STREQ(pc_static_level_name(71), "?");
        EXPECT_STREQ(pc_static_level_name(0), "?");
        EXPECT_STREQ(pc_world_name(13), "?");
        EXPECT_TRUE(scratch_is_zero());
        // The log names the count of extra worlds, then one line per world and per level. The
        // level numbers are padded, so L6 is followed by two spaces where L19 has one.
        EXPECT_NE(g_log.find("game: [level-names] preloaded from disk overlays (2 extra world(s) on Disk.4):"),
                  std::string::npos)
            << g_log;
        EXPECT_NE(g_log.find("game:   world 2: \"CINDER REACH\""), std::string::npos) << g_log;
        EXPECT_NE(g_log.find("game:     L19 (w2l1): \"Cinder Path 1\""), std::string::npos) << g_log;
        EXPECT_NE(g_log.find("game:     L6  (w0l6): \"Amber Path 6\""), std::string::npos) << g_log;
    }
}

// The current level comes from the 16-bit guest word at 0x20. 19 reads world 2 level 0 and 60
// reads world 6 level 1; with no extra worlds, 0 and 61 read "?".
TEST_F(CatalogueTest, CurrentLevelNameAndCards) {
    open_disks();
    pc_preload_all_level_names();
    const struct {
        uint16_t word;
        std::string name;
    } cases[] = {{19, synthetic_level_name(2, 0)}, {60, synthetic_level_name(6, 1)}, {0, "?"}, {61, "?"}};
    for (const auto& c : cases) {
        guest_put16(g_mem + 0x20, c.word);
        EXPECT_EQ(pc_current_level_name(), c.name) << c.word;
    }
    // The banner and the cards follow the copper list address written to the registers at
    // 0xDFF080/0xDFF082, high half first. At 0x3914 the banner and the level card show, and the
    // title card also needs a nonzero word at 0x57FEF6. At 0x3918 none of them shows.
    const struct {
        uint32_t cop1lc;
        uint16_t title_word;
        int banner, title;
    } cards[] = {{0x3914, 0, 1, 0}, {0x3914, 1, 1, 1}, {0x3918, 1, 0, 0}};
    for (const auto& c : cards) {
        hw_write16(0xDFF080, static_cast<uint16_t>(c.cop1lc >> 16));
        hw_write16(0xDFF082, static_cast<uint16_t>(c.cop1lc));
        guest_put16(g_mem + 0x57FEF6, c.title_word);
        EXPECT_EQ(pc_is_banner_displayed(), c.banner);
        EXPECT_EQ(pc_is_level_card_displayed(), c.banner);
        EXPECT_EQ(pc_is_title_card_displayed(), c.title);
    }
}

// World 0's last entry replaced by hostile ones; world 0 is refused without harm, the others read.
TEST_F(CatalogueTest, HostileDirectoryEntriesAreRefused) {
    // Hostile blocks on Disk.2: a header claiming a huge unpacked length, one just past the
    // limit, a trailer far past guest memory, and a valid block too small for a level table.
    std::vector<uint8_t> tiny(12, 0);
    // The test expects these two bytes to read as the world name "AB", while a 12-byte block holds
    // no level table, so world 0 gets a name but level 1 stays "?".
    tiny[4] = 'A' + 26;
    tiny[5] = 'B' + 26;
    // Crunching makes this a well-formed block, so only its small unpacked size is at fault.
    const std::vector<uint8_t> tiny_block = atn_crunch(tiny);
    // Letter codes 115 and 116 read "Y" and "Z"; 117 ends the name.
    std::vector<uint8_t> last_letters(12, 0);
    last_letters[4] = 115;
    last_letters[5] = 116;
    last_letters[6] = 117;
    last_letters[7] = 'A' + 26;
    // These blocks are written to Disk.2 at the given offsets; the cases reach them with disk
    // index 1 in the location's low byte.
    const struct {
        uint32_t offset;
        std::vector<uint8_t> bytes;
    } blocks[] = {
        {0x1000, {'A', 'T', 'N', '!', 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x10, 0x00}},
        {0x2000, {'A', 'T', 'N', '!', 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00}},
        {0x3000, {'I', 'M', 'P', '!', 0x00, 0x00, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xF0}},
        {0x4000, tiny_block},
        {0x5000, atn_crunch(last_letters)},
    };
    // A location holds an offset shifted left by 8 with a disk index in the low byte, and the
    // length follows it. Indexes 4 and 255 are refused, as are a zero location, a zero length,
    // 0x20001 and all ones, while 0x2000 is accepted.
    const struct {
        const char* what;
        uint32_t location, length;
        const char* world0;
    } cases[] = {
        {"offset past the disk", 0xFFFFFF00, 0x2000, "?"},
        {"offset at the disk's end", kStandardDiskBytes << 8, 0x2000, "?"},
        {"length 0", 0x7C000 << 8, 0, "?"},
        {"length past the limit", 0x7C000 << 8, 0x20001, "?"},
        {"length all ones", 0x7C000 << 8, 0xFFFFFFFF, "?"},
        {"disk index 4", 0x7C000 << 8 | 4, 0x2000, "?"},
        {"disk index 255", 0x7C000 << 8 | 0xFF, 0x2000, "?"},
        {"location 0", 0, 0x2000, "?"},
        {"not crunched", 0x100 << 8, 0x2000, "?"},
        {"huge unpacked length", 0x1000 << 8 | 1, 0x100, "?"},
        {"unpacked length past the limit", 0x2000 << 8 | 1, 0x100, "?"},
        {"trailer past memory", 0x3000 << 8 | 1, 0x100, "?"},
        {"too small for levels", 0x4000 << 8 | 1, 0x100, "AB"},
        {"the last letter codes", 0x5000 << 8 | 1, 0x100, "YZ"},
        {"the real block", 0x7C000 << 8, 0x2000, "AMBER REACH"},
    };
    open_disks();
    {
        // The stream is scoped so that it is closed, and the patches are on disk, before any case
        // reads Disk.2.
        std::fstream disk2(paths_[1], std::ios::in | std::ios::out | std::ios::binary);
        for (const auto& b : blocks) {
            disk2.seekp(b.offset);
            disk2.write(reinterpret_cast<const char*>(b.bytes.data()), static_cast<std::streamsize>(b.bytes.size()));
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(g_mem, 0, kRtGuestRamSize);
        // Each case starts from the valid synthetic directory and changes only the two 32-bit
        // words at bytes 16 and 20, the location and length read for world 0 here.
        std::vector<uint8_t> directory = synthetic_world_directory();
        guest_put32(directory.data() + 16, c.location);
        guest_put32(directory.data() + 20, c.length);
        // Copying the directory to the resident address makes the reader take the resident path
        // without loading the gameplay overlay.
        std::copy(directory.begin(), directory.end(), g_mem + kResidentDirectory);
        pc_level_catalogue_forget();
        pc_preload_all_level_names();
        ASSERT_EQ(pc_level_names_ready(), 1);
        EXPECT_STREQ(pc_world_name(0), c.world0);
        // Only the real block carries a level table. The "AB" and "YZ" blocks name world 0 but
        // still leave level 1 unnamed.
        if (std::string(c.world0) != "AMBER REACH") {
            EXPECT_STREQ(pc_static_level_name(1), "?");
        }
        // A bad world 0 entry must not stop world 1 from being read.
        EXPECT_EQ(pc_world_name(1), synthetic_world_name(1));
        EXPECT_EQ(pc_static_level_name(10), synthetic_level_name(1, 0));
        EXPECT_TRUE(scratch_is_zero());
    }
}

// Lists that run to the directory's end, entries cut by it, and garbage everywhere read nothing
// past the directory and name no world that has no block.
TEST_F(CatalogueTest, UnterminatedDirectoryStaysInside) {
    open_disks();
    const struct {
        const char* what;
        uint8_t fill;
    } cases[] = {{"all ones", 0xFF}, {"entries of one byte value", 0x01}, {"tags only", 0x80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(g_mem, 0, kRtGuestRamSize);
        // The whole directory is filled with one byte value, so no entry list ends before the
        // directory's last byte.
        std::memset(g_mem + kResidentDirectory, c.fill, kDirectoryBytes);
        // A word planted just past the directory's end must never be read as an entry.
        guest_put32(g_mem + kResidentDirectoryEnd, 0x4C41594F);  // past the end: never an entry
        pc_level_catalogue_forget();
        pc_preload_all_level_names();
        EXPECT_EQ(pc_level_names_ready(), 1);
        // 60 means no extra world was counted from the garbage.
        EXPECT_EQ(pc_num_levels_ui(), 60);
        EXPECT_STREQ(pc_world_name(0), "?");
        EXPECT_TRUE(scratch_is_zero());
    }
}

// The read runs on the game thread and the main thread only; another thread gets the cached
// result, or "not ready" and the counts without extra worlds, and guest memory is untouched.
TEST_F(CatalogueTest, ReadOnlyOnTheGameOrMainThread) {
    // worker runs the first query on a std::thread, and game_thread tells FakeHost whether that
    // thread counts as the game thread. The test's own thread is the main thread.
    const struct {
        const char* who;
        bool worker, game_thread, reads;
    } cases[] = {
        {"main thread", false, false, true},
        {"game thread", true, true, true},
        {"another thread", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        open_disks({7, 8});
        // A sentinel in scratch is zeroed when a read happens. If no read happens it survives,
        // showing guest memory was not touched.
        guest_put32(g_mem + kCatalogueScratch + 0x10, 0x12345678);
        FakeHost::on_game_thread = c.game_thread ? 1 : 0;
        int levels = 0;
        if (c.worker) {
            std::thread([&] { levels = pc_num_levels_ui(); }).join();
        } else {
            levels = pc_num_levels_ui();
        }
        // The flag is reset so the later queries in this case run as an ordinary thread.
        FakeHost::on_game_thread = 0;
        EXPECT_EQ(pc_level_names_ready(), c.reads ? 1 : 0);
        // 70 counts the extra worlds {7, 8}; 60 is the count without them.
        EXPECT_EQ(levels, c.reads ? 70 : 60);
        EXPECT_EQ(guest_get32(g_mem + kCatalogueScratch + 0x10), c.reads ? 0u : 0x12345678u);
        if (!c.reads) {
            std::string name;
            std::thread([&] { name = pc_world_name(0); }).join();
            EXPECT_EQ(name, "?") << "not ready";
            // Reading on the main thread fills the cache that the thread below relies on.
            pc_preload_all_level_names();  // now on the main thread
        }
        // Once read, any thread gets the cached result.
        std::string name;
        // Even a thread that may not read the disks gets the cached counts and names once they
        // exist.
        std::thread([&] {
            levels = pc_num_levels_ui();
            name = pc_world_name(8);
        }).join();
        EXPECT_EQ(levels, 70);
        EXPECT_EQ(name, synthetic_world_name(8));
    }
}

// With dump_worlds set, the read writes each unpacked chunk to logs/world_<w>_chunk_<n>.bin. Chunk
// 1 of world 3 must equal the synthetic block byte for byte, and the log gives its size.
TEST_F(CatalogueTest, WorldDumpWritesEachDecrunchedChunk) {
    open_disks();
    pc_cfg_set("dump_worlds", "true");
    pc_preload_all_level_names();
    const std::vector<uint8_t> block = synthetic_world_block(3);
    std::ifstream in("logs/world_3_chunk_1.bin", std::ios::binary);
    const std::vector<uint8_t> dumped{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(dumped, block);
    EXPECT_NE(g_log.find("game: [world-dump] logs/world_3_chunk_1.bin: " + std::to_string(block.size()) + " bytes"),
              std::string::npos)
        << g_log;
    EXPECT_FALSE(std::filesystem::exists("logs/world_3_chunk_0.bin")) << "that entry locates nothing crunched";
    // No .tmp file may remain beside a dump.
    EXPECT_FALSE(std::filesystem::exists("logs/world_4_chunk_1.bin.tmp"));
    EXPECT_FALSE(std::filesystem::exists("logs/world_7_chunk_1.bin")) << "worlds 0-6 only";
    EXPECT_TRUE(scratch_is_zero());
}

// ---- Profile ----------------------------------------------------------------------------------

std::vector<int> completed_levels() {
    // Scanning -1 to 92 goes one step past each end of 1..90, so a value wrongly accepted outside
    // that range would show up.
    std::vector<int> out;
    for (int n = -1; n <= 92; ++n)
        if (pc_profile_completed(n) != 0) out.push_back(n);
    return out;
}

// The reader takes the first "completed" key, skips to the next '[' and collects digit runs until
// ']' or the end of its input. A minus sign is not part of a number, so -4 gives 4, while 0 and 91
// are dropped. "7" inside quotes counts, and 8.5 gives 8 and 5. An overlong run is skipped but 12
// after it is kept. The prefix is 14 bytes, so 14+4080+1 puts the digit at byte 4095, which is
// read, and one more space pushes it past the limit.
TEST_F(CatalogueTest, ProfileReadingIsLenient) {
    const struct {
        const char* what;
        std::string text;
        std::vector<int> levels;
    } cases[] = {
        {"numbers in and out of range", "{\"completed\": [3, 0, 91, -4]}", {3, 4}},
        {"the written form", "{\n  \"completed\": [1, 2, 90]\n}\n", {1, 2, 90}},
        {"no key", "{\"done\": [1, 2]}", {}},
        {"no bracket", "{\"completed\": 5}", {}},
        {"no closing bracket", "{\"completed\": [1, 2", {1, 2}},
        {"only the first key, only up to ]", "[5] \"completed\": [7] \"completed\": [8]", {7}},
        {"a number too long for any type", "\"completed\": [99999999999999999999999, 12]", {12}},
        {"digit runs in strings and fractions", "\"completed\": [\"7\", 8.5]", {5, 7, 8}},
        {"past the first 4095 bytes", "\"completed\": [" + std::string(4090, ' ') + "9]", {}},
        {"a digit as byte 4095 of 4095", "\"completed\": [" + std::string(4080, ' ') + "9", {9}},
        {"a digit as byte 4096 of 4096", "\"completed\": [" + std::string(4081, ' ') + "9", {}},
        {"not JSON at all", std::string("\0\xff[\"completed\"", 14), {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_profile(c.text);
        EXPECT_EQ(completed_levels(), c.levels);
    }
    // A missing file reads as an empty profile with highest 0.
    std::filesystem::remove("profile.json");
    pc_profile_forget();
    EXPECT_EQ(completed_levels(), std::vector<int>{}) << "a missing file is an empty profile";
    EXPECT_EQ(pc_profile_highest_completed(), 0);
}

TEST_F(CatalogueTest, ProfileRoundTrip) {
    // 0, 91 and -1 are ignored. The file lists the rest sorted, in the written layout. Each mark
    // logs the highest completed level so far, so marking 2 after 5 logs "highest 5".
    for (const int n : {5, 2, 90, 0, 91, -1}) pc_profile_mark_completed(n);
    EXPECT_EQ(test_support::read_text("profile.json"), "{\n  \"completed\": [2, 5, 90]\n}\n");
    EXPECT_NE(g_log.find("profile: [profile] level 90 completed (highest 90)"), std::string::npos) << g_log;
    EXPECT_NE(g_log.find("profile: [profile] level 2 completed (highest 5)"), std::string::npos) << g_log;
    pc_profile_forget();
    EXPECT_EQ(completed_levels(), (std::vector<int>{2, 5, 90}));
    EXPECT_EQ(pc_profile_highest_completed(), 90);

    // Marking a level already completed does not write the file again.
    test_support::write_text("profile.json", "kept");
    pc_profile_mark_completed(5);
    EXPECT_EQ(test_support::read_text("profile.json"), "kept");

    // The file named by the setting; no temporary file stays beside it.
    pc_cfg_set("profile", "other.json");
    // Forgetting makes the profile load from other.json, which is missing, so the new file lists
    // only 7.
    pc_profile_forget();
    pc_profile_mark_completed(7);
    EXPECT_EQ(test_support::read_text("other.json"), "{\n  \"completed\": [7]\n}\n");
    int files = 0;
    // Counting every entry in the working directory catches any temporary file left behind by the
    // writes.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++files;
    EXPECT_EQ(files, 2) << "profile.json and other.json only";
}

// A write keeps the rest of a player's profile: other members and their layout stay, the list is replaced or added;
// a text this cannot edit safely is refused with the reason the log gives.
TEST(ProfileDocument, TheListIsWrittenIntoThePlayersText) {
    // ProfileLevels is indexed by level number; levels 2 and 7 set give the list "[2, 7]".
    ProfileLevels levels{};
    levels[2] = levels[7] = true;
    struct Case {
        std::string text;
        const char* written;  // null: refused
        const char* reason;
    };
    using namespace std::string_literals;
    // An existing list is replaced in place, with the other members and their spacing kept. A
    // missing list is added in the object's own style, keeping a trailing newline only if the text
    // had one, and whitespace alone becomes the full written form. The "status" case is refused
    // because the lenient reader would take the "completed" string and then read [9] as the list.
    const Case cases[] = {
        {"{\"name\": \"ann\", \"completed\": [1], \"notes\": {\"a\": [3, null]}}",
         "{\"name\": \"ann\", \"completed\": [2, 7], \"notes\": {\"a\": [3, null]}}", ""},
        {"{\n  \"name\": \"ann\"\n}\n", "{\n  \"name\": \"ann\",\n  \"completed\": [2, 7]\n}\n", ""},
        {"{}", "{\n  \"completed\": [2, 7]\n}", ""},
        {" \n", "{\n  \"completed\": [2, 7]\n}\n", ""},
        {"\"completed\": [1]", nullptr, "it is not a JSON object"},
        {"{\"completed\": [1],}", nullptr, "it is not a JSON object"},
        {"[1, 2]", nullptr, "it is not a JSON object"},
        {"{\"completed\": [1]} extra", nullptr, "it is not a JSON object"},
        {"{\"completed\": [1], \"completed\": [2]}", nullptr, "it names \"completed\" twice"},
        {"{\"completed\": 5}", nullptr, "its \"completed\" is not a list"},
        {"{\"status\": \"completed\", \"x\": [9]}", nullptr,
         "its other text would hide the completed levels from the reader"},
        // What JSON does not allow, each once: a raw control character in a string, a fraction without digits, an
        // escape of a NUL byte.
        {"{\"name\": \"a\x01\", \"completed\": [1]}", nullptr, "it is not a JSON object"},
        {"{\"scale\": 1., \"completed\": [1]}", nullptr, "it is not a JSON object"},
        {"{\"name\": \"a\\\0\", \"completed\": [1]}"s, nullptr, "it is not a JSON object"},
    };
    for (const Case& c : cases) {
        std::string out, reason;
        // Returns whether the text could be edited; out holds the new text on success, and reason
        // holds the log reason on refusal (empty on success).
        const bool ok = pc_profile_with_completed(c.text, levels, out, reason);
        EXPECT_EQ(ok, c.written != nullptr) << c.text;
        if (ok) {
            EXPECT_EQ(out, c.written) << c.text;
        }
        EXPECT_EQ(reason, c.reason) << c.text;
    }
}

TEST_F(CatalogueTest, ProfileThatCannotBeWrittenStaysMarkedInMemory) {
    // The folder does not exist, so the write fails; the test checks that the mark still holds in
    // memory.
    pc_cfg_set("profile", "missing-folder/profile.json");
    pc_profile_mark_completed(4);
    EXPECT_NE(g_log.find("profile: [profile] cannot write missing-folder/profile.json"), std::string::npos) << g_log;
    EXPECT_EQ(pc_profile_completed(4), 1);
}

// A profile that is there but was not loaded (longer than the reader takes, not a JSON object, a FIFO, a folder)
// plays with what the lenient reader finds in its first bytes and is never written over: the completion holds for
// this run, the log says why and a warning toast shows it.
TEST_F(CatalogueTest, ProfileThatWasNotLoadedIsNeverWrittenOver) {
    struct Case {
        const char* what;
        std::function<void(const char*)> make;
        const char* reason;
        // Text files still show level 1 through the lenient read of their first bytes; the FIFO
        // and the folder give nothing.
        int level_one;            // what level 1 reads
        const std::string* kept;  // what a file made of text still holds afterwards; null for the others
    };
    const std::string unparseable = "\"completed\": [1, 3], and a note\n";
    std::string ten = "{\n  \"completed\": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\n}\n";
    // Padding makes the file exactly one byte longer than kProfileReadMax, the smallest size the
    // reader refuses to load.
    ten += std::string(kProfileReadMax + 1 - ten.size(), ' ');
    const Case cases[] = {
        {"longer than the reader takes", [&](const char* path) { test_support::write_text(path, ten); },
         "larger than 4095 bytes", 1, &ten},
        {"fifo", [](const char* path) { ASSERT_EQ(::mkfifo(path, 0600), 0); }, "not a regular file", 0, nullptr},
        {"folder", [](const char* path) { std::filesystem::create_directory(path); }, "not a regular file", 0, nullptr},
        {"not a JSON object", [&](const char* path) { test_support::write_text(path, unparseable); },
         "it is not a JSON object", 1, &unparseable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Paths node-0 to node-3 follow the case order, so node-1 is the FIFO and node-2 the
        // folder checked after the loop.
        const std::string path = std::string("node-") + std::to_string(&c - cases);
        c.make(path.c_str());
        pc_cfg_set("profile", path.c_str());
        pc_profile_forget();
        g_log.clear();
        // Shown before the case, so the visible check below depends on what marking in this case
        // shows.
        pc_toast_show("", 0);
        EXPECT_EQ(pc_profile_completed(1), c.level_one);
        // Marking must hold in memory, log that the file was not loaded and why, refuse the write,
        // and leave text files byte-for-byte as they were.
        pc_profile_mark_completed(11);
        EXPECT_EQ(pc_profile_completed(11), 1);
        EXPECT_NE(g_log.find("[profile] " + path + " not loaded (" + c.reason + ")"), std::string::npos) << g_log;
        EXPECT_NE(g_log.find("[profile] cannot write " + path + ": left alone, it was not loaded (" + c.reason + ")"),
                  std::string::npos)
            << g_log;
        EXPECT_EQ(pc_toast_visible(), 1);
        if (c.kept != nullptr) {
            EXPECT_EQ(test_support::read_text(path), *c.kept);
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo("node-1"));
    EXPECT_TRUE(std::filesystem::is_directory("node-2"));
}

// A write cut short (the file size limit, as a full disk would) leaves the old file whole and no
// temporary file beside it.
TEST_F(CatalogueTest, FailedProfileWriteLeavesTheOldFile) {
    const std::string old_text = "{\n  \"completed\": [1]\n}\n";
    test_support::write_text("profile.json", old_text);
    // Runs in a child process because the size limit and the ignored signal apply to the whole
    // process. Ignoring SIGXFSZ makes a write past the 8-byte limit fail instead of ending the
    // process. Exit codes 10 to 12 name the step that failed, and 0 means every check passed.
    const test_support::ChildOutcome outcome = test_support::run_in_child([] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8, 8};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        pc_profile_forget();
        // Marking 2 to 40 makes sure the written list runs past 8 bytes.
        for (int n = 2; n <= 40; ++n) pc_profile_mark_completed(n);
        if (pc_profile_completed(40) != 1) return 11;
        return g_log.find("[profile] cannot write profile.json") != std::string::npos ? 0 : 12;
    });
    ASSERT_TRUE(outcome.exited) << outcome.err;
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The parent checks that the old file is unchanged and is the only entry in the working
    // directory.
    EXPECT_EQ(test_support::read_text("profile.json"), old_text);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++files;
    EXPECT_EQ(files, 1) << "no temporary file left";
}

// From the cases: level 1 and the first level of each extra world are always open. In the base
// game every level up to the highest completed base level plus one is open. In extra worlds each
// completed level and the one after it are open. Extra completions never open base levels, and a
// level past the available count stays locked. unlock_all_levels opens 1 up to the level count. A
// selection starts the level only when it is unlocked.
TEST_F(CatalogueTest, UnlockRules) {
    const struct {
        const char* what;
        std::vector<int> extra;
        std::string profile;
        bool unlock_all;
        std::vector<int> unlocked, locked;
    } cases[] = {
        {"nothing completed", {7, 8}, "", false, {1, 61, 66}, {2, 62, 67, 0, 71, 91}},
        {"level 5 completed", {}, "[5]", false, {1, 2, 5, 6}, {7, 60}},
        {"a completed level stays open", {}, "[30]", false, {3, 30, 31}, {32}},
        {"an extra world's level opens the next", {7, 8}, "[5, 61]", false, {61, 62, 6}, {63, 7}},
        {"a completed extra level", {7, 8}, "[64]", false, {64, 65, 61}, {63}},
        // Finishing a level above 60 does not open the game's own worlds.
        {"only an extra level completed", {7, 8}, "[65]", false, {1, 65, 66}, {2, 60}},
        {"extra levels without extra worlds", {}, "[61]", false, {1}, {2, 61, 62}},
        {"unlock_all_levels", {7, 8}, "", true, {1, 2, 60, 62, 70}, {0, 71, 91}},
        {"unlock_all_levels without extra worlds", {}, "", true, {60}, {61}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        open_disks(c.extra);
        // An empty profile string writes an empty file; otherwise the list is wrapped in a minimal
        // object.
        write_profile(c.profile.empty() ? "" : "{\"completed\": " + c.profile + "}");
        pc_cfg_set("unlock_all_levels", c.unlock_all ? "true" : nullptr);
        for (const int n : c.unlocked) {
            EXPECT_EQ(pc_profile_unlocked(n), 1) << n;
            s_start_levels.clear();
            EXPECT_EQ(pc_profile_try_select(n), 1) << n;
            EXPECT_EQ(s_start_levels, std::vector<int>{n});
        }
        for (const int n : c.locked) {
            EXPECT_EQ(pc_profile_unlocked(n), 0) << n;
            s_start_levels.clear();
            EXPECT_EQ(pc_profile_try_select(n), 0) << n;
            EXPECT_TRUE(s_start_levels.empty());
        }
    }
}

}  // namespace
