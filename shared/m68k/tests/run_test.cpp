// run() against step() on an assembled guest program: the same final state,
// memory, instruction count and cycles, whatever the step budget per call.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "m68k/core.h"

namespace {

// A flat 64 KiB machine with no ack or reset callbacks, started the way a reset would start it,
// from the image's vector table.
struct Machine {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0);
    m68k::State s{};

    static uint32_t read(void* user, uint32_t a, uint32_t size, bool, uint32_t* value) {
        auto& m = static_cast<Machine*>(user)->mem;
        // Accesses that reach past the end fail as bus errors. For example, a word at 0xFFFF gives
        // 0xFFFF + 2 > 0x10000.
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
        // The image begins with a vector table: the long at 0 is the initial SSP and the long at 4
        // is the initial pc.
        s.ssp = s.a[7] = long_at(0);
        s.pc = long_at(4);
    }
};

std::vector<uint8_t> load_guest() {
    std::ifstream in(M68K_MIXED_GUEST, std::ios::binary);
    // A missing file yields an empty image, which the size ASSERT in each test catches.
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
    // The reference run steps until a status other than executed or exception appears. This should
    // be no_progress, once the program sits in STOP.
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
        // Guards against a program that never stops.
        ASSERT_LT(st.instructions, 100000u);
    }
    EXPECT_EQ(stepped.s.stopped, 1);
    EXPECT_EQ(st.exceptions, 2u);  // the two traps
    // The program's own results.
    EXPECT_EQ(stepped.long_at(0x6000), 499500u);
    EXPECT_EQ(stepped.long_at(0x6004), ((123456u % 77) << 16) | (123456u / 77));
    EXPECT_EQ(stepped.long_at(0x6008), 300u * 211u);

    // Budgets of 1, 7 and a very large count place call boundaries at different points, including
    // mid-loop and around the traps.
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
            // A call that ends on an exception reports it in last. It is counted here once, as
            // step counted it.
            if (r.last.status == m68k::Status::exception)
                ++rt.exceptions;
            else if (r.last.status != m68k::Status::executed)
                break;
        }
        EXPECT_EQ(rt.instructions, st.instructions);
        EXPECT_EQ(rt.exceptions, st.exceptions);
        EXPECT_EQ(rt.cycles, st.cycles);
        // The whole state is compared byte for byte, prefetch fields included.
        EXPECT_EQ(std::memcmp(&ran.s, &stepped.s, sizeof ran.s), 0);
        EXPECT_EQ(ran.s.pc, stepped.s.pc);

        EXPECT_EQ(ran.mem, stepped.mem);
    }
}

// The same program through the RAM given in place (all of it, or a part so
// that accesses fall on both sides of its end) and through the watched run,
// which must stop before every watched pc but its first and write the ring.
TEST(M68kRun, InPlaceRamAndWatchedRunMatchRepeatedSteps) {
    std::vector<uint8_t> image = load_guest();
    ASSERT_GT(image.size(), 0x400u) << M68K_MIXED_GUEST;

    Machine stepped(image);
    auto bus = stepped.bus();
    // Each entry packs the pc into the low 32 bits and the opcode above it, the same layout the
    // trace ring is checked against.
    std::vector<uint64_t> steps;  // pc | opcode << 32 of every step
    for (;;) {
        const uint32_t pc = stepped.s.pc;
        m68k::StepResult r = m68k::step(stepped.s, bus);
        steps.push_back(pc | uint64_t{r.opcode} << 32);
        if (r.status != m68k::Status::executed && r.status != m68k::Status::exception) break;
        ASSERT_LT(steps.size(), 100000u);
    }
    // Watched: a pc the program passes often, one it passes once, and stop_pc.
    const uint32_t often = static_cast<uint32_t>(steps[steps.size() / 2]);
    const uint32_t once = static_cast<uint32_t>(steps[3]);
    const uint32_t exact = static_cast<uint32_t>(steps[steps.size() / 3]);
    std::vector<uint64_t> filter(m68k::kWatchSlots / 64, 0);
    // There is one bit per halfword pc: slot = (pc >> 1) % kWatchSlots, word = slot / 64, bit =
    // slot % 64. For example, pc 0x1000 gives slot 0x800, word 32 and bit 0, if kWatchSlots
    // exceeds 0x800.
    for (uint32_t pc : {often, once}) filter[(pc >> 1) % m68k::kWatchSlots / 64] |= uint64_t{1} << ((pc >> 1) % 64);
    // These bits are ORed into every ring entry, so entries can be told apart from zeroed slots.
    constexpr uint64_t kBits = uint64_t{0x5A} << 48;

    struct Case {
        uint32_t ram_size;
        bool watched;
        uint64_t budget;
    };
    // The cases cover full RAM, RAM ending at odd 0x4001 so a word access can straddle its end,
    // watched runs over full and partial RAM, and a watched run with no RAM at all.
    for (const Case& c : {Case{0x10000, false, 1000000}, Case{0x4001, false, 7}, Case{0x10000, true, 1000000},
                          Case{0x4000, true, 3}, Case{0, true, 13}}) {
        SCOPED_TRACE(testing::Message() << "ram " << c.ram_size << " watched " << c.watched << " budget " << c.budget);
        Machine ran(image);
        m68k::Bus rbus = ran.bus();
        rbus.ram = ran.mem.data();
        rbus.ram_size = c.ram_size;
        std::vector<uint64_t> ring(m68k::kTraceEntries, 0);
        m68k::RunWatch watch;
        watch.filter = filter.data();
        watch.stop_pc = exact;
        watch.trace = ring.data();
        watch.trace_bits = kBits;
        uint64_t done = 0, stops = 0;
        for (int calls = 0; calls < 100000; ++calls) {
            m68k::RunResult r = c.watched ? m68k::run(ran.s, rbus, c.budget, watch) : m68k::run(ran.s, rbus, c.budget);
            // A call ending in an exception counts one more step than its instructions, matching
            // how steps records each exception.
            done += r.instructions + (r.last.status == m68k::Status::exception ? 1 : 0);
            if (c.watched && watch.stopped) {
                ++stops;
                // A watched stop comes only after at least one instruction, so a call that starts
                // on a watched pc still makes progress.
                EXPECT_GT(r.instructions, 0u);
                EXPECT_TRUE(ran.s.pc == often || ran.s.pc == once || ran.s.pc == exact) << std::hex << ran.s.pc;
            }
            if (r.last.status != m68k::Status::executed && r.last.status != m68k::Status::exception) break;
        }
        // The final no_progress step is in steps but never counted in done.
        EXPECT_EQ(done + 1, steps.size());
        EXPECT_EQ(std::memcmp(&ran.s, &stepped.s, sizeof ran.s), 0);
        EXPECT_EQ(ran.mem, stepped.mem);
        if (!c.watched) continue;
        EXPECT_GT(stops, 2u);
        // The ring holds the last steps in order, the final one included.
        ASSERT_EQ(watch.trace_count, steps.size());
        // Entry i sits in slot i % kTraceEntries, so the newest kTraceEntries steps must appear
        // there in order.
        for (uint64_t i = steps.size() - m68k::kTraceEntries; i < steps.size(); ++i) {
            EXPECT_EQ(ring[i % m68k::kTraceEntries], steps[i] | kBits) << i;
        }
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
    // Both MOVEQs complete. The run then stops at the faulting MOVE, leaving pc at 0x1004 rather
    // than past it.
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
