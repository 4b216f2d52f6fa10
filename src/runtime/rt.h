// Guest runtime interface used by the emulated machine. The guest runtime defines these.
#pragma once

#include <cstdint>

// The record every native function receives (64 bytes); also the first member of MachineState,
// so its layout is part of the savestate file.
struct rt_context {
    void* runtime;
    uint32_t* d;            // d0-d7 of the live CPU state
    uint32_t* a;            // a0-a7
    uint16_t* sr;
    uint8_t* mem;           // guest RAM base
    uint64_t mem_size;
    uint8_t image_kind;
    uint8_t padding[7];
    uint64_t image_generation;
};
static_assert(sizeof(rt_context) == 64, "rt_context is 64 bytes");

// 8 MiB of guest RAM ($000000-$7FFFFF), big-endian; null while no runtime exists.
extern uint8_t* g_mem;

uint64_t rt_get_guest_cycles(void);
void rt_add_guest_cycles(uint64_t n);
uint32_t rt_get_pc(void);
uint32_t rt_get_last_insn(void);
uint32_t rt_get_active_call_address(void);
