// Definitions of the guest runtime's memory and clock for tests and benchmarks only.
#include "guest_clock_for_tests.h"

#include <cstring>
#include <memory>

#include "runtime/rt.h"

namespace {
constexpr size_t kGuestBytes = 8u << 20;
// Value-initialised by the (), so the 8 MiB of guest RAM start zeroed.
std::unique_ptr<uint8_t[]> s_ram(new uint8_t[kGuestBytes]());
uint64_t s_cycles = 0;
uint64_t s_added = 0;
uint32_t s_pc = 0;
uint32_t s_active_call = 0;
}  // namespace

// Points the runtime's global guest memory at the test buffer; test_guest_reset points it back.
uint8_t* g_mem = s_ram.get();

uint64_t rt_get_guest_cycles(void) { return s_cycles; }
// s_added counts only what the code under test adds, so test_set_guest_cycles moves the clock
// without changing it.
void rt_add_guest_cycles(uint64_t n) {
    s_cycles += n;
    s_added += n;
}
uint32_t rt_get_pc(void) { return s_pc; }
// Returns the same value that test_set_guest_pc sets.
uint32_t rt_get_last_insn(void) { return s_pc; }
uint32_t rt_get_active_call_address(void) { return s_active_call; }

void test_guest_reset(void) {
    std::memset(s_ram.get(), 0, kGuestBytes);
    g_mem = s_ram.get();
    s_cycles = 0;
    s_added = 0;
    s_pc = 0;
    s_active_call = 0;
}
void test_set_guest_cycles(uint64_t cycles) { s_cycles = cycles; }
uint64_t test_guest_cycles_added(void) { return s_added; }
void test_set_guest_pc(uint32_t pc) { s_pc = pc; }
void test_set_active_call(uint32_t address) { s_active_call = address; }

// Big-endian, high byte first; address + 1 must lie below 8 MiB.
void test_put16(uint32_t address, uint16_t value) {
    s_ram[address] = static_cast<uint8_t>(value >> 8);
    s_ram[address + 1] = static_cast<uint8_t>(value);
}
uint16_t test_get16(uint32_t address) {
    return static_cast<uint16_t>(s_ram[address] << 8 | s_ram[address + 1]);
}
