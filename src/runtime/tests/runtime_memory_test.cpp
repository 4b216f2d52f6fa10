// The guest address map: statuses for the CPU, silent zeros and ignored
// writes for native code, and the register windows reaching the chip hooks.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

using vessimark::MemoryStatus;

// Puts known bytes at both ends of guest RAM, which ends at $7FFFFF, so reads can tell real RAM
// from the zero that a refused access gives.
class RuntimeMemory : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Recognisable RAM at both ends.
        for (std::uint32_t i = 0; i < 8; ++i) {
            // The first eight bytes are $10..$17 and the last eight $F8..$FF, so a word at 0 is
            // $1011 and a long at $7FFFFC is $FCFDFEFF.
            g_mem[i] = static_cast<std::uint8_t>(0x10 + i);
            g_mem[0x7FFFF8 + i] = static_cast<std::uint8_t>(0xF8 + i);
        }
    }
    // Goes straight to the runtime's GuestMemory rather than through the rt_read/rt_write
    // wrappers, so each access returns its status.
    GuestMemory& memory() { return g_runtime->memory; }
};

// Alignment is judged before the window and the range: $DFF007 and $BFE001 are chip addresses yet
// come back misaligned, while an even long at $7FFFFE is aligned but runs past $7FFFFF and is
// unmapped; $FFFFFFFE covers a long whose last byte would pass $FFFFFFFF.
TEST_F(RuntimeMemory, StatusesTheCpuSees) {
    const struct {
        int width;
        std::uint32_t address;
        MemoryStatus status;
        std::uint32_t value;
    } reads[] = {
        {8, 0x000000, MemoryStatus::ok, 0x10},        {8, 0x7FFFFF, MemoryStatus::ok, 0xFF},
        {8, 0x800000, MemoryStatus::unmapped, 0},     {8, 0xC00000, MemoryStatus::unmapped, 0},
        {8, 0xFFFFFFFF, MemoryStatus::unmapped, 0},   {16, 0x000000, MemoryStatus::ok, 0x1011},
        {16, 0x7FFFFE, MemoryStatus::ok, 0xFEFF},     {16, 0x7FFFFF, MemoryStatus::misaligned, 0},
        {16, 0x000001, MemoryStatus::misaligned, 0},  {16, 0x800000, MemoryStatus::unmapped, 0},
        {16, 0xDFF007, MemoryStatus::misaligned, 0},  // odd before the window test
        {32, 0x000000, MemoryStatus::ok, 0x10111213}, {32, 0x7FFFFC, MemoryStatus::ok, 0xFCFDFEFF},
        {32, 0x7FFFFE, MemoryStatus::unmapped, 0},  // straddles the end of RAM
        {32, 0x7FFFFD, MemoryStatus::misaligned, 0},  {32, 0xBFE001, MemoryStatus::misaligned, 0},
        {32, 0xFFFFFFFE, MemoryStatus::unmapped, 0},
    };
    for (const auto& c : reads) {
        MemoryStatus status;
        std::uint32_t value;
        if (c.width == 8) {
            const auto r = memory().read8(c.address);
            status = r.status;
            value = r.value;
        } else if (c.width == 16) {
            const auto r = memory().read16(c.address);
            status = r.status;
            value = r.value;
        } else {
            const auto r = memory().read32(c.address);
            status = r.status;
            value = r.value;
        }
        EXPECT_EQ(status, c.status) << c.width << "-bit read at " << std::hex << c.address;
        EXPECT_EQ(value, c.value) << c.width << "-bit read at " << std::hex << c.address;
    }

    const struct {
        int width;
        std::uint32_t address;
        MemoryStatus status;
    } writes[] = {
        {8, 0x7FFFFF, MemoryStatus::ok},          {8, 0x800000, MemoryStatus::unmapped},
        {16, 0x7FFFFE, MemoryStatus::ok},         {16, 0x7FFFFF, MemoryStatus::misaligned},
        {16, 0x800000, MemoryStatus::unmapped},   {32, 0x7FFFFC, MemoryStatus::ok},
        {32, 0x7FFFFE, MemoryStatus::unmapped},   {32, 0x000003, MemoryStatus::misaligned},
        {16, 0xDFF181, MemoryStatus::misaligned},
    };
    for (const auto& c : writes) {
        // Taken on each pass because the accepted writes earlier in the table change these bytes;
        // a refused write must leave whatever they hold at that moment.
        const std::uint8_t before[4] = {g_mem[0x7FFFFC], g_mem[0x7FFFFD], g_mem[0x7FFFFE], g_mem[0x7FFFFF]};
        MemoryStatus status;
        if (c.width == 8) {
            status = memory().write8({c.address, 0xAB});
        } else if (c.width == 16) {
            status = memory().write16({c.address, 0xABCD});
        } else {
            status = memory().write32({c.address, 0xABCDEF01});
        }
        EXPECT_EQ(status, c.status) << c.width << "-bit write at " << std::hex << c.address;
        if (c.status != MemoryStatus::ok) {
            EXPECT_EQ(g_mem[0x7FFFFC], before[0]);
            EXPECT_EQ(g_mem[0x7FFFFD], before[1]);
            EXPECT_EQ(g_mem[0x7FFFFE], before[2]);
            EXPECT_EQ(g_mem[0x7FFFFF], before[3]) << "a refused write changes nothing";
        }
    }
    // Every address in both tables lies outside the windows or fails alignment first, so an empty
    // record shows that refused accesses never reach a hook.
    EXPECT_TRUE(chip_accesses().empty()) << "no window was touched";
}

// The rt_ wrappers report no status: where GuestMemory would refuse, a read gives 0 and a write
// does nothing.
TEST_F(RuntimeMemory, NativeAccessesGiveZerosAndIgnoreWritesWhereTheCpuWouldFault) {
    const struct {
        const char* name;
        std::uint32_t got;
        std::uint32_t expected;
    } reads[] = {
        {"read8 $7FFFFF, the last RAM byte", rt_read8(&ctx, 0x7FFFFF), 0xFF},
        {"read8 $800000", rt_read8(&ctx, 0x800000), 0},
        {"read16 $7FFFFE", rt_read16(&ctx, 0x7FFFFE), 0xFEFF},
        {"read16 $7FFFFF: the word does not fit", rt_read16(&ctx, 0x7FFFFF), 0},
        {"read16 odd", rt_read16(&ctx, 0x000001), 0},
        {"read32 $7FFFFC", rt_read32(&ctx, 0x7FFFFC), 0xFCFDFEFF},
        {"read32 $7FFFFE", rt_read32(&ctx, 0x7FFFFE), 0},
        {"read32 $7FFFFF", rt_read32(&ctx, 0x7FFFFF), 0},
        {"read32 odd", rt_read32(&ctx, 0x000003), 0},
        {"read32 $800000", rt_read32(&ctx, 0x800000), 0},
    };
    // These reads ran in table order when the table was built, before any of the writes below.
    for (const auto& c : reads) {
        EXPECT_EQ(c.got, c.expected) << c.name;
    }

    rt_write32(&ctx, 0x000101, 0xFFFFFFFF);  // odd: ignored
    rt_write16(&ctx, 0x000103, 0xFFFF);
    rt_write32(&ctx, 0x7FFFFE, 0xFFFFFFFF);  // straddles the end
    rt_write8(&ctx, 0x800000, 0xFF);
    // These zeros rely on RAM past the first eight bytes being zero after SetUp, and show that
    // none of the four refused writes landed.
    EXPECT_EQ(rt_read32(&ctx, 0x000100), 0u);
    EXPECT_EQ(rt_read16(&ctx, 0x000104), 0u);
    EXPECT_EQ(rt_read16(&ctx, 0x7FFFFE), 0xFEFF);

    rt_write8(&ctx, 0x000101, 0x77);
    rt_write16(&ctx, 0x000102, 0x1234);
    rt_write32(&ctx, 0x7FFFFC, 0x89ABCDEF);
    // $77 at $101 and $12 $34 at $102..$103, over the zero byte at $100, read back as the long
    // $00771234.
    EXPECT_EQ(rt_read32(&ctx, 0x000100), 0x00771234u);
    EXPECT_EQ(g_mem[0x7FFFFC], 0x89);
    EXPECT_EQ(g_mem[0x7FFFFF], 0xEF) << "big-endian";
    EXPECT_TRUE(chip_accesses().empty());
}

// The boundary probes below place the windows at $DFF000..$DFFFFF and $BFD000..$BFEFFF; the hooks
// get the full address, not an offset into the window.
TEST_F(RuntimeMemory, RegisterWindowsReachTheChipsWithTheFullAddress) {
    EXPECT_EQ(rt_read16(&ctx, 0xDFF006), static_cast<std::uint16_t>(chip_read_value(0xDFF006)));
    rt_write16(&ctx, 0xDFF180, 0x0F00);
    EXPECT_EQ(rt_read8(&ctx, 0xBFE001), static_cast<std::uint8_t>(chip_read_value(0xBFE001)));
    rt_write8(&ctx, 0xBFD100, 0x7F);
    rt_write32(&ctx, 0xDFF080, 0x00012340);
    // A native long read is a single 32-bit hook call, so the record keeps all of $A500FFFC.
    EXPECT_EQ(rt_read32(&ctx, 0xDFFFFC), chip_read_value(0xDFFFFC));
    rt_write16(&ctx, 0xDFF181, 0xFFFF);  // odd: never reaches the chips
    // Just outside the windows: unmapped, never the chips.
    EXPECT_EQ(rt_read16(&ctx, 0xDFEFFE), 0);
    EXPECT_EQ(rt_read8(&ctx, 0xE00000), 0);
    EXPECT_EQ(rt_read8(&ctx, 0xBFCFFF), 0);
    EXPECT_EQ(rt_read8(&ctx, 0xBFF000), 0);
    EXPECT_EQ(rt_read8(&ctx, 0xBFD000), static_cast<std::uint8_t>(chip_read_value(0xBFD000)));
    EXPECT_EQ(rt_read8(&ctx, 0xBFEFFF), static_cast<std::uint8_t>(chip_read_value(0xBFEFFF)));

    // Reads are recorded after they are cut to width, so $BFD000 gives $00 and $BFEFFF gives $FF;
    // the odd write at $DFF181 and the reads outside the windows do not appear.
    const std::vector<ChipAccess> expected = {
        {'r', 16, 0xDFF006, 0xF006}, {'w', 16, 0xDFF180, 0x0F00},     {'r', 8, 0xBFE001, 0x01},
        {'w', 8, 0xBFD100, 0x7F},    {'w', 32, 0xDFF080, 0x00012340}, {'r', 32, 0xDFFFFC, 0xA500FFFC},
        {'r', 8, 0xBFD000, 0x00},    {'r', 8, 0xBFEFFF, 0xFF},
    };
    EXPECT_EQ(chip_accesses(), expected);
}

// Whether the chips are attached: all six register members must be the caller's own.
TEST_F(RuntimeMemory, RegistersCountAsAttachedOnlyWhenAllSixWindowHooksAreSet) {
    using Clear = void (*)(rt_host_hooks&);
    // Each case starts from the full recording set and clears at most one member, so any single
    // missing hook is enough to detach.
    const struct {
        const char* what;
        Clear clear;
        bool attached;
    } cases[] = {
        {"all six set", [](rt_host_hooks&) {}, true},
        {"read8 missing", [](rt_host_hooks& h) { h.read8 = nullptr; }, false},
        {"read32 missing", [](rt_host_hooks& h) { h.read32 = nullptr; }, false},
        {"write16 missing", [](rt_host_hooks& h) { h.write16 = nullptr; }, false},
        {"write32 missing", [](rt_host_hooks& h) { h.write32 = nullptr; }, false},
    };
    for (const auto& c : cases) {
        rt_host_hooks hooks = recording_chip_hooks();
        c.clear(hooks);
        rt_set_host_hooks(&hooks);
        EXPECT_EQ(rt_host_registers_attached(), c.attached) << c.what;
    }
    // With no hooks given the defaults apply, and they do not count as attached.
    rt_set_host_hooks(nullptr);
    EXPECT_FALSE(rt_host_registers_attached()) << "the defaults";
}

// Unlike the native path, guest code splits each long into two word accesses, so the same
// registers appear as 16-bit records.
TEST_F(RuntimeMemory, GuestInstructionsReachTheChipsWithTheFullAddress) {
    call_top(guest::kChipIo);
    const std::vector<ChipAccess> expected = {
        {'r', 16, 0xDFF006, 0xF006},  // MOVE.W $DFF006,D0 with the full address
        {'w', 16, 0xDFF180, 0xF006},  // MOVE.W D0,$DFF180
        {'r', 8, 0xBFE001, 0x01},     // MOVE.B $BFE001,D1
        {'w', 8, 0xBFD100, 0x01},     // MOVE.B D1,$BFD100
        // MOVE.L: the 68000's bus is 16 bits wide, so a long is two
        // word accesses, high word first.
        {'r', 16, 0xDFF004, 0xF004},
        {'r', 16, 0xDFF006, 0xF006},
        {'w', 16, 0xDFF0A0, 0xF004},
        {'w', 16, 0xDFF0A2, 0xF006},
    };
    EXPECT_EQ(chip_accesses(), expected);
    // D0 keeps the word read from $DFF006, and a pc at kHostExit shows that the routine returned
    // through the pushed host exit.
    EXPECT_EQ(ctx.d[0] & 0xFFFF, 0xF006u);
    EXPECT_EQ(rt_get_pc(), guest::kHostExit);
}

// Each case runs one guest read or write through A0 near the end of RAM, then checks either D0 or
// the fault vector, the fault address and a single exit log line.
TEST_F(RuntimeMemory, GuestAccessesAtTheEndOfRam) {
    const struct {
        const char* name;
        std::uint32_t program;
        std::uint32_t a0;
        bool faults;
        std::uint32_t d0;     // when it does not fault
        std::uint8_t vector;  // when it faults: 2 bus error, 3 address error
        std::uint32_t fault_address;
    } cases[] = {
        {"word at $7FFFFE", guest::kReadWordA0, 0x7FFFFE, false, 0x1234FEFF, 0, 0},
        {"long at $7FFFFC", guest::kReadLongA0, 0x7FFFFC, false, 0xFCFDFEFF, 0, 0},
        // A long is two word accesses: the second one leaves RAM.
        {"long at $7FFFFE (not wholly in RAM)", guest::kReadLongA0, 0x7FFFFE, true, 0, 2, 0x800000},
        {"long at $7FFFFF (odd)", guest::kReadLongA0, 0x7FFFFF, true, 0, 3, 0x7FFFFF},
        {"word at $000001 (odd)", guest::kReadWordA0, 0x000001, true, 0, 3, 0x000001},
        {"long write at $7FFFFE", guest::kWriteLongA0, 0x7FFFFE, true, 0, 2, 0x800000},
    };
    for (const auto& c : cases) {
        // Clearing the log for each case leaves only this run's exit line for the checks below.
        clear_log();
        // Preset so that a word read replaces only the low half: reading $FEFF at $7FFFFE gives
        // $1234FEFF.
        ctx.d[0] = 0x12345678;
        ctx.a[0] = c.a0;
        *ctx.sr = 0x2700;
        call_top(c.program);
        const vessimark::CpuState& state = g_runtime->executor.state();
        if (!c.faults) {
            EXPECT_EQ(ctx.d[0], c.d0) << c.name;
            EXPECT_EQ(rt_get_pc(), guest::kHostExit) << c.name;
            continue;
        }
        // The fault address is that of the failing bus access: for a long at $7FFFFE it is
        // $800000, the second word, not the start of the long.
        EXPECT_EQ(state.last_vector, c.vector) << c.name;
        EXPECT_EQ(state.fault_address, c.fault_address) << c.name;
        ASSERT_EQ(exit_lines().size(), 1u) << c.name;
        EXPECT_NE(exit_lines()[0].find("reason=memory-fault"), std::string::npos) << c.name;
    }
    // The faulting MOVE.L keeps its partial effect: the high word landed.
    EXPECT_EQ(g_mem[0x7FFFFE], 0x12);
    // These two bytes are the high word of the preset $12345678, written by the last case before
    // its second word faulted.
    EXPECT_EQ(g_mem[0x7FFFFF], 0x34);
}

}  // namespace
}  // namespace runtime_test
