// The uae_m68k_ step interface: prefetch, faults, exceptions, trace,
// interrupts, halted and stopped states, diagnostics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_cases.hpp"
#include "test_memory.hpp"
#include "vessimark/detail/puae_core.hpp"
#include "vessimark/uae_m68k.h"

namespace vessimark {
namespace {

using test::VectorMemory;
namespace cases = test::cases;

// The supervisor stack top used by every test. A 68000 exception frame is six bytes here: the old
// status word at kStackTop - 6 and the stacked pc long at kStackTop - 4.
constexpr std::uint32_t kStackTop = 0x8000;

// Where vector v's handler starts.
constexpr std::uint32_t handler_for(std::uint32_t vector) { return 0x4000 + vector * 16; }

// A copy of each sink event. The text is copied into a string because the event's text points into
// the local buffer of uae_m68k_write_log, which is gone once the sink returns.
struct LoggedEvent {
    std::string text;
    std::size_t length;
    bool truncated;
};

// Each callback gets the fixture as its user pointer. Every bus request is appended to reads or
// writes, so a test can check which accesses a step made and in what order.
class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory.load(cases::kOrigin, test::read_guest_binary(VESSIMARK_CORE_CASES));
        // Vectors 2 to 255 each point to their own handler, 16 bytes apart from 0x4000, so the pc
        // after an exception shows which vector was taken. For example, vector 27 leads to 0x4000
        // + 27 * 16 = 0x41B0. Vectors 0 and 1 are left unset.
        for (std::uint32_t v = 2; v < 256; ++v) {
            memory.poke32(v * 4, handler_for(v));
        }
        // The fixture's context has a log sink but no interrupt_ack callback, so interrupts taken
        // through it use autovectors.
        context = create(true);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override { uae_m68k_context_destroy(context); }

    // With with_ack false, interrupt_ack is passed as null, and the adapter then gives the core no
    // acknowledge hook. The reset callback is always supplied.
    uae_m68k_context* create(bool with_sink, bool with_ack = false) {
        uae_m68k_callbacks callbacks{&read, &write, with_ack ? &ack : nullptr, &reset};
        const uae_m68k_log_sink sink{&log, this};
        return uae_m68k_context_create(&callbacks, this, with_sink ? &sink : nullptr);
    }

    // The request is recorded before anything else. log_on_read makes the diagnostic come from
    // inside a step, while the adapter has this context active.
    static std::uint32_t read(void* user, const uae_m68k_read_request* r, std::uint32_t* value) {
        auto* self = static_cast<AdapterTest*>(user);
        self->reads.push_back(*r);
        if (self->log_on_read != nullptr) {
            uae_m68k_write_log("%s", self->log_on_read);
        }
        // Only size 1 is served as a byte. Every other size is served as one 16-bit word.
        if (r->size == 1) {
            const auto v = self->memory.read8(r->address);
            *value = v.value;
            // The memory status becomes an adapter fault code through the same translation that
            // cpu_state_test checks in both directions.
            return detail::fault_code_from_memory_status(v.status);
        }
        const auto v = self->memory.read16(r->address);
        *value = v.value;
        return detail::fault_code_from_memory_status(v.status);
    }
    // The value is cut down to the request's size before it is stored: a byte for size 1,
    // otherwise a word.
    static std::uint32_t write(void* user, const uae_m68k_write_request* w) {
        auto* self = static_cast<AdapterTest*>(user);
        self->writes.push_back(*w);
        const MemoryStatus s = w->size == 1 ? self->memory.write8({w->address, static_cast<std::uint8_t>(w->value)})
                                            : self->memory.write16({w->address, static_cast<std::uint16_t>(w->value)});
        return detail::fault_code_from_memory_status(s);
    }
    // The chosen vector is 64 plus the level, so level 5 gives vector 69. This is what
    // InterruptAcknowledgeChoosesTheVector expects.
    static std::uint8_t ack(void*, int level) { return static_cast<std::uint8_t>(64 + level); }
    static void reset(void* user) { ++static_cast<AdapterTest*>(user)->resets; }
    // The text is taken by length, not up to a terminator. The recorded length must equal the
    // event's own length, which is capped for truncated messages.
    static void log(void* user, const uae_m68k_log_event* e) {
        EXPECT_EQ(e->level, 0);
        static_cast<AdapterTest*>(user)->events.push_back({std::string(e->text, e->length), e->length, e->truncated});
    }

    // Builds a state the validity rule accepts. a7 mirrors ssp when the S bit (0x2000) is set and
    // usp otherwise. The default sr 0x2700 is supervisor mode with mask 7, so a pending interrupt
    // below level 7 is not taken. The prefetch starts invalid, so the first step fetches from
    // memory.
    static uae_m68k_state state_at(std::uint32_t pc, std::uint16_t sr = 0x2700) {
        uae_m68k_state s{};
        s.pc = pc;
        s.sr = sr;
        s.ssp = kStackTop;
        s.usp = 0x6000;
        s.a[7] = (sr & 0x2000) ? s.ssp : s.usp;
        return s;
    }

    // Reports whether any recorded read used exactly this address, whatever its size or flags.
    bool read_at(std::uint32_t address) const {
        for (const auto& r : reads) {
            if (r.address == address) return true;
        }
        return false;
    }

    // 64 KiB covers the code at 0x1000, the vector table, the handlers from 0x4000 and both
    // stacks. kAbsoluteReadTarget (0xFF0000) lies outside it, which is the read that
    // FaultingStepExportsNoValidPrefetch expects to fail.
    VectorMemory memory{0x10000};
    uae_m68k_context* context = nullptr;
    std::vector<uae_m68k_read_request> reads;
    std::vector<uae_m68k_write_request> writes;
    std::vector<LoggedEvent> events;
    const char* log_on_read = nullptr;
    int resets = 0;
};

TEST_F(AdapterTest, ValidPrefetchIsUsedWithoutReadingTheInstruction) {
    // The stored words are MOVEQ #9,D1 while memory at pc holds MOVEQ #5,D0.
    uae_m68k_state s = state_at(cases::kMoveq5);
    // The first instruction word goes in the low half and the second in the high half, which is
    // the packing the exported prefetch is compared against below.
    s.prefetch = memory.peek16(cases::kMoveq9) | std::uint32_t{memory.peek16(cases::kMoveq9 + 2)} << 16;
    s.prefetch_pc = cases::kMoveq5;
    s.prefetch_valid = 1;

    const uae_m68k_step_result r = uae_m68k_step(context, &s);
    EXPECT_EQ(r.status, UAE_M68K_STATUS_EXECUTED);
    EXPECT_EQ(r.opcode, 0x7209);
    EXPECT_EQ(s.d[1], 9u);
    EXPECT_EQ(s.d[0], 0u);
    // The step ran the stored MOVEQ #9 without fetching pc. The refill after the two-byte
    // instruction then reads from pc + 2, and that prefetch is exported as valid.
    EXPECT_FALSE(read_at(cases::kMoveq5));
    EXPECT_EQ(s.pc, cases::kMoveq5 + 2);
    EXPECT_EQ(s.prefetch_pc, s.pc);
    EXPECT_EQ(s.prefetch_valid, 1);
    EXPECT_EQ(s.prefetch, memory.peek16(s.pc) | std::uint32_t{memory.peek16(s.pc + 2)} << 16);
    for (const auto& r2 : reads) EXPECT_EQ(r2.flags, UAE_M68K_READ_INSTRUCTION);
}

// The words are marked valid but belong to another pc. The core ignores them and fetches from
// kMoveq5, flagging the fetch as an instruction read.
TEST_F(AdapterTest, StalePrefetchIsFetchedAgainAsInstructionReads) {
    uae_m68k_state s = state_at(cases::kMoveq5);
    s.prefetch = 0x72097209;
    s.prefetch_pc = cases::kMoveq9;  // not this pc
    s.prefetch_valid = 1;
    const uae_m68k_step_result r = uae_m68k_step(context, &s);
    EXPECT_EQ(r.status, UAE_M68K_STATUS_EXECUTED);
    EXPECT_EQ(s.d[0], 5u);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads[0].address, cases::kMoveq5);
    EXPECT_EQ(reads[0].size, 2);
    EXPECT_EQ(reads[0].flags, UAE_M68K_READ_INSTRUCTION);
}

// move.w (a0),d0 with an odd a0 stops with an address error before the read callback is reached.
// uae_m68k_step then zeroes cycles, vector and completed for the memory fault.
TEST_F(AdapterTest, OddWordReadFaultsBeforeAnyCallbackAndByteReadsDoNot) {
    {
        uae_m68k_state s = state_at(cases::kWordRead);
        s.a[0] = 0x2001;
        const uae_m68k_step_result r = uae_m68k_step(context, &s);
        EXPECT_EQ(r.status, UAE_M68K_STATUS_MEMORY_FAULT);
        EXPECT_EQ(r.fault_code, UAE_M68K_FAULT_ADDRESS_ERROR);
        EXPECT_EQ(r.fault_address, 0x2001u);
        EXPECT_EQ(r.opcode, 0x3010);
        EXPECT_EQ(r.cycles, 0u);
        EXPECT_EQ(r.vector, 0);
        EXPECT_EQ(r.completed, 0);
        EXPECT_FALSE(read_at(0x2001));
        EXPECT_TRUE(writes.empty());  // no address-error frame is built
    }
    {
        // A distinct byte at the odd address proves the byte read really happened there.
        memory.bytes()[0x2001] = 0x5A;
        uae_m68k_state s = state_at(cases::kByteRead);
        s.a[0] = 0x2001;
        const uae_m68k_step_result r = uae_m68k_step(context, &s);
        EXPECT_EQ(r.status, UAE_M68K_STATUS_EXECUTED);
        EXPECT_EQ(s.d[0], 0x5Au);
        EXPECT_TRUE(read_at(0x2001));
    }
}

// Each unassigned opcode takes its vector: 10 for line A, 11 for line F and 4 for ILLEGAL, each in
// 34 cycles.
TEST_F(AdapterTest, UnassignedOpcodesEnterTheirExceptions) {
    struct Case {
        std::uint32_t pc;
        std::uint16_t opcode;
        std::uint8_t vector;
    };
    for (const Case c :
         {Case{cases::kLineA, 0xA123, 10}, Case{cases::kLineF, 0xF000, 11}, Case{cases::kIllegal, 0x4AFC, 4}}) {
        uae_m68k_state s = state_at(c.pc, 0x0704);  // user mode, mask 7, Z
        const uae_m68k_step_result r = uae_m68k_step(context, &s);
        EXPECT_EQ(r.status, UAE_M68K_STATUS_EXCEPTION) << c.opcode;
        EXPECT_EQ(r.vector, c.vector);
        EXPECT_EQ(r.completed, 1);
        EXPECT_EQ(r.cycles, 34u);
        EXPECT_EQ(r.opcode, c.opcode);
        EXPECT_EQ(s.pc, handler_for(c.vector));
        // Entering the exception sets S, so 0x0704 becomes 0x2704. a7 switches from usp to ssp and
        // drops by the six frame bytes, while usp is left alone.
        EXPECT_EQ(s.sr, 0x2704);
        EXPECT_EQ(s.usp, 0x6000u);
        EXPECT_EQ(s.a[7], kStackTop - 6);
        EXPECT_EQ(s.ssp, kStackTop - 6);
        EXPECT_EQ(memory.peek16(kStackTop - 6), 0x0704);  // the status register from before
        EXPECT_EQ(memory.peek32(kStackTop - 4), c.pc);    // the instruction's own address
        EXPECT_EQ(s.prefetch_pc, s.pc);
        EXPECT_EQ(s.prefetch_valid, 1);
    }
}

// sr 0xA700 is trace, supervisor and mask 7. The NOP runs in 4 cycles and the trace exception adds
// 34, for 38 in total. The frame holds the next instruction's address and the status word with the
// trace bit still set.
TEST_F(AdapterTest, TraceFollowsAnOrdinaryInstructionButNotAnExceptionOfItsOwn) {
    {
        uae_m68k_state s = state_at(cases::kNop, 0xA700);
        const uae_m68k_step_result r = uae_m68k_step(context, &s);
        EXPECT_EQ(r.status, UAE_M68K_STATUS_EXCEPTION);
        EXPECT_EQ(r.vector, 9);
        EXPECT_EQ(r.completed, 1);
        EXPECT_EQ(r.cycles, 4u + 34u);
        EXPECT_EQ(s.pc, handler_for(9));
        EXPECT_EQ(s.sr, 0x2700);  // trace cleared in the handler
        EXPECT_EQ(memory.peek32(kStackTop - 4), cases::kNop + 2);
        EXPECT_EQ(memory.peek16(kStackTop - 6), 0xA700);
    }
    {
        // With trace set, ILLEGAL takes only its own vector 4 in 34 cycles, with no trace
        // exception added.
        uae_m68k_state s = state_at(cases::kIllegal, 0xA700);
        const uae_m68k_step_result r = uae_m68k_step(context, &s);
        EXPECT_EQ(r.status, UAE_M68K_STATUS_EXCEPTION);
        EXPECT_EQ(r.vector, 4);
        EXPECT_EQ(r.cycles, 34u);
        EXPECT_EQ(s.pc, handler_for(4));
    }
}

// A halted CPU stays halted even with level 7 pending under mask 0. A stopped CPU needs a level
// above the mask. Level 2 at mask 2 is not taken, and neither is level 7 under mask 7.
TEST_F(AdapterTest, HaltedOrStoppedWithoutInterruptMakesNoProgress) {
    struct Case {
        const char* name;
        std::uint8_t halted, stopped, pending;
        std::uint16_t sr;
    };
    const Case cases_[] = {
        {"halted", 1, 0, 0, 0x2700},
        {"halted with an interrupt pending", 1, 0, 7, 0x2000},
        {"stopped", 0, 1, 0, 0x2000},
        {"stopped, pending level at the mask", 0, 1, 2, 0x2200},
        {"stopped, pending level 7 under mask 7", 0, 1, 7, 0x2700},
    };
    for (const Case& c : cases_) {
        uae_m68k_state s = state_at(cases::kNop, c.sr);
        s.halted = c.halted;
        s.stopped = c.stopped;
        s.pending_interrupt_level = c.pending;
        s.d[3] = 0x1234;
        s.prefetch = 0xDEAD0000;  // not the words at pc, and not marked valid
        const uae_m68k_state before = s;
        const uae_m68k_step_result r = uae_m68k_step(context, &s);
        EXPECT_EQ(r.status, UAE_M68K_STATUS_NO_PROGRESS) << c.name;
        EXPECT_EQ(r.cycles, 0u) << c.name;
        // The whole record must come back byte for byte, including the deliberately invalid
        // prefetch, and no bus read may happen.
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << c.name;
        EXPECT_TRUE(reads.empty()) << c.name;
    }
}

// sr 0x2204 has mask 2 and level 3 is above it, so the autovector is 24 + 3 = 27, taken in 44
// cycles. No instruction ran, so completed is 0 and the stacked pc is kNop itself. The mask rises
// to 3, giving 0x2304, and the stop ends.
TEST_F(AdapterTest, InterruptAboveTheMaskTakesItsAutovector) {
    uae_m68k_state s = state_at(cases::kNop, 0x2204);
    s.stopped = 1;
    s.pending_interrupt_level = 3;
    const uae_m68k_step_result r = uae_m68k_step(context, &s);
    EXPECT_EQ(r.status, UAE_M68K_STATUS_EXCEPTION);
    EXPECT_EQ(r.vector, 27);
    EXPECT_EQ(r.cycles, 44u);
    EXPECT_EQ(r.completed, 0);
    EXPECT_EQ(s.sr, 0x2304);
    EXPECT_EQ(s.stopped, 0);
    EXPECT_EQ(s.pending_interrupt_level, 3);  // left as the caller gave it
    EXPECT_EQ(s.pc, handler_for(27));
    EXPECT_EQ(memory.peek16(kStackTop - 6), 0x2204);
    EXPECT_EQ(memory.peek32(kStackTop - 4), cases::kNop);
}

TEST_F(AdapterTest, InterruptAcknowledgeChoosesTheVector) {
    uae_m68k_context* acking = create(true, true);
    ASSERT_NE(acking, nullptr);
    uae_m68k_state s = state_at(cases::kNop, 0x2000);
    s.pending_interrupt_level = 5;
    const uae_m68k_step_result r = uae_m68k_step(acking, &s);
    uae_m68k_context_destroy(acking);
    EXPECT_EQ(r.status, UAE_M68K_STATUS_EXCEPTION);
    EXPECT_EQ(r.vector, 69);
    EXPECT_EQ(s.pc, handler_for(69));
    EXPECT_EQ(s.sr, 0x2500);
}

// The frame push from an odd ssp of 0x7FFF faults at 0x7FFF - 4, where the stacked pc would go. It
// is reported as an address-error memory fault before any write reaches the callback.
TEST_F(AdapterTest, ExceptionWithAnOddSupervisorStackIsAnAddressErrorFault) {
    uae_m68k_state s = state_at(cases::kIllegal, 0x2700);
    s.ssp = s.a[7] = 0x7FFF;
    const uae_m68k_step_result r = uae_m68k_step(context, &s);
    EXPECT_EQ(r.status, UAE_M68K_STATUS_MEMORY_FAULT);
    EXPECT_EQ(r.fault_code, UAE_M68K_FAULT_ADDRESS_ERROR);
    EXPECT_EQ(r.fault_address, 0x7FFFu - 4);
    EXPECT_TRUE(writes.empty());
}

// After a fault the exported prefetch is never marked valid for words that
// are not the ones at the exported pc: the same state, stepped again once the
// memory is fixed, runs the instruction from its start.
TEST_F(AdapterTest, FaultingStepExportsNoValidPrefetch) {
    struct Case {
        const char* name;
        std::uint32_t pc;
        bool valid_prefetch_in;
    };
    // Both cases read move.l $FF0000,d0, whose operand is outside the test memory. Whether the
    // incoming prefetch was valid or not, uae_m68k_step clears prefetch_valid on the fault. The pc
    // stays at the instruction's start, so stepping again reruns it from there.
    for (const Case c : {Case{"operand after extension words", cases::kAbsoluteRead, false},
                         Case{"same, prefetch given valid", cases::kAbsoluteRead, true}}) {
        uae_m68k_state s = state_at(c.pc);
        if (c.valid_prefetch_in) {
            s.prefetch = memory.peek16(c.pc) | std::uint32_t{memory.peek16(c.pc + 2)} << 16;
            s.prefetch_pc = c.pc;
            s.prefetch_valid = 1;
        }
        const uae_m68k_step_result r = uae_m68k_step(context, &s);
        ASSERT_EQ(r.status, UAE_M68K_STATUS_MEMORY_FAULT) << c.name;
        EXPECT_EQ(r.fault_code, UAE_M68K_FAULT_BUS_ERROR) << c.name;
        EXPECT_EQ(r.fault_address, cases::kAbsoluteReadTarget) << c.name;
        EXPECT_EQ(s.prefetch_valid, 0) << c.name;
        EXPECT_EQ(s.pc, c.pc) << c.name;
    }
}

TEST_F(AdapterTest, NullContextOrStateMakesNoProgress) {
    uae_m68k_state s = state_at(cases::kNop);
    // A missing context or state gives an all-zero result apart from NO_PROGRESS. The OR of every
    // numeric field must therefore be 0.
    for (const uae_m68k_step_result r : {uae_m68k_step(nullptr, &s), uae_m68k_step(context, nullptr)}) {
        EXPECT_EQ(r.status, UAE_M68K_STATUS_NO_PROGRESS);
        EXPECT_EQ(r.fault_code | r.cycles | r.fault_address | r.opcode | r.vector | r.completed, 0u);
    }
}

// Only read and write are required. A record with null interrupt_ack and reset is still accepted.
TEST_F(AdapterTest, CreationNeedsReadAndWrite) {
    EXPECT_EQ(uae_m68k_context_create(nullptr, this, nullptr), nullptr);
    uae_m68k_callbacks no_read{nullptr, &write, nullptr, nullptr};
    EXPECT_EQ(uae_m68k_context_create(&no_read, this, nullptr), nullptr);
    uae_m68k_callbacks no_write{&read, nullptr, nullptr, nullptr};
    EXPECT_EQ(uae_m68k_context_create(&no_write, this, nullptr), nullptr);
    uae_m68k_callbacks minimal{&read, &write, nullptr, nullptr};
    uae_m68k_context* c = uae_m68k_context_create(&minimal, this, nullptr);
    EXPECT_NE(c, nullptr);
    uae_m68k_context_destroy(c);
}

TEST_F(AdapterTest, DiagnosticsReachTheActiveContextsSinkOrAreCounted) {
    const std::string long_text(600, 'x');
    // No step is running, so no context is active. uae_m68k_write_log returns before touching any
    // sink or counter.
    uae_m68k_write_log("outside any step");  // no active context: ignored
    events.clear();

    log_on_read = "from inside a step";
    uae_m68k_state s = state_at(cases::kNop);
    uae_m68k_step(context, &s);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].text, "from inside a step");
    EXPECT_EQ(events[0].length, 18u);
    EXPECT_FALSE(events[0].truncated);

    events.clear();
    // The 600 characters overflow the 512-byte buffer. vsnprintf keeps 511 of them plus a
    // terminator and returns 600, so the length is capped at 511 and truncated is set because 600
    // > 511.
    log_on_read = long_text.c_str();
    s = state_at(cases::kNop);
    uae_m68k_step(context, &s);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].length, 511u);
    EXPECT_EQ(events[0].text, long_text.substr(0, 511));
    EXPECT_TRUE(events[0].truncated);

    uae_m68k_context* silent = create(false);
    ASSERT_NE(silent, nullptr);
    // The value is read as a baseline. The count is compared against it, so the test does not
    // depend on what the counter held before this step.
    const std::uint64_t before = uae_m68k_context_dropped_diagnostics(silent);
    events.clear();
    log_on_read = "dropped";
    s = state_at(cases::kNop);
    uae_m68k_step(silent, &s);  // two instruction reads at least
    EXPECT_GE(uae_m68k_context_dropped_diagnostics(silent), before + 2);
    EXPECT_TRUE(events.empty());
    uae_m68k_context_destroy(silent);
}

// Converting %ls with a lone surrogate makes vsnprintf return a negative value. The adapter then
// sends its fixed 33-character message instead of the buffer.
TEST_F(AdapterTest, UnformattableDiagnosticIsReportedAsSuch) {
    struct Logging {
        static std::uint32_t read(void* user, const uae_m68k_read_request* r, std::uint32_t* value) {
            // A lone surrogate cannot be converted to a multibyte string.
            const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
            uae_m68k_write_log("%ls", bad);
            return AdapterTest::read(user, r, value);
        }
    };
    uae_m68k_callbacks callbacks{&Logging::read, &write, nullptr, nullptr};
    const uae_m68k_log_sink sink{&log, this};
    uae_m68k_context* c = uae_m68k_context_create(&callbacks, this, &sink);
    ASSERT_NE(c, nullptr);
    events.clear();
    uae_m68k_state s = state_at(cases::kNop);
    uae_m68k_step(c, &s);
    uae_m68k_context_destroy(c);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].text, "PUAE diagnostic formatting failed");
    EXPECT_EQ(events[0].length, 33u);
}

// RESET calls the reset callback once, then finishes as an ordinary two-byte instruction.
TEST_F(AdapterTest, ResetInstructionCallsTheResetCallback) {
    uae_m68k_state s = state_at(cases::kReset);
    const uae_m68k_step_result r = uae_m68k_step(context, &s);
    EXPECT_EQ(r.status, UAE_M68K_STATUS_EXECUTED);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(s.pc, cases::kReset + 2);
}

}  // namespace
}  // namespace vessimark
