// The runtime object: life cycle, the texts of misuse, contexts, images and
// registrations, the state blob, guest time and the query functions.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/game_log.h"
#include "app/guest_report.h"
#include "runtime/runtime.h"
#include "runtime_fixture.h"
#include "vessimark/cpu_state.hpp"

namespace runtime_test {
namespace {

// The exact text of the std::logic_error that every entry point in the first test must throw when
// no runtime exists. It is compared verbatim, so any change to the runtime's wording must be made
// here too.
constexpr const char* kNotInitialized = "Tolvercast runtime is not initialized";

// A non-null native function for registrations that must fail only because no runtime exists, so
// that the null-function check is not what throws.
void noop_native(rt_context*) {}

// ---- Without a runtime --------------------------------------------------------

class NoRuntimeTest : public ::testing::Test {
protected:
    // Calls rt_fini so that each test here starts without a runtime, even if an earlier test left
    // one alive. Calling rt_fini when nothing is initialized has no effect, as the end of the
    // second test shows.
    void SetUp() override { rt_fini(); }
};

TEST_F(NoRuntimeTest, MisuseThrowsTheNotInitializedError) {
    // Zero-initialized and never bound, so its runtime field is null. Such a context makes
    // rt_is_resume_point throw, while a context naming some other runtime only gets false in the
    // next test.
    rt_context ctx{};
    const TolvercastImageIdentity id{1, 1};
    // Eight slots because rt_cpu_registers fills the data registers. The 120-byte blob matches
    // rt_state_blob_size, so no size check can be what fails.
    std::uint32_t d[8];
    std::uint8_t blob[120] = {};
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"rt_read8", [&] { rt_read8(&ctx, 0); }},
        {"rt_read16", [&] { rt_read16(&ctx, 0); }},
        {"rt_read32", [&] { rt_read32(&ctx, 0); }},
        {"rt_write8", [&] { rt_write8(&ctx, 0, 1); }},
        {"rt_write16", [&] { rt_write16(&ctx, 0, 1); }},
        {"rt_write32", [&] { rt_write32(&ctx, 0, 1); }},
        {"rt_register_native", [] { rt_register_native(1, 0x1000, noop_native); }},
        {"rt_register_native null fn", [] { rt_register_native(1, 0x1000, nullptr); }},
        {"rt_register_override", [] { rt_register_override(0x1000, noop_native); }},
        {"rt_register_override_gp", [] { rt_register_override_gp(0x1000, noop_native); }},
        {"rt_register_override_title", [] { rt_register_override_title(0x1000, noop_native); }},
        {"rt_register_replacement", [] { rt_register_replacement(0x1000, noop_native); }},
        {"rt_register_replacement_gp", [] { rt_register_replacement_gp(0x1000, noop_native); }},
        {"rt_register_replacement_title", [] { rt_register_replacement_title(0x1000, noop_native); }},
        {"rt_context_bind", [&] { rt_context_bind(&ctx); }},
        {"rt_context_reset", [&] { rt_context_reset(&ctx, 2); }},
        {"rt_activate_image", [&] { rt_activate_image(&ctx, 2); }},
        {"rt_is_resume_point null context", [&] { rt_is_resume_point(nullptr, id, 0); }},
        {"rt_is_resume_point unbound context", [&] { rt_is_resume_point(&ctx, id, 0); }},
        {"rt_state_blob_save", [&] { rt_state_blob_save(blob, sizeof blob); }},
        {"rt_state_blob_load", [&] { rt_state_blob_load(blob, sizeof blob); }},
        {"rt_get_last_insn", [] { rt_get_last_insn(); }},
        {"rt_get_active_call_address", [] { rt_get_active_call_address(); }},
        {"rt_cpu_registers", [&] { rt_cpu_registers(d, nullptr, nullptr, nullptr); }},
        {"rt_call", [&] { rt_call(&ctx, id, 0x1000); }},
        {"rt_resume", [&] { rt_resume(&ctx, id, 0x1000); }},
        {"rt_call_interrupt", [&] { rt_call_interrupt(&ctx, id, 0x1000); }},
        {"rt_jump", [&] { rt_jump(&ctx, id, 0x1000); }},
        {"rt_continue_original", [&] { rt_continue_original(&ctx, id); }},
        {"rt_exit_to_host", [&] { rt_exit_to_host(&ctx); }},
        {"rt_return_from_native", [&] { rt_return_from_native(&ctx); }},
    };
    // Each case must throw std::logic_error carrying exactly kNotInitialized. The case name is
    // streamed so that a failure says which entry point broke.
    for (const auto& c : cases) {
        EXPECT_EQ(thrown_text<std::logic_error>(c.call), kNotInitialized) << c.name;
    }
}

// Queries must not throw without a runtime: they answer zero or false. Calls that would change
// state, such as rt_add_guest_cycles and rt_clear_breakpoints, quietly do nothing.
TEST_F(NoRuntimeTest, QueriesAnswerZeroOrFalse) {
    rt_context ctx{};
    std::uint32_t out[4];
    // With no runtime the guest memory pointer is null, as rt_fini leaves it in the life-cycle
    // test.
    EXPECT_EQ(g_mem, nullptr);
    EXPECT_EQ(rt_get_pc(), 0u);
    EXPECT_FALSE(rt_has_guest_code({1, 1}, 0x1000));
    int gone_runtime = 0;
    ctx.runtime = &gone_runtime;
    EXPECT_FALSE(rt_is_resume_point(&ctx, {1, 1}, 0)) << "a context bound to another runtime";
    EXPECT_FALSE(rt_set_breakpoint(0x1000));
    EXPECT_FALSE(rt_clear_breakpoint(0x1000));
    rt_clear_breakpoints();
    EXPECT_EQ(rt_breakpoints(out, 4), 0);
    EXPECT_EQ(rt_breakpoint_capacity(), 0);
    EXPECT_EQ(rt_get_guest_cycles(), 0u);
    rt_add_guest_cycles(100);
    // The earlier rt_add_guest_cycles(100) left no trace, because there was no runtime to add to.
    EXPECT_EQ(rt_get_cycle_base(), 0u);
    EXPECT_EQ(rt_get_cycles_elapsed(), 0u);
    EXPECT_EQ(rt_get_executed_instructions(), 0u);
    EXPECT_EQ(rt_insn_ring_snapshot(out, 4), 0);
    EXPECT_EQ(rt_recent_snapshot(out, 4), 0);
    rt_fini();  // nothing to do
}

// ---- Life cycle -----------------------------------------------------------------

TEST(RuntimeLifeCycle, InitTwiceRefusesAndFiniClearsTheMemoryPointer) {
    // The first init succeeds, and g_mem is the RAM owned by the global runtime object.
    ASSERT_EQ(rt_init(), 0);
    ASSERT_NE(g_mem, nullptr);
    EXPECT_EQ(g_mem, g_runtime->ram.get());
    // A marker byte that shows the refused second init neither replaces nor clears the RAM.
    g_mem[0x1234] = 0x5A;
    uint8_t* const first = g_mem;
    Runtime* const runtime = g_runtime.get();

    // A second init while a runtime exists returns -1 and keeps the runtime object, its memory
    // pointer and the RAM contents.
    EXPECT_EQ(rt_init(), -1);
    EXPECT_EQ(g_mem, first) << "the second init changes nothing";
    EXPECT_EQ(g_runtime.get(), runtime);
    EXPECT_EQ(g_mem[0x1234], 0x5A);

    // rt_fini destroys the runtime and resets both globals to null.
    rt_fini();
    EXPECT_EQ(g_mem, nullptr);
    EXPECT_EQ(g_runtime, nullptr);

    // After fini a fresh init is allowed and gets new, zeroed RAM, so the old marker is gone.
    ASSERT_EQ(rt_init(), 0) << "a new runtime after fini";
    EXPECT_EQ(g_mem[0x1234], 0) << "RAM starts zeroed";
    // Samples the first byte, a middle byte and the last byte of the 0x800000-byte RAM that bound
    // contexts report.
    for (std::uint32_t address : {0u, 0x400000u, 0x7FFFFFu}) {
        EXPECT_EQ(g_mem[address], 0) << address;
    }
    rt_context ctx{};
    // Binding right after init shows the starting state: the boot image, generation 1, and SR
    // 0x2700, which is the 68000 supervisor bit set with interrupt mask 7.
    rt_context_bind(&ctx);
    EXPECT_EQ(ctx.image_kind, RT_IMAGE_BOOT);
    EXPECT_EQ(ctx.image_generation, 1u);
    EXPECT_EQ(*ctx.sr, 0x2700);
    rt_fini();
}

// ---- Contexts, images, identities ----------------------------------------------------

TEST(RuntimeContext, LayoutIsTheSavestateLayout) {
    // rt_context is 64 bytes with every field in a fixed 8-byte slot. d, a and sr are pointers, so
    // each takes one slot. Reordering or widening any field fails this test.
    EXPECT_EQ(sizeof(rt_context), 64u);
    EXPECT_EQ(offsetof(rt_context, runtime), 0u);
    EXPECT_EQ(offsetof(rt_context, d), 8u);
    EXPECT_EQ(offsetof(rt_context, a), 16u);
    EXPECT_EQ(offsetof(rt_context, sr), 24u);
    EXPECT_EQ(offsetof(rt_context, mem), 32u);
    EXPECT_EQ(offsetof(rt_context, mem_size), 40u);
    EXPECT_EQ(offsetof(rt_context, image_kind), 48u);
    EXPECT_EQ(offsetof(rt_context, image_generation), 56u);
}

// Uses RuntimeTest's bound ctx and its helpers: call_top, id(), set_native, override_at, poke32,
// and the host exit registration.
class RuntimeImages : public RuntimeTest {};

// Writes made through the context's d, a and sr pointers show up in rt_cpu_registers, because
// binding points the context into the executor's live state instead of copying it.
TEST_F(RuntimeImages, BindPointsIntoTheLiveCpuState) {
    EXPECT_EQ(ctx.runtime, g_runtime.get());
    EXPECT_EQ(ctx.mem, g_mem);
    EXPECT_EQ(ctx.mem_size, 0x800000u);
    ctx.d[3] = 0x12345678;
    ctx.a[5] = 0x00C0FFEE;
    *ctx.sr = 0x2015;
    std::uint32_t d[8], a[8], pc;
    std::uint16_t sr;
    rt_cpu_registers(d, a, &pc, &sr);
    EXPECT_EQ(d[3], 0x12345678u);
    EXPECT_EQ(a[5], 0x00C0FFEEu);
    EXPECT_EQ(sr, 0x2015);
    // Every output pointer of rt_cpu_registers is optional; passing all four as null must not
    // fault.
    rt_cpu_registers(nullptr, nullptr, nullptr, nullptr);  // all outputs optional
    // Binding a null context is refused with std::invalid_argument, not with the not-initialized
    // logic_error.
    EXPECT_EQ(thrown_text<std::invalid_argument>([] { rt_context_bind(nullptr); }), "cannot bind a null M68K context");
}

TEST_F(RuntimeImages, ResetKeepsGuestTimeAndStartsANewGeneration) {
    // A countdown from 5000 spends more than 10000 CPU cycles, so there is a real counter to carry
    // across the reset.
    ctx.d[0] = 5000;
    call_top(guest::kCountdown);
    const std::uint64_t before = rt_get_guest_cycles();
    const std::uint64_t cpu_cycles = rt_get_cycles_elapsed();
    ASSERT_GT(cpu_cycles, 10000u);
    ctx.d[1] = 77;

    // Guest time is the cycle base plus the CPU's elapsed cycles. The reset moves the elapsed
    // count into the base and restarts it at 0. For example, 12000 elapsed gives base 12000 and
    // elapsed 0, so guest time stays 12000.
    rt_context_reset(&ctx, RT_IMAGE_TITLE);
    EXPECT_EQ(rt_get_guest_cycles(), before);
    EXPECT_EQ(rt_get_cycle_base(), cpu_cycles);
    EXPECT_EQ(rt_get_cycles_elapsed(), 0u);
    EXPECT_EQ(ctx.image_kind, RT_IMAGE_TITLE);
    // Each reset starts a new generation, so boot's 1 becomes 2. The CPU state is zeroed apart
    // from SR, the instruction count starts again, and the d1 value set earlier is lost.
    EXPECT_EQ(ctx.image_generation, 2u);
    EXPECT_EQ(ctx.d[1], 0u) << "the CPU state is zeroed";
    EXPECT_EQ(*ctx.sr, 0x2700);
    EXPECT_EQ(rt_get_executed_instructions(), 0u);

    // A null context: the reset happens, then the bind refuses.
    EXPECT_EQ(thrown_text<std::invalid_argument>([] { rt_context_reset(nullptr, RT_IMAGE_GAMEPLAY); }),
              "cannot bind a null M68K context");
    // The reset with a null context still took effect: rebinding shows the gameplay kind and
    // generation 3. Only the bind step after it threw.
    rt_context_bind(&ctx);
    EXPECT_EQ(ctx.image_kind, RT_IMAGE_GAMEPLAY);
    EXPECT_EQ(ctx.image_generation, 3u);

    // Image kind 0 is refused, with a message naming replace_image.
    EXPECT_EQ(thrown_text<std::invalid_argument>([this] { rt_context_reset(&ctx, 0); }),
              "replace_image requires a nonzero title-owned image tag");
}

TEST_F(RuntimeImages, ActivationLeavesTheCpuStateAlone) {
    ctx.d[2] = 0xCAFE;
    ctx.a[7] = 0x6000;
    // With a null context the image is still activated, and generation 2 is used up, but no
    // context is updated. That is why the later activation reports generation 3.
    rt_activate_image(nullptr, RT_IMAGE_CREDITS);  // no context to bind
    EXPECT_EQ(ctx.image_kind, RT_IMAGE_BOOT) << "a context is refreshed only when given";
    // Unlike rt_context_reset, activation only refreshes image_kind and image_generation; the
    // registers written above keep their values.
    rt_activate_image(&ctx, RT_IMAGE_GAMEPLAY);
    EXPECT_EQ(ctx.image_kind, RT_IMAGE_GAMEPLAY);
    EXPECT_EQ(ctx.image_generation, 3u);
    EXPECT_EQ(ctx.d[2], 0xCAFEu);
    EXPECT_EQ(ctx.a[7], 0x6000u);
}

TEST_F(RuntimeImages, StaleIdentitiesAreRefusedByEveryEntryPoint) {
    // Each identity below differs from the active gameplay kind 3, generation 2 in its kind, its
    // generation, or both, including all-zero fields.
    rt_activate_image(&ctx, RT_IMAGE_GAMEPLAY);  // kind 3, generation 2
    const struct {
        TolvercastImageIdentity identity;
        const char* text;
    } identities[] = {
        {{1, 1}, "stale Tolvercast image identity: requested kind=1 generation=1 active kind=3 generation=2"},
        {{3, 1}, "stale Tolvercast image identity: requested kind=3 generation=1 active kind=3 generation=2"},
        {{2, 2}, "stale Tolvercast image identity: requested kind=2 generation=2 active kind=3 generation=2"},
        {{0, 2}, "stale Tolvercast image identity: requested kind=0 generation=2 active kind=3 generation=2"},
        {{3, 0}, "stale Tolvercast image identity: requested kind=3 generation=0 active kind=3 generation=2"},
        {{0, 0}, "stale Tolvercast image identity: requested kind=0 generation=0 active kind=3 generation=2"},
    };
    // Each of the five execution entry points must throw std::logic_error naming both the
    // requested and the active kind and generation. The two queries answer false instead of
    // throwing.
    for (const auto& c : identities) {
        const TolvercastImageIdentity stale = c.identity;
        const struct {
            const char* name;
            std::function<void()> call;
        } entries[] = {
            {"rt_call", [&] { rt_call(&ctx, stale, guest::kStraight); }},
            {"rt_resume", [&] { rt_resume(&ctx, stale, guest::kStraight); }},
            {"rt_call_interrupt", [&] { rt_call_interrupt(&ctx, stale, guest::kIrqHandler); }},
            {"rt_jump", [&] { rt_jump(&ctx, stale, guest::kStraight); }},
            {"rt_continue_original", [&] { rt_continue_original(&ctx, stale); }},
        };
        for (const auto& entry : entries) {
            EXPECT_EQ(thrown_text<std::logic_error>(entry.call), c.text) << entry.name;
        }
        EXPECT_FALSE(rt_has_guest_code(stale, 0x1000));
        EXPECT_FALSE(rt_is_resume_point(&ctx, stale, rt_get_pc()));
    }
    // The executed-instruction count stays 0, which shows every refusal happens before any guest
    // instruction runs.
    EXPECT_EQ(rt_get_executed_instructions(), 0u) << "no guest code ran";
}

TEST_F(RuntimeImages, GuestCodeAndResumePointQueries) {
    // Sets the PC directly in the executor's state. Resume-point answers below are true only for
    // this exact address: 0x577130 in the same routine answers false.
    g_runtime->executor.state().pc = 0x577114;
    const TolvercastImageIdentity current = id();
    // Guest code covers exactly the RAM range 0 to 0x7FFFFF; any address from 0x800000 up answers
    // false.
    EXPECT_TRUE(rt_has_guest_code(current, 0));
    EXPECT_TRUE(rt_has_guest_code(current, 0x7FFFFF));
    EXPECT_FALSE(rt_has_guest_code(current, 0x800000));
    EXPECT_FALSE(rt_has_guest_code(current, 0xDFF000));

    EXPECT_TRUE(rt_is_resume_point(&ctx, current, 0x577114));
    EXPECT_FALSE(rt_is_resume_point(&ctx, current, 0x577130));
    EXPECT_FALSE(rt_is_resume_point(nullptr, current, 0x577114)) << "null context";
    // A copy that keeps every pointer but names another runtime is refused, just as a null context
    // is.
    rt_context foreign = ctx;
    foreign.runtime = &foreign;
    EXPECT_FALSE(rt_is_resume_point(&foreign, current, 0x577114)) << "bound to another runtime";
}

// ---- Registrations ------------------------------------------------------------------------

TEST_F(RuntimeImages, RegistrationsInstallForTheKindsOfTheirMask) {
    // An override's native leaves through rt_exit_to_host; a replacement's native simply returns.
    const auto exits = [](rt_context* c) { rt_exit_to_host(c); };
    const struct {
        const char* name;
        std::uint32_t address;
        std::function<void()> registers;
        // kinds[k-1] says whether the registration must run while image kind k is active. For
        // example, mask $5 sets bits 0 and 2, which gives kinds 1 and 3. Plain overrides and
        // replacements expect kinds 1, 2 and 4, the _gp forms only kind 3, and the _title forms
        // only kind 2.
        bool kinds[4];
    } cases[] = {
        {"native mask $5",
         0x2000,
         [] { rt_register_native(0x5, 0x2000, dispatch_native); },
         {true, false, true, false}},
        {"override", 0x2010, [] { rt_register_override(0x2010, dispatch_native); }, {true, true, false, true}},
        {"override_gp", 0x2020, [] { rt_register_override_gp(0x2020, dispatch_native); }, {false, false, true, false}},
        {"override_title",
         0x2030,
         [] { rt_register_override_title(0x2030, dispatch_native); },
         {false, true, false, false}},
        {"replacement", 0x2040, [] { rt_register_replacement(0x2040, dispatch_native); }, {true, true, false, true}},
        {"replacement_gp",
         0x2050,
         [] { rt_register_replacement_gp(0x2050, dispatch_native); },
         {false, false, true, false}},
        {"replacement_title",
         0x2060,
         [] { rt_register_replacement_title(0x2060, dispatch_native); },
         {false, true, false, false}},
    };
    std::map<std::uint32_t, int> entered;
    for (const auto& c : cases) {
        // Guest code under each native: JMP $1000 (the host exit).
        g_mem[c.address] = 0x4E;
        g_mem[c.address + 1] = 0xF9;
        poke32(c.address + 2, guest::kHostExit);
        // Whether a case is a replacement is decided only by the "replacement" prefix of its name,
        // here and at the pc check below.
        const bool replacement = std::string(c.name).rfind("replacement", 0) == 0;
        // Registers the test's behavior for this address with the fixture. Every registration call
        // below passes dispatch_native as the function, and entered counts the calls per address.
        set_native(c.address, [&entered, address = c.address, replacement, exits](rt_context* native_ctx) {
            ++entered[address];
            if (!replacement) exits(native_ctx);  // a replacement returns through the runtime's RTS
        });
        c.registers();
    }
    // Kind 1 is active: matching registrations are installed at once; then
    // every other kind, and kind 1 again.
    for (const std::uint8_t kind : {1, 2, 3, 4, 1}) {
        // Skips activation on the first pass, because kind 1 at generation 1 is already active:
        // this checks that registrations are installed at once. The final pass activates kind 1
        // again under a newer generation.
        if (kind != 1 || ctx.image_generation != 1) rt_activate_image(&ctx, kind);
        for (const auto& c : cases) {
            entered.clear();
            call_top(c.address);
            // The native must run exactly once when its kind matches, and never otherwise.
            EXPECT_EQ(entered[c.address], c.kinds[kind - 1] ? 1 : 0) << c.name << " in kind " << int{kind};
            // An override that runs stops with the PC at its own address. A replacement returns
            // through the runtime's RTS, and an uninstalled address runs the JMP; both end at the
            // host exit.
            const bool exits_in_place = c.kinds[kind - 1] && std::string(c.name).rfind("replacement", 0) != 0;
            EXPECT_EQ(rt_get_pc(), exits_in_place ? c.address : guest::kHostExit) << c.name << " in kind " << int{kind};
        }
    }
}

TEST_F(RuntimeImages, TheLaterOfTwoRegistrationsAtOneAddressWins) {
    int first = 0, second = 0;
    // The registration functions take plain function pointers, so the lambdas cannot capture
    // anything. These static pointers let them reach the local counters.
    static int* s_first;
    static int* s_second;
    s_first = &first;
    s_second = &second;
    rt_register_override(guest::kStraight, [](rt_context* c) {
        ++*s_first;
        rt_exit_to_host(c);
    });
    rt_register_override(guest::kStraight, [](rt_context* c) {
        ++*s_second;
        rt_exit_to_host(c);
    });
    // The second registration wins both at once and after the boot image is installed again, so
    // first stays 0 and second counts both calls.
    call_top(guest::kStraight);
    rt_activate_image(&ctx, RT_IMAGE_BOOT);
    call_top(guest::kStraight);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 2);
}

TEST_F(RuntimeImages, NullFunctionsAreRefused) {
    // Each of the seven registration functions refuses a null function with the same
    // invalid_argument text.
    const std::function<void()> calls[] = {
        [] { rt_register_native(1, 0x2000, nullptr); },         [] { rt_register_override(0x2000, nullptr); },
        [] { rt_register_override_gp(0x2000, nullptr); },       [] { rt_register_override_title(0x2000, nullptr); },
        [] { rt_register_replacement(0x2000, nullptr); },       [] { rt_register_replacement_gp(0x2000, nullptr); },
        [] { rt_register_replacement_title(0x2000, nullptr); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(thrown_text<std::invalid_argument>(call), "native override function is null");
    }
    // The refused calls added nothing; the only registration left is the fixture's host exit.
    EXPECT_EQ(g_runtime->registrations.size(), 1u) << "only the fixture's host exit";
}

// ---- State blob ------------------------------------------------------------------------------

class RuntimeStateBlob : public RuntimeTest {};

TEST_F(RuntimeStateBlob, SizesAndBuffers) {
    // The blob is 120 bytes. Save accepts any buffer of at least that size, while load accepts
    // exactly 120 bytes.
    EXPECT_EQ(rt_state_blob_size(), 120u);
    std::uint8_t buffer[200] = {};
    ASSERT_EQ(rt_state_blob_save(buffer, 120), 0);
    const struct {
        const char* name;
        int result;
        std::function<int()> call;
    } cases[] = {
        {"save null", -1, [&] { return rt_state_blob_save(nullptr, 120); }},
        {"save 119", -1, [&] { return rt_state_blob_save(buffer, 119); }},
        {"save 120", 0, [&] { return rt_state_blob_save(buffer, 120); }},
        {"save 200", 0, [&] { return rt_state_blob_save(buffer, 200); }},
        {"load null", -1, [&] { return rt_state_blob_load(nullptr, 120); }},
        {"load 119", -1, [&] { return rt_state_blob_load(buffer, 119); }},
        {"load 121", -1, [&] { return rt_state_blob_load(buffer, 121); }},
        {"load 120", 0, [&] { return rt_state_blob_load(buffer, 120); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.name;
    }
}

TEST_F(RuntimeStateBlob, RoundTripRestoresEveryField) {
    ctx.d[0] = 3;
    call_top(guest::kCountdown);
    std::uint8_t saved[120];
    ASSERT_EQ(rt_state_blob_save(saved, sizeof saved), 0);
    // The saved blob is byte for byte the executor's CpuState, with no header or conversion.
    EXPECT_EQ(std::memcmp(saved, &g_runtime->executor.state(), 120), 0);

    // Running a longer countdown changes the state; the load must then restore all 120 bytes. The
    // PC returns to the host exit, where the first call stopped.
    ctx.d[0] = 10;
    call_top(guest::kCountdown);
    ASSERT_EQ(rt_state_blob_load(saved, sizeof saved), 0);
    vessimark::CpuState loaded;
    std::memcpy(&loaded, saved, 120);
    const vessimark::CpuState& now = g_runtime->executor.state();
    EXPECT_EQ(std::memcmp(&now, &loaded, 120), 0);
    EXPECT_EQ(rt_get_pc(), guest::kHostExit);
}

TEST_F(RuntimeStateBlob, SaveFollowsAStackPointerMovedByNativeCode) {
    ctx.a[7] = 0x7000;  // ssp still holds the earlier stack top
    // In the live state a7 and ssp disagree here. Save must still produce a blob that load's
    // validity check accepts, and the loaded a7 is the value native code set.
    std::uint8_t saved[120];
    ASSERT_EQ(rt_state_blob_save(saved, sizeof saved), 0);
    EXPECT_EQ(rt_state_blob_load(saved, sizeof saved), 0) << "our own save must load";
    EXPECT_EQ(ctx.a[7], 0x7000u);
}

// Mend: a blob no 68000 could be in is a failed load, and changes nothing.
TEST_F(RuntimeStateBlob, InvalidStatesAreRefused) {
    // The live d4 (0x4444) differs from the candidate's d4 (0x9999), so any partial load would
    // show up in ctx.d[4].
    ctx.d[4] = 0x4444;
    const struct {
        const char* name;
        std::function<void(vessimark::CpuState&)> damage;
    } cases[] = {
        {"odd pc", [](vessimark::CpuState& s) { s.pc = 0x1001; }},
        {"sr bit 5", [](vessimark::CpuState& s) { s.sr |= 0x0020; }},
        {"sr bit 14", [](vessimark::CpuState& s) { s.sr |= 0x4000; }},
        {"pending level 8", [](vessimark::CpuState& s) { s.pending_interrupt_level = 8; }},
        {"a7 differs from ssp", [](vessimark::CpuState& s) { s.a[7] = s.ssp + 2; }},
        {"user mode, a7 differs from usp",
         [](vessimark::CpuState& s) {
             // Clearing SR leaves supervisor mode, so a7 must match usp, and 0x5000 does not.
             s.sr = 0x0000;
             s.usp = 0x4000;
             s.a[7] = 0x5000;
         }},
    };
    for (const auto& c : cases) {
        vessimark::CpuState state;
        // A valid baseline in which a7 equals ssp at 0x6000. Each damage then breaks one rule: an
        // odd PC, the unused SR bits 5 or 14, an interrupt level above 7, or a7 not matching the
        // stack pointer of the current mode.
        state.a[7] = state.ssp = 0x6000;
        state.d[4] = 0x9999;
        ASSERT_TRUE(vessimark::cpu_state_is_valid(state));
        c.damage(state);
        EXPECT_EQ(rt_state_blob_load(&state, sizeof state), -1) << c.name;
        EXPECT_EQ(ctx.d[4], 0x4444u) << c.name << ": nothing changed";
    }
}

// Mend: a load must neither leave guest time (and so the beam) stuck at the
// highest value returned before (an earlier state) nor move it on to the
// state's own count (a later one, as a state loaded at start-up is).
TEST_F(RuntimeStateBlob, GuestTimeRunsOnAcrossALoad) {
    const struct {
        const char* name;
        // Runs the guest for a while and gives the state to load.
        std::function<vessimark::CpuState()> prepare;
    } cases[] = {
        {"an earlier state",
         [this] {
             ctx.d[0] = 10;
             call_top(guest::kCountdown);
             vessimark::CpuState early;
             EXPECT_EQ(rt_state_blob_save(&early, sizeof early), 0);
             ctx.d[0] = 20000;
             call_top(guest::kCountdown);
             return early;
         }},
        {"a later state",
         [this] {
             ctx.d[0] = 100;
             call_top(guest::kCountdown);
             rt_add_guest_cycles(1000);
             vessimark::CpuState later;
             EXPECT_EQ(rt_state_blob_save(&later, sizeof later), 0);
             // A cycle count far above the guest time at this point, so a load that jumped guest
             // time to the state's own count would be caught.
             later.cycles = 1'000'000'000;
             return later;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tears down and sets up again so that each case starts from a fresh runtime with zero
        // guest time.
        TearDown();
        SetUp();
        const vessimark::CpuState state = c.prepare();
        const std::uint64_t before_load = rt_get_guest_cycles();
        // Guest time must stay well below the later state's 1'000'000'000 cycles for that check to
        // mean anything.
        ASSERT_LT(before_load, 1'000'000u);

        ASSERT_EQ(rt_state_blob_load(&state, sizeof state), 0);
        // The load sets the CPU's own counter from the state, yet guest time stays exactly where
        // it was, whether the state's count is lower or higher.
        EXPECT_EQ(rt_get_cycles_elapsed(), state.cycles) << "the CPU's counter is the state's";
        EXPECT_EQ(rt_get_guest_cycles(), before_load) << "guest time is continuous across the load";

        ctx.d[0] = 100;
        const std::uint64_t cpu_before = rt_get_cycles_elapsed();
        call_top(guest::kCountdown);
        const std::uint64_t spent = rt_get_cycles_elapsed() - cpu_before;
        ASSERT_GT(spent, 0u);
        // After the load, guest time must advance by exactly the CPU cycles spent, not stay pinned
        // at an earlier maximum.
        EXPECT_EQ(rt_get_guest_cycles(), before_load + spent) << "and moves with the CPU at once";
        // Cycles added directly are counted in guest time straight away.
        rt_add_guest_cycles(454);
        EXPECT_EQ(rt_get_guest_cycles(), before_load + spent + 454);
    }
}

// ---- Queries ----------------------------------------------------------------------------

class RuntimeQueries : public RuntimeTest {};

TEST_F(RuntimeQueries, GuestTimeNeverGoesBack) {
    // rt_add_guest_cycles adds to the cycle base, and guest time is the base plus the CPU's
    // elapsed cycles.
    EXPECT_EQ(rt_get_guest_cycles(), 0u);
    rt_add_guest_cycles(1000);
    EXPECT_EQ(rt_get_cycle_base(), 1000u);
    EXPECT_EQ(rt_get_guest_cycles(), 1000u);
    ctx.d[0] = 4;
    call_top(guest::kCountdown);
    const std::uint64_t cpu = rt_get_cycles_elapsed();
    EXPECT_EQ(rt_get_guest_cycles(), 1000u + cpu);
    // Something lowers the CPU's counter behind the runtime's back: the
    // highest value returned stands until the sum passes it.
    g_runtime->executor.state().cycles = 0;
    EXPECT_EQ(rt_get_guest_cycles(), 1000u + cpu);
    // Adding cpu+1 brings the base to 1000+cpu+1 while elapsed is 0. The sum passes the held
    // maximum by 1, so guest time moves again.
    rt_add_guest_cycles(cpu + 1);
    EXPECT_EQ(rt_get_guest_cycles(), 1000u + cpu + 1);
}

TEST_F(RuntimeQueries, InstructionRingAndRecentCalls) {
    call_top(guest::kStraight);
    std::uint32_t pcs[8];
    std::uint16_t opcodes[8];
    // The kStraight routine runs five instructions, from 0x1200 to 0x1208. Entries come back
    // oldest first, with their PCs and opcodes.
    ASSERT_EQ(rt_insn_ring_entries(pcs, opcodes, 8), 5) << "five instructions ran";
    const std::uint32_t expected_pcs[] = {0x1200, 0x1202, 0x1204, 0x1206, 0x1208};
    const std::uint16_t expected_ops[] = {0x7001, 0x5281, 0x5282, 0x5283, 0x4E75};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pcs[i], expected_pcs[i]) << i;
        EXPECT_EQ(opcodes[i], expected_ops[i]) << i;
    }
    // A snapshot of n entries gives the newest n, still oldest first. A null or zero-sized output
    // gives 0, while entries may omit the opcode array.
    ASSERT_EQ(rt_insn_ring_snapshot(pcs, 2), 2) << "the newest two";
    EXPECT_EQ(pcs[0], 0x1206u);
    EXPECT_EQ(pcs[1], 0x1208u);
    EXPECT_EQ(rt_insn_ring_entries(pcs, nullptr, 3), 3);
    EXPECT_EQ(rt_insn_ring_snapshot(nullptr, 3), 0);
    EXPECT_EQ(rt_insn_ring_snapshot(pcs, 0), 0);
    // The last instruction reported is at the host exit, 0x1000, and the active call is still
    // kStraight at 0x1200, the same values the crash report prints.
    EXPECT_EQ(rt_get_last_insn(), guest::kHostExit);
    EXPECT_EQ(rt_get_active_call_address(), guest::kStraight);

    // 70 calls: the ring keeps the last 64, oldest first.
    for (std::uint32_t i = 0; i < 70; ++i) {
        // Seventy distinct addresses, each with an override that exits at once, push the earlier
        // kStraight call and the first six of these out of the 64-entry recent ring.
        const std::uint32_t address = 0x3000 + 2 * i;
        override_at(address, [](rt_context* c) { rt_exit_to_host(c); });
        rt_call(&ctx, id(), address);
    }
    std::uint32_t recent[100];
    ASSERT_EQ(rt_recent_snapshot(recent, 100), 64);
    // 70 - 64 = 6, so the oldest entry kept is call 6 and the newest is call 69. Asking for 3
    // gives calls 67 to 69.
    EXPECT_EQ(recent[0], 0x3000u + 2 * 6);
    EXPECT_EQ(recent[63], 0x3000u + 2 * 69);
    ASSERT_EQ(rt_recent_snapshot(recent, 3), 3);
    EXPECT_EQ(recent[0], 0x3000u + 2 * 67);
    EXPECT_EQ(rt_recent_snapshot(recent, 0), 0);
    EXPECT_EQ(rt_recent_snapshot(nullptr, 5), 0);
}

TEST_F(RuntimeQueries, Breakpoints) {
    // There are 64 breakpoint slots. A duplicate is refused, the list is returned in the order
    // set, and clearing an address that is not set returns false.
    EXPECT_EQ(rt_breakpoint_capacity(), 64);
    EXPECT_TRUE(rt_set_breakpoint(0x1204));
    EXPECT_FALSE(rt_set_breakpoint(0x1204)) << "already set";
    EXPECT_TRUE(rt_set_breakpoint(0x1206));
    std::uint32_t out[64];
    ASSERT_EQ(rt_breakpoints(out, 64), 2);
    EXPECT_EQ(out[0], 0x1204u);
    EXPECT_EQ(rt_breakpoints(out, 0), 0);
    EXPECT_EQ(rt_breakpoints(nullptr, 4), 0);
    EXPECT_TRUE(rt_clear_breakpoint(0x1204));
    EXPECT_FALSE(rt_clear_breakpoint(0x1204));
    rt_clear_breakpoints();
    EXPECT_EQ(rt_breakpoints(out, 64), 0);
    // Sixty-four distinct addresses fill every slot, so a 65th is refused.
    for (std::uint32_t i = 0; i < 64; ++i) {
        ASSERT_TRUE(rt_set_breakpoint(0x4000 + 2 * i));
    }
    EXPECT_FALSE(rt_set_breakpoint(0x5000)) << "all 64 set";
}

TEST_F(RuntimeQueries, TheLibraryLogsUnderItsOwnCategoryAtMostAtErrorLevel) {
    RuntimeLogger logger;
    clear_log();
    // Whatever category the caller gives, lines are filed under "vessimark". Levels above 4 are
    // clamped to 4, which the test name calls the error level.
    logger.write(1, "puae", "core says");
    logger.write(9, "executor", "loud");
    const std::vector<LogLine> lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].category, "vessimark");
    EXPECT_EQ(lines[0].message, "core says");
    EXPECT_EQ(lines[1].level, 4);
    EXPECT_EQ(lines[1].message, "loud");
}

TEST_F(RuntimeQueries, CrashReportsDescribeTheRuntime) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("rt_report_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "report.txt").string();
    // Returns 1 once signal-report lines are directed to the given file.
    ASSERT_EQ(tolvercast_log_signal_file(path.c_str()), 1);

    call_top(guest::kStraight);
    hw_report_guest_state("probe");
    rt_fini();
    // After rt_fini the report says the runtime is absent, instead of reading a destroyed object.
    hw_report_guest_state("after fini");

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The report lists the PC and the active call, the five retired instructions, and the recent
    // guest calls. It is compared verbatim.
    EXPECT_EQ(text.str(),
              "error: signal: probe\n"
              "error: signal: machine state absent; pc / call $00001000 $00001200\n"
              "error: signal: retired $00001200 $00001202 $00001204 $00001206 $00001208\n"
              "error: signal: recent guest calls $00001200\n"
              "error: signal: after fini\n"
              "error: signal: guest runtime absent; machine state absent\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace runtime_test
