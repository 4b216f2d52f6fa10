// The executor's run loop: budgets, images, overrides, breakpoints, the trace
// ring, faults, exceptions and halts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "executor_fixture.hpp"

namespace vessimark {
namespace {

using test::ExecutorFixture;
using test::expect_throw_text;
using test::handler_for;
using test::kStackTop;
using test::kUnmapped;
namespace guest = test::guest;

// The three opcodes of the count loop: MOVEQ at kCount, then ADDQ and BRA, which repeat. The trace
// ring is checked against them.
constexpr std::uint16_t kMoveq = 0x7000, kAddq = 0x5280, kBra = 0x60FC;

class ExecutorTest : public ExecutorFixture {};

TEST(ExecutorConstructionTest, FreshExecutorHasNoImageAndRefusesAZeroSlice) {
    test::VectorMemory memory(0x100);
    test::RecordingLogger logger;
    // A slice of 0 is refused with invalid_argument when the executor is built.
    expect_throw_text<std::invalid_argument>([&] { Executor(RuntimeConfig{0}, memory, logger); },
                                             "max_instructions_per_slice must be nonzero");

    Executor executor(RuntimeConfig{10}, memory, logger);
    EXPECT_EQ(executor.state().sr, 0x2700);
    // A fresh executor has image {0, 0}, which means no image. Runs end with no_image, without a
    // step or any memory access.
    EXPECT_EQ(executor.image(), (ImageIdentity{0, 0}));
    executor.state().pc = 0x40;
    const ExecutionExit exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::no_image);
    EXPECT_EQ(exit.pc, 0x40u);
    EXPECT_EQ(exit.instructions, 0u);

    // A token filled with non-default values: every field is expected back at its default after a
    // call fails for want of an image.
    CallContinuation token{CallBoundary::guest_subroutine, 9, {1, 1}, {1, 1, 1}, true};
    EXPECT_EQ(executor.call(0x40, CallBoundary::guest_subroutine, 0, &token).reason, ExitReason::no_image);
    EXPECT_EQ(token.boundary, CallBoundary::jump);
    EXPECT_EQ(token.return_pc, 0u);
    EXPECT_EQ(token.image, (ImageIdentity{0, 0}));
    EXPECT_EQ(token.owner, (ExecutionIdentity{0, 0, 0}));
    EXPECT_FALSE(token.active);
    // Neither the run nor the call touched memory.
    EXPECT_EQ(memory.accesses(), 0u);
}

TEST(ExecutorConstructionTest, ExitReasonNames) {
    const char* names[] = {"no-image",       "instruction-budget",           "native-override", "return-to-host",
                           "memory-fault",   "unsupported-instruction",      "exception",       "halted",
                           "image-replaced", "unterminated-native-override", "breakpoint"};
    // Names are indexed by the enum value, 0 to 10. Value 11 lies outside the enum and gives
    // "unknown".
    for (int i = 0; i <= 10; ++i) {
        EXPECT_STREQ(exit_reason_name(static_cast<ExitReason>(i)), names[i]);
    }
    EXPECT_STREQ(exit_reason_name(static_cast<ExitReason>(11)), "unknown");
}

TEST_F(ExecutorTest, ImageGenerationsAdvance) {
    // The fixture already replaced the image once with tag 1.
    const ImageIdentity first = executor.image();
    EXPECT_EQ(first.tag, 1u);
    // Every replacement adds 1 to the generation, even when the tag is the same.
    EXPECT_EQ(executor.replace_image(3), (ImageIdentity{3, first.generation + 1}));
    EXPECT_EQ(executor.replace_image(3), (ImageIdentity{3, first.generation + 2}));
    // Tag 0 is refused, and the current image stays as it was.
    expect_throw_text<std::invalid_argument>([&] { executor.replace_image(0); },
                                             "replace_image requires a nonzero title-owned image tag");
    EXPECT_EQ(executor.image(), (ImageIdentity{3, first.generation + 2}));
}

TEST(ExecutorBudgetTest, BudgetIsCappedBySlice) {
    struct Case {
        std::uint32_t slice;
        InstructionBudget budget;
        std::uint32_t executed;
    };
    // A budget of 0 means a whole slice, and a larger budget is cut down to the slice. So {50, 0}
    // and {50, 2000} both run 50 instructions, and {1000, 10} runs 10.
    for (const Case c : {Case{1000, 10, 10}, Case{50, 0, 50}, Case{50, 2000, 50}, Case{1000, 1, 1}}) {
        test::VectorMemory memory(0x10000);
        memory.load(guest::kOrigin, test::read_guest_binary(VESSIMARK_EXECUTOR_PROGRAMS));
        test::RecordingLogger logger;
        Executor executor(RuntimeConfig{c.slice}, memory, logger);
        executor.replace_image(1);
        executor.state().pc = guest::kCount;
        executor.state().a[7] = executor.state().ssp = kStackTop;

        const ExecutionExit exit = executor.execute(c.budget);
        EXPECT_EQ(exit.reason, ExitReason::instruction_budget) << c.slice << "/" << c.budget;
        EXPECT_EQ(exit.instructions, c.executed);
        EXPECT_EQ(executor.state().executed_instructions, c.executed);
        EXPECT_EQ(executor.state().cycles, exit.cycles);
        EXPECT_GT(exit.cycles, 0u);
        // Instruction 0 is the MOVEQ, and each odd-numbered one is an ADDQ. For 10 instructions
        // that gives indices 1, 3, 5, 7 and 9, so d0 is 5. For 1 instruction d0 stays 0.
        EXPECT_EQ(executor.state().d[0], c.executed / 2);  // every other instruction counts
        EXPECT_EQ(exit.pc, executor.state().pc);
    }
}

TEST_F(ExecutorTest, InvalidStateIsRefusedAfterTheStackPointerIsSynchronised) {
    // In supervisor mode a7 is the active stack pointer, so the run first copies it into ssp. Only
    // then is the state checked.
    executor.state().a[7] = 0x7000;  // supervisor: copied into ssp, not an error
    executor.state().sr = 0x2700;
    EXPECT_EQ(executor.execute(1).reason, ExitReason::instruction_budget);
    EXPECT_EQ(executor.state().ssp, 0x7000u);

    const char* text = "CPU state is not a valid 68000 architectural state";
    // An odd pc is refused by execute and by call alike.
    executor.state().pc = 0x1001;
    expect_throw_text<std::invalid_argument>([&] { executor.execute(0); }, text);
    expect_throw_text<std::invalid_argument>([&] { executor.call(0x1000, CallBoundary::jump, 0, nullptr); }, text);
    start_at(guest::kCount);
    // An SR with a bit the 68000 leaves unused is refused as well.
    executor.state().sr = 0x2720;
    expect_throw_text<std::invalid_argument>([&] { executor.execute(0); }, text);
}

TEST_F(ExecutorTest, MemoryFaultsRecordTheirKindAndAddress) {
    struct Case {
        const char* name;
        std::uint32_t pc;
        std::uint32_t a0;
        MemoryStatus injected;  // ok: none
        MemoryStatus kind;
        std::uint8_t vector;
    };
    // Each case pairs a fault with its 68000 vector: 2 (bus error) for an unmapped access or a
    // reported failure, and 3 (address error) for a misaligned access.
    const Case cases[] = {
        {"unmapped long", guest::kReadLong, kUnmapped, MemoryStatus::ok, MemoryStatus::unmapped, 2},
        {"odd word", guest::kReadWord, 0x2001, MemoryStatus::ok, MemoryStatus::misaligned, 3},
        {"memory reports misaligned", guest::kReadLong, 0x2000, MemoryStatus::misaligned, MemoryStatus::misaligned, 3},
        {"memory reports failure", guest::kReadLong, 0x2000, MemoryStatus::failure, MemoryStatus::failure, 2},
    };
    for (const Case& c : cases) {
        // Injecting ok at 0x2000 means no injected failure for that case.
        memory.fail_at(0x2000, c.injected);
        logger.lines.clear();
        start_at(c.pc);
        executor.state().a[0] = c.a0;
        const std::uint64_t executed = executor.state().executed_instructions;
        const ExecutionExit exit = executor.execute(0);
        EXPECT_EQ(exit.reason, ExitReason::memory_fault) << c.name;
        EXPECT_EQ(exit.fault_kind, c.kind) << c.name;
        // The faulting instruction is not counted, and the exit's opcode is 0. The instruction
        // word is kept in the state's fault_opcode.
        EXPECT_EQ(exit.opcode, 0) << c.name;
        EXPECT_EQ(exit.instructions, 0u) << c.name;
        EXPECT_EQ(exit.pc, c.pc) << c.name;
        EXPECT_EQ(executor.state().last_vector, c.vector) << c.name;
        EXPECT_EQ(executor.state().fault_address, c.a0) << c.name;
        EXPECT_EQ(executor.state().fault_opcode, memory.peek16(c.pc)) << c.name;
        EXPECT_EQ(executor.state().executed_instructions, executed) << c.name;
        // Each fault is logged at level 4 under the "cpu" category.
        EXPECT_TRUE(logged(4, "cpu", "68000 memory access failed")) << c.name;
    }
}

TEST_F(ExecutorTest, ExceptionsAndInterruptsEndTheRun) {
    start_at(guest::kIllegal);
    ExecutionExit exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::exception);
    EXPECT_EQ(exit.opcode, 0x4AFC);
    // ILLEGAL completes and counts as one instruction. The exit pc is the handler of vector 4.
    EXPECT_EQ(exit.instructions, 1u);  // the instruction completed
    EXPECT_EQ(exit.cycles, 34u);
    EXPECT_EQ(exit.pc, handler_for(4));
    EXPECT_EQ(executor.state().last_vector, 4);
    EXPECT_EQ(executor.state().fault_address, 0u);
    EXPECT_EQ(executor.state().fault_opcode, 0x4AFC);
    EXPECT_EQ(executor.state().executed_instructions, 1u);

    // With SR mask 0, a pending level-3 interrupt is taken before any instruction. Its autovector
    // is 24 + 3 = 27.
    start_at(guest::kCount, 0x2000);
    executor.state().pending_interrupt_level = 3;
    exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::exception);
    EXPECT_EQ(exit.instructions, 0u);
    EXPECT_EQ(exit.cycles, 44u);
    EXPECT_EQ(exit.pc, handler_for(27));
    EXPECT_EQ(executor.state().last_vector, 27);
    // The counters add to those of the first run: still 1 instruction, and 34 + 44 cycles.
    EXPECT_EQ(executor.state().executed_instructions, 1u);
    EXPECT_EQ(executor.state().cycles, 34u + 44u);
}

TEST_F(ExecutorTest, HaltedAndStoppedCpusEndTheRunAsHalted) {
    // A halted CPU ends the run before any fetch, so memory is never touched.
    executor.state().halted = 1;
    ExecutionExit exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::halted);
    EXPECT_EQ(exit.instructions, 0u);
    EXPECT_EQ(memory.accesses(), 0u);

    executor.state().halted = 0;
    start_at(guest::kStop);
    exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::halted);
    EXPECT_EQ(exit.instructions, 1u);  // the STOP itself
    // STOP completes, sets stopped, and loads 0x2000 into the SR.
    EXPECT_EQ(executor.state().stopped, 1);
    EXPECT_EQ(executor.state().sr, 0x2000);
}

TEST_F(ExecutorTest, TraceRingReadsOldestFirst) {
    std::vector<ExecutionTraceEntry> out(300);
    // An empty ring returns 0.
    EXPECT_EQ(executor.recent_execution(out.data(), out.size()), 0u);
    // Ring entries keep only the low byte of the tag, so 0x1FF reads back as 0xFF.
    executor.replace_image(0x1FF);
    start_at(guest::kCount);
    ASSERT_EQ(executor.execute(300).instructions, 300u);

    // Instruction i of the run: 0 the MOVEQ, then ADDQ and BRA in turn.
    const auto expected_pc = [](std::uint64_t i) {
        return i == 0 ? guest::kCount : (i % 2 ? guest::kCountLoop : guest::kCountBranch);
    };
    // The ring holds 256 entries. Of 300 instructions the oldest 44 are dropped, so out[k] is
    // instruction 44 + k.
    ASSERT_EQ(executor.recent_execution(out.data(), out.size()), 256u);
    for (std::size_t k = 0; k < 256; ++k) {
        const std::uint64_t i = 300 - 256 + k;
        EXPECT_EQ(out[k].pc, expected_pc(i)) << k;
        // From instruction 44 onward, odd-numbered instructions are ADDQ and even-numbered ones
        // are BRA. The MOVEQ has left the ring.
        EXPECT_EQ(out[k].opcode, i % 2 ? kAddq : kBra) << k;
        EXPECT_EQ(out[k].image_tag, 0xFF) << k;
    }
    // Asking for 3 entries gives the newest three, oldest first: instructions 297, 298 and 299.
    ASSERT_EQ(executor.recent_execution(out.data(), 3), 3u);
    EXPECT_EQ(out[2].pc, expected_pc(299));
    EXPECT_EQ(out[0].pc, expected_pc(297));
    // A null buffer or a count of 0 returns 0.
    EXPECT_EQ(executor.recent_execution(nullptr, 5), 0u);
    EXPECT_EQ(executor.recent_execution(out.data(), 0), 0u);
}

// A run of many instructions (the core's own run, RAM partly in place) ends
// exactly as the same program run one instruction per execute: exit, all 120
// state bytes, memory and the trace ring; and a Memory call in between (the
// stack lies beyond the direct RAM) sees the same pc, counters and ring.
TEST(ExecutorRunTest, LongRunsMatchSingleInstructionRuns) {
    struct Case {
        std::uint32_t pc;
        std::uint32_t a0;
        std::uint32_t budget;  // of the long run; the single runs stop at the same count
        ExitReason reason;
    };
    const Case cases[] = {
        {guest::kMain, 0, 0, ExitReason::exception},
        {guest::kCount, 0, 700, ExitReason::instruction_budget},
        {guest::kReadLong, 0x2FFE, 0, ExitReason::exception},  // a long across the end of direct RAM, then ILLEGAL
        {guest::kReadLong, 0x3001, 0, ExitReason::memory_fault},
        {guest::kReadLong, kUnmapped, 0, ExitReason::memory_fault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "pc " << c.pc << " a0 " << c.a0);
        // Two identical executors over separate memories. They differ only in the direct RAM
        // offered to side 1.
        struct Side {
            test::VectorMemory memory{0x10000};
            test::RecordingLogger logger;
            Executor executor{RuntimeConfig{1000}, memory, logger};
            std::vector<std::uint64_t> seen;  // at every write: address, pc, counters, newest ring entry
        };
        Side sides[2];
        for (Side& side : sides) {
            // At every write, the address, pc, cycle count, instruction count and newest ring
            // entry are recorded. Both sides must see the same sequence.
            side.memory.on_write = [&side](std::uint32_t address) {
                const CpuState& s = side.executor.state();
                ExecutionTraceEntry newest{};
                side.executor.recent_execution(&newest, 1);
                side.seen.insert(side.seen.end(), {address, s.pc, s.cycles, s.executed_instructions, newest.pc});
            };
            side.memory.load(guest::kOrigin, test::read_guest_binary(VESSIMARK_EXECUTOR_PROGRAMS));
            for (std::uint32_t v = 2; v < 256; ++v) side.memory.poke32(v * 4, handler_for(v));
            // A long at 0x2FFE straddles the 0x3000 boundary that side 1 offers as direct RAM.
            side.memory.poke32(0x2FFE, 0xA1B2C3D4);
            side.executor.replace_image(7);
            CpuState& s = side.executor.state();
            s.pc = c.pc;
            s.a[0] = c.a0;
            s.ssp = s.a[7] = kStackTop;
        }
        sides[1].memory.offer_direct_ram(0x3000);
        const ExecutionExit long_run = sides[1].executor.execute(c.budget);
        EXPECT_EQ(long_run.reason, c.reason);
        ExecutionExit single{};
        std::uint32_t instructions = 0;
        const bool to_the_count = c.reason == ExitReason::instruction_budget;
        // Single steps stop at the long run's count when it ended on budget. Otherwise they stop
        // at the first exit that is not a budget exit. The cap of 2000 bounds the loop.
        for (int i = 0; i < 2000 && (!to_the_count || instructions < long_run.instructions); ++i) {
            single = sides[0].executor.execute(1);
            instructions += single.instructions;
            if (single.reason != ExitReason::instruction_budget) break;
        }
        EXPECT_EQ(single.reason, long_run.reason);
        EXPECT_EQ(single.fault_kind, long_run.fault_kind);
        EXPECT_EQ(single.opcode, long_run.opcode);
        EXPECT_EQ(instructions, long_run.instructions);
        // The whole CpuState is compared byte for byte.
        EXPECT_EQ(std::memcmp(&sides[0].executor.state(), &sides[1].executor.state(), sizeof(CpuState)), 0);
        EXPECT_EQ(sides[0].memory.bytes(), sides[1].memory.bytes());
        EXPECT_EQ(sides[0].seen, sides[1].seen);
        // main's BSR pushes, so the write log is not trivially empty on both sides.
        if (c.pc == guest::kMain) {
            EXPECT_FALSE(sides[1].seen.empty());
        }
        std::vector<ExecutionTraceEntry> trace[2];
        for (int k = 0; k < 2; ++k) {
            trace[k].resize(256);
            // The vector shrinks to the count that recent_execution returned.
            trace[k].resize(sides[k].executor.recent_execution(trace[k].data(), trace[k].size()));
        }
        ASSERT_EQ(trace[0].size(), trace[1].size());
        for (std::size_t k = 0; k < trace[0].size(); ++k) {
            EXPECT_EQ(trace[0][k].pc, trace[1][k].pc) << k;
            EXPECT_EQ(trace[0][k].opcode, trace[1][k].opcode) << k;
            EXPECT_EQ(trace[0][k].image_tag, trace[1][k].image_tag) << k;
        }
    }
}

TEST_F(ExecutorTest, BreakpointListKeepsAtMost64) {
    std::uint32_t out[70] = {};
    // Capacity is 64. Setting a duplicate or clearing an absent address returns false.
    EXPECT_EQ(Executor::breakpoint_capacity(), 64u);
    EXPECT_TRUE(executor.set_breakpoint(0x100));
    EXPECT_FALSE(executor.set_breakpoint(0x100));
    EXPECT_TRUE(executor.set_breakpoint(0x200));
    EXPECT_TRUE(executor.set_breakpoint(0x300));
    EXPECT_FALSE(executor.clear_breakpoint(0x400));
    // The list [0x100, 0x200, 0x300] becomes [0x300, 0x200]: the last entry fills the freed slot.
    EXPECT_TRUE(executor.clear_breakpoint(0x100));  // the last one moves into its slot
    ASSERT_EQ(executor.breakpoints(out, 70), 2u);
    EXPECT_EQ(out[0], 0x300u);
    EXPECT_EQ(out[1], 0x200u);
    // The count returned is cut to the size of the output.
    EXPECT_EQ(executor.breakpoints(out, 1), 1u);
    EXPECT_EQ(executor.breakpoints(nullptr, 5), 0u);

    executor.clear_breakpoints();
    EXPECT_EQ(executor.breakpoints(out, 70), 0u);
    for (std::uint32_t i = 0; i < 64; ++i) EXPECT_TRUE(executor.set_breakpoint(0x1000 + 2 * i));
    // Once 64 distinct breakpoints are set, a 65th is refused.
    EXPECT_FALSE(executor.set_breakpoint(0x5000));
    EXPECT_EQ(executor.breakpoints(out, 70), 64u);
}

// A breakpoint stops a run before its instruction, also where the run starts;
// the next run steps off the pc the stop left, and only that one.
TEST_F(ExecutorTest, BreakpointStopsOnceAndTheResumedRunStepsOffIt) {
    int calls = 0;
    std::uint32_t move_to = 0;
    executor.set_breakpoint_handler([&](Executor& e) {
        EXPECT_EQ(&e, &executor);
        ++calls;
        if (move_to != 0) e.state().pc = move_to;  // the handler may move the pc
    });
    executor.set_breakpoint(guest::kCountLoop);

    start_at(guest::kCountLoop);
    // A run that starts on a breakpoint calls the handler and stops with no instruction run.
    ExecutionExit exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::breakpoint);
    EXPECT_EQ(exit.instructions, 0u) << "a run that starts on a breakpoint stops there";
    EXPECT_EQ(exit.pc, guest::kCountLoop);
    EXPECT_EQ(calls, 1);

    // The resumed run steps off kCountLoop, runs ADDQ and BRA, and stops there again.
    exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::breakpoint);
    EXPECT_EQ(exit.instructions, 2u) << "resumed: stepped off, went round once";
    EXPECT_EQ(exit.pc, guest::kCountLoop);
    EXPECT_EQ(calls, 2);

    move_to = guest::kCount;
    // The call starts at the pc the last stop left, so it steps off as well. The handler then
    // moves the pc to kCount, and the exit reports that pc.
    exit = executor.call(guest::kCountLoop, CallBoundary::guest_subroutine, 0, nullptr);
    EXPECT_EQ(exit.reason, ExitReason::breakpoint);
    EXPECT_EQ(exit.instructions, 2u);
    EXPECT_EQ(exit.pc, guest::kCount);
    EXPECT_EQ(calls, 3);

    // The pc the handler left is the one stepped off.
    move_to = 0;
    executor.set_breakpoint(guest::kCount);
    // The pc left by the handler is kCount, so only that pc is stepped off. The MOVEQ runs and the
    // run stops at the kCountLoop breakpoint.
    exit = executor.execute(0);
    EXPECT_EQ(exit.instructions, 1u) << "MOVEQ";
    EXPECT_EQ(exit.pc, guest::kCountLoop);
    EXPECT_EQ(calls, 4);

    // Any other pc is not: a run moved elsewhere stops at once.
    start_at(guest::kCount);
    exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::breakpoint);
    EXPECT_EQ(exit.instructions, 0u);
    EXPECT_EQ(exit.pc, guest::kCount);
    EXPECT_EQ(calls, 5);

    // Without a handler a breakpoint still stops the run. This run steps off kCount and stops at
    // kCountLoop.
    executor.set_breakpoint_handler(nullptr);
    exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::breakpoint);
    EXPECT_EQ(exit.pc, guest::kCountLoop);
}

// Resumed on an override that continues into the guest's own instruction, the
// run steps off the breakpoint until that instruction has run.
TEST_F(ExecutorTest, BreakpointOnAnOverrideThatRunsTheOriginalStopsOncePerPass) {
    int overrides = 0;
    int stops = 0;
    executor.register_override(here(guest::kCountLoop), [&](Executor& e) {
        ++overrides;
        return e.continue_original();
    });
    executor.set_breakpoint_handler([&](Executor&) { ++stops; });
    executor.set_breakpoint(guest::kCountLoop);

    // The breakpoint is checked before the override, so the override is not called on the first
    // pass.
    ExecutionExit exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::breakpoint);
    EXPECT_EQ(exit.instructions, 1u) << "MOVEQ";
    EXPECT_EQ(overrides, 0) << "stopped before the override";
    // Resuming enters the override, whose continue_original runs ADDQ. BRA follows, and the run
    // stops again at kCountLoop.
    exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::breakpoint);
    EXPECT_EQ(exit.instructions, 2u) << "ADDQ, BRA";
    EXPECT_EQ(exit.pc, guest::kCountLoop);
    EXPECT_EQ(overrides, 1);
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(executor.state().d[0], 1u);
}

TEST_F(ExecutorTest, ContinueOriginalRunsTheHookedInstructionOnce) {
    int calls = 0;
    executor.register_override(here(guest::kCountLoop), [&](Executor& e) {
        ++calls;
        return e.continue_original();
    });
    // Budget 4: MOVEQ, override then ADDQ, BRA, override then ADDQ. The run ends on the BRA's
    // address.
    const ExecutionExit exit = executor.execute(4);
    EXPECT_EQ(exit.reason, ExitReason::instruction_budget);
    EXPECT_EQ(exit.instructions, 4u);  // MOVEQ, ADDQ, BRA, ADDQ: the continues count nothing
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(executor.state().d[0], 2u);
    EXPECT_EQ(exit.pc, guest::kCountBranch);
}

TEST_F(ExecutorTest, ContinueOriginalNeedsTheCurrentOverride) {
    // Outside any override, continue_original throws a logic_error.
    expect_throw_text<std::logic_error>([&] { executor.continue_original(); },
                                        "continue_original requires an active native override");
    const char* text = "continue_original requires the current override PC";
    int calls = 0;
    executor.register_override(here(guest::kCountLoop), [&](Executor& e) {
        ++calls;
        const ExecutionExit first = e.continue_original();
        EXPECT_TRUE(first.continue_execution);
        EXPECT_EQ(first.reason, ExitReason::native_override);
        EXPECT_EQ(first.pc, guest::kCountLoop);
        // A second continue_original in the same override pass is refused.
        expect_throw_text<std::logic_error>([&] { e.continue_original(); }, text);  // already armed
        return first;
    });
    executor.register_override(here(guest::kCountBranch), [&](Executor& e) {
        ++calls;
        e.state().pc = guest::kCount;
        // Once the pc has moved away from the override's address, continue_original is refused.
        expect_throw_text<std::logic_error>([&] { e.continue_original(); }, text);  // pc moved
        return ExecutionExit{ExitReason::native_override, false, false, e.image(), e.state().pc};
    });
    // The first override continued. The second one ran after the ADDQ, moved the pc, and ended the
    // run.
    const ExecutionExit exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::native_override);
    EXPECT_EQ(calls, 2);
}

TEST_F(ExecutorTest, OverrideOutcomes) {
    struct Case {
        const char* name;
        bool move_pc;
        bool handoff;
        ExitReason reason;
    };
    for (const Case c : {Case{"pc moved", true, false, ExitReason::native_override},
                         Case{"handoff", false, true, ExitReason::return_to_host},
                         Case{"handoff with pc moved", true, true, ExitReason::return_to_host},
                         Case{"pc unmoved", false, false, ExitReason::unterminated_native_override}}) {
        executor.replace_image(1);
        start_at(guest::kCount);
        logger.lines.clear();
        // The override returns its own exit with reason exception. The executor replaces that
        // reason according to whether the pc moved and whether there was a handoff.
        executor.register_override(here(guest::kCountLoop), [&](Executor& e) {
            if (c.move_pc) e.state().pc = guest::kMain;
            ExecutionExit own{ExitReason::exception, true, c.handoff, e.image(), 0x1234, 7, 99};
            // continue_execution is cleared so the exit does not ask for continue_original's
            // behaviour.
            own.continue_execution = false;
            return own;
        });
        const ExecutionExit exit = executor.execute(0);
        EXPECT_EQ(exit.reason, c.reason) << c.name;
        EXPECT_FALSE(exit.continue_execution) << c.name;
        // With no handoff and an unmoved pc the override ended nothing. The exit is at the
        // override's pc with 0 instructions, and a warning is logged.
        if (c.reason == ExitReason::unterminated_native_override) {
            EXPECT_EQ(exit.pc, guest::kCountLoop) << c.name;
            EXPECT_EQ(exit.instructions, 0u) << c.name;
            EXPECT_EQ(exit.image, executor.image()) << c.name;
            EXPECT_TRUE(logged(4, "executor", "native override returned without completing its guest boundary"))
                << c.name;
        } else {
            // The function's own exit, reason replaced.
            EXPECT_EQ(exit.pc, 0x1234u) << c.name;
            EXPECT_EQ(exit.instructions, 7u) << c.name;
            EXPECT_EQ(exit.cycles, 99u) << c.name;
            EXPECT_EQ(exit.handoff, c.handoff) << c.name;
        }
    }
}

TEST_F(ExecutorTest, OverrideThatInstallsOverItselfRunsToItsEnd) {
    std::vector<std::string> seen;
    // Too long for the function object's own buffer: the lambda lives in a
    // block of its own, which the replacement must not free while it runs.
    const std::string first(64, 'x');
    const ExecutionIdentity id = here(guest::kCountLoop);
    // The first override replaces its own registration while it runs. Its 64-character capture
    // stays readable until it returns.
    executor.register_override(id, [&seen, id, first](Executor& e) {
        e.register_override(id, [&seen](Executor& e2) {
            seen.push_back("second");
            e2.state().pc = guest::kCount;
            return ExecutionExit{ExitReason::native_override, false, false, e2.image(), e2.state().pc};
        });
        seen.push_back(first);
        // The ADDQ and BRA run. Back at kCountLoop the second override is found, and it moves the
        // pc to kCount.
        return e.continue_original();
    });
    const ExecutionExit exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::native_override);
    EXPECT_EQ(exit.pc, guest::kCount);
    EXPECT_EQ(seen, (std::vector<std::string>{first, "second"}));
    // The replacement is what runs from now on.
    seen.clear();
    // The next run runs MOVEQ, then reaches the replacement.
    EXPECT_EQ(executor.execute(0).reason, ExitReason::native_override);
    EXPECT_EQ(seen, std::vector<std::string>{"second"});
}

TEST_F(ExecutorTest, ThrowingOverrideLeavesTheStacksAsTheyWere) {
    int calls = 0;
    executor.register_override(here(guest::kCountLoop), [&](Executor&) -> ExecutionExit {
        ++calls;
        throw std::runtime_error("native failure");
    });
    // The override's exception leaves execute as it was thrown.
    EXPECT_THROW(executor.execute(0), std::runtime_error);
    // Nothing is left active and the override is no longer suppressed.
    expect_throw_text<std::logic_error>([&] { executor.continue_original(); },
                                        "continue_original requires an active native override");
    // The second run calls the throwing override again, so calls reaches 2.
    EXPECT_THROW(executor.execute(0), std::runtime_error);
    EXPECT_EQ(calls, 2);
}

TEST_F(ExecutorTest, EmptyOverrideIsRefused) {
    // An empty function is refused with invalid_argument.
    expect_throw_text<std::invalid_argument>([&] { executor.register_override(here(0x1000), nullptr); },
                                             "native override must be callable");
}

TEST_F(ExecutorTest, OverridesOfEarlierGenerationsNeverMatch) {
    int old_calls = 0;
    int new_calls = 0;
    executor.register_override(here(guest::kCountLoop), [&](Executor& e) {
        ++old_calls;
        return e.continue_original();
    });
    // The override was registered under the previous generation, so it never matches after this
    // replacement.
    executor.replace_image(1);
    start_at(guest::kCount);
    EXPECT_EQ(executor.execute(5).reason, ExitReason::instruction_budget);
    EXPECT_EQ(old_calls, 0);

    executor.register_override(here(guest::kCountLoop), [&](Executor& e) {
        ++new_calls;
        return e.continue_original();
    });
    start_at(guest::kCount);
    EXPECT_EQ(executor.execute(5).reason, ExitReason::instruction_budget);
    EXPECT_EQ(old_calls, 0);
    // Budget 5: MOVEQ, override then ADDQ, BRA, override then ADDQ, BRA. That is two calls of the
    // new override.
    EXPECT_EQ(new_calls, 2);
}

// Each replacement installs the overrides again under its own generation, as
// a savestate load does: the earlier generations' functions are freed, so a
// long session holds one activation's worth.
TEST_F(ExecutorTest, ReplacingTheImageFreesTheOverridesOfEarlierGenerations) {
    const auto token = std::make_shared<int>(0);
    int calls = 0;
    for (int round = 0; round < 10'000; ++round) {
        executor.replace_image(static_cast<ImageTag>(1 + round % 4));
        for (std::uint32_t address : {guest::kCountLoop, guest::kMain, guest::kOuter, 0x2000u}) {
            executor.register_override(here(address), [token, &calls](Executor& e) {
                ++calls;
                return e.continue_original();
            });
        }
        // The use count is 5: the local pointer plus the four overrides of the current generation.
        // Any more would mean earlier generations were kept.
        ASSERT_EQ(token.use_count(), 5) << "after " << round + 1 << " replacements";
    }
    start_at(guest::kCount);
    EXPECT_EQ(executor.execute(5).reason, ExitReason::instruction_budget);
    // Of the four addresses, only kCountLoop lies on the count loop's path.
    EXPECT_EQ(calls, 2);
}

// An override that replaces the image (native code loading another) keeps
// running on what it captured after its own entry is dropped, and is freed
// once it has returned.
TEST_F(ExecutorTest, AnOverrideThatReplacesTheImageRunsToItsEnd) {
    const auto token = std::make_shared<int>(0);
    std::string seen;
    // Too long for the function object's own buffer: freed early, it would be read after its end.
    const std::string captured(64, 'x');
    executor.register_override(here(guest::kCountLoop), [&seen, token, captured](Executor& e) {
        // Replacing the image drops this override's own entry while it is still running.
        e.replace_image(2);
        e.register_override({2, e.image().generation, guest::kCountLoop},
                            [token](Executor& e2) { return e2.continue_original(); });
        seen = captured;
        e.state().pc = guest::kCount;
        return ExecutionExit{ExitReason::native_override, false, false, e.image(), e.state().pc};
    });
    // The use count is 2: the local pointer and this override's capture.
    EXPECT_EQ(token.use_count(), 2);
    EXPECT_EQ(executor.execute(0).reason, ExitReason::native_override);
    EXPECT_EQ(seen, captured);
    // The count stays 2 after the run: the running override is freed, and the override it
    // installed holds the token.
    EXPECT_EQ(token.use_count(), 2) << "the running one is freed, its replacement installed";
}

TEST_F(ExecutorTest, ReplacingTheImageDuringARunEndsIt) {
    // The BSR's push replaces the image: the run ends before the next instruction.
    memory.on_write = [&](std::uint32_t) {
        // The callback removes itself first, so only the first write replaces the image.
        memory.on_write = nullptr;
        executor.replace_image(2);
    };
    start_at(guest::kMain);
    const ExecutionExit exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::image_replaced);
    // MOVEQ and the BSR completed. The replacement during the BSR's push stops the run before
    // outer's first instruction.
    EXPECT_EQ(exit.instructions, 2u);
    EXPECT_EQ(exit.image, executor.image());
    EXPECT_EQ(exit.pc, guest::kOuter);
}

}  // namespace
}  // namespace vessimark
