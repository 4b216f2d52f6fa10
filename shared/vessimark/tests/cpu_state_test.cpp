// The CPU state's byte layout, its validity rule and the status translations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vessimark/cpu_state.hpp"
#include "vessimark/detail/puae_core.hpp"

namespace vessimark {
namespace {

// Every field gets a distinct non-zero value, so a field at the wrong offset shows up as a
// mismatch. For example, d[2] is 0x01010101 * 3 = 0x03030303 and a[2] is 0x10000200.
CpuState distinct_state() {
    CpuState s;
    for (int i = 0; i < 8; ++i) {
        s.d[i] = 0x01010101u * static_cast<std::uint32_t>(i + 1);
        s.a[i] = 0x10000000u + static_cast<std::uint32_t>(i) * 0x100u;
    }
    s.pc = 0x00ABCDEE;
    s.sr = 0x271F;
    s.usp = 0x11112222;
    s.ssp = 0x33334444;
    s.prefetch = 0x4E714E75;
    s.prefetch_pc = 0x00ABCDEE;
    s.prefetch_valid = 1;
    s.pending_interrupt_level = 6;
    s.stopped = 1;
    s.halted = 1;
    s.last_vector = 27;
    s.fault_address = 0xDEADBEEF;
    s.fault_opcode = 0x4AFC;
    s.executed_instructions = 0x0102030405060708ull;
    s.cycles = 0x1122334455667788ull;
    return s;
}

// Reads a T from any byte offset in native byte order. memcpy avoids a misaligned access.
template <typename T>
T at(const std::vector<unsigned char>& bytes, std::size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// Only sr at offset 68 is non-zero in a fresh state. Clearing those two bytes and comparing
// against 120 zeros also pins sizeof(CpuState) at 120.
TEST(CpuStateTest, FreshStateIsZeroWithSupervisorMask7) {
    const CpuState s;
    std::vector<unsigned char> bytes(sizeof s);
    std::memcpy(bytes.data(), &s, sizeof s);
    EXPECT_EQ(at<std::uint16_t>(bytes, 68), 0x2700);
    bytes[68] = bytes[69] = 0;
    EXPECT_EQ(bytes, std::vector<unsigned char>(120, 0));
    EXPECT_TRUE(cpu_state_is_valid(s));
}

// The state is the savestate blob: every field sits at its fixed offset and a
// raw byte copy round-trips all of them, counters included.
TEST(CpuStateTest, RawBytesRoundTripEveryFieldAtItsOffset) {
    const CpuState s = distinct_state();
    std::vector<unsigned char> bytes(120);
    std::memcpy(bytes.data(), &s, sizeof s);

    // The layout checked here is d at 0, a at 32, pc 64, sr 68, usp 72, ssp 76, prefetch 80,
    // prefetch_pc 84, then one byte each for valid, pending, stopped, halted and last vector at 88
    // to 92. After those come fault_address 96, fault_opcode 100 and the two 64-bit counters at
    // 104 and 112. The gaps at 70, 93 to 95 and 102 must read as zero.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(at<std::uint32_t>(bytes, 4 * i), s.d[i]);
        EXPECT_EQ(at<std::uint32_t>(bytes, 32 + 4 * i), s.a[i]);
    }
    EXPECT_EQ(at<std::uint32_t>(bytes, 64), 0x00ABCDEEu);
    EXPECT_EQ(at<std::uint16_t>(bytes, 68), 0x271F);
    EXPECT_EQ(at<std::uint16_t>(bytes, 70), 0);
    EXPECT_EQ(at<std::uint32_t>(bytes, 72), 0x11112222u);
    EXPECT_EQ(at<std::uint32_t>(bytes, 76), 0x33334444u);
    EXPECT_EQ(at<std::uint32_t>(bytes, 80), 0x4E714E75u);
    EXPECT_EQ(at<std::uint32_t>(bytes, 84), 0x00ABCDEEu);
    EXPECT_EQ(bytes[88], 1);
    EXPECT_EQ(bytes[89], 6);
    EXPECT_EQ(bytes[90], 1);
    EXPECT_EQ(bytes[91], 1);
    EXPECT_EQ(bytes[92], 27);
    EXPECT_EQ(bytes[93] | bytes[94] | bytes[95], 0);
    EXPECT_EQ(at<std::uint32_t>(bytes, 96), 0xDEADBEEFu);
    EXPECT_EQ(at<std::uint16_t>(bytes, 100), 0x4AFC);
    EXPECT_EQ(at<std::uint16_t>(bytes, 102), 0);
    EXPECT_EQ(at<std::uint64_t>(bytes, 104), 0x0102030405060708ull);
    EXPECT_EQ(at<std::uint64_t>(bytes, 112), 0x1122334455667788ull);

    CpuState loaded;
    std::memcpy(static_cast<void*>(&loaded), bytes.data(), bytes.size());
    EXPECT_EQ(std::memcmp(&loaded, &s, sizeof s), 0);
}

// The pc must be even. Bits 5, 6, 7, 11, 12 and 14 of sr must be clear, while trace, S, the mask
// and the five flags may be set (0xA71F passes). The pending level may be at most 7, and a7 must
// equal ssp in supervisor mode and usp in user mode.
TEST(CpuStateTest, ValidityRule) {
    struct Case {
        const char* name;
        void (*change)(CpuState&);
        bool valid;
    };
    const Case cases[] = {
        {"supervisor, a7 = ssp", [](CpuState&) {}, true},
        {"odd pc", [](CpuState& s) { s.pc = 0x1001; }, false},
        {"sr bit 5", [](CpuState& s) { s.sr |= 0x0020; }, false},
        {"sr bit 6", [](CpuState& s) { s.sr |= 0x0040; }, false},
        {"sr bit 7", [](CpuState& s) { s.sr |= 0x0080; }, false},
        {"sr bit 11", [](CpuState& s) { s.sr |= 0x0800; }, false},
        {"sr bit 12", [](CpuState& s) { s.sr |= 0x1000; }, false},
        {"sr bit 14", [](CpuState& s) { s.sr |= 0x4000; }, false},
        {"trace and every flag", [](CpuState& s) { s.sr = 0xA71F; }, true},
        {"pending level 7", [](CpuState& s) { s.pending_interrupt_level = 7; }, true},
        {"pending level 8", [](CpuState& s) { s.pending_interrupt_level = 8; }, false},
        {"supervisor, a7 = usp", [](CpuState& s) { s.a[7] = s.usp; }, false},
        {"user, a7 = usp",
         [](CpuState& s) {
             s.sr = 0x0000;
             s.a[7] = s.usp;
         },
         true},
        {"user, a7 = ssp", [](CpuState& s) { s.sr = 0x0000; }, false},
    };
    for (const Case& c : cases) {
        // The base state is supervisor mode (the default sr 0x2700) with a7 equal to ssp and an
        // even pc. Each case then changes one thing from it.
        CpuState s;
        s.pc = 0x1000;
        s.ssp = s.a[7] = 0x8000;
        s.usp = 0x6000;
        c.change(s);
        EXPECT_EQ(cpu_state_is_valid(s), c.valid) << c.name;
    }
}

// A memory status passes through the core as a fault code and comes back unchanged.
TEST(CpuStateTest, MemoryStatusAndFaultCodeTranslations) {
    using detail::fault_code_from_memory_status;
    using detail::memory_status_from_fault_code;
    struct Case {
        std::uint32_t code;
        MemoryStatus kind;
    };
    // Codes 0 to 3 map to ok, unmapped, failure and misaligned. Any other code, up to 0xFFFFFFFF,
    // is treated as unmapped. In the other direction, an unknown status value becomes code 1. The
    // four known statuses must survive the round trip unchanged.
    const Case from_code[] = {{0, MemoryStatus::ok},       {1, MemoryStatus::unmapped},
                              {2, MemoryStatus::failure},  {3, MemoryStatus::misaligned},
                              {4, MemoryStatus::unmapped}, {0xFFFFFFFFu, MemoryStatus::unmapped}};
    for (const Case& c : from_code) {
        EXPECT_EQ(memory_status_from_fault_code(c.code), c.kind) << c.code;
    }
    const Case from_status[] = {
        {0, MemoryStatus::ok},      {1, MemoryStatus::unmapped},       {3, MemoryStatus::misaligned},
        {2, MemoryStatus::failure}, {1, static_cast<MemoryStatus>(4)}, {1, static_cast<MemoryStatus>(255)}};
    for (const Case& c : from_status) {
        EXPECT_EQ(fault_code_from_memory_status(c.kind), c.code) << static_cast<int>(c.kind);
    }
    for (const MemoryStatus s :
         {MemoryStatus::ok, MemoryStatus::unmapped, MemoryStatus::misaligned, MemoryStatus::failure}) {
        EXPECT_EQ(memory_status_from_fault_code(fault_code_from_memory_status(s)), s);
    }
}

}  // namespace
}  // namespace vessimark
