/* The benchmark workload: CRC-32, sorting and a prime sieve. Built for the
   guest (68000, freestanding) and for the host, which checks the guest's
   results against its own. Plain C, no multiplication or division, so the
   guest build needs no helper library. */
#ifndef M68K_BENCH_WORKLOAD_H
#define M68K_BENCH_WORKLOAD_H

#include <stdint.h>

#ifndef WORKLOAD_ROUNDS
#define WORKLOAD_ROUNDS 64
#endif
#define WORKLOAD_CRC_BYTES 16384
#define WORKLOAD_SORT_COUNT 2048
#define WORKLOAD_SIEVE_LIMIT 32768

struct workload_results {
    uint32_t crc;         /* CRC-32 of every round's buffer, chained */
    uint32_t sorted_hash; /* hash over every round's sorted array */
    uint32_t unsorted;    /* adjacent pairs found out of order after sorting */
    uint32_t primes;      /* primes below the sieve limit, summed over rounds */
    uint32_t done;        /* 0x600D600D once finished */
};

void workload_run(struct workload_results* out);

#endif
