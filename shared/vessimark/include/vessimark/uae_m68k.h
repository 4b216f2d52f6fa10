/* Plain-function single-step interface over the 68000 core.
 *
 * A context holds the memory callbacks and the log sink; the CPU state lives
 * entirely in the caller's uae_m68k_state and is loaded and exported on every
 * step. Steps on different threads do not disturb each other; one context must
 * not be stepped by two threads at once. */
#ifndef VESSIMARK_UAE_M68K_H
#define VESSIMARK_UAE_M68K_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fault codes the adapter itself produces; callbacks may return any nonzero code. */
#define UAE_M68K_FAULT_BUS_ERROR 1u
#define UAE_M68K_FAULT_ADDRESS_ERROR 3u

#define UAE_M68K_READ_INSTRUCTION 0x01u

typedef struct uae_m68k_read_request {
    uint32_t address;
    uint8_t size;  /* 1 or 2 */
    uint8_t flags; /* UAE_M68K_READ_INSTRUCTION for an instruction-stream fetch */
} uae_m68k_read_request;

typedef struct uae_m68k_write_request {
    uint32_t address;
    uint32_t value;
    uint8_t size; /* 1, 2 or 4 */
} uae_m68k_write_request;

/* read and write return 0 on success; any other code aborts the step with it. */
typedef struct uae_m68k_callbacks {
    uint32_t (*read)(void* user, const uae_m68k_read_request* request, uint32_t* value);
    uint32_t (*write)(void* user, const uae_m68k_write_request* request);
    uint8_t (*interrupt_ack)(void* user, int level); /* optional: the vector number */
    void (*reset)(void* user);                       /* optional: the RESET instruction */
} uae_m68k_callbacks;

typedef struct uae_m68k_log_event {
    int level; /* always 0 */
    const char* text;
    size_t length; /* at most 511 */
    bool truncated;
} uae_m68k_log_event;

typedef struct uae_m68k_log_sink {
    void (*write)(void* user, const uae_m68k_log_event* event);
    void* user;
} uae_m68k_log_sink;

typedef struct uae_m68k_context uae_m68k_context;

/* Field for field the leading 92 bytes of vessimark::CpuState. */
typedef struct uae_m68k_state {
    uint32_t d[8];
    uint32_t a[8];
    uint32_t pc;
    uint16_t sr;
    uint32_t usp;
    uint32_t ssp;
    uint32_t prefetch; /* low half: the word at prefetch_pc; high half: the word after it */
    uint32_t prefetch_pc;
    uint8_t prefetch_valid;
    uint8_t pending_interrupt_level;
    uint8_t stopped;
    uint8_t halted;
} uae_m68k_state;

enum {
    UAE_M68K_STATUS_EXECUTED = 0,
    UAE_M68K_STATUS_MEMORY_FAULT = 1,
    UAE_M68K_STATUS_NO_PROGRESS = 2,
    UAE_M68K_STATUS_EXCEPTION = 3,
};

typedef struct uae_m68k_step_result {
    uint32_t status;
    uint32_t fault_code;
    uint32_t cycles;
    uint32_t fault_address;
    uint16_t opcode;
    uint8_t vector;
    uint8_t completed;
} uae_m68k_step_result;

/* Null when callbacks is null or lacks read or write, or when allocation fails.
 * log_sink may be null: diagnostics are then counted as dropped. */
uae_m68k_context* uae_m68k_context_create(const uae_m68k_callbacks* callbacks, void* user,
                                          const uae_m68k_log_sink* log_sink);
void uae_m68k_context_destroy(uae_m68k_context* context);

/* Diagnostics dropped for want of a sink (saturating). */
uint64_t uae_m68k_context_dropped_diagnostics(const uae_m68k_context* context);

/* One step: an interrupt entry or one instruction. A null context or state
 * gives status 2 and every other field 0. */
uae_m68k_step_result uae_m68k_step(uae_m68k_context* context, uae_m68k_state* state);

/* A diagnostic from code that runs while a context is active (inside a step,
 * from its callbacks, or while the opcode table is built): formatted into at
 * most 511 characters and handed to the active context's sink. Outside a
 * step it is ignored. */
void uae_m68k_write_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
