// m68k_bench: runs the guest workload (CRC-32, sort, sieve) to completion
// through the core, once calling step() per instruction and once through
// run(), checks its results against the same workload run on the host, and
// prints guest instructions and cycles per second. Each is measured twice:
// with every access through the callbacks, and with the RAM given to the core
// to access in place (Bus::ram), as the executor runs it.
//
//   m68k_bench [repeats] [step|run]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "m68k/core.h"

extern "C" {
#include "workload.h"
}

namespace {

// One MiB of flat guest RAM. main refuses images larger than half of it, and the image is loaded
// at kLoadAddress, where the program counter starts.
constexpr uint32_t kMemorySize = 1u << 20;
constexpr uint32_t kLoadAddress = 0x1000;

// Flat RAM: the callbacks a simple machine would give the core.
struct Ram {
    // The RAM is zero-filled when built, and each run_guest call builds a new one, so no run sees
    // memory another run left behind.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kMemorySize, 0);
    // base caches bytes.data() and stays valid only while bytes is never resized. It is also the
    // pointer run_guest gives the core for in-place access.
    uint8_t* base = bytes.data();

    // A size of 1 reads one byte. Any other size reads two bytes, big-endian, from address and
    // address + 1.
    static uint32_t read(void* user, uint32_t address, uint32_t size, bool, uint32_t* value) {
        const uint8_t* b = static_cast<Ram*>(user)->base;
        // Only the top byte needs a check. With kMemorySize - 1 = 0xFFFFF, a byte read there
        // passes, a word read there would touch 0x100000 and faults, and any access from 0x100000
        // up faults.
        if (address >= kMemorySize - 1) [[unlikely]] {
            if (size != 1 || address >= kMemorySize) return m68k::kFaultBusError;
        }
        *value = size == 1 ? b[address] : (b[address] << 8) | b[address + 1];
        return 0;
    }
    // Follows the same bounds rule as read. Byte writes store the low 8 bits of value, and any
    // other size stores a big-endian word.
    static uint32_t write(void* user, uint32_t address, uint32_t size, uint32_t value) {
        uint8_t* b = static_cast<Ram*>(user)->base;
        if (address >= kMemorySize - 1) [[unlikely]] {
            if (size != 1 || address >= kMemorySize) return m68k::kFaultBusError;
        }
        if (size == 1) {
            b[address] = static_cast<uint8_t>(value);
        } else {
            b[address] = static_cast<uint8_t>(value >> 8);
            b[address + 1] = static_cast<uint8_t>(value);
        }
        return 0;
    }
    // Reads a big-endian longword with no bounds check of its own; run_guest checks the whole
    // results block before calling it.
    uint32_t long_at(uint32_t a) const {
        return (bytes[a] << 24) | (bytes[a + 1] << 16) | (bytes[a + 2] << 8) | bytes[a + 3];
    }
};

// Counts and wall time of one guest run; results is filled only when ok is true.
struct Run {
    uint64_t instructions = 0;
    uint64_t cycles = 0;
    double seconds = 0;
    workload_results results{};
    bool ok = false;
};

// Each call loads the image into fresh RAM at kLoadAddress and runs it until the core stops
// executing, counting only the instructions reported as executed.
Run run_guest(const std::vector<uint8_t>& image, bool use_run, bool in_place) {
    Ram ram;
    std::copy(image.begin(), image.end(), ram.bytes.begin() + kLoadAddress);
    m68k::State s{};
    // 0x2700 starts the 68000 in supervisor mode with interrupt mask 7.
    s.sr = 0x2700;
    s.pc = kLoadAddress;
    m68k::Bus bus{&Ram::read, &Ram::write, nullptr, nullptr, &ram};
    // Without in_place the bus leaves ram null, so every access goes through Ram::read and
    // Ram::write.
    if (in_place) {
        bus.ram = ram.base;
        bus.ram_size = kMemorySize;
    }
    Run run;
    auto start = std::chrono::steady_clock::now();
    m68k::StepResult last{};
    if (use_run) {
        m68k::RunResult rr{};
        // Each call runs at most 1 << 30 instructions. The loop goes on only while a slice ends
        // with an instruction executed, and the slice that ends on a stop or fault still has its
        // counts added.
        do {
            rr = m68k::run(s, bus, 1u << 30);
            run.instructions += rr.instructions;
            run.cycles += rr.cycles;
        } while (rr.last.status == m68k::Status::executed);
        last = rr.last;
    } else {
        for (;;) {
            last = m68k::step(s, bus);
            if (last.status != m68k::Status::executed) break;
            ++run.instructions;
            run.cycles += last.cycles;
        }
    }
    // Success means only that the guest halted itself: no_progress with the stopped flag set. Any
    // other status is reported with the PC and fault details and leaves ok false.
    if (last.status == m68k::Status::no_progress && s.stopped) {
        run.ok = true;
    } else {
        std::fprintf(stderr, "guest stopped unexpectedly at $%06X: status %u, vector %u, fault %u at $%08X\n", s.pc,
                     static_cast<unsigned>(last.status), last.vector, last.fault_code, last.fault_address);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The guest leaves the address of its workload_results in A0. The five longwords are read back
    // only if all 20 bytes lie inside RAM.
    uint32_t a = s.a[0];
    if (run.ok && a + sizeof(workload_results) <= kMemorySize) {
        run.results.crc = ram.long_at(a);
        run.results.sorted_hash = ram.long_at(a + 4);
        run.results.unsorted = ram.long_at(a + 8);
        run.results.primes = ram.long_at(a + 12);
        run.results.done = ram.long_at(a + 16);
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    // No argument gives 3. A non-numeric, zero or negative count is clamped to 1.
    int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
    if (repeats < 1) repeats = 1;
    std::string only = argc > 2 ? argv[2] : "";
    if (!only.empty() && only != "step" && only != "run") {
        std::fprintf(stderr, "usage: m68k_bench [repeats] [step|run]\n");
        return 2;
    }
    // M68K_BENCH_GUEST is a path fixed at build time, and the whole file is read as raw bytes.
    std::ifstream in(M68K_BENCH_GUEST, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "m68k_bench: cannot read the guest program %s\n", M68K_BENCH_GUEST);
        return 1;
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Images over 512 KiB are refused, which with the 0x1000 load offset keeps the image inside
    // the 1 MiB RAM.
    if (image.size() > kMemorySize / 2) {
        std::fprintf(stderr, "m68k_bench: guest program too large\n");
        return 1;
    }

    // The same workload compiled for the host gives the reference that every guest run must match
    // field by field.
    workload_results host{};
    workload_run(&host);

    // The core is initialized once, before the first run_guest.
    m68k::initialize();
    double best[4] = {0, 0, 0, 0};  // step, run; then both with the RAM in place
    for (int i = 0; i < repeats; ++i) {
        for (int variant = 0; variant < 4; ++variant) {
            // Variants 0 to 3 are step, run, step in place and run in place. Bit 0 picks run(),
            // values 2 and up give the core the RAM, and best[] uses the same order.
            const int use_run = variant & 1;
            const bool in_place = variant >= 2;
            // A step or run filter skips the other two variants, whose best entries stay 0 in the
            // summary.
            if ((only == "step" && use_run) || (only == "run" && !use_run)) continue;
            Run run = run_guest(image, use_run, in_place);
            // A guest that does not stop cleanly ends the program at once with status 1.
            if (!run.ok) return 1;
            const workload_results& g = run.results;
            bool match = g.crc == host.crc && g.sorted_hash == host.sorted_hash && g.unsorted == host.unsorted &&
                         g.primes == host.primes && g.done == host.done;
            if (!match) {
                std::fprintf(stderr,
                             "m68k_bench: guest results differ from the host: crc %08X/%08X hash %08X/%08X "
                             "unsorted %u/%u primes %u/%u\n",
                             g.crc, host.crc, g.sorted_hash, host.sorted_hash, g.unsorted, host.unsorted, g.primes,
                             host.primes);
                return 1;
            }
            double ips = static_cast<double>(run.instructions) / run.seconds;
            double cps = static_cast<double>(run.cycles) / run.seconds;
            std::printf("%s%s %d: %llu instructions, %llu cycles in %.3f s: %.1f M instructions/s, %.1f M cycles/s\n",
                        use_run ? "run()  " : "step() ", in_place ? " RAM in place" : "", i + 1,
                        static_cast<unsigned long long>(run.instructions), static_cast<unsigned long long>(run.cycles),
                        run.seconds, ips / 1e6, cps / 1e6);
            // best keeps the highest instructions per second seen for each variant across all
            // repeats.
            if (ips > best[variant]) best[variant] = ips;
        }
    }
    std::printf(
        "results match the host (crc %08X, %u primes); best M instructions/s: step() %.1f, run() %.1f; "
        "RAM in place: step() %.1f, run() %.1f\n",
        host.crc, host.primes, best[0] / 1e6, best[1] / 1e6, best[2] / 1e6, best[3] / 1e6);
    return 0;
}
