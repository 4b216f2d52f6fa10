/*
 * Keeps each input as a relaxed atomic byte, so writer and reader threads never tear a value.
 * There is no ordering between latches, though: a reader may see a new fire value next to an old
 * direction. Setters store 0 or 1, getters return the stored byte, and hw_flow_mode exposes the
 * machine's mode to the host input.
 */
#include "machine/input_latches.h"

#include <atomic>

#include "app/game_log.h"
#include "machine/machine_state.h"

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

struct Latches {
    std::atomic<uint8_t> up{0}, down{0}, left{0}, right{0}, fire{0};
    std::atomic<uint8_t> lmb{0}, lmb_raw{0};
    std::atomic<uint8_t> hop{0}, interact{0}, drop{0}, fire_vanilla{0};
};

Latches s_in;

// Any nonzero flag becomes 1: 5, -1 and 1 all store 1.
uint8_t bit(int flag) { return flag != 0 ? 1 : 0; }

void set(std::atomic<uint8_t>& latch, int flag) { latch.store(bit(flag), kRelaxed); }
int get(const std::atomic<uint8_t>& latch) { return latch.load(kRelaxed); }

}  // namespace

void hw_set_joystick(int up, int down, int left, int right, int fire) {
    set(s_in.up, up);
    set(s_in.down, down);
    set(s_in.left, left);
    // The exchange returns the old value in the same step as the store, so the trace fires only on
    // a real change of the right latch.
    const uint8_t was = s_in.right.exchange(bit(right), kRelaxed);
    set(s_in.fire, fire);
    if (was != bit(right)) {
        tolvercast_log_write(TOLVERCAST_LOG_TRACE, "input", "joystick right %d -> %d", was, bit(right));
    }
}

void hw_set_fire(int flag) { set(s_in.fire, flag); }

// Raw is stored before effective, and a reader between the two stores sees them disagree.
void hw_set_mouse_lmb(int flag) {
    set(s_in.lmb_raw, flag);
    set(s_in.lmb, flag);
}

void hw_set_mouse_lmb_raw(int down) { set(s_in.lmb_raw, down); }
void hw_set_mouse_lmb_effective(int flag) { set(s_in.lmb, flag); }
void hw_set_interact(int flag) { set(s_in.interact, flag); }
void hw_set_drop(int flag) { set(s_in.drop, flag); }
void hw_set_hop(int flag) { set(s_in.hop, flag); }
void hw_set_joy_up(int flag) { set(s_in.up, flag); }
void hw_set_joy_down(int flag) { set(s_in.down, flag); }
void hw_set_fire_vanilla(int flag) { set(s_in.fire_vanilla, flag); }

int hw_get_fire(void) { return get(s_in.fire); }
int hw_get_fire_vanilla(void) { return get(s_in.fire_vanilla); }
int hw_get_mouse_lmb(void) { return get(s_in.lmb); }
int hw_get_mouse_lmb_raw(void) { return get(s_in.lmb_raw); }
int hw_get_interact(void) { return get(s_in.interact); }
int hw_get_drop(void) { return get(s_in.drop); }
int hw_get_hop(void) { return get(s_in.hop); }
int hw_joy_up(void) { return get(s_in.up); }
int hw_joy_down(void) { return get(s_in.down); }
int hw_joy_left(void) { return get(s_in.left); }
int hw_joy_right(void) { return get(s_in.right); }

void hw_input_latches_clear(void) {
    // Clears the eleven latches one at a time; a concurrent reader may see some already cleared
    // and others not.
    for (std::atomic<uint8_t>* latch : {&s_in.up, &s_in.down, &s_in.left, &s_in.right, &s_in.fire, &s_in.lmb,
                                        &s_in.lmb_raw, &s_in.hop, &s_in.interact, &s_in.drop, &s_in.fire_vanilla}) {
        latch->store(0, kRelaxed);
    }
}

int hw_flow_mode(void) { return static_cast<int>(g_state.mode); }
