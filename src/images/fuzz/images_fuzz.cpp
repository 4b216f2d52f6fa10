// libFuzzer target: the decruncher and the gameplay relocation over the guest runtime's memory,
// exactly 8 MiB, so any read or write outside it is caught by AddressSanitizer.
//
// Input: byte 0 picks the mode, bytes 1-3 a guest address, the rest the data placed there.
//   mode % 3 == 0: the data is taken as a whole crunched image at the address (its header also
//                  through the start's check of Disk.1);
//   mode % 3 == 1: a well-formed header and the fuzzer's trailer and packed stream;
//   mode % 3 == 2: the data is a relocation table at the address.
// Seeds: src/images/fuzz/corpus/images_fuzz (written by images_fuzz_seeds in src/images/tests).
#include <cstdint>
#include <cstring>

#include "app/game_log.h"
#include "images/atn_decrunch.h"
#include "images/image_relocation.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace {

// The runtime is started once and kept for the whole run.
void start_runtime() {
    static const bool started = rt_init() == 0;
    if (!started) __builtin_trap();
}

// The refusals' log lines are expected by the thousand; keep them off the terminal.
void discard(void*, int, const char*, const char*) {}

void place(uint32_t at, const uint8_t* data, size_t size) {
    const size_t room = kRtGuestRamSize - at;
    std::memcpy(g_mem + at, data, size < room ? size : room);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static const bool quiet = (tolvercast_log_configure(TOLVERCAST_LOG_ERROR, discard, nullptr), true);
    (void)quiet;
    start_runtime();
    std::memset(g_mem, 0, kRtGuestRamSize);
    const uint8_t mode = data[0];
    const uint32_t at = (static_cast<uint32_t>(data[1]) << 16 | data[2] << 8 | data[3]) & (kRtGuestRamSize - 1);
    data += 4;
    size -= 4;

    switch (mode % 3) {
    case 0:
        // The start's check of Disk.1 reads the same header from the file.
        if (size >= kAtnHeaderBytes && atn_stream_bytes(data) != 0 && (data[0] != 'A' && data[0] != 'I')) {
            __builtin_trap();
        }
        place(at, data, size);
        atn_decrunch(at);
        break;
    case 1: {
        // Header, packed stream, then the trailer taken from the first 46 input bytes.
        if (size < kAtnTrailerBytes + 2) return 0;
        const uint32_t length = static_cast<uint32_t>(data[0]) << 8 | data[1];
        const uint8_t* trailer = data + 2;
        const uint8_t* stream = trailer + kAtnTrailerBytes;
        const size_t stream_size = size - 2 - kAtnTrailerBytes;
        const uint64_t end = uint64_t{at} + kAtnHeaderBytes + stream_size + kAtnTrailerBytes;
        if (end > kRtGuestRamSize) return 0;
        guest_put32(g_mem + at, kAtnMagic);
        guest_put32(g_mem + at + 4, length);
        guest_put32(g_mem + at + 8, static_cast<uint32_t>(kAtnHeaderBytes + stream_size));
        std::memcpy(g_mem + at + kAtnHeaderBytes, stream, stream_size);
        std::memcpy(g_mem + at + kAtnHeaderBytes + stream_size, trailer, kAtnTrailerBytes);
        atn_decrunch(at);
        break;
    }
    default: {
        place(at, data, size);
        const uint32_t bases[2] = {0x577000, 0x3330};
        const uint32_t target = size >= 4 ? guest_get32(data) & 0xFFFFFF : 0x577000;
        image_relocate_span(g_mem, kRtGuestRamSize, at, target, bases, 2);
        break;
    }
    }
    return 0;
}
