// The listings of the retired-instruction ring: log lines of up to eight entries, and the text
// form the control channel serves.
#include <gtest/gtest.h>

#include <string>

#include "app/game_log.h"
#include "runtime/guest_bytes.h"
#include "runtime/retired_instructions.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

using RetiredInstructions = RuntimeTest;

// Up to eight entries a line, each line headed by its first entry's index; the text form is one
// entry a line while 16 characters of room remain.
TEST_F(RetiredInstructions, RingListingsAndText) {
    clear_log();
    pc_log_retired_instructions("trace");
    EXPECT_TRUE(log_lines().empty()) << "nothing for an empty ring";
    char text[64];
    EXPECT_EQ(pc_format_retired_instructions(text, sizeof text), 0);

    // Twenty NOPs and a return to host.
    for (uint32_t i = 0; i < 20; ++i) guest_put16(g_mem + 0x2000 + 2 * i, 0x4E71);
    guest_put16(g_mem + 0x2028, 0x4E75);
    guest_put32(g_mem + kStackTop, 0x3000);
    rt_register_native(0xF, 0x3000, [](rt_context* c) { rt_exit_to_host(c); });
    ctx.a[7] = kStackTop;
    rt_call(&ctx, id(), 0x2000);
    uint32_t pcs[256];
    const int n = rt_insn_ring_entries(pcs, nullptr, 256);
    ASSERT_GE(n, 21);

    clear_log();
    pc_log_retired_instructions("trace");
    const std::vector<LogLine> lines = log_lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>((n + 7) / 8));
    for (const LogLine& line : lines) {
        EXPECT_EQ(line.level, TOLVERCAST_LOG_INFO);
        EXPECT_EQ(line.category, "trace");
    }
    EXPECT_EQ(lines[0].message.rfind("retired[0]: 002000/4E71 002002/4E71", 0), 0u) << lines[0].message;
    EXPECT_EQ(lines[1].message.rfind("retired[8]: 002010/4E71", 0), 0u) << lines[1].message;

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
}  // namespace runtime_test
