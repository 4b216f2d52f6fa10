/* See workload.h. */
#include "workload.h"

/* Static buffers, refilled on every round. */
static uint32_t crc_table[256];
static uint8_t crc_buffer[WORKLOAD_CRC_BYTES];
static uint32_t sort_array[WORKLOAD_SORT_COUNT];
static uint8_t sieve[WORKLOAD_SIEVE_LIMIT];

/* 32-bit xorshift with shifts 13, 17 and 5; a zero state would stay zero. */
static uint32_t xorshift(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

/* Builds the table for byte-at-a-time CRC-32, once per workload_run. */
static void crc_init(void) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
}

static uint32_t crc32(uint32_t crc, const uint8_t* p, uint32_t n) {
    /* Inverting on entry and exit lets calls chain: each round continues the CRC left by the
       previous one. */
    crc = ~crc;
    while (n--) crc = crc_table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

static void quicksort(uint32_t* a, int32_t lo, int32_t hi) {
    while (lo < hi) {
        /* Middle element as pivot. After partitioning, a[lo..j] ≤ pivot ≤ a[i..hi]. */
        uint32_t pivot = a[lo + ((hi - lo) >> 1)];
        int32_t i = lo, j = hi;
        while (i <= j) {
            while (a[i] < pivot) ++i;
            while (a[j] > pivot) --j;
            if (i <= j) {
                uint32_t t = a[i];
                a[i] = a[j];
                a[j] = t;
                ++i;
                --j;
            }
        }
        /* Recurse into the smaller part, loop on the larger. */
        if (j - lo < hi - i) {
            /* Recursing only on the smaller side keeps the stack depth logarithmic in the count. */
            quicksort(a, lo, j);
            lo = i;
        } else {
            quicksort(a, i, hi);
            hi = j;
        }
    }
}

static uint32_t count_primes(void) {
    /* The sieve is static, so each call must reset it. */
    for (uint32_t i = 0; i < WORKLOAD_SIEVE_LIMIT; ++i) sieve[i] = 1;
    sieve[0] = sieve[1] = 0;
    uint32_t count = 0;
    for (uint32_t i = 2; i < WORKLOAD_SIEVE_LIMIT; ++i) {
        if (!sieve[i]) continue;
        ++count;
        /* Crossing out starts at 2i and covers every multiple below the limit. */
        for (uint32_t j = i + i; j < WORKLOAD_SIEVE_LIMIT; j += i) sieve[j] = 0;
    }
    return count;
}

void workload_run(struct workload_results* out) {
    uint32_t seed = 0x12345678u;
    out->crc = 0;
    out->sorted_hash = 0;
    out->unsorted = 0;
    out->primes = 0;
    crc_init();
    for (int round = 0; round < WORKLOAD_ROUNDS; ++round) {
        for (uint32_t i = 0; i < WORKLOAD_CRC_BYTES; ++i) crc_buffer[i] = (uint8_t)xorshift(&seed);
        out->crc = crc32(out->crc, crc_buffer, WORKLOAD_CRC_BYTES);

        for (uint32_t i = 0; i < WORKLOAD_SORT_COUNT; ++i) sort_array[i] = xorshift(&seed);
        quicksort(sort_array, 0, WORKLOAD_SORT_COUNT - 1);
        /* The hash carries over from round to round, so its final value covers every round's
           sorted data. */
        uint32_t h = out->sorted_hash;
        for (uint32_t i = 0; i < WORKLOAD_SORT_COUNT; ++i) {
            h = (h << 5) ^ (h >> 27) ^ sort_array[i];
            /* Counts neighbours out of order; this stays 0 when every round sorts correctly. */
            if (i && sort_array[i - 1] > sort_array[i]) ++out->unsorted;
        }
        out->sorted_hash = h;

        out->primes += count_primes();
    }
    /* Written only after all rounds have finished. */
    out->done = 0x600D600Du;
}
