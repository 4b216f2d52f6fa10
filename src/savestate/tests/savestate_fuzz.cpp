// Savestates from outside: the input is laid over the header, the machine state and the CPU state
// of a valid savestate that the harness saved from a real bring-up on the synthetic disks (an
// empty input leaves it as saved), and the result is loaded; an accepted state then runs one frame
// and one audio frame. Nothing may crash, read outside its buffers or spin, and a refused load
// must leave the machine as it was. The input alone also goes through the file check, whose
// accepted files must have exactly the layout's length.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/frame_loop.h"
#include "machine/machine_state.h"
#include "machine/paula_mixer.h"
#include "runtime/rt.h"
#include "savestate/savestate.h"
#include "savestate/savestate_file.h"
#include "savestate/tests/support/savestate_fuzz_base.h"

namespace {

void check_the_file_check(const uint8_t* data, size_t size) {
    for (const size_t blob_size : {static_cast<size_t>(kSavestateBlobSize), static_cast<size_t>(121)}) {
        SavestateSections sections{};
        if (savestate_check(data, size, blob_size, &sections) == SavestateCheck::ok) {
            if (size != kSavestateHeaderSize + kSavestateStateSize + blob_size + kSavestateMemorySize) std::abort();
            if (sections.memory + kSavestateMemorySize != data + size) std::abort();
        }
    }
}

struct Base {
    ~Base() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
    std::string file;
    std::vector<uint8_t> prefix;  // the saved header, machine state and CPU state
    int fd = -1;                  // the file the input is laid over
};

Base& base() {
    static Base b = [] {
        Base made;
        char pattern[] = "/tmp/tolvercast-savestate-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        made.folder = pattern;
        made.file = made.folder + "/state.bin";
        if (savestate_fuzz_build_base(made.folder, made.file) != 0) std::abort();
        std::ifstream in(made.file, std::ios::binary);
        made.prefix.resize(kSavestateMemoryOffset);
        in.read(reinterpret_cast<char*>(made.prefix.data()), static_cast<std::streamsize>(made.prefix.size()));
        if (!in) std::abort();
        made.fd = ::open(made.file.c_str(), O_WRONLY | O_CLOEXEC);
        if (made.fd < 0) std::abort();
        return made;
    }();
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_the_file_check(data, size);

    Base& b = base();
    std::vector<uint8_t> prefix = b.prefix;
    if (size > 0) std::memcpy(prefix.data(), data, std::min(size, prefix.size()));
    if (::pwrite(b.fd, prefix.data(), prefix.size(), 0) != static_cast<ssize_t>(prefix.size())) std::abort();

    const MachineState before = g_state;
    const uint32_t pc_before = rt_get_pc();
    if (pc_loadstate(b.file.c_str()) != 0) {
        if (std::memcmp(&before, &g_state, sizeof before) != 0 || rt_get_pc() != pc_before) std::abort();
        return 0;
    }
    pc_step_threaded();
    static int16_t frames[2 * kAudioFrameSamples];
    hw_audio_render(frames, kAudioFrameSamples);
    return 0;
}
