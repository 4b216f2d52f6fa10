// Registrations, contexts and image activations.
#include <stdexcept>

#include "runtime/runtime.h"

namespace {

// Image kinds count from 1, so a kind takes bit kind-1: kind 3 gives mask 0x4.
constexpr std::uint32_t mask_of(std::uint8_t kind) { return 1u << (kind - 1); }

constexpr std::uint32_t kMaskTitle = mask_of(RT_IMAGE_TITLE);
constexpr std::uint32_t kMaskGameplay = mask_of(RT_IMAGE_GAMEPLAY);
// Covers the boot, title and credits images.
constexpr std::uint32_t kMaskAny = mask_of(RT_IMAGE_BOOT) | kMaskTitle | mask_of(RT_IMAGE_CREDITS);

// A null function throws before anything is stored; otherwise the registration is kept for every
// later activation and installed at once when it covers the image already active.
void add_registration(std::uint32_t mask, std::uint32_t address, rt_native_fn fn, bool replacement) {
    Runtime& runtime = require_runtime();
    if (fn == nullptr) {
        throw std::invalid_argument("native override function is null");
    }
    runtime.registrations.push_back(Registration{mask, address, fn, replacement});
    // A reference into the deque, which stays valid across later push_back calls, so the installed
    // trampoline can keep pointing at it.
    runtime.install_if_active(runtime.registrations.back());
}

void bind(Runtime& runtime, rt_context* ctx) {
    if (ctx == nullptr) {
        throw std::invalid_argument("cannot bind a null M68K context");
    }
    runtime.fill(*ctx);
}

}  // namespace

void rt_register_native(uint32_t mask, uint32_t address, rt_native_fn fn) {
    add_registration(mask, address, fn, false);
}

void rt_register_override(uint32_t address, rt_native_fn fn) { add_registration(kMaskAny, address, fn, false); }

void rt_register_override_gp(uint32_t address, rt_native_fn fn) { add_registration(kMaskGameplay, address, fn, false); }

void rt_register_override_title(uint32_t address, rt_native_fn fn) { add_registration(kMaskTitle, address, fn, false); }

void rt_register_replacement(uint32_t address, rt_native_fn fn) { add_registration(kMaskAny, address, fn, true); }

void rt_register_replacement_gp(uint32_t address, rt_native_fn fn) {
    add_registration(kMaskGameplay, address, fn, true);
}

void rt_register_replacement_title(uint32_t address, rt_native_fn fn) {
    add_registration(kMaskTitle, address, fn, true);
}

void rt_context_bind(rt_context* ctx) { bind(require_runtime(), ctx); }

void rt_context_reset(rt_context* ctx, uint8_t kind) {
    Runtime& runtime = require_runtime();
    vessimark::CpuState& state = runtime.executor.state();
    // Guest time stays continuous: the CPU's cycles move into the base.
    runtime.cycle_base += state.cycles;
    state = vessimark::CpuState{};
    // Activation comes after the CPU reset and before the bind, so the refreshed context carries
    // the new image's kind and generation.
    runtime.activate(kind);
    bind(runtime, ctx);
}

void rt_activate_image(rt_context* ctx, uint8_t kind) {
    Runtime& runtime = require_runtime();
    runtime.activate(kind);
    // Unlike a reset, the CPU state and its cycles are left as they are; a null context is allowed
    // and leaves every context stale.
    runtime.fill_if_given(ctx);
}

bool rt_has_guest_code(TolvercastImageIdentity identity, uint32_t address) {
    const Runtime* runtime = g_runtime.get();
    // True only for the current image and an address inside guest RAM.
    return runtime != nullptr && runtime->is_current(identity) && address < Runtime::kRamSize;
}

bool rt_is_resume_point(const rt_context* ctx, TolvercastImageIdentity identity, uint32_t pc) {
    const Runtime* runtime = g_runtime.get();
    if (runtime == nullptr && (ctx == nullptr || ctx->runtime == nullptr)) {
        require_runtime();  // throws: no runtime, and no context bound to a gone one
    }
    // A context bound to another runtime, or to one already gone, gives false rather than an
    // exception.
    if (ctx == nullptr || ctx->runtime != runtime) {
        return false;
    }
    // The match is on the exact pc the executor stopped at.
    return runtime->is_current(identity) && runtime->executor.state().pc == pc;
}
