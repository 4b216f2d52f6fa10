// The lockstep: its setting, ignored ranges and replies parsed strictly; descriptors checked
// before use; the exchange over real pipes with a driver thread (hello, state lines, a dump,
// "stop", end of input); region digests with ranges left out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/end_request.h"
#include "control/lockstep_text.h"
#include "control/run_diagnostics.h"
#include "control/tests/support/diag_child.h"
#include "control/tests/support/digest_reference.h"
#include "host/presentation.h"
#include "testing/child_process.h"

namespace {

using namespace tolvercast::diag;
using control_test::lines_with;
using test_support::ChildOutcome;
using test_support::run_in_child;

TEST(LockstepText, DescriptorPairIsStrict) {
    const struct {
        const char* text;
        bool ok;
        int r, w;
    } cases[] = {
        {"5:6", true, 5, 6},   {"0:1", true, 0, 1},    {"2147483647:3", true, 2147483647, 3},
        {"5:6x", false, 0, 0}, {"-1:4", false, 0, 0},  {"5:-6", false, 0, 0},
        {"5", false, 0, 0},    {":6", false, 0, 0},    {"5:", false, 0, 0},
        {" 5:6", false, 0, 0}, {"5:6 ", false, 0, 0},  {"5::6", false, 0, 0},
        {"+5:6", false, 0, 0}, {"0x5:6", false, 0, 0}, {"2147483648:3", false, 0, 0},
        {"", false, 0, 0},     {"5;6", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int r = -7, w = -7;
        EXPECT_EQ(parse_lockstep_pair(c.text, &r, &w), c.ok);
        if (c.ok) {
            EXPECT_EQ(r, c.r);
            EXPECT_EQ(w, c.w);
        } else {
            EXPECT_EQ(r, -7);
        }
    }
    const std::string padded = "5:" + std::string(62, '0') + "6";  // 65 characters
    int r = 0, w = 0;
    EXPECT_FALSE(parse_lockstep_pair(padded.c_str(), &r, &w));
    EXPECT_TRUE(parse_lockstep_pair(padded.substr(0, 63).c_str(), &r, &w));
}

TEST(LockstepText, IgnoredRanges) {
    using Ranges = std::vector<std::pair<uint32_t, uint64_t>>;
    const struct {
        std::string text;
        Ranges ranges;
    } cases[] = {
        {"0-7FFF", {{0, 0x8000}}},
        {"10,20", {{0x10, 0x11}, {0x20, 0x21}}},
        {" ,, 10 ,\t20-2f,,", {{0x10, 0x11}, {0x20, 0x30}}},
        {"10,zz,20", {{0x10, 0x11}}},
        {"10,20x", {{0x10, 0x11}}},
        {"20-10,30", {}},
        {"FFFFFFFF", {{0xFFFFFFFF, 0x100000000ull}}},
        {"123456789", {}},
        {"1-", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AddressRange ranges[kLockstepRangesMax];
        const int n = parse_lockstep_ignore(c.text.c_str(), ranges, kLockstepRangesMax);
        Ranges got;
        for (int i = 0; i < n; ++i) got.emplace_back(ranges[i].start, ranges[i].end);
        EXPECT_EQ(got, c.ranges);
    }
    std::string many;
    for (int i = 0; i < 20; ++i) many += std::to_string(i) + ",";
    AddressRange ranges[kLockstepRangesMax];
    EXPECT_EQ(parse_lockstep_ignore(many.c_str(), ranges, kLockstepRangesMax), 16);
}

TEST(LockstepText, Replies) {
    const struct {
        const char* line;
        LockstepReply reply;
        const char* path;
    } cases[] = {
        {"dump /tmp/a.bin", LockstepReply::dump, "/tmp/a.bin"},
        {"dump ", LockstepReply::dump, ""},
        {"stop", LockstepReply::stop, ""},
        {"stop ", LockstepReply::go_on, ""},
        {"STOP", LockstepReply::go_on, ""},
        {"dumpx", LockstepReply::go_on, ""},
        {"", LockstepReply::go_on, ""},
        {"next", LockstepReply::go_on, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string path;
        EXPECT_EQ(classify_lockstep_reply(c.line, &path), c.reply);
        EXPECT_EQ(path, c.path);
    }
}

// 0-7FFF leaves region 0 at the seed; 10,20 splits region 0 into three runs; other regions
// fold whole.
TEST(LockstepDigest, IgnoredRangesSplitRuns) {
    std::vector<uint8_t> memory(3 * kLockstepRegionBytes);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    AddressRange whole[1] = {{0, 0x8000}};
    EXPECT_EQ(region_digest(memory.data(), 0, whole, 1), 0x14650FB0739D0383ull);
    EXPECT_EQ(region_digest(memory.data(), 1, whole, 1), control_test::reference_digest(memory.data(), 0x8000, {}));

    AddressRange two[2] = {{0x20, 0x21}, {0x10, 0x11}};
    uint64_t x = control_test::kReferenceSeed;
    control_test::reference_fold(x, memory.data(), 0, 0x10);
    control_test::reference_fold(x, memory.data(), 0x11, 0x20);
    control_test::reference_fold(x, memory.data(), 0x21, 0x8000);
    EXPECT_EQ(region_digest(memory.data(), 0, two, 2), x);
    EXPECT_NE(x, control_test::reference_digest(memory.data(), 0, {}));

    // Overlapping ranges and one across a region boundary.
    AddressRange across[3] = {{0x7FF0, 0x8010}, {0x7FF8, 0x8004}, {0x100, 0x203}};
    const std::vector<std::pair<uint64_t, uint64_t>> inclusive = {{0x7FF0, 0x800F}, {0x100, 0x202}};
    EXPECT_EQ(region_digest(memory.data(), 0, across, 3), control_test::reference_digest(memory.data(), 0, inclusive));
    EXPECT_EQ(region_digest(memory.data(), 1, across, 3),
              control_test::reference_digest(memory.data(), 0x8000, inclusive));
}

// In the child: the descriptors the case opens, the setting naming them, three presented frames.
struct BadSetting {
    const char* what;
    std::function<std::string()> setting;  // opens what it names and returns the setting's text
};

// A setting that is malformed, or that names descriptors that are not a pipe open the right way,
// gives the error line; the run goes on unmeasured and nothing is written to what was named.
TEST(LockstepSetting, RefusedSettingsLeaveTheRunUnmeasured) {
    test_support::TempDir dir;
    const std::string file = dir.file("victim.txt");
    const BadSetting cases[] = {
        {"trailing text", [] { return std::string("5:6x"); }},
        {"negative", [] { return std::string("-1:4"); }},
        {"not open", [] { return std::string("900:901"); }},
        {"regular file",
         [&] {
             const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
             return std::to_string(fd) + ":" + std::to_string(fd);
         }},
        {"file for writing",
         [&] {
             int p[2];
             if (::pipe(p) != 0) return std::string();
             const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             return std::to_string(p[0]) + ":" + std::to_string(fd);
         }},
        {"socket",
         [] {
             int s[2];
             if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) return std::string();
             return std::to_string(s[0]) + ":" + std::to_string(s[0]);
         }},
        {"pipe ends swapped",
         [] {
             int p[2];
             if (::pipe(p) != 0) return std::string();
             return std::to_string(p[1]) + ":" + std::to_string(p[0]);
         }},
        {"one pipe end twice",
         [] {
             int p[2];
             if (::pipe(p) != 0) return std::string();
             return std::to_string(p[0]) + ":" + std::to_string(p[0]);
         }},
    };
    for (const BadSetting& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::write_text(file, "");
        const ChildOutcome child = run_in_child([&] {
            const std::string setting = c.setting();
            if (control_test::start_host({{"lockstep", setting}}) != 0) return 1;
            for (int frame = 0; frame < 3; ++frame) {
                if (hw_present_frame() != 0) return 2;
            }
            std::printf("setting %s presented %u\n", setting.c_str(), pc_presented_frame_num());
            return 0;
        });
        ASSERT_TRUE(child.exited) << child.err;
        EXPECT_EQ(child.status, 0) << child.out << child.err;
        const std::vector<std::string> settings = lines_with(child.out, "setting ");
        ASSERT_EQ(settings.size(), 1u) << child.out;
        const std::string setting = settings[0].substr(8, settings[0].find(" presented") - 8);
        EXPECT_EQ(settings[0], "setting " + setting + " presented 3");
        EXPECT_EQ(lines_with(child.out, "lockstep: "),
                  (std::vector<std::string>{"lockstep: lockstep=" + setting +
                                            " is not a <readfd>:<writefd> pair this process inherited; running "
                                            "unmeasured"}));
        EXPECT_EQ(test_support::read_text(file), "") << "the file named was not written";
    }
}

// The driver's side of the pipes, on a thread of the child.
struct Driver {
    FILE* from_program = nullptr;
    FILE* to_program = nullptr;
    std::vector<std::string> lines;

    std::string read_line() {
        std::string line;
        for (int c; (c = std::fgetc(from_program)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
        lines.push_back(line);
        return line;
    }
    void reply(const std::string& text) {
        std::fprintf(to_program, "%s\n", text.c_str());
        std::fflush(to_program);
    }
};

// Runs `frames` present steps with the lockstep on a pair of pipes whose other ends a driver
// thread works through `script`; prints what the driver read and whether more is waiting.
int run_exchange(const std::string& ignore, int frames, const std::function<void(Driver&)>& script) {
    int to_driver[2], to_program[2];
    if (::pipe(to_driver) != 0 || ::pipe(to_program) != 0) return 3;
    if (control_test::start_host({{"lockstep", std::to_string(to_program[0]) + ":" + std::to_string(to_driver[1])},
                                  {"lockstep_ignore", ignore}}) != 0)
        return 1;
    Driver driver;
    driver.from_program = fdopen(to_driver[0], "r");
    driver.to_program = fdopen(to_program[1], "w");
    std::thread thread([&] { script(driver); });
    for (int frame = 0; frame < frames; ++frame) {
        g_mem[0x8000] = static_cast<uint8_t>(frame);
        if (hw_present_frame() != 0) return 2;
    }
    thread.join();
    for (const std::string& line : driver.lines) std::printf("driver read: %.160s\n", line.c_str());
    pollfd waiting{to_driver[0], POLLIN, 0};
    std::printf("more waiting: %d\n", ::poll(&waiting, 1, 0));
    return 0;
}

// Hello, a state line per frame; a dump reply writes guest memory whole and is answered, then
// the next reply is read; "stop" ends the exchange while the run goes on.
TEST(LockstepExchange, HelloDumpAndStop) {
    test_support::TempDir dir;
    const std::string dump = dir.file("memory.bin");
    const ChildOutcome child = run_in_child([&] {
        return run_exchange("0-7FFF", 5, [&](Driver& d) {
            d.read_line();  // hello
            d.read_line();  // frame 0
            d.reply("dump " + dump);
            d.read_line();  // dumped
            d.reply("");
            d.read_line();  // frame 1
            d.reply("anything");
            d.read_line();  // frame 2
            d.reply("stop");
        });
    });
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.status, 0) << child.out << child.err;
    const std::vector<std::string> read = lines_with(child.out, "driver read: ");
    ASSERT_EQ(read.size(), 5u) << child.out;
    EXPECT_EQ(read[0], "driver read: lockstep hello version=2 regions=256 bytes=8388608");
    EXPECT_EQ(read[1].rfind("driver read: lockstep frame=0 cop1lc=000000 pal=811C9DC5 alc=000000,000000,000000,"
                            "000000 aper=0,0,0,0 avol=0,0,0,0 adma=000 aaud=0 mem=14650FB0739D0383,",
                            0),
              0u)
        << read[1];
    EXPECT_EQ(read[2], "driver read: lockstep dumped bytes=8388608");
    EXPECT_EQ(read[3].rfind("driver read: lockstep frame=1 ", 0), 0u);
    EXPECT_EQ(read[4].rfind("driver read: lockstep frame=2 ", 0), 0u);
    EXPECT_EQ(lines_with(child.out, "more waiting: "), (std::vector<std::string>{"more waiting: 0"}));
    EXPECT_EQ(lines_with(child.out, "lockstep: "),
              (std::vector<std::string>{"lockstep: holding every frame for the driver: 256 regions over 8388608 "
                                        "bytes, 1 address ranges left out (0-7FFF)"}));
    const std::string memory = test_support::read_text(dump);
    ASSERT_EQ(memory.size(), 8388608u);
    EXPECT_EQ(memory[0x8000], 0) << "dumped at frame 0";
}

// End of input from the driver ends the exchange; the frames after it are not held.
TEST(LockstepExchange, EndOfInputEndsIt) {
    const ChildOutcome child = run_in_child([&] {
        return run_exchange("", 4, [&](Driver& d) {
            d.read_line();
            d.read_line();
            std::fclose(d.to_program);
        });
    });
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.status, 0) << child.out << child.err;
    EXPECT_EQ(lines_with(child.out, "driver read: ").size(), 2u);
    EXPECT_EQ(lines_with(child.out, "more waiting: "), (std::vector<std::string>{"more waiting: 0"}));
    EXPECT_EQ(lines_with(child.out, "lockstep: "),
              (std::vector<std::string>{"lockstep: holding every frame for the driver: 256 regions over 8388608 "
                                        "bytes, 0 address ranges left out (none)"}));
}

// A reply longer than 639 characters is read to its end and answered as an unknown reply: the
// frame goes on, nothing is dumped under a cut path, and the next reply is read whole.
TEST(LockstepExchange, OverlongReplyIsNotADump) {
    test_support::TempDir dir;
    const std::string cut = dir.file("cut");
    const ChildOutcome child = run_in_child([&] {
        return run_exchange("", 3, [&](Driver& d) {
            d.read_line();
            d.read_line();  // frame 0
            d.reply("dump " + cut + std::string(700, 'x'));
            d.read_line();  // frame 1
            d.reply("stop");
        });
    });
    ASSERT_TRUE(child.exited) << child.err;
    ASSERT_EQ(child.status, 0) << child.out << child.err;
    const std::vector<std::string> read = lines_with(child.out, "driver read: ");
    ASSERT_EQ(read.size(), 3u) << child.out;
    EXPECT_EQ(read[2].rfind("driver read: lockstep frame=1 ", 0), 0u) << read[2];
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing written";
}

// A driver that stops reading ends the exchange at the next state line; the program is not
// ended by the broken pipe and runs on.
TEST(LockstepExchange, DriverGoneEndsItWithoutEndingTheRun) {
    const ChildOutcome child = run_in_child([&] {
        return run_exchange("", 4, [&](Driver& d) {
            d.read_line();
            d.read_line();  // frame 0
            std::fclose(d.from_program);
            d.reply("");
        });
    });
    ASSERT_TRUE(child.exited) << "status " << child.status << child.err;
    EXPECT_EQ(child.status, 0) << child.out << child.err;
    EXPECT_EQ(lines_with(child.out, "driver read: ").size(), 2u);
}

// The program's end asked for while the present step waits on the driver: for its reply (a driver that never
// answers) or to send a state line (a driver that answered ahead and never reads, its pipe full). The wait lets go,
// the present step returns and no later frame waits again. A wait that never hears the end is cut after 30 s.
TEST(LockstepExchange, EndAskedForInAWaitLetsItGo) {
    const struct {
        const char* name;
        std::function<void(Driver&, int from_program)> until_waiting;
    } cases[] = {
        {"never answers",
         [](Driver& d, int) {
             d.read_line();  // hello
             d.read_line();  // frame 0, whose reply never comes
         }},
        {"never reads",
         [](Driver& d, int from_program) {
             for (int i = 0; i < 40; ++i) d.reply("");
             // The pipe full: what stands in it has stopped growing, well past a few lines, for 300 ms.
             int before = -1, still = 0;
             for (int i = 0; i < 1000 && still < 30; ++i) {
                 int queued = 0;
                 if (::ioctl(from_program, FIONREAD, &queued) != 0) return;
                 still = queued == before && queued > 32768 ? still + 1 : 0;
                 before = queued;
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildOutcome child = run_in_child([&] {
            // Not alarm(): the lockstep disarms the frame watchdog's alarm while it waits.
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(30));
                ::_exit(14);
            }).detach();
            int to_driver[2], to_program[2];
            if (::pipe(to_driver) != 0 || ::pipe(to_program) != 0) return 3;
            const std::string pair = std::to_string(to_program[0]) + ":" + std::to_string(to_driver[1]);
            if (control_test::start_host({{"lockstep", pair}}) != 0) return 1;
            Driver driver;
            driver.from_program = fdopen(to_driver[0], "r");
            driver.to_program = fdopen(to_program[1], "w");
            using Clock = std::chrono::steady_clock;
            Clock::time_point asked{};
            std::thread thread([&] {
                c.until_waiting(driver, to_driver[0]);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the wait, if not there yet
                asked = Clock::now();
                pc_end_request();
            });
            int presented = 0;
            while (pc_end_requested() == 0 && presented < 200) {
                hw_present_frame();
                ++presented;
            }
            const Clock::time_point let_go = Clock::now();
            thread.join();
            // After the end no frame waits for the driver.
            for (int i = 0; i < 3; ++i) hw_present_frame();
            std::printf("let go %.3f s after the end was asked for\n",
                        std::chrono::duration<double>(let_go - asked).count());
            return 0;
        });
        ASSERT_TRUE(child.exited) << "signal " << child.status << "\n" << child.out;
        EXPECT_EQ(child.status, 0) << "(14: the wait never let go)\n" << child.out << child.err;
        if (child.status != 0) continue;
        const std::vector<std::string> let_go = lines_with(child.out, "let go ");
        ASSERT_EQ(let_go.size(), 1u) << child.out;
        std::printf("%s: %s\n", c.name, let_go[0].c_str());
    }
}

}  // namespace
