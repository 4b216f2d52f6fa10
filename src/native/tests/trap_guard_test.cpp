// The trap guard: a guest JMP $0 meets it (registered as the override table registers it), and it
// logs the trap, the stack around A7 and the retired instructions, and ends the guest call.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "native/trap_guard.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "testing/fresh_runtime.h"

namespace {

// Copies the assembled trap program to $1000 and registers pc_trap_vector_execution at guest
// address 0 with mask 0xF. It then calls the guest with A7 at $8000, above nine marked longwords.
// The test expects D1 to be 2 and D2 still 0, so the guest went no further. It then checks the log
// lines in order: the trap error, the stack dump, the retired ring and the runtime's exit line.
// Log lines reach s_lines through collect only between SetUp and TearDown.
constexpr uint32_t kWildJump = 0x1000;
constexpr uint32_t kJmpAt = 0x1004;
constexpr uint32_t kStack = 0x8000;

std::vector<std::string> s_lines;
void collect(void*, int level, const char* category, const char* message) {
    s_lines.push_back(std::to_string(level) + " " + category + ": " + message);
}

class TrapGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_runtime();
        std::ifstream in(TRAP_PROGRAMS, std::ios::binary);
        // An unopened or empty file gives an empty vector, which the next assertion reports with
        // the path.
        const std::vector<uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(program.empty()) << TRAP_PROGRAMS;
        std::copy(program.begin(), program.end(), g_mem + kWildJump);
        s_lines.clear();
        // Trace level with collect as sink, so the info-level retired ring is captured too;
        // TearDown puts back info level with no sink.
        tolvercast_log_configure(TOLVERCAST_LOG_TRACE, collect, nullptr);
    }
    void TearDown() override {
        tolvercast_log_configure(TOLVERCAST_LOG_INFO, nullptr, nullptr);
        rt_fini();
    }
};

TEST_F(TrapGuardTest, JumpToZeroLogsTrapStackAndRingThenEndsTheCall) {
    rt_register_native(0xF, 0x000000, pc_trap_vector_execution);
    // Nine longwords from A7-16 to A7+16: i = 4 lands at $8000 - 16 + 16 = A7, the word the stack
    // line marks with '>'.
    for (uint32_t i = 0; i < 9; ++i) guest_put32(g_mem + kStack - 16 + 4 * i, 0xA0000000u + i);
    rt_context ctx{};
    rt_context_bind(&ctx);
    ctx.a[7] = kStack;
    ctx.d[2] = 0;
    rt_call(&ctx, {ctx.image_kind, ctx.image_generation}, kWildJump);
    rt_context_bind(&ctx);
    EXPECT_EQ(ctx.d[1], 2u);
    EXPECT_EQ(ctx.d[2], 0u) << "the guest did not run on past the guard";

    ASSERT_GE(s_lines.size(), 3u);
    const int error = TOLVERCAST_LOG_ERROR, info = TOLVERCAST_LOG_INFO;
    EXPECT_EQ(s_lines[0], std::to_string(error) +
                              " game: guest jumped into the exception vector table (pc=$000000) — a wild RTS or "
                              "jump; the ring below ends at the culprit");
    EXPECT_EQ(s_lines[1], std::to_string(error) +
                              " game: stack a7=$008000: A0000000 A0000001 A0000002 A0000003 >A0000004 A0000005 "
                              "A0000006 A0000007 A0000008");
    EXPECT_EQ(s_lines[2], std::to_string(info) + " game: retired[0]: 001000/7001 001002/7202 001004/4EF9");
    // The runtime's own line: the guest call ended there, handed back to the host.
    ASSERT_EQ(s_lines.size(), 4u);
    EXPECT_NE(s_lines[3].find("guest call exit: entry=execute($001000) reason=return-to-host pc=$000000"),
              std::string::npos)
        << s_lines[3];
}

}  // namespace
