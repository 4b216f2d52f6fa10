// The guest trace: a guest JMP $0 meets the trap guard (registered as the override table
// registers it), which logs the trap, the stack around A7 and the retired instructions, and ends
// the guest call; the retired-instruction text for the control channel.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "control/guest_trace.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"
#include "testing/fresh_runtime.h"

namespace {

constexpr uint32_t kWildJump = 0x1000;
constexpr uint32_t kJmpAt = 0x1004;
constexpr uint32_t kStack = 0x8000;

std::vector<std::string> s_lines;
void collect(void*, int level, const char* category, const char* message) {
    s_lines.push_back(std::to_string(level) + " " + category + ": " + message);
}

class GuestTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_runtime();
        std::ifstream in(TRAP_PROGRAMS, std::ios::binary);
        const std::vector<uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(program.empty()) << TRAP_PROGRAMS;
        std::copy(program.begin(), program.end(), g_mem + kWildJump);
        s_lines.clear();
        tolvercast_log_configure(TOLVERCAST_LOG_TRACE, collect, nullptr);
    }
    void TearDown() override {
        tolvercast_log_configure(TOLVERCAST_LOG_INFO, nullptr, nullptr);
        rt_fini();
    }
};

TEST_F(GuestTraceTest, JumpToZeroLogsTrapStackAndRingThenEndsTheCall) {
    rt_register_native(0xF, 0x000000, pc_trap_vector_execution);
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

// Up to eight entries a line, each line headed by its first entry's index; the text form is one
// entry a line while 16 characters of room remain.
TEST_F(GuestTraceTest, RingListingsAndText) {
    pc_log_retired_instructions("trace");
    EXPECT_TRUE(s_lines.empty()) << "nothing for an empty ring";
    char text[64];
    EXPECT_EQ(pc_format_retired_instructions(text, sizeof text), 0);

    // Twenty NOPs and a return to host.
    for (uint32_t i = 0; i < 20; ++i) guest_put16(g_mem + 0x2000 + 2 * i, 0x4E71);
    guest_put16(g_mem + 0x2028, 0x4E75);
    guest_put32(g_mem + kStack, 0x3000);
    rt_register_native(0xF, 0x3000, [](rt_context* c) { rt_exit_to_host(c); });
    rt_context ctx{};
    rt_context_bind(&ctx);
    ctx.a[7] = kStack;
    rt_call(&ctx, {ctx.image_kind, ctx.image_generation}, 0x2000);
    uint32_t pcs[256];
    const int n = rt_insn_ring_entries(pcs, nullptr, 256);
    ASSERT_GE(n, 21);

    s_lines.clear();
    pc_log_retired_instructions("trace");
    ASSERT_EQ(s_lines.size(), static_cast<size_t>((n + 7) / 8));
    EXPECT_EQ(s_lines[0].rfind("2 trace: retired[0]: 002000/4E71 002002/4E71", 0), 0u) << s_lines[0];
    EXPECT_EQ(s_lines[1].rfind("2 trace: retired[8]: 002010/4E71", 0), 0u) << s_lines[1];

    const struct {
        int size;
        int lines;
    } cases[] = {{16, 0}, {17, 1}, {27, 1}, {28, 2}, {64, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[64];
        const int written = pc_format_retired_instructions(buffer, c.size);
        EXPECT_EQ(written, c.lines * 12);
        if (c.lines > 0) {
            EXPECT_EQ(std::string(buffer, 12), "002000 4E71\n");
        }
    }
}

}  // namespace
