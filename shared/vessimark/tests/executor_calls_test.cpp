// Guest calls from inside overrides (call boundaries, continuation tokens)
// and interrupt calls, on the assembled chain of subroutines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "executor_fixture.hpp"

namespace vessimark {
namespace {

using test::ExecutorFixture;
using test::expect_throw_text;
using test::kStackTop;
using test::kUnmapped;
using test::kUserStackTop;
namespace guest = test::guest;

// What the game's runtime does with a guest call: go on while the run was
// only interrupted (budget, an override that moved the pc, a breakpoint).
ExecutionExit finish_call(Executor& e, ExecutionExit exit, const CallContinuation& token, InstructionBudget budget) {
    // Only three exit reasons mean the call was merely interrupted. Any other reason ends the loop
    // and goes back to the caller: return_to_host, a fault, an exception, a halt, image_replaced
    // or no_image.
    while (exit.reason == ExitReason::instruction_budget || exit.reason == ExitReason::native_override ||
           exit.reason == ExitReason::breakpoint) {
        // An active token resumes inside the call's boundary, so its return address still ends it.
        // Without an active token (a top-level call or a jump) a plain execute goes on from the
        // current pc.
        exit = token.active ? e.continue_call(token, budget) : e.execute(budget);
    }
    return exit;
}

// The fixture for guest calls, with a helper that copies the six bytes where the tests expect a
// frame.
class ExecutorCallTest : public ExecutorFixture {
protected:
    // The guest bytes of the frame area below the stack top.
    std::vector<std::uint8_t> stack_bytes() const {
        // The const_cast lets this const helper reach bytes(). The vector is only copied from
        // here.
        auto& bytes = const_cast<test::VectorMemory&>(memory).bytes();
        // Six bytes below the stack top hold an interrupt frame. The tests read the word SR at
        // kStackTop - 6 and the long return pc at kStackTop - 4.
        return {bytes.begin() + kStackTop - 6, bytes.begin() + kStackTop};
    }
};

// main BSRs to outer, outer JSRs to middle, middle BSRs to leaf. Overrides on
// outer and leaf each run their own guest routine as a guest subroutine, in
// small budgets, so the inner call ends the outer one's run part-way and the
// outer override resumes it with its token.
TEST_F(ExecutorCallTest, NestedSubroutineCallsReturnThroughTheirTokens) {
    CallContinuation outer_token;
    CallContinuation leaf_token;
    std::uint32_t outer_return = 0;
    int outer_calls = 0;
    int leaf_calls = 0;

    // a7 points at the return address that main's BSR pushed. Reading it lets the test check that
    // the call ends exactly there.
    executor.register_override(here(guest::kOuter), [&](Executor& e) {
        ++outer_calls;
        outer_return = memory.peek32(e.state().a[7]);
        // A budget of 2 makes the inner run stop part-way through outer's body. finish_call then
        // resumes it in steps of 2 through continue_call with the same token.
        const ExecutionExit first = e.call(guest::kOuter, CallBoundary::guest_subroutine, 2, &outer_token);
        return finish_call(e, first, outer_token, 2);
    });
    executor.register_override(here(guest::kLeaf), [&](Executor& e) {
        ++leaf_calls;
        // A budget of 0 runs up to the slice (1000 in the fixture), which is enough for leaf to
        // reach its RTS in one call.
        return e.call(guest::kLeaf, CallBoundary::guest_subroutine, 0, &leaf_token);
    });

    start_at(guest::kMain);
    // The outer override is entered through main's BSR. It returns with the pc moved to the return
    // address, so the run stops there.
    ExecutionExit exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::native_override);  // the outer override moved the pc
    EXPECT_EQ(exit.pc, outer_return);
    // The return address is kMain + 6: a 2-byte MOVEQ plus a 4-byte BSR.W. The override ran in
    // place of outer, so nothing popped it.
    EXPECT_EQ(outer_return, guest::kMain + 6);  // after MOVEQ and BSR.W
    EXPECT_EQ(outer_calls, 1);
    EXPECT_EQ(leaf_calls, 1);

    EXPECT_EQ(outer_token.boundary, CallBoundary::guest_subroutine);
    EXPECT_EQ(outer_token.return_pc, outer_return);
    EXPECT_EQ(outer_token.image, executor.image());
    EXPECT_EQ(outer_token.owner, here(guest::kOuter));
    EXPECT_TRUE(outer_token.active);
    EXPECT_EQ(leaf_token.owner, here(guest::kLeaf));
    // leaf's own return target is the instruction after middle's call to it, 4 bytes into middle.
    EXPECT_EQ(leaf_token.return_pc, guest::kMiddle + 4);

    const CpuState& s = executor.state();
    EXPECT_EQ(s.d[2], 2u);
    EXPECT_EQ(s.d[3], 1u);
    EXPECT_EQ(s.d[4], 1u);
    // Every return address pushed by the nested calls was popped again, so a7 is back at the stack
    // top.
    EXPECT_EQ(s.a[7], kStackTop);

    // The second run resumes at the return address and goes on through main to its ILLEGAL.
    exit = executor.execute(0);
    EXPECT_EQ(exit.reason, ExitReason::exception);  // main's ILLEGAL
    EXPECT_EQ(s.d[1], 1u);
}

TEST_F(ExecutorCallTest, HostSubroutineComesBackToTheOverride) {
    CallContinuation token;
    ExecutionExit inner;
    executor.register_override(here(guest::kCountLoop), [&](Executor& e) {
        // A host subroutine pushes the override's pc as its return address. The helper's RTS to
        // that address ends the inner call with return_to_host instead of running on.
        inner = e.call(guest::kHelper, CallBoundary::host_subroutine, 0, &token);
        if (inner.reason != ExitReason::return_to_host) return inner;
        return e.continue_original();
    });
    const ExecutionExit exit = executor.execute(3);
    EXPECT_EQ(inner.reason, ExitReason::return_to_host);
    EXPECT_EQ(inner.pc, guest::kCountLoop);
    // The two instructions belong to the helper's own run. They are not counted in the outer exit
    // below.
    EXPECT_EQ(inner.instructions, 2u);
    EXPECT_EQ(token.boundary, CallBoundary::host_subroutine);
    EXPECT_EQ(token.return_pc, guest::kCountLoop);
    EXPECT_EQ(token.owner, here(guest::kCountLoop));
    EXPECT_TRUE(token.active);
    // The frame bytes stay in memory after the RTS popped them, so the pushed address can still be
    // read.
    EXPECT_EQ(memory.peek32(kStackTop - 4), guest::kCountLoop);  // the pushed return address

    EXPECT_EQ(exit.reason, ExitReason::instruction_budget);
    // The outer run's budget of 3 counts only its own instructions. The helper's two instructions
    // and the override do not use it.
    EXPECT_EQ(exit.instructions, 3u);  // MOVEQ, ADDQ, BRA of the outer run
    EXPECT_EQ(executor.state().d[5], 0x11223344u);
    EXPECT_EQ(executor.state().d[0], 1u);
    // The push and the RTS cancel out, so both stack pointers end where they began.
    EXPECT_EQ(executor.state().a[7], kStackTop);
    EXPECT_EQ(executor.state().ssp, kStackTop);
}

TEST_F(ExecutorCallTest, CallMisuseAndStackFailures) {
    CallContinuation token;
    // Outside any override a host subroutine has no pc to come back to, so the call throws a
    // logic_error.
    expect_throw_text<std::logic_error>(
        [&] { executor.call(guest::kHelper, CallBoundary::host_subroutine, 0, &token); },
        "host subroutine requires an active native override");

    struct Case {
        const char* name;
        CallBoundary boundary;
        std::uint32_t stack;
        MemoryStatus kind;
    };
    // Each case fails the 4-byte push of the return address. A stack pointer of 2 would wrap below
    // zero and is reported as unmapped. The two stacks at kUnmapped put the push beyond the 64 KiB
    // memory.
    const Case cases[] = {
        {"host subroutine, stack below 4", CallBoundary::host_subroutine, 2, MemoryStatus::unmapped},
        {"host subroutine, unmapped stack", CallBoundary::host_subroutine, kUnmapped + 4, MemoryStatus::unmapped},
        {"guest subroutine, unmapped stack", CallBoundary::guest_subroutine, kUnmapped, MemoryStatus::unmapped},
    };
    for (const Case& c : cases) {
        ExecutionExit inner;
        // A fresh image generation means the previous case's override no longer matches, so each
        // case registers its own.
        executor.replace_image(1);
        start_at(guest::kCount);
        executor.register_override(here(guest::kCountLoop), [&](Executor& e) {
            // A missing token is refused with invalid_argument before the stack is looked at.
            expect_throw_text<std::invalid_argument>(
                [&] { e.call(guest::kHelper, CallBoundary::host_subroutine, 0, nullptr); },
                "host subroutine requires a continuation token");
            e.state().a[7] = c.stack;
            const std::uint64_t executed = e.state().executed_instructions;
            inner = e.call(guest::kHelper, c.boundary, 0, &token);
            // A call whose push fails runs no instruction. It returns a memory_fault exit at once.
            EXPECT_EQ(e.state().executed_instructions, executed) << c.name;  // no step taken
            // The good stack pointer is put back so the outer run can go on after the override.
            e.state().a[7] = kStackTop;
            // The fields are reason, continue_execution, handoff, image and pc. A handoff ends the
            // outer run as return_to_host.
            return ExecutionExit{ExitReason::native_override, false, true, e.image(), e.state().pc};
        });
        executor.execute(0);
        EXPECT_EQ(inner.reason, ExitReason::memory_fault) << c.name;
        EXPECT_EQ(inner.fault_kind, c.kind) << c.name;
        EXPECT_EQ(inner.pc, guest::kCountLoop) << c.name;
        // A failed call leaves the token inactive, so it cannot be continued.
        EXPECT_FALSE(token.active) << c.name;
    }
}

TEST_F(ExecutorCallTest, JumpHasNoReturnTargetAndNoContinuation) {
    CallContinuation token;
    ExecutionExit inner;
    executor.register_override(here(guest::kLeaf), [&](Executor& e) {
        // A jump pushes no return address. The run only stops when its budget of 4 is used up.
        inner = e.call(guest::kLeaf, CallBoundary::jump, 4, &token);
        // A jump leaves no call to resume, so continue_call throws invalid_argument.
        expect_throw_text<std::invalid_argument>([&] { e.continue_call(token, 0); },
                                                 "no active subroutine call to continue");
        return ExecutionExit{ExitReason::native_override, false, true, e.image(), e.state().pc};
    });
    start_at(guest::kMiddle);
    EXPECT_EQ(executor.execute(0).reason, ExitReason::return_to_host);
    // leaf's ADDQ and RTS, then on through middle: no stop at the return address.
    EXPECT_EQ(inner.reason, ExitReason::instruction_budget);
    EXPECT_EQ(inner.instructions, 4u);
    // The token still records the boundary and the owner, though it is inactive.
    EXPECT_EQ(token.boundary, CallBoundary::jump);
    EXPECT_EQ(token.owner, here(guest::kLeaf));
    EXPECT_FALSE(token.active);
}

TEST_F(ExecutorCallTest, TopLevelCallIgnoresTheBoundary) {
    CallContinuation token;
    // Called outside any override, nothing is pushed and no return target is set. The call runs
    // like execute, for the budget of 10 instructions.
    const ExecutionExit exit = executor.call(guest::kCount, CallBoundary::guest_subroutine, 10, &token);
    EXPECT_EQ(exit.reason, ExitReason::instruction_budget);
    EXPECT_EQ(exit.instructions, 10u);
    EXPECT_EQ(token.boundary, CallBoundary::guest_subroutine);
    EXPECT_EQ(token.return_pc, 0u);
    EXPECT_EQ(token.image, executor.image());
    // A top-level call has no owning override, so owner is the default identity.
    EXPECT_EQ(token.owner, (ExecutionIdentity{}));
    EXPECT_FALSE(token.active);
    expect_throw_text<std::invalid_argument>([&] { executor.continue_call(token, 0); },
                                             "no active subroutine call to continue");
    // Being active is not enough: continue_call also needs to be running inside the override that
    // owns the token.
    token.active = true;  // even an active token needs an override to continue in
    expect_throw_text<std::invalid_argument>([&] { executor.continue_call(token, 0); },
                                             "no active subroutine call to continue");
}

TEST_F(ExecutorCallTest, ContinuationBelongsToItsOverrideAndItsImage) {
    CallContinuation outer_token;
    ExecutionExit stale;
    executor.register_override(here(guest::kOuter), [&](Executor& e) {
        // The leaf override replaces the image during this inner run and moves the pc. That ends
        // the run with native_override before outer's routine returns.
        ExecutionExit exit = e.call(guest::kOuter, CallBoundary::guest_subroutine, 0, &outer_token);
        // The leaf override ended the run part-way after replacing the image.
        EXPECT_EQ(exit.reason, ExitReason::native_override);
        // The token names the image generation it was made in. Continuing it after a replacement
        // runs nothing and reports image_replaced.
        stale = e.continue_call(outer_token, 0);
        return ExecutionExit{ExitReason::native_override, false, true, e.image(), e.state().pc};
    });
    executor.register_override(here(guest::kMiddle), [&](Executor& e) {
        // Another override may not resume the outer one's call.
        expect_throw_text<std::logic_error>([&] { e.continue_call(outer_token, 0); },
                                            "call continuation belongs to another native override");
        return e.continue_original();
    });
    executor.register_override(here(guest::kLeaf), [&](Executor& e) {
        // A new generation, so the token held by the outer override is now stale.
        e.replace_image(1);
        // Moving the pc two bytes on, with no handoff, ends the run as native_override rather than
        // unterminated_native_override.
        e.state().pc = guest::kLeaf + 2;
        return ExecutionExit{ExitReason::native_override, false, false, e.image(), e.state().pc};
    });
    start_at(guest::kMain);
    // The outer override's handoff exit ends the whole run as return_to_host.
    EXPECT_EQ(executor.execute(0).reason, ExitReason::return_to_host);
    EXPECT_EQ(stale.reason, ExitReason::image_replaced);
    EXPECT_EQ(stale.instructions, 0u);
    // The stale exit names the new image, not the token's image.
    EXPECT_EQ(stale.image, executor.image());
}

// An override that throws from inside another override's guest call leaves
// the outer one innermost again: its call can still be continued.
TEST_F(ExecutorCallTest, ThrowFromANestedOverrideLeavesTheOuterCallContinuable) {
    CallContinuation token;
    bool caught = false;
    ExecutionExit finished;
    int leaf_calls = 0;
    executor.register_override(here(guest::kOuter), [&](Executor& e) {
        try {
            // The first leaf override throws through this call. The throw reaches here with the
            // outer override innermost again.
            e.call(guest::kOuter, CallBoundary::guest_subroutine, 0, &token);
        } catch (const std::runtime_error&) {
            caught = true;
        }
        // The leaf's instruction runs this time instead of the throwing override.
        e.state().pc = guest::kLeaf;
        // The token is still active and owned by this override, so continue_call is accepted after
        // the throw.
        finished = e.continue_call(token, 0);
        return finished;
    });
    executor.register_override(here(guest::kLeaf), [&](Executor& e) -> ExecutionExit {
        // The first pass throws. The second pass runs leaf's own instruction through
        // continue_original.
        if (++leaf_calls == 1) throw std::runtime_error("native failure");
        return e.continue_original();
    });
    start_at(guest::kMain);
    const ExecutionExit exit = executor.execute(0);
    EXPECT_TRUE(caught);
    EXPECT_EQ(leaf_calls, 2);
    EXPECT_EQ(finished.reason, ExitReason::return_to_host);
    // The outer override returned an exit with no handoff and a moved pc, so the run reports
    // native_override at main + 6.
    EXPECT_EQ(exit.reason, ExitReason::native_override);
    EXPECT_EQ(exit.pc, guest::kMain + 6);
    EXPECT_EQ(executor.state().a[7], kStackTop);
    // After the run no override is active any more.
    expect_throw_text<std::logic_error>([&] { executor.continue_original(); },
                                        "continue_original requires an active native override");
}

TEST_F(ExecutorCallTest, InterruptHandlerRunsToItsRte) {
    struct Case {
        const char* name;
        std::uint16_t sr;
    };
    // Both a supervisor SR and a user-mode SR are tried. The frame always goes on the supervisor
    // stack.
    for (const Case c : {Case{"supervisor, mask 0", 0x2000}, Case{"user mode", 0x0004}}) {
        start_at(guest::kCount, c.sr);
        executor.state().d[6] = 0;
        // call_interrupt pushes an SR and pc frame and runs the handler until its RTE pops that
        // frame. A budget of 0 means up to the slice.
        const ExecutionExit exit = executor.call_interrupt(guest::kHandler, 0);
        const CpuState& s = executor.state();
        EXPECT_EQ(exit.reason, ExitReason::return_to_host) << c.name;
        // The three instructions include the RTE.
        EXPECT_EQ(exit.instructions, 3u) << c.name;
        EXPECT_EQ(s.pc, guest::kCount) << c.name;
        // RTE restored the SR saved in the frame, including the mode bit.
        EXPECT_EQ(s.sr, c.sr) << c.name;
        EXPECT_EQ(s.d[6], 1u) << c.name;
        EXPECT_EQ(s.d[7] & 0xFFFF, 0x1234u) << c.name;
        EXPECT_EQ(s.ssp, kStackTop) << c.name;
        // a7 follows the restored mode: the supervisor stack top or the user stack top.
        EXPECT_EQ(s.a[7], (c.sr & kSrSupervisor) ? kStackTop : kUserStackTop) << c.name;
        // The popped frame is still in memory: the old SR at -6 and the interrupted pc at -4.
        EXPECT_EQ(memory.peek16(kStackTop - 6), c.sr) << c.name;  // the frame the RTE popped
        EXPECT_EQ(memory.peek32(kStackTop - 4), guest::kCount) << c.name;
    }
}

TEST_F(ExecutorCallTest, InterruptHandlerOutOfBudgetPutsEverythingBack) {
    // SR 0x0011 has the supervisor bit clear, so a7 is the user stack.
    start_at(guest::kCount, 0x0011);
    executor.state().d[6] = 0x55;
    executor.state().d[7] = 0x66;
    executor.state().cycles = 1000;
    executor.state().executed_instructions = 7;
    // Known bytes in the frame area show whether the frame pushed by the call is undone.
    for (std::uint32_t i = 0; i < 6; ++i) memory.bytes()[kStackTop - 6 + i] = static_cast<std::uint8_t>(0xA0 + i);
    const std::vector<std::uint8_t> stack_before = stack_bytes();
    executor.state().a[7] = kUserStackTop;
    const CpuState before = executor.state();

    // kSpin never reaches an RTE within 5 instructions. When the budget ends, the executor puts
    // back the state and the frame.
    const ExecutionExit exit = executor.call_interrupt(guest::kSpin, 5);
    EXPECT_EQ(exit.reason, ExitReason::instruction_budget);
    EXPECT_EQ(exit.instructions, 5u);
    CpuState after = executor.state();
    EXPECT_GT(after.cycles, before.cycles);
    EXPECT_EQ(after.cycles, before.cycles + exit.cycles);
    // Cycles are the only field allowed to change. They are set equal so a memcmp checks every
    // other byte of the state.
    after.cycles = before.cycles;
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    EXPECT_EQ(stack_bytes(), stack_before);
}

TEST_F(ExecutorCallTest, InterruptFrameFailures) {
    {
        start_at(guest::kCount);
        // A supervisor stack at 4 cannot hold the 6-byte frame. The call is refused before any
        // memory access.
        executor.state().ssp = executor.state().a[7] = 4;
        const std::size_t accesses = memory.accesses();
        const ExecutionExit exit = executor.call_interrupt(guest::kHandler, 0);
        EXPECT_EQ(exit.reason, ExitReason::memory_fault);
        EXPECT_EQ(memory.accesses(), accesses);  // nothing read or written
        EXPECT_EQ(executor.state().ssp, 4u);
    }
    {
        start_at(guest::kCount);
        // The frame would lie beyond the 64 KiB memory, which is reported as unmapped.
        executor.state().ssp = executor.state().a[7] = kUnmapped + 0x100;
        const ExecutionExit exit = executor.call_interrupt(guest::kHandler, 0);
        EXPECT_EQ(exit.reason, ExitReason::memory_fault);
        EXPECT_EQ(exit.fault_kind, MemoryStatus::unmapped);
    }
    {
        // The long write fails after the word was written: both are put back.
        start_at(guest::kCount);
        memory.poke16(kStackTop - 6, 0xBEEF);
        memory.poke32(kStackTop - 4, 0xCAFEF00D);
        // The injected failure hits the 4-byte pc write, after the SR word at -6 was already
        // written.
        memory.fail_at(kStackTop - 2, MemoryStatus::failure, true);
        const ExecutionExit exit = executor.call_interrupt(guest::kHandler, 0);
        // Address 0 with ok clears the injected failure so later tests see normal memory.
        memory.fail_at(0, MemoryStatus::ok);
        EXPECT_EQ(exit.reason, ExitReason::memory_fault);
        EXPECT_EQ(exit.fault_kind, MemoryStatus::failure);
        // Both the word and the long hold their earlier values again.
        EXPECT_EQ(memory.peek16(kStackTop - 6), 0xBEEF);
        EXPECT_EQ(memory.peek32(kStackTop - 4), 0xCAFEF00Du);
        EXPECT_EQ(executor.state().pc, guest::kCount);
        EXPECT_EQ(executor.state().a[7], kStackTop);
    }
}

TEST_F(ExecutorCallTest, BreakpointInsideAHandlerDoesNotEndTheInterruptCall) {
    int hits = 0;
    // The handler checks that the stop happened before the handler's second instruction.
    executor.set_breakpoint_handler([&](Executor& e) {
        ++hits;
        EXPECT_EQ(e.state().pc, guest::kHandler + 2);
    });
    executor.set_breakpoint(guest::kHandler + 2);
    start_at(guest::kCount, 0x2000);
    // The breakpoint stops the run once and the handler is called. The interrupt call then goes on
    // to the RTE, three instructions in all.
    const ExecutionExit exit = executor.call_interrupt(guest::kHandler, 0);
    EXPECT_EQ(exit.reason, ExitReason::return_to_host);
    EXPECT_EQ(exit.instructions, 3u);
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(executor.state().pc, guest::kCount);
}

TEST_F(ExecutorCallTest, OverrideHandoffEndsAnInterruptCallWithoutRestoring) {
    // A handoff from inside the interrupt handler ends the call as it stands.
    executor.register_override(here(guest::kHandler + 2), [&](Executor& e) {
        return ExecutionExit{ExitReason::native_override, false, true, e.image(), e.state().pc};
    });
    start_at(guest::kCount, 0x2000);
    const ExecutionExit exit = executor.call_interrupt(guest::kHandler, 0);
    EXPECT_EQ(exit.reason, ExitReason::return_to_host);
    EXPECT_EQ(executor.state().pc, guest::kHandler + 2);
    // The frame is still on the stack: a7 is 6 bytes below the top, and the pc stays inside the
    // handler.
    EXPECT_EQ(executor.state().a[7], kStackTop - 6);
    EXPECT_EQ(executor.state().d[6], 1u);
}

}  // namespace
}  // namespace vessimark
