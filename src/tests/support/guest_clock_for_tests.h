// Test-only stand-in for the guest runtime's memory and clock: 8 MiB of guest RAM and a cycle
// counter the test sets.
#pragma once

#include <cstdint>

void test_guest_reset(void);             // zeroed RAM, clock 0, pc 0
void test_set_guest_cycles(uint64_t cycles);
uint64_t test_guest_cycles_added(void);  // total of rt_add_guest_cycles since the reset
void test_set_guest_pc(uint32_t pc);     // rt_get_pc and rt_get_last_insn
void test_set_active_call(uint32_t address);

void test_put16(uint32_t address, uint16_t value);  // big-endian guest word
uint16_t test_get16(uint32_t address);
