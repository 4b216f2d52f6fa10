// run() against step() on an assembled guest program: the same final state,
// memory, instruction count and cycles, whatever the step budget per call.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "m68k/core.h"

namespace {

struct Machine {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0);
    m68k::State s{};

    static uint32_t read(void* user, uint32_t a, uint32_t size, bool, uint32_t* value) {
        auto& m = static_cast<Machine*>(user)->mem;
        if (a + size > m.size()) return m68k::kFaultBusError;
        *value = size == 1 ? m[a] : (m[a] << 8) | m[a + 1];
        return 0;
    }
    static uint32_t write(void* user, uint32_t a, uint32_t size, uint32_t value) {
        auto& m = static_cast<Machine*>(user)->mem;
        if (a + size > m.size()) return m68k::kFaultBusError;
        if (size == 1) {
            m[a] = static_cast<uint8_t>(value);
        } else {
            m[a] = static_cast<uint8_t>(value >> 8);
            m[a + 1] = static_cast<uint8_t>(value);
        }
        return 0;
    }
    m68k::Bus bus() { return m68k::Bus{&read, &write, nullptr, nullptr, this}; }
    uint32_t long_at(uint32_t a) const { return (mem[a] << 24) | (mem[a + 1] << 16) | (mem[a + 2] << 8) | mem[a + 3]; }

    explicit Machine(const std::vector<uint8_t>& image) {
        std::copy(image.begin(), image.end(), mem.begin());
        s.sr = 0x2700;
        s.ssp = s.a[7] = long_at(0);
        s.pc = long_at(4);
    }
};

std::vector<uint8_t> load_guest() {
    std::ifstream in(M68K_MIXED_GUEST, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Totals {
    uint64_t instructions = 0, exceptions = 0, cycles = 0;
};

TEST(M68kRun, MatchesRepeatedSteps) {
    std::vector<uint8_t> image = load_guest();
    ASSERT_GT(image.size(), 0x400u) << M68K_MIXED_GUEST;

    Machine stepped(image);
    Totals st;
    auto bus = stepped.bus();
    for (;;) {
        m68k::StepResult r = m68k::step(stepped.s, bus);
        st.cycles += r.cycles;
        if (r.status == m68k::Status::executed)
            ++st.instructions;
        else if (r.status == m68k::Status::exception)
            ++st.exceptions;
        else {
            EXPECT_EQ(r.status, m68k::Status::no_progress)
                << "fault " << r.fault_code << " at " << std::hex << r.fault_address << " pc " << stepped.s.pc;
            break;
        }
        ASSERT_LT(st.instructions, 100000u);
    }
    EXPECT_EQ(stepped.s.stopped, 1);
    EXPECT_EQ(st.exceptions, 2u);  // the two traps
    // The program's own results.
    EXPECT_EQ(stepped.long_at(0x6000), 499500u);
    EXPECT_EQ(stepped.long_at(0x6004), ((123456u % 77) << 16) | (123456u / 77));
    EXPECT_EQ(stepped.long_at(0x6008), 300u * 211u);

    for (uint64_t budget : {1ull, 7ull, 1000000ull}) {
        SCOPED_TRACE(budget);
        Machine ran(image);
        auto rbus = ran.bus();
        Totals rt;
        for (int calls = 0; calls < 100000; ++calls) {
            m68k::RunResult r = m68k::run(ran.s, rbus, budget);
            rt.instructions += r.instructions;
            rt.cycles += r.cycles;
            EXPECT_LE(r.instructions, budget);
            if (r.last.status == m68k::Status::exception)
                ++rt.exceptions;
            else if (r.last.status != m68k::Status::executed)
                break;
        }
        EXPECT_EQ(rt.instructions, st.instructions);
        EXPECT_EQ(rt.exceptions, st.exceptions);
        EXPECT_EQ(rt.cycles, st.cycles);
        EXPECT_EQ(std::memcmp(&ran.s, &stepped.s, sizeof ran.s), 0);
        EXPECT_EQ(ran.s.pc, stepped.s.pc);

        EXPECT_EQ(ran.mem, stepped.mem);
    }
}

TEST(M68kRun, StopsAtAFaultWithPcAtTheFaultingInstruction) {
    std::vector<uint8_t> image(0x2000, 0);
    Machine m(image);
    // moveq #1,d0 ; moveq #2,d1 ; move.w (a0),d2 with a0 odd ; nop
    const uint8_t code[] = {0x70, 0x01, 0x72, 0x02, 0x34, 0x10, 0x4E, 0x71};
    std::memcpy(&m.mem[0x1000], code, sizeof code);
    m.s.pc = 0x1000;
    m.s.a[0] = 0x3001;
    auto bus = m.bus();
    m68k::RunResult r = m68k::run(m.s, bus, 100);
    EXPECT_EQ(r.instructions, 2u);
    EXPECT_EQ(r.last.status, m68k::Status::fault);
    EXPECT_EQ(r.last.fault_code, m68k::kFaultAddressError);
    EXPECT_EQ(r.last.fault_address, 0x3001u);
    EXPECT_EQ(r.last.opcode, 0x3410);
    EXPECT_EQ(m.s.pc, 0x1004u);
    EXPECT_EQ(m.s.d[0], 1u);
    EXPECT_EQ(m.s.d[1], 2u);
    EXPECT_EQ(m.s.prefetch_valid, 0);
}

}  // namespace
