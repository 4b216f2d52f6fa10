// Writes the savestate fuzz target's seeds into a folder: the saved state as it is, and the same
// state with one field family changed each (the flow, a Paula phase, the second resume point, the
// CPU's trace bit).
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/machine_state.h"
#include "savestate/savestate_file.h"
#include "savestate/tests/support/savestate_fuzz_base.h"
#include "vessimark/cpu_state.hpp"

namespace {

// An unreadable file gives no bytes, which the size check in write_seeds then turns into a
// failure.
std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the value's bytes in host order, as the layout stores them; nothing checks the offset, so
// each caller keeps it inside the prefix.
template <typename T>
void put(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Builds a real savestate in a throwaway folder, then keeps only its front part as the base of
// every seed; returns 1 if the base cannot be built or has the wrong length.
int write_seeds(const std::filesystem::path& folder) {
    char pattern[] = "/tmp/tolvercast-savestate-seeds-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::string work = pattern;
    if (savestate_fuzz_build_base(work, work + "/state.bin") != 0) return 1;
    const std::vector<uint8_t> file = read_bytes(work + "/state.bin");
    std::filesystem::remove_all(work);
    // Any other length would put the section offsets used below in the wrong place.
    if (file.size() != kSavestateFileSize) return 1;
    // Header, machine state and CPU state: 20 + 1464 + 120 = 1604 bytes, the part the fuzz target
    // lays its input over.
    const std::vector<uint8_t> prefix(file.begin(), file.begin() + kSavestateMemoryOffset);
    std::filesystem::create_directories(folder);
    write_bytes(folder / "saved_state", prefix);
    std::vector<uint8_t> seed = prefix;
    put<uint32_t>(seed, kSavestateStateOffset + offsetof(MachineState, mode), 1);
    write_bytes(folder / "title_flow", seed);
    seed = prefix;
    put<uint8_t>(seed, kSavestateStateOffset + offsetof(MachineState, audio) + offsetof(paula_channel, active), 1);
    put<uint16_t>(seed, kSavestateStateOffset + offsetof(MachineState, audio) + offsetof(paula_channel, length), 1);
    // Inside the accepted phase range, whose top the tests put at 0xFFFF × 22050 + 3546895.
    put<uint64_t>(seed, kSavestateStateOffset + offsetof(MachineState, audio) + offsetof(paula_channel, phase),
                  0xFFFFull * 22050);
    write_bytes(folder / "paula_phase", seed);
    seed = prefix;
    put<uint32_t>(seed, kSavestateBlobOffset + offsetof(vessimark::CpuState, pc), kSavestateResumePoints[1]);
    write_bytes(folder / "second_resume_point", seed);
    seed = prefix;
    // A status word with the trace bit set, so this seed meets the tracing refusal.
    put<uint16_t>(seed, kSavestateBlobOffset + offsetof(vessimark::CpuState, sr), 0xA700);
    write_bytes(folder / "trace_bit", seed);
    // Only 20 bytes: the fuzz target keeps its saved state past them, while the file check alone
    // sees a missing body.
    write_bytes(folder / "header_only", std::vector<uint8_t>(prefix.begin(), prefix.begin() + kSavestateHeaderSize));
    return 0;
}

}  // namespace

// Exits with 2 on a wrong argument count, else with write_seeds' result.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    return write_seeds(argv[1]);
}
