// Guest calls, the override trampoline, the call policy and the exit log, on
// assembled guest programs.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "runtime/guest_call_policy.h"
#include "runtime/native_frame.h"
#include "runtime/runtime.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

using tolvercast::runtime::GuestCallPolicy;
using vessimark::CallBoundary;

// ---- The call policy ---------------------------------------------------------------

TEST(GuestCallPolicyTest, BoundaryFromTheEntryObservation) {
    // An entry observation holds the pc in the low 32 bits and the opcode above it: entry(0x6100)
    // is 0x0000610000001000.
    constexpr std::uint32_t kAt = 0x1000;
    const auto entry = [](std::uint16_t opcode) { return std::uint64_t{kAt} | std::uint64_t{opcode} << 32; };
    const struct {
        const char* name;
        // Empty when no native function is running on the thread.
        std::optional<std::uint64_t> innermost;
        std::uint32_t call;
        CallBoundary boundary;
    } cases[] = {
        {"no native function running", std::nullopt, kAt, CallBoundary::guest_subroutine},
        {"BSR.W, own address", entry(0x6100), kAt, CallBoundary::guest_subroutine},
        {"BSR.S, own address", entry(0x6126), kAt, CallBoundary::guest_subroutine},
        {"BSR, other address", entry(0x6100), 0x2000, CallBoundary::host_subroutine},
        {"BRA.W, own address", entry(0x6000), kAt, CallBoundary::jump},
        {"BEQ.W, own address", entry(0x6700), kAt, CallBoundary::jump},
        {"BNE.S, own address", entry(0x66FC), kAt, CallBoundary::jump},
        {"BEQ, other address", entry(0x6700), 0x2000, CallBoundary::host_subroutine},
        {"JMP abs.l", entry(0x4EF9), kAt, CallBoundary::jump},
        {"JMP (d16,pc)", entry(0x4EFA), kAt, CallBoundary::jump},
        {"JMP (a0)", entry(0x4ED0), kAt, CallBoundary::jump},
        {"JMP, other address", entry(0x4EF9), 0x2000, CallBoundary::host_subroutine},
        {"JSR abs.l", entry(0x4EB9), kAt, CallBoundary::guest_subroutine},
        {"JSR (d16,pc)", entry(0x4EBA), kAt, CallBoundary::guest_subroutine},
        {"fall-through (NOP)", entry(0x4E71), kAt, CallBoundary::guest_subroutine},
        {"nothing traced", entry(0), kAt, CallBoundary::guest_subroutine},
        {"nothing traced, other address", entry(0), 0x2000, CallBoundary::host_subroutine},
    };
    // The cases show that a differing call address always means a host subroutine, while at the
    // function's own address BSR, JSR, fall-through and an untraced opcode give a guest subroutine
    // and BRA, Bcc and JMP a jump.
    for (const auto& c : cases) {
        EXPECT_EQ(GuestCallPolicy::boundary(c.innermost, c.call), c.boundary) << c.name;
    }
}

// Reads the innermost frame, so it may only be called from inside a native function.
class RuntimeCalls : public RuntimeTest {
protected:
    // The innermost entry observation of the calling thread.
    static std::uint64_t innermost_observation() { return Runtime::frames().entry_observations.back(); }
};

// A native function on `routine` calls its own address; how the guest entered
// it decides whether the call ends at the routine's RTS (back in the caller)
// or runs on as a jump (the routine's RTS leaves for the host exit).
TEST_F(RuntimeCalls, ArrivalsAreClassifiedByTheInstructionThatLedThere) {
    const struct {
        const char* name;
        std::uint32_t program;
        std::uint16_t opcode;
        CallBoundary boundary;
        // How far the caller got after the call; the jump cases expect 0 because the caller never
        // resumes.
        std::uint32_t caller_continued;  // d7: the caller's code after the call ran
        // The exit line of the inner rt_call, the first of the two each case logs.
        const char* inner_exit;
    } cases[] = {
        {"BSR", guest::kEnterByBsr, 0x6100, CallBoundary::guest_subroutine, 1,
         "guest call exit: entry=execute($001100) reason=return-to-host pc=$001044 instructions=2 image=1"},
        {"JSR (d16,pc)", guest::kEnterByJsr, 0x4EBA, CallBoundary::guest_subroutine, 1,
         "guest call exit: entry=execute($001100) reason=return-to-host pc=$001054 instructions=2 image=1"},
        {"JSR abs.l", guest::kEnterByJsrAbs, 0x4EB9, CallBoundary::guest_subroutine, 1,
         "guest call exit: entry=execute($001100) reason=return-to-host pc=$0010A6 instructions=2 image=1"},
        {"BRA", guest::kEnterByBra, 0x6000, CallBoundary::jump, 0,
         "guest call exit: entry=execute($001100) reason=return-to-host pc=$001000 instructions=0 image=1"},
        {"BEQ taken", guest::kEnterByBcc, 0x6700, CallBoundary::jump, 0,
         "guest call exit: entry=execute($001100) reason=return-to-host pc=$001000 instructions=0 image=1"},
        {"JMP (d16,pc)", guest::kEnterByJmp, 0x4EFA, CallBoundary::jump, 0,
         "guest call exit: entry=execute($001100) reason=return-to-host pc=$001000 instructions=0 image=1"},
        {"JMP abs.l", guest::kEnterByJmpAbs, 0x4EF9, CallBoundary::jump, 0,
         "guest call exit: entry=execute($001100) reason=return-to-host pc=$001000 instructions=0 image=1"},
    };
    std::uint64_t observed = 0;
    CallBoundary chosen = CallBoundary::host_subroutine;
    // The function calls its own routine, so the guest body runs and the boundary picked from the
    // arrival decides where that inner call ends.
    override_at(guest::kRoutine, [&](rt_context* c) {
        observed = innermost_observation();
        chosen = GuestCallPolicy::boundary(observed, guest::kRoutine);
        rt_call(c, identity_of(c), guest::kRoutine);
    });
    for (const auto& c : cases) {
        clear_log();
        // The guest programs count into d1 and d7, so both are cleared for each case.
        ctx.d[1] = ctx.d[7] = 0;
        call_top(c.program);
        EXPECT_EQ(observed, std::uint64_t{guest::kRoutine} | std::uint64_t{c.opcode} << 32) << c.name;
        EXPECT_EQ(chosen, c.boundary) << c.name;
        // d1 counts runs of the routine's body: exactly one, from the inner call.
        EXPECT_EQ(ctx.d[1], 1u) << c.name << ": the guest routine ran once";
        EXPECT_EQ(ctx.d[7], c.caller_continued) << c.name;
        // Whichever way the inner call ended, the top-level call always finishes at the host exit.
        EXPECT_EQ(rt_get_pc(), guest::kHostExit) << c.name;
        const std::vector<std::string> lines = exit_lines();
        // One exit line for the inner call and one for the top-level call.
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[0], c.inner_exit) << c.name;
    }
}

// nest_main BSRs into nest_outer, whose native function first calls
// nest_inner (a host subroutine) and then its own routine. nest_inner BSRs
// into nest_native, whose function calls nest_leaf and then returns from
// its subroutine natively.
TEST_F(RuntimeCalls, NestedGuestCallsFromNativeFunctions) {
    std::vector<std::string> order;
    override_at(guest::kNestOuter, [&](rt_context* c) {
        order.push_back("outer in");
        // nest_inner is another address, so this call is a host subroutine and ends back at this
        // function with the pc at nest_outer.
        rt_call(c, identity_of(c), guest::kNestInner);
        EXPECT_EQ(rt_get_pc(), guest::kNestOuter) << "the host subroutine came back to the function";
        order.push_back("outer own");
        // Its own address entered by a BSR is a guest subroutine, so the routine's RTS returns to
        // nest_main's return point.
        rt_call(c, identity_of(c), guest::kNestOuter);
        EXPECT_EQ(rt_get_pc(), guest::kNestMainReturn) << "its own routine returned to the BSR's caller";
        order.push_back("outer out");
    });
    override_at(guest::kNestNative, [&](rt_context* c) {
        order.push_back("native in");
        // Saved to show that the host subroutine pushed a return address and popped it again.
        const std::uint32_t a7 = c->a[7];
        rt_call(c, identity_of(c), guest::kNestLeaf);
        EXPECT_EQ(c->a[7], a7) << "the host subroutine's return address is gone again";
        // Pops the long at A7 into the pc and returns 0, ending nest_native as if its routine had
        // returned.
        EXPECT_EQ(rt_return_from_native(c), 0);
        order.push_back("native out");
    });

    call_top(guest::kNestMain);
    // nest_native's entry and exit fall inside outer's first call, before outer's own routine
    // runs.
    EXPECT_EQ(order, (std::vector<std::string>{"outer in", "native in", "native out", "outer own", "outer out"}));
    EXPECT_EQ(ctx.d[2], 1u);
    EXPECT_EQ(ctx.d[3], 2u) << "nest_inner ran on after nest_native's return";
    EXPECT_EQ(ctx.d[4], 1u);
    EXPECT_EQ(ctx.d[7], 1u);
    EXPECT_EQ(ctx.a[7], kStackTop) << "the top-level return address was popped by the last RTS";
    // One line per guest call, in the order the calls ended: the leaf first and the top-level call
    // last.
    EXPECT_EQ(exit_lines(), (std::vector<std::string>{
                                "guest call exit: entry=execute($0011A0) reason=return-to-host pc=$001180 "
                                "instructions=2 image=1",
                                "guest call exit: entry=execute($001160) reason=return-to-host pc=$001140 "
                                "instructions=2 image=1",
                                "guest call exit: entry=execute($001140) reason=return-to-host pc=$001124 "
                                "instructions=2 image=1",
                                "guest call exit: entry=execute($001120) reason=return-to-host pc=$001000 "
                                "instructions=0 image=1",
                            }));
    std::uint32_t recent[8];
    // The ring holds one entry per rt_call in the order made, 4 of the 8 asked for.
    ASSERT_EQ(rt_recent_snapshot(recent, 8), 4);
    EXPECT_EQ(recent[0], guest::kNestMain);
    EXPECT_EQ(recent[1], guest::kNestInner);
    EXPECT_EQ(recent[2], guest::kNestLeaf);
    EXPECT_EQ(recent[3], guest::kNestOuter);
    // The active call address keeps the latest rt_call and is not put back when that call ends.
    EXPECT_EQ(rt_get_active_call_address(), guest::kNestOuter) << "the latest rt_call";
}

TEST_F(RuntimeCalls, HostExitFromANestedNativeFunctionEndsEveryEnclosingCall) {
    bool outer_saw_return = false;
    override_at(guest::kNestOuter, [&](rt_context* c) {
        rt_call(c, identity_of(c), guest::kNestInner);
        outer_saw_return = true;  // the native function itself runs on; the guest does not
    });
    // Exits to the host from two native levels deep.
    override_at(guest::kNestNative, [](rt_context* c) { rt_exit_to_host(c); });

    call_top(guest::kNestMain);
    EXPECT_TRUE(outer_saw_return);
    EXPECT_EQ(ctx.d[3], 1u) << "nest_inner stopped at nest_native";
    EXPECT_EQ(ctx.d[2], 0u);
    EXPECT_EQ(ctx.d[7], 0u) << "nest_main never went on";
    // Both enclosing calls stop at nest_native's pc instead of returning through their callers.
    EXPECT_EQ(rt_get_pc(), guest::kNestNative);
    EXPECT_EQ(exit_lines(), (std::vector<std::string>{
                                "guest call exit: entry=execute($001160) reason=return-to-host pc=$001180 "
                                "instructions=0 image=1",
                                "guest call exit: entry=execute($001120) reason=return-to-host pc=$001180 "
                                "instructions=0 image=1",
                            }));
}

// A fault in a call a native function made ends the calls around it too, and each counts as
// faulted, naming the instruction that faulted, not the vector's target the CPU went on to; left to
// run on, the outer call would go on from that target as if it were code.
TEST_F(RuntimeCalls, AFaultInANestedCallEndsEveryEnclosingCallAsAFault) {
    bool outer_saw_return = false;
    bool inner_faulted = false;
    override_at(guest::kNestOuter, [&](rt_context* c) {
        // The illegal instruction faults inside the inner call, which the outer function can
        // observe after rt_call returns.
        rt_call(c, identity_of(c), guest::kIllegalOp);
        inner_faulted = rt_last_call_faulted() != 0;
        outer_saw_return = true;
    });

    call_top(guest::kNestMain);
    EXPECT_TRUE(outer_saw_return);
    EXPECT_TRUE(inner_faulted);
    // The outer call ends flagged as faulted, with the fault pc at the illegal instruction itself.
    EXPECT_EQ(rt_last_call_faulted(), 1) << "the outer call ended on the inner one's fault";
    EXPECT_EQ(rt_last_fault_pc(), guest::kIllegalOp);
    EXPECT_EQ(ctx.d[7], 0u) << "nest_main never went on";
    const std::vector<std::string> lines = exit_lines();
    ASSERT_EQ(lines.size(), 2u);
    // The outer call's exit reason is return-to-host even though it counts as faulted.
    EXPECT_NE(lines[1].find("entry=execute($001120) reason=return-to-host"), std::string::npos) << lines[1];

    // A call that ends well afterwards is no fault.
    call_top(guest::kStraight);
    // The flag describes only the latest call, so a clean call clears it.
    EXPECT_EQ(rt_last_call_faulted(), 0);
}

// The executor ends an interrupt call at any exit but the RTE and puts the
// interrupted state back; a replacement inside the handler must not cut it short.
TEST_F(RuntimeCalls, InterruptHandlerRunsToItsRteWithAReplacementInside) {
    int replaced = 0;
    // A replacement inside the handler, which must run once without ending the interrupt call
    // early.
    replacement_at(guest::kIrqReplaced, [&](rt_context*) { ++replaced; });
    *ctx.sr = 0x2000;
    ctx.a[7] = kStackTop;
    g_runtime->executor.state().pc = guest::kStraight;
    ctx.d[0] = 0xD0D0D0D0;

    rt_call_interrupt(&ctx, id(), guest::kIrqHandler);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(ctx.d[5], 1u);
    EXPECT_EQ(ctx.d[6] & 0xFFFF, 0xF01Eu);
    // The handler leaves d0 as it found it.
    EXPECT_EQ(ctx.d[0], 0xD0D0D0D0u);
    EXPECT_EQ(rt_get_pc(), guest::kStraight) << "RTE returned to the interrupted pc";
    EXPECT_EQ(*ctx.sr, 0x2000) << "and status register";
    EXPECT_EQ(ctx.a[7], kStackTop);
    // The fixture's fake chips logged one 16-bit read and one 16-bit write in the custom register
    // window.
    const std::vector<ChipAccess> chips = {{'r', 16, 0xDFF01E, 0xF01E}, {'w', 16, 0xDFF09C, 0x0020}};
    EXPECT_EQ(chip_accesses(), chips);
    EXPECT_EQ(exit_lines(), (std::vector<std::string>{
                                "guest call exit: entry=interrupt($0011C0) reason=return-to-host pc=$001200 "
                                "instructions=5 image=1",
                            }));
    // Interrupt calls skip record_call, so the active call address stays 0.
    EXPECT_EQ(rt_get_active_call_address(), 0u) << "interrupt calls are not recorded as calls";
}

TEST_F(RuntimeCalls, JumpContinuesTheSameGuestCallAtTheTarget) {
    int entered = 0;
    override_at(0x1202, [&](rt_context* c) {
        ++entered;
        // Jumping from $1202 to $1206 skips the instructions between them: d1 and d2 stay 0 while
        // d0 and d3 count 1.
        rt_jump(c, identity_of(c), 0x1206);
    });
    call_top(guest::kStraight);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(ctx.d[0], 1u);
    EXPECT_EQ(ctx.d[1], 0u);
    EXPECT_EQ(ctx.d[2], 0u);
    EXPECT_EQ(ctx.d[3], 1u);
    // The jump stayed inside the same guest call, so only one exit line is logged.
    ASSERT_EQ(exit_lines().size(), 1u) << "one guest call";
    EXPECT_EQ(exit_lines()[0],
              "guest call exit: entry=execute($001200) reason=return-to-host pc=$001000 instructions=0 image=1");
}

// An overlay hand-off: the function activates another image through its own
// context and jumps on within the same guest call.
TEST_F(RuntimeCalls, JumpIntoANewlyActivatedImage) {
    int entered = 0;
    // set_native gives dispatch_native the body to run.
    set_native(0x1202, [&](rt_context* c) {
        ++entered;
        rt_activate_image(c, RT_IMAGE_TITLE);
        rt_jump(c, identity_of(c), 0x1206);
    });
    // Mask 0x3 covers boot and title, so the activation inside the function reinstalls this
    // override for the title image too.
    rt_register_native(0x3, 0x1202, dispatch_native);  // boot and title
    call_top(guest::kStraight);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(ctx.d[3], 1u);
    // rt_activate_image refreshed only the function's own context, so the fixture's still holds
    // generation 1.
    EXPECT_EQ(ctx.image_generation, 1u) << "the fixture's context was not refreshed";
    EXPECT_EQ(thrown_text<std::logic_error>([this] { rt_call(&ctx, id(), guest::kStraight); }),
              "stale Tolvercast image identity: requested kind=1 generation=1 active kind=2 generation=2");
    // Rebinding refreshes the fixture's context from the active image.
    rt_context_bind(&ctx);
    EXPECT_EQ(ctx.image_kind, RT_IMAGE_TITLE);
}

TEST_F(RuntimeCalls, ContinueOriginalRunsTheGuestInstructionOnce) {
    int entered = 0;
    override_at(0x1202, [&](rt_context* c) {
        ++entered;
        // Runs the guest instruction at the override pc once, after which the call goes on, so d1
        // and d3 both count 1.
        rt_continue_original(c, identity_of(c));
    });
    call_top(guest::kStraight);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(ctx.d[1], 1u);
    EXPECT_EQ(ctx.d[3], 1u);
    EXPECT_EQ(rt_get_pc(), guest::kHostExit);
}

TEST_F(RuntimeCalls, ReplacementThatDoesNothingReturnsToItsCaller) {
    int entered = 0;
    // A replacement that leaves the pc alone returns through the BSR's return address, so the
    // caller runs on.
    replacement_at(guest::kReplTarget, [&](rt_context*) { ++entered; });
    call_top(guest::kReplCaller);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(ctx.d[7], 1u) << "the caller ran on after its BSR";
    EXPECT_EQ(rt_get_pc(), guest::kHostExit);
    EXPECT_TRUE(runtime_lines(TOLVERCAST_LOG_ERROR).empty());
}

TEST_F(RuntimeCalls, ReplacementThatMovesThePcGetsNoReturn) {
    replacement_at(guest::kReplTarget, [](rt_context* c) {
        // Drops the return address so the stack stays balanced; after rt_jump there is no
        // automatic return.
        c->a[7] += 4;  // drop the BSR's return address and go on elsewhere
        rt_jump(c, identity_of(c), guest::kStraight);
    });
    call_top(guest::kReplCaller);
    EXPECT_EQ(ctx.d[7], 0u);
    EXPECT_EQ(ctx.d[3], 1u);
    EXPECT_EQ(rt_get_pc(), guest::kHostExit);
}

TEST_F(RuntimeCalls, NativeReturnReadsTheLongAtA7) {
    const struct {
        const char* name;
        std::uint32_t a7;
        std::uint32_t long_at_a7;  // poked when a7 is in RAM
        int result;
        const char* error;
    } cases[] = {
        {"return address $001224", 0x7000, 0x1224, 0, nullptr},
        {"odd A7", 0x7001, 0, -1, "native replacement return address read failed at $007001"},
        {"A7 at the end of RAM", 0x7FFFFE, 0, -1, "native replacement return address read failed at $7FFFFE"},
        {"A7 outside RAM", 0x900000, 0, -1, "native replacement return address read failed at $900000"},
        {"odd return address", 0x7000, 0x1225, -1, "native replacement returned to invalid PC $001225 from $007000"},
        {"return address past RAM", 0x7000, 0x800000, -1,
         "native replacement returned to invalid PC $800000 from $007000"},
        // A7 in a register window reads through the chips (the fake answers $A500xxxx).
        {"A7 in the custom registers", 0xDFF010, 0, -1,
         "native replacement returned to invalid PC $A500F010 from $DFF010"},
    };
    for (const auto& c : cases) {
        clear_log();
        g_runtime->executor.state().pc = 0x1240;
        ctx.a[7] = c.a7;
        // Pokes only when the long fits in the 0x800000-byte RAM at an even address: A7 at $7FFFFE
        // would need bytes up to $800001.
        if (c.a7 + 4 <= 0x800000 && (c.a7 & 1) == 0) poke32(c.a7, c.long_at_a7);
        EXPECT_EQ(rt_return_from_native(&ctx), c.result) << c.name;
        const std::vector<std::string> errors = runtime_lines(TOLVERCAST_LOG_ERROR);
        if (c.error == nullptr) {
            EXPECT_TRUE(errors.empty()) << c.name;
            EXPECT_EQ(rt_get_pc(), c.long_at_a7) << c.name;
            // Success pops the return address: A7 moves up by 4.
            EXPECT_EQ(ctx.a[7], c.a7 + 4) << c.name;
            continue;
        }
        EXPECT_EQ(errors, std::vector<std::string>{c.error}) << c.name;
        // Every failure leaves pc and A7 exactly as they were.
        EXPECT_EQ(rt_get_pc(), 0x1240u) << c.name << ": nothing changed";
        EXPECT_EQ(ctx.a[7], c.a7) << c.name << ": nothing changed";
    }
}

TEST_F(RuntimeCalls, MisuseInsideAndOutsideNativeFunctions) {
    const TolvercastImageIdentity current = id();
    const struct {
        const char* name;
        std::function<void()> call;
        const char* text;
    } outside[] = {
        {"rt_jump", [&] { rt_jump(&ctx, current, 0x1206); }, "native continuation requested outside an override"},
        {"rt_continue_original", [&] { rt_continue_original(&ctx, current); },
         "original continuation requested outside an override"},
        {"rt_exit_to_host", [&] { rt_exit_to_host(&ctx); }, "host exit requested outside an override"},
    };
    for (const auto& c : outside) {
        // Outside a native function each continuation throws logic_error.
        EXPECT_EQ(thrown_text<std::logic_error>(c.call), c.text) << c.name;
    }
    // The odd target is refused with invalid_argument even outside a native function, so the
    // target is checked before the caller's context.
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { rt_jump(&ctx, current, 0x3331); }),
              "native continuation target is not a valid guest PC");

    // Inside: each case is one native function at $1202 whose first misuse
    // throws out of the guest call.
    const struct {
        const char* name;
        std::function<void(rt_context*)> body;
        const char* text;
    } inside[] = {
        {"jump to an odd pc", [](rt_context* c) { rt_jump(c, identity_of(c), 0x3331); },
         "native continuation target is not a valid guest PC"},
        {"jump past RAM", [](rt_context* c) { rt_jump(c, identity_of(c), 0x800000); },
         "native continuation target is not a valid guest PC"},
        {"continue_original twice",
         [](rt_context* c) {
             rt_continue_original(c, identity_of(c));
             rt_continue_original(c, identity_of(c));
         },
         "continue_original requires the current override PC"},
        {"continue_original after a jump",
         [](rt_context* c) {
             rt_jump(c, identity_of(c), 0x1206);
             rt_continue_original(c, identity_of(c));
         },
         "continue_original requires the current override PC"},
        {"the function's own failure", [](rt_context*) { throw std::logic_error("native failure"); }, "native failure"},
    };
    for (const auto& c : inside) {
        set_native(0x1202, c.body);
        // Each pass starts a new generation, so no one-shot from an earlier pass stays armed.
        rt_activate_image(&ctx, RT_IMAGE_BOOT);  // a new generation: no one-shot left armed
        // Registers on the first pass only; later passes rely on the activation above reinstalling
        // it.
        if (g_runtime->registrations.size() == 1) rt_register_override(0x1202, dispatch_native);
        push_host_exit();
        EXPECT_EQ(thrown_text<std::exception>([&] { rt_call(&ctx, id(), guest::kStraight); }), c.text) << c.name;
        // After the throw, the thread's frame stack is empty again.
        EXPECT_TRUE(Runtime::frames().empty()) << c.name << ": the frame was popped";
        // The executor's active-override stack was unwound too, so continue_original finds no
        // override.
        EXPECT_EQ(thrown_text<std::logic_error>([&] { g_runtime->executor.continue_original(); }),
                  "continue_original requires an active native override")
            << c.name << ": the executor's active-override stack is empty";
    }
}

// The exit log: the debug line for every guest call, and the error lines
// for an unfinished override, a fault and an exception.
TEST_F(RuntimeCalls, ExitLogLines) {
    struct Line {
        int level;
        // The log level, 1 for an exit line and 4 for an error line in these cases.
        std::string text;
    };
    const struct {
        const char* name;
        std::function<void()> run;
        std::vector<Line> lines;
    } cases[] = {
        {"return through the host exit",
         [this] { call_top(guest::kStraight); },
         {{1, "guest call exit: entry=execute($001200) reason=return-to-host pc=$001000 instructions=0 image=1"}}},
        {"resume",
         [this] {
             push_host_exit();
             rt_resume(&ctx, id(), 0x1206);
         },
         {{1, "guest call exit: entry=execute($001206) reason=return-to-host pc=$001000 instructions=0 image=1"}}},
        {"an override that leaves its boundary unfinished",
         [this] {
             override_at(0x1204, [](rt_context*) {});
             call_top(guest::kStraight);
         },
         {{1,
           "guest call exit: entry=execute($001200) reason=unterminated-native-override pc=$001204 "
           "instructions=0 image=1"},
          {4,
           "native override $001204 returned without completing its guest boundary; entered from $001202 "
           "opcode=$5281 image=1 a7=$00007FFC return=$00001000 continue=0 handoff=0"}}},
        {"a replacement whose return address is odd",
         [this] {
             // An odd A7 makes the trampoline's return read fail, which leaves the override
             // unfinished.
             replacement_at(guest::kReplTarget, [](rt_context* c) { c->a[7] = 0x7001; });
             call_top(guest::kReplCaller);
         },
         {{4, "native replacement return address read failed at $007001"},
          {1,
           "guest call exit: entry=execute($001220) reason=unterminated-native-override pc=$001240 "
           "instructions=0 image=1"},
          {4,
           "native override $001240 returned without completing its guest boundary; entered from $001220 "
           "opcode=$6100 image=1 a7=$00007001 return=$00000000 continue=0 handoff=0"}}},
        {"a memory fault",
         [this] {
             // Distinct register values so the fault line can be checked to report them.
             ctx.a[0] = 0xA0;
             ctx.a[1] = 0xA1;
             ctx.a[2] = 0xA2;
             ctx.a[3] = 0xA3;
             ctx.a[4] = 0xA4;
             ctx.a[5] = 0xA5;
             ctx.d[0] = 0xD0;
             call_top(guest::kFaultUnmapped);
         },
         {{4,
           "guest memory fault pc=$001260 address=$00900000 opcode=$3039 a0=$000000A0 a1=$000000A1 "
           "a2=$000000A2 a3=$000000A3 a4=$000000A4 call=$001260"},
          {1, "guest call exit: entry=execute($001260) reason=memory-fault pc=$001260 instructions=0 image=1"},
          {4,
           "guest execution stopped: reason=4 pc=$001260 instructions=0 vector=2 opcode=$0000 d0=$000000D0 "
           "a5=$000000A5 a7=$00007FFC sr=$2700 image=1 generation=1"}}},
        {"an exception",
         [this] {
             // Activating gameplay gives kind 3 under generation 2, which both lines of this case
             // report.
             rt_activate_image(&ctx, RT_IMAGE_GAMEPLAY);
             call_top(guest::kIllegalOp);
         },
         // The exception is taken: its frame pushed, pc at the (empty) vector.
         {{1, "guest call exit: entry=execute($001290) reason=exception pc=$000000 instructions=1 image=3"},
          {4,
           "guest execution stopped: reason=6 pc=$000000 instructions=1 vector=4 opcode=$4AFC d0=$00000000 "
           "a5=$00000000 a7=$00007FF6 sr=$2700 image=3 generation=2"}}},
        {"an interrupt handler that faults",
         [this] {
             ctx.a[7] = 0x7000;
             // The handler starts on its own stack below 0x7000, which is why the fault line shows
             // an A7 under it.
             rt_call_interrupt(&ctx, id(), guest::kFaultUnmapped);
         },
         // The handler's state at the fault, not the interrupted one put back after it.
         {{1, "guest call exit: entry=interrupt($001260) reason=memory-fault pc=$001260 instructions=0 image=1"},
          {4,
           "guest execution stopped: reason=4 pc=$001260 instructions=0 vector=2 opcode=$0000 d0=$00000000 "
           "a5=$00000000 a7=$00006FFA sr=$2700 image=1 generation=1"}}},
        {"an interrupt handler that meets an ILLEGAL",
         [this] {
             ctx.a[7] = 0x7000;
             ctx.d[0] = 0xD0;
             rt_call_interrupt(&ctx, id(), guest::kIllegalOp);
         },
         {{1, "guest call exit: entry=interrupt($001290) reason=exception pc=$000000 instructions=1 image=1"},
          {4,
           "guest execution stopped: reason=6 pc=$000000 instructions=1 vector=4 opcode=$4AFC d0=$000000D0 "
           "a5=$00000000 a7=$00006FF4 sr=$2700 image=1 generation=1"}}},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case, so registrations, generations and state never leak
        // between cases.
        TearDown();
        SetUp();
        clear_log();
        c.run();
        std::vector<Line> got;
        for (const LogLine& line : log_lines()) {
            // Only lines in the runtime category are compared; the library's own lines are left
            // out.
            if (line.category == "runtime") got.push_back({line.level, line.message});
        }
        ASSERT_EQ(got.size(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].level, c.lines[i].level) << c.name << " line " << i;
            EXPECT_EQ(got[i].text, c.lines[i].text) << c.name << " line " << i;
        }
    }
}

TEST_F(RuntimeCalls, AGuestCallRunsOnAcrossSlices) {
    // The countdown takes two instructions per count plus one more, 1,200,001 in all, more than
    // the 1,000,000 of a slice.
    ctx.d[0] = 600'000;  // 1,200,000 instructions: more than one slice
    call_top(guest::kCountdown);
    EXPECT_EQ(ctx.d[0], 0u);
    EXPECT_EQ(rt_get_pc(), guest::kHostExit);
    EXPECT_EQ(rt_get_executed_instructions(), 1'200'001u);
    // Running across two slices is still a single guest call with one exit line.
    ASSERT_EQ(exit_lines().size(), 1u);
    EXPECT_EQ(exit_lines()[0],
              "guest call exit: entry=execute($001300) reason=return-to-host pc=$001000 instructions=0 image=1");
}

}  // namespace
}  // namespace runtime_test
