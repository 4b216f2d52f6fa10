// PuaeCore: one adapter step on a CpuState with the library's Memory and
// Logger, its status and fault-kind translations, and independent contexts
// stepped from several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core_cases.hpp"
#include "test_memory.hpp"
#include "vessimark/detail/puae_core.hpp"
#include "vessimark/uae_m68k.h"

// The core context is allocated with the non-throwing new: this test binary
// can make it fail on request.
namespace {
// Read by the replacement nothrow operator new below. Only FailedContextCreationThrows sets it,
// and it clears it on both exits so later allocations in the binary succeed.
bool fail_nothrow_new = false;
}  // namespace

// Replaces the global nothrow new for the whole test binary. When the flag is clear it forwards to
// the throwing new and turns bad_alloc into nullptr, which is the result nothrow callers check
// for.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (fail_nothrow_new) return nullptr;
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace vessimark {
namespace {

using detail::PuaeCore;
using detail::StepResult;
using detail::StepStatus;
using test::RecordingLogger;
using test::VectorMemory;
namespace cases = test::cases;

// Top of the supervisor stack inside the fixture's 0x10000-byte memory. The RTE cases build their
// six-byte frame just below it, at kStackTop - 6.
constexpr std::uint32_t kStackTop = 0x8000;

// The default sr 0x2700 sets supervisor mode and interrupt mask 7, so a pending interrupt stays
// masked unless a case lowers the mask. ssp and a[7] are set together because a7 is the active
// stack pointer in supervisor mode.
CpuState state_at(std::uint32_t pc, std::uint16_t sr = 0x2700) {
    CpuState s;
    s.pc = pc;
    s.sr = sr;
    s.ssp = s.a[7] = kStackTop;
    return s;
}

class PuaeCoreTest : public ::testing::Test {
protected:
    PuaeCoreTest() {
        memory.load(cases::kOrigin, test::read_guest_binary(VESSIMARK_CORE_CASES));
        // Fills vectors 2 to 255 (addresses 8 to 0x3FC) with distinct handler addresses 0x4000 + v
        // * 16, so vector 4 holds 0x4040. Vectors 0 and 1 stay zero.
        for (std::uint32_t v = 2; v < 256; ++v) memory.poke32(v * 4, 0x4000 + v * 16);
    }
    VectorMemory memory{0x10000};
    RecordingLogger logger;
    // Declared after memory and logger, so it is constructed after them and destroyed before them.
    PuaeCore core{memory, logger};
};

TEST(PuaeCoreCreationTest, FailedContextCreationThrows) {
    VectorMemory memory(0x100);
    RecordingLogger logger;
    // This is set just before construction. The flag is cleared on the success path and in the
    // catch, so the test never leaves allocation failing.
    fail_nothrow_new = true;
    try {
        PuaeCore core(memory, logger);
        fail_nothrow_new = false;
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        fail_nothrow_new = false;
        EXPECT_STREQ(e.what(), "PUAE 68000 context creation failed");
    }
}

TEST_F(PuaeCoreTest, StepStatusTranslations) {
    struct Case {
        const char* name;
        std::uint32_t pc;
        void (*prepare)(CpuState&, VectorMemory&);
        StepStatus status;
        std::uint8_t vector;
        bool completed;
    };
    // In the interrupt row, sr 0x2000 lowers the mask to 0, so the pending level-1 interrupt is
    // taken through vector 25. It reports completed false because no instruction ran.
    const Case table[] = {
        {"ordinary instruction", cases::kMoveq5, [](CpuState&, VectorMemory&) {}, StepStatus::executed, 0, true},
        {"RTE", cases::kRte,
         [](CpuState& s, VectorMemory& m) {
             // Builds a 68000 short RTE frame: SR word at the stack pointer, return PC long two
             // bytes above it. SR 0x2004 keeps the supervisor bit set.
             s.a[7] = s.ssp = kStackTop - 6;
             m.poke16(kStackTop - 6, 0x2004);
             m.poke32(kStackTop - 4, cases::kNop);
         },
         StepStatus::executed_rte, 0, true},
        {"ILLEGAL", cases::kIllegal, [](CpuState&, VectorMemory&) {}, StepStatus::exception, 4, true},
        {"interrupt", cases::kNop, [](CpuState& s, VectorMemory&) { s.sr = 0x2000, s.pending_interrupt_level = 1; },
         StepStatus::exception, 25, false},
        {"halted", cases::kNop, [](CpuState& s, VectorMemory&) { s.halted = 1; }, StepStatus::no_progress, 0, false},
        {"stopped", cases::kNop, [](CpuState& s, VectorMemory&) { s.stopped = 1; }, StepStatus::no_progress, 0, false},
    };
    for (const Case& c : table) {
        CpuState s = state_at(c.pc);
        c.prepare(s, memory);
        const StepResult r = core.step(s);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.vector, c.vector) << c.name;
        EXPECT_EQ(r.completed, c.completed) << c.name;
        EXPECT_EQ(r.fault_kind, MemoryStatus::ok) << c.name;
    }
    // The popped SR 0x0004 clears the supervisor bit, so a7 must switch to usp (0x6000). ssp ends
    // at kStackTop - 6 + 6 = kStackTop, which means the six-byte frame was popped.
    CpuState s = state_at(cases::kRte);
    s.a[7] = s.ssp = kStackTop - 6;
    memory.poke16(kStackTop - 6, 0x0004);  // back to user mode
    memory.poke32(kStackTop - 4, cases::kNop);
    s.usp = 0x6000;
    ASSERT_EQ(core.step(s).status, StepStatus::executed_rte);
    EXPECT_EQ(s.pc, cases::kNop);
    EXPECT_EQ(s.sr, 0x0004);
    EXPECT_EQ(s.a[7], 0x6000u);
    EXPECT_EQ(s.ssp, kStackTop);
}

// Whatever status the memory reports comes back as the fault kind.
TEST_F(PuaeCoreTest, MemoryStatusComesBackAsTheFaultKind) {
    // Each pass calls fail_at again, which replaces the previous fail point. The faulting step
    // reports zero cycles, is not completed, and leaves the prefetch marked invalid.
    for (const MemoryStatus status : {MemoryStatus::unmapped, MemoryStatus::misaligned, MemoryStatus::failure}) {
        memory.fail_at(0x2000, status);
        CpuState s = state_at(cases::kWordRead);
        s.a[0] = 0x2000;
        const StepResult r = core.step(s);
        EXPECT_EQ(r.status, StepStatus::memory_fault);
        EXPECT_EQ(r.fault_kind, status);
        EXPECT_EQ(r.fault_address, 0x2000u);
        EXPECT_EQ(r.opcode, 0x3010);
        EXPECT_EQ(r.cycles, 0u);
        EXPECT_FALSE(r.completed);
        EXPECT_EQ(s.prefetch_valid, 0);
    }
    // A status of ok turns injection off, so the 0x2001 result can only come from the core's own
    // alignment check.
    memory.fail_at(0, MemoryStatus::ok);
    CpuState s = state_at(cases::kWordRead);
    s.a[0] = 0x2001;  // odd: the core's own address error, before any access
    const StepResult r = core.step(s);
    EXPECT_EQ(r.fault_kind, MemoryStatus::misaligned);
    EXPECT_EQ(r.fault_address, 0x2001u);
}

// The step must leave every executor-owned field as it was. padding0 is the one exception: it is
// set to 0xEE here and expected back as 0.
TEST_F(PuaeCoreTest, StepLeavesTheExecutorsFieldsAlone) {
    CpuState s = state_at(cases::kMoveq5);
    s.last_vector = 9;
    s.fault_address = 0x12345678;
    s.fault_opcode = 0xABCD;
    s.reserved = 0x5555;
    s.executed_instructions = 77;
    s.cycles = 88;
    s.padding0[0] = 0xEE;
    ASSERT_EQ(core.step(s).status, StepStatus::executed);
    EXPECT_EQ(s.d[0], 5u);
    EXPECT_EQ(s.last_vector, 9);
    EXPECT_EQ(s.fault_address, 0x12345678u);
    EXPECT_EQ(s.fault_opcode, 0xABCD);
    EXPECT_EQ(s.reserved, 0x5555);
    EXPECT_EQ(s.executed_instructions, 77u);
    EXPECT_EQ(s.cycles, 88u);
    EXPECT_EQ(s.padding0[0], 0);
}

// A memory that writes a diagnostic from inside the step.
class ChattyMemory final : public Memory {
public:
    // Forwards every access to the wrapped memory. The only difference is that read16 also logs
    // through the C-level uae_m68k_write_log, so the test can see where core diagnostics end up.
    explicit ChattyMemory(VectorMemory& inner) : inner_(inner) {}
    MemoryRead<std::uint8_t> read8(std::uint32_t a) override { return inner_.read8(a); }
    MemoryRead<std::uint16_t> read16(std::uint32_t a) override {
        uae_m68k_write_log("read16 $%06X", a);
        return inner_.read16(a);
    }
    MemoryRead<std::uint32_t> read32(std::uint32_t a) override { return inner_.read32(a); }
    MemoryStatus write8(const MemoryWrite<std::uint8_t>& w) override { return inner_.write8(w); }
    MemoryStatus write16(const MemoryWrite<std::uint16_t>& w) override { return inner_.write16(w); }
    MemoryStatus write32(const MemoryWrite<std::uint32_t>& w) override { return inner_.write32(w); }

private:
    VectorMemory& inner_;
};

TEST_F(PuaeCoreTest, CoreDiagnosticsGoToTheLoggerAsPuae) {
    ChattyMemory chatty(memory);
    PuaeCore chatty_core(chatty, logger);
    // Cleared so that lines[0] is the first line written during the step, not anything logged
    // earlier.
    logger.lines.clear();
    CpuState s = state_at(cases::kMoveq5);
    chatty_core.step(s);
    ASSERT_FALSE(logger.lines.empty());
    EXPECT_EQ(logger.lines[0].level, 1);
    EXPECT_EQ(logger.lines[0].category, "puae");
    EXPECT_EQ(logger.lines[0].message, "read16 $001000");
}

// One context per thread: the walk each thread computes is the one a single
// thread computes when it steps both contexts in turn. The threads run first
// and create their contexts concurrently, so in a fresh process the opcode
// table build of the first creation races the second creation.
TEST(PuaeCoreThreadTest, TwoThreadsMatchOneThreadSteppingBothInTurn) {
    constexpr int kSteps = 100000;
    const std::vector<std::uint8_t> program = test::read_guest_binary(VESSIMARK_RANDOM_WALK);
    ASSERT_FALSE(program.empty());

    // Bundles one walk's memory, logger and state with a rolling hash of every step result. The
    // seed in d0 is what makes the two walks differ.
    struct Walk {
        VectorMemory memory{0x4000};
        RecordingLogger logger;
        CpuState state;
        std::uint64_t result_hash = 0;

        explicit Walk(const std::vector<std::uint8_t>& code, std::uint32_t seed) {
            memory.load(0x1000, code);
            state.pc = 0x1000;
            state.ssp = state.a[7] = 0x4000;
            state.d[0] = seed;
        }
        void step(PuaeCore& core) {
            const StepResult r = core.step(state);
            // The hash multiplies by 1000003 before each xor, so order matters. Any difference in
            // status, cycles or opcode at any step changes the final value.
            result_hash =
                result_hash * 1000003u ^ (static_cast<std::uint64_t>(r.status) << 40 | r.cycles << 16 | r.opcode);
        }
    };

    // The threaded runs go first, so in a fresh process their contexts are created concurrently.
    Walk threaded_a(program, 1), threaded_b(program, 2);
    const auto run = [&](Walk& walk) {
        PuaeCore core(walk.memory, walk.logger);
        for (int i = 0; i < kSteps; ++i) walk.step(core);
    };
    std::thread ta(run, std::ref(threaded_a));
    std::thread tb(run, std::ref(threaded_b));
    ta.join();
    tb.join();

    // Reference run: both contexts are created and stepped alternately on this one thread.
    Walk alone_a(program, 1), alone_b(program, 2);
    {
        PuaeCore core_a(alone_a.memory, alone_a.logger);
        PuaeCore core_b(alone_b.memory, alone_b.logger);
        for (int i = 0; i < kSteps; ++i) {
            alone_a.step(core_a);
            alone_b.step(core_b);
        }
    }

    for (const auto& [alone, threaded] : {std::pair{&alone_a, &threaded_a}, std::pair{&alone_b, &threaded_b}}) {
        // Compares the whole CpuState byte for byte, padding included.
        EXPECT_EQ(std::memcmp(&alone->state, &threaded->state, sizeof(CpuState)), 0);
        EXPECT_EQ(alone->memory.bytes(), threaded->memory.bytes());
        EXPECT_EQ(alone->result_hash, threaded->result_hash);
    }
    // Guards against trivially equal results: the seeds must give different, nonzero d1 values.
    EXPECT_NE(alone_a.state.d[1], alone_b.state.d[1]);  // the two walks differ
    EXPECT_NE(alone_a.state.d[1], 0u);
}

}  // namespace
}  // namespace vessimark
