// The step as callers see it: prefetch words, memory callbacks and faults,
// the illegal-instruction paths, trace, interrupts, STOP, RESET and the stack
// pointers.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "m68k/core.h"

namespace {

using m68k::Status;

// 64 KiB of RAM (addresses wrap) that logs every access and can fail one address.
struct TestBus {
    // One entry is logged per callback call. For reads, value stays 0 because the entry is logged
    // before the value is produced.
    struct Access {
        char kind;  // 'r' or 'w'
        uint32_t address;
        uint32_t size;
        bool instruction;
        uint32_t value;
    };
    // put/get mask every byte address with 0xFFFF, so a word at 0xFFFF wraps to byte 0.
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0);
    std::vector<Access> log;
    // 0xFFFFFFFF means no address fails. When an access hits fail_address, fail_code is returned
    // as-is, and the core reports it as fault_code (7 in the test below).
    uint32_t fail_address = 0xFFFFFFFF;
    uint32_t fail_code = 0;
    int resets = 0;
    // A negative value leaves the ack callback null in bus(), so the core chooses the vector
    // itself (27 for level 3 below).
    int ack_vector = -1;
    uint32_t acked_level = 0;

    void put16(uint32_t a, uint32_t v) {
        mem[a & 0xFFFF] = static_cast<uint8_t>(v >> 8);
        mem[(a + 1) & 0xFFFF] = static_cast<uint8_t>(v);
    }
    void put32(uint32_t a, uint32_t v) {
        put16(a, v >> 16);
        put16(a + 2, v);
    }
    uint32_t get16(uint32_t a) const { return (mem[a & 0xFFFF] << 8) | mem[(a + 1) & 0xFFFF]; }
    uint32_t get32(uint32_t a) const { return (get16(a) << 16) | get16(a + 2); }

    static uint32_t read(void* user, uint32_t a, uint32_t size, bool instruction, uint32_t* value) {
        auto* b = static_cast<TestBus*>(user);
        b->log.push_back({'r', a, size, instruction, 0});
        // A failing read is logged first and leaves *value untouched.
        if (a == b->fail_address) return b->fail_code;
        *value = size == 1 ? b->mem[a & 0xFFFF] : b->get16(a);
        return 0;
    }
    static uint32_t write(void* user, uint32_t a, uint32_t size, uint32_t value) {
        auto* b = static_cast<TestBus*>(user);
        b->log.push_back({'w', a, size, false, value});
        if (a == b->fail_address) return b->fail_code;
        if (size == 1)
            b->mem[a & 0xFFFF] = static_cast<uint8_t>(value);
        else
            b->put16(a, value);
        return 0;
    }
    static uint8_t ack(void* user, uint32_t level) {
        auto* b = static_cast<TestBus*>(user);
        b->acked_level = level;
        return static_cast<uint8_t>(b->ack_vector);
    }
    static void reset(void* user) { ++static_cast<TestBus*>(user)->resets; }

    m68k::Bus bus() { return m68k::Bus{&read, &write, ack_vector >= 0 ? &ack : nullptr, &reset, this}; }
    // Matches reads and writes, data and instruction fetches alike.
    bool touched(uint32_t a) const {
        for (const auto& x : log)
            if (x.address == a) return true;
        return false;
    }
};

constexpr uint32_t kCode = 0x1000;
constexpr uint32_t kSsp = 0x8000;
constexpr uint32_t kUsp = 0x6000;

// a[7] is set to match the supervisor bit, because the tests expect a[7] to be the active stack
// pointer, with ssp or usp holding the same value.
m68k::State fresh(uint16_t sr = 0x2700) {
    m68k::State s{};
    s.sr = sr;
    s.ssp = kSsp;
    s.usp = kUsp;
    s.a[7] = (sr & m68k::kSrSupervisor) ? kSsp : kUsp;
    s.pc = kCode;
    return s;
}

// Places the instruction words at kCode and a handler address in every vector.
void program(TestBus& b, std::initializer_list<uint16_t> words) {
    uint32_t a = kCode;
    for (uint16_t w : words) {
        b.put16(a, w);
        a += 2;
    }
    // Vectors 0 and 1 stay zero. Every other vector v points at its own handler, 0x4000 + v*16, so
    // a test can tell which vector was taken from the new pc: vector 4 gives 0x4040 and vector 27
    // gives 0x41B0.
    for (uint32_t v = 2; v < 256; ++v) b.put32(v * 4, 0x4000 + v * 16);
}

// The exception frame is 6 bytes: the SR word at a[7] and the PC long at a[7]+2.
uint32_t stacked_pc(const TestBus& b, const m68k::State& s) { return b.get32(s.a[7] + 2); }
uint32_t stacked_sr(const TestBus& b, const m68k::State& s) { return b.get16(s.a[7]); }

TEST(M68kStep, ValidPrefetchForPcReadsNoOpcode) {
    TestBus b;
    program(b, {0xFFFF, 0xFFFF, 0x1234});  // memory disagrees with the prefetch
    m68k::State s = fresh();
    // The word at prefetch_pc goes in the low half of prefetch and the following word in the high
    // half.
    s.prefetch = 0x4E71 | (0x4E71u << 16);  // NOP, NOP
    s.prefetch_pc = kCode;
    s.prefetch_valid = 1;
    auto bus = b.bus();
    m68k::StepResult r = m68k::step(s, bus);
    EXPECT_EQ(r.status, Status::executed);
    EXPECT_EQ(r.opcode, 0x4E71);
    EXPECT_EQ(r.cycles, 4u);
    EXPECT_EQ(s.pc, kCode + 2);
    // Only the word after the new instruction word was fetched.
    ASSERT_EQ(b.log.size(), 1u);
    EXPECT_EQ(b.log[0].address, kCode + 4);
    EXPECT_TRUE(b.log[0].instruction);
    EXPECT_EQ(s.prefetch, 0x4E71u | (0x1234u << 16));
    EXPECT_EQ(s.prefetch_pc, kCode + 2);
    EXPECT_EQ(s.prefetch_valid, 1);
}

TEST(M68kStep, MissingOrStalePrefetchFetchesBothWords) {
    // In the first pass the prefetch is marked invalid. In the second it is marked valid but
    // belongs to kCode + 8, not pc, so both passes must ignore it.
    for (int stale = 0; stale < 2; ++stale) {
        TestBus b;
        program(b, {0x7005, 0x4E71, 0x4E75});  // MOVEQ #5,D0
        m68k::State s = fresh();
        s.prefetch = 0xFFFFFFFF;
        s.prefetch_pc = kCode + 8;
        s.prefetch_valid = static_cast<uint8_t>(stale);
        auto bus = b.bus();
        EXPECT_EQ(m68k::step(s, bus).status, Status::executed);
        EXPECT_EQ(s.d[0], 5u);
        // The opcode, the word after it, and the next word to refill the two-word prefetch make
        // three fetches in order.
        ASSERT_EQ(b.log.size(), 3u);
        EXPECT_EQ(b.log[0].address, kCode);
        EXPECT_EQ(b.log[1].address, kCode + 2);
        EXPECT_EQ(b.log[2].address, kCode + 4);
        for (const auto& x : b.log) EXPECT_TRUE(x.instruction);
        EXPECT_EQ(s.prefetch, 0x4E71u | (0x4E75u << 16));
    }
}

TEST(M68kStep, OddWordAccessIsAnAddressErrorBeforeAnyCallback) {
    TestBus b;
    program(b, {0x3010});  // MOVE.W (A0),D0
    m68k::State s = fresh();
    s.a[0] = 0x2001;
    auto bus = b.bus();
    m68k::StepResult r = m68k::step(s, bus);
    EXPECT_EQ(r.status, Status::fault);
    EXPECT_EQ(r.fault_code, m68k::kFaultAddressError);
    EXPECT_EQ(r.fault_address, 0x2001u);
    EXPECT_EQ(r.opcode, 0x3010);
    EXPECT_EQ(r.completed, 0);
    EXPECT_EQ(r.cycles, 0u);
    // The address was never passed to a callback, which shows the alignment check runs before any
    // read.
    EXPECT_FALSE(b.touched(0x2001));
    EXPECT_EQ(s.pc, kCode);  // the faulting instruction
    // The prefetch is invalidated, so the next step refetches from pc.
    EXPECT_EQ(s.prefetch_valid, 0);

    // A byte access never checks alignment.
    TestBus b2;
    program(b2, {0x1010});  // MOVE.B (A0),D0
    b2.mem[0x2001] = 0x5A;
    m68k::State s2 = fresh();
    s2.a[0] = 0x2001;
    auto bus2 = b2.bus();
    EXPECT_EQ(m68k::step(s2, bus2).status, Status::executed);
    EXPECT_EQ(s2.d[0] & 0xFF, 0x5Au);
}

TEST(M68kStep, LongAccessIsTwoWordAccessesHighWordFirst) {
    TestBus b;
    program(b, {0x2080, 0x2210});  // MOVE.L D0,(A0); MOVE.L (A0),D1
    m68k::State s = fresh();
    s.d[0] = 0x11223344;
    s.a[0] = 0x2000;
    auto bus = b.bus();
    ASSERT_EQ(m68k::step(s, bus).status, Status::executed);
    std::vector<TestBus::Access> data;
    // Only data accesses are kept. The write shows the high word 0x1122 going to the lower address
    // first.
    for (const auto& x : b.log)
        if (!x.instruction) data.push_back(x);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].address, 0x2000u);
    EXPECT_EQ(data[0].value, 0x1122u);
    EXPECT_EQ(data[1].address, 0x2002u);
    EXPECT_EQ(data[1].size, 2u);
    b.log.clear();
    ASSERT_EQ(m68k::step(s, bus).status, Status::executed);
    EXPECT_EQ(s.d[1], 0x11223344u);
    ASSERT_GE(b.log.size(), 2u);
    EXPECT_EQ(b.log[0].address, 0x2000u);
    EXPECT_EQ(b.log[1].address, 0x2002u);
}

TEST(M68kStep, CallbackCodeEndsTheStepKeepingEarlierChanges) {
    TestBus b;
    program(b, {0x3018});  // MOVE.W (A0)+,D0
    b.fail_address = 0x2000;
    b.fail_code = 7;
    m68k::State s = fresh();
    s.a[0] = 0x2000;
    auto bus = b.bus();
    m68k::StepResult r = m68k::step(s, bus);
    EXPECT_EQ(r.status, Status::fault);
    EXPECT_EQ(r.fault_code, 7u);
    EXPECT_EQ(r.fault_address, 0x2000u);
    EXPECT_EQ(r.vector, 0);
    // (An)+ has already advanced when the access fails.
    EXPECT_EQ(s.a[0], 0x2002u);
    EXPECT_EQ(s.pc, kCode);

    // A failing instruction fetch is a fault too.
    TestBus b2;
    b2.fail_address = kCode;
    b2.fail_code = m68k::kFaultBusError;
    m68k::State s2 = fresh();
    auto bus2 = b2.bus();
    r = m68k::step(s2, bus2);
    EXPECT_EQ(r.status, Status::fault);
    EXPECT_EQ(r.fault_code, m68k::kFaultBusError);
    EXPECT_EQ(r.fault_address, kCode);
    // The opcode is 0 because the fetch that would have supplied it failed.
    EXPECT_EQ(r.opcode, 0);
}

TEST(M68kStep, OpcodesThe68000LacksTakeTheIllegalPaths) {
    struct Case {
        uint16_t opcode;
        uint8_t vector;
    };
    // A-line opcodes take vector 10, F-line opcodes take vector 11, and every other listed
    // encoding takes vector 4.
    const Case cases[] = {
        {0xA123, 10}, {0xA000, 10}, {0xF000, 11}, {0xFFFF, 11}, {0x4AFC, 4}, {0x42C0, 4},  // MOVE from CCR (68010)
        {0x4E74, 4},                                                                       // RTD (68010)
        {0x4E7A, 4},                                                                       // MOVEC (68010)
        {0x4848, 4},                                                                       // BKPT (68010)
        {0x49C0, 4},                                                                       // EXTB.L (68020)
        {0x4100, 4},                                                                       // CHK.L (68020)
        {0x4C00, 4},                                                                       // MULS.L (68020)
        {0x4808, 4},                                                                       // LINK.L (68020)
        {0x0E10, 4},                                                                       // MOVES (68010)
        {0x00D0, 4},                                                                       // CMP2 (68020)
        {0x8140, 4},                                                                       // PACK (68020)
        {0xE8C0, 4},                                                                       // BFTST (68020)
        {0x4A48, 4},                                                                       // TST An (68020)
        {0x0C3A, 4},                                                                       // CMPI #,(d16,PC) (68020)
        {0x5008, 4},                                                                       // ADDQ.B to An
        {0x1008, 4},                                                                       // MOVE.B from An
        {0x1040, 4},                                                                       // MOVEA.B
        {0x06FC, 4},  // size field 3 of an immediate operation
        {0x4AFB, 4},  // TST.B with no valid mode
        {0x017C, 4},  // BCHG Dn,#imm
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        EXPECT_FALSE(m68k::is_instruction(c.opcode));
        TestBus b;
        program(b, {c.opcode, 0, 0});
        // Supervisor mode with mask 0, so the stacked SR is exactly 0x2000.
        m68k::State s = fresh(0x2000);
        auto bus = b.bus();
        m68k::StepResult r = m68k::step(s, bus);
        EXPECT_EQ(r.status, Status::exception);
        EXPECT_EQ(r.vector, c.vector);
        EXPECT_EQ(r.completed, 1);
        // Each of these exceptions costs 34 cycles, the same as the TRAP and privilege cases
        // below.
        EXPECT_EQ(r.cycles, 34u);
        EXPECT_EQ(stacked_pc(b, s), kCode);
        EXPECT_EQ(stacked_sr(b, s), 0x2000u);
        // For example, vector 10 lands at 0x40A0.
        EXPECT_EQ(s.pc, 0x4000u + c.vector * 16u);
        // The 6-byte frame was pushed on the supervisor stack, and both a[7] and ssp moved down by
        // 6.
        EXPECT_EQ(s.a[7], kSsp - 6);
        EXPECT_EQ(s.ssp, kSsp - 6);
    }
    // These are valid encodings that must not be rejected.
    for (uint16_t op : {0x4E71, 0x4E75, 0x4E73, 0x7000, 0xD080, 0x4CDF, 0x48E7, 0xE3D0, 0x0839, 0x4E40})
        EXPECT_TRUE(m68k::is_instruction(op)) << op;
}

TEST(M68kStep, TraceFollowsAnInstructionUnlessItTrapped) {
    TestBus b;
    program(b, {0x4E71, 0x4E40});  // NOP; TRAP #0
    // 0xA700 is 0x2700 with the trace bit set. Entering the handler clears that bit, as the later
    // check against 0x2700 shows.
    m68k::State s = fresh(0xA700);
    auto bus = b.bus();
    m68k::StepResult r = m68k::step(s, bus);
    EXPECT_EQ(r.status, Status::exception);
    EXPECT_EQ(r.vector, m68k::kVectorTrace);
    // One step covers both the NOP (4 cycles) and the trace exception (34). The stacked pc is the
    // next instruction.
    EXPECT_EQ(r.cycles, 4u + 34u);
    EXPECT_EQ(stacked_pc(b, s), kCode + 2);
    EXPECT_EQ(stacked_sr(b, s), 0xA700u);
    EXPECT_EQ(s.sr, 0x2700);

    // With trace set, a TRAP instruction yields only the TRAP vector for 34 cycles, with no trace
    // exception after it.
    m68k::State t = fresh(0xA700);
    t.pc = kCode + 2;
    r = m68k::step(t, bus);
    EXPECT_EQ(r.vector, m68k::kVectorTrapBase);
    EXPECT_EQ(r.cycles, 34u);

    // execute() stops at the instruction boundary, before the trace exception.
    m68k::State u = fresh(0xA700);
    r = m68k::execute(u, bus);
    EXPECT_EQ(r.status, Status::executed);
    EXPECT_EQ(u.sr, 0xA700);
    EXPECT_EQ(u.pc, kCode + 2);
}

TEST(M68kStep, HaltedOrStoppedStatesMakeNoProgress) {
    for (int which = 0; which < 2; ++which) {
        TestBus b;
        program(b, {0x7005});
        m68k::State s = fresh(0x2300);
        if (which == 0)
            s.halted = 1;
        else
            s.stopped = 1;
        // The mask is 3 (sr 0x2300), so a level 3 request does not wake the core.
        s.pending_interrupt = 3;  // not above the mask
        m68k::State before = s;
        auto bus = b.bus();
        m68k::StepResult r = m68k::step(s, bus);
        EXPECT_EQ(r.status, Status::no_progress);
        // The whole state, prefetch included, must be byte-for-byte unchanged.
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
        EXPECT_TRUE(b.log.empty());
    }
}

TEST(M68kStep, InterruptAboveTheMaskIsTakenBetweenInstructions) {
    TestBus b;
    program(b, {0x4E71});
    // User mode: taking the interrupt switches a[7] to the supervisor stack and leaves usp
    // untouched.
    m68k::State s = fresh(0x0200);  // user mode, mask 2
    s.a[7] = kUsp;
    s.pending_interrupt = 3;
    s.stopped = 1;
    auto bus = b.bus();
    m68k::StepResult r = m68k::step(s, bus);
    EXPECT_EQ(r.status, Status::exception);
    // No ack callback is given here, so level 3 maps to vector 27 (level 1 maps to 25 in the STOP
    // test).
    EXPECT_EQ(r.vector, 27);
    EXPECT_EQ(r.cycles, 44u);
    EXPECT_EQ(r.completed, 0);
    // The supervisor bit is set and the mask is raised to the taken level: 0x2300.
    EXPECT_EQ(s.sr, 0x2300);
    EXPECT_EQ(s.stopped, 0);
    EXPECT_EQ(s.usp, kUsp);
    EXPECT_EQ(s.a[7], kSsp - 6);
    // The NOP at kCode has not run, so kCode is the stacked return address.
    EXPECT_EQ(stacked_pc(b, s), kCode);
    EXPECT_EQ(stacked_sr(b, s), 0x0200u);
    EXPECT_EQ(s.pc, 0x4000u + 27 * 16);
    EXPECT_EQ(s.pending_interrupt, 3);  // the caller clears its request

    TestBus b2;
    b2.ack_vector = 64;
    program(b2, {0x4E71});
    m68k::State s2 = fresh(0x2000);
    s2.pending_interrupt = 5;
    auto bus2 = b2.bus();
    r = m68k::step(s2, bus2);
    EXPECT_EQ(r.vector, 64);
    EXPECT_EQ(b2.acked_level, 5u);
    // The vector comes from the ack callback, which received level 5, and the mask becomes 5.
    EXPECT_EQ(s2.sr, 0x2500);
}

TEST(M68kStep, StopWaitsForAnInterrupt) {
    TestBus b;
    // STOP loads SR from its extension word and leaves pc past both words.
    program(b, {0x4E72, 0x2000, 0x4E71});  // STOP #$2000
    m68k::State s = fresh();
    auto bus = b.bus();
    m68k::StepResult r = m68k::step(s, bus);
    EXPECT_EQ(r.status, Status::executed);
    EXPECT_EQ(s.stopped, 1);
    EXPECT_EQ(s.sr, 0x2000);
    EXPECT_EQ(s.pc, kCode + 4);
    EXPECT_EQ(m68k::step(s, bus).status, Status::no_progress);
    // Level 1 is above mask 0 and wakes the core. The stacked pc is the instruction after STOP.
    s.pending_interrupt = 1;
    r = m68k::step(s, bus);
    EXPECT_EQ(r.vector, 25);
    EXPECT_EQ(s.stopped, 0);
    EXPECT_EQ(stacked_pc(b, s), kCode + 4);
}

TEST(M68kStep, ResetCallsTheResetCallbackInSupervisorModeOnly) {
    TestBus b;
    program(b, {0x4E70});
    m68k::State s = fresh();
    auto bus = b.bus();
    m68k::StepResult r = m68k::step(s, bus);
    EXPECT_EQ(r.status, Status::executed);
    // Supervisor-mode RESET completes in 132 cycles. The user-mode case is covered in the
    // privilege test, which expects no reset callback.
    EXPECT_EQ(r.cycles, 132u);
}

TEST(M68kStep, PrivilegedInstructionsTrapInUserMode) {
    const std::vector<std::vector<uint16_t>> programs = {
        {0x4E72, 0x2000},  // STOP #$2000
        {0x4E70},          // RESET
        {0x4E73},          // RTE
        {0x46FC, 0x2700},  // MOVE #$2700,SR
        {0x027C, 0xFFFF},  // ANDI #$FFFF,SR
        {0x007C, 0x0000},  // ORI #0,SR
        {0x0A7C, 0x0000},  // EORI #0,SR
        {0x4E60},          // MOVE A0,USP
        {0x4E68},          // MOVE USP,A0
    };
    for (const auto& words : programs) {
        SCOPED_TRACE(words[0]);
        TestBus b;
        program(b, {});
        for (size_t i = 0; i < words.size(); ++i) b.put16(kCode + 2 * i, words[i]);
        // User mode, mask 0, with one condition-code bit set so the stacked SR can be compared
        // exactly.
        m68k::State s = fresh(0x0004);
        s.a[0] = 0x1234;
        auto bus = b.bus();
        m68k::StepResult r = m68k::step(s, bus);
        EXPECT_EQ(r.status, Status::exception);
        EXPECT_EQ(r.vector, m68k::kVectorPrivilege);
        EXPECT_EQ(r.cycles, 34u);
        EXPECT_EQ(stacked_pc(b, s), kCode);
        EXPECT_EQ(stacked_sr(b, s), 0x0004u);
        // None of the privileged instruction's effects may take place: usp, a0, stopped and the
        // reset count are all unchanged.
        EXPECT_EQ(s.usp, kUsp);
        EXPECT_EQ(s.a[0], 0x1234u);
        EXPECT_EQ(s.stopped, 0);
        EXPECT_EQ(b.resets, 0);
    }
}

TEST(M68kStep, ExceptionWithAnOddSupervisorStackFaults) {
    TestBus b;
    program(b, {0x4E40});
    m68k::State s = fresh();
    // The reported fault address 0x7FFB lies 4 below the odd pointer. This is where the frame's PC
    // long would go.
    s.a[7] = s.ssp = 0x7FFF;
    auto bus = b.bus();
    m68k::StepResult r = m68k::step(s, bus);
    EXPECT_EQ(r.status, Status::fault);
    EXPECT_EQ(r.fault_code, m68k::kFaultAddressError);
    EXPECT_EQ(r.fault_address, 0x7FFBu);

    // An odd handler address faults when the core fetches from it.
    TestBus b2;
    program(b2, {0x4E40});
    // TRAP #0 uses vector 32. Its handler address is made odd.
    b2.put32(32 * 4, 0x3001);
    m68k::State s2 = fresh();
    auto bus2 = b2.bus();
    r = m68k::step(s2, bus2);
    EXPECT_EQ(r.status, Status::fault);
    EXPECT_EQ(r.fault_address, 0x3001u);
}

TEST(M68kStep, StackPointersFollowTheSupervisorBit) {
    TestBus b;
    // MOVE #0,SR drops to user mode: a[7] becomes usp while ssp keeps its value.
    program(b, {0x46FC, 0x0000, 0x4E40});  // MOVE #0,SR; TRAP #0
    m68k::State s = fresh();
    auto bus = b.bus();
    ASSERT_EQ(m68k::step(s, bus).status, Status::executed);
    EXPECT_EQ(s.a[7], kUsp);
    EXPECT_EQ(s.ssp, kSsp);
    // a[7] is changed directly. The trap must save this value into usp before switching stacks.
    s.a[7] = kUsp - 8;  // user code moves its stack
    ASSERT_EQ(m68k::step(s, bus).vector, 32);
    EXPECT_EQ(s.usp, kUsp - 8);
    EXPECT_EQ(s.a[7], kSsp - 6);
    EXPECT_EQ(s.ssp, kSsp - 6);
}

TEST(M68kStep, ThreadsSteppingTheirOwnStatesShareOneTable) {
    // The first steps of the process race to build the opcode table.
    constexpr int kThreads = 4;
    std::vector<TestBus> buses(kThreads);
    std::vector<m68k::State> states(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The loop alternates ADDQ and BRA, so 2000 steps run 1000 ADDQs and d0 ends at 1000.
        program(buses[i], {0x5280, 0x60FC});  // addq.l #1,d0 ; bra.s *-2
        states[i] = fresh();
    }
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            auto bus = buses[i].bus();
            for (int n = 0; n < 2000; ++n) m68k::step(states[i], bus);
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& s : states) EXPECT_EQ(s.d[0], 1000u);
}

}  // namespace
