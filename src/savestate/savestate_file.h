// The savestate file's layout and its check, apart from the machine so that any bytes can be
// checked (the fuzzer does) without a runtime. All integers little-endian (host order).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kSavestateMagic = 0x544F4C53;  // "TOLS" from the top byte down
inline constexpr uint32_t kSavestateVersion = 8;
inline constexpr uint32_t kSavestateStateSize = 1464;
inline constexpr uint32_t kSavestateMemorySize = 0x800000;
inline constexpr uint32_t kSavestateBlobSize = 120;
inline constexpr size_t kSavestateHeaderSize = 20;
inline constexpr size_t kSavestateStateOffset = kSavestateHeaderSize;
inline constexpr size_t kSavestateBlobOffset = kSavestateStateOffset + kSavestateStateSize;
inline constexpr size_t kSavestateMemoryOffset = kSavestateBlobOffset + kSavestateBlobSize;
inline constexpr size_t kSavestateFileSize = kSavestateMemoryOffset + kSavestateMemorySize;

enum class SavestateCheck {
    ok,
    bad_header,  // too short for a header, or a field other than expected
    short_body,  // the header matches but a section is missing or cut short
    long_body,   // bytes after the guest memory
};

// Where a checked file's sections lie.
struct SavestateSections {
    const uint8_t* state;   // kSavestateStateSize bytes
    const uint8_t* blob;    // blob_size bytes
    const uint8_t* memory;  // kSavestateMemorySize bytes
};

// Checks the whole file image against the layout, with the blob size the runtime expects; fills
// sections when given and the result is ok.
SavestateCheck savestate_check(const uint8_t* data, size_t size, size_t blob_size, SavestateSections* sections);

// Writes the 20-byte header for the blob size into out.
void savestate_header(uint8_t* out, uint32_t blob_size);

// The two places in the gameplay main loop where the game thread waits for the next frame: the
// only places a save is taken and a load restarts the game thread.
inline constexpr uint32_t kSavestateResumePoints[2] = {0x577114, 0x577130};

// Why the machine state and CPU state blob of a file that passed savestate_check cannot be
// loaded, or null when they can. Only what a save writes is taken (steady gameplay at a resume
// point, no restart pending, the CPU neither halted nor stopped), and every field a later step
// computes with must lie where the machine itself can take it; a crafted value would otherwise
// send the mixer, the flow or the CPU somewhere no game ever goes. The start level may be at most
// level_count, the levels the disks in use offer. The text is short enough for a toast.
const char* savestate_refusal(const uint8_t* state, const uint8_t* blob, size_t blob_size, uint32_t level_count);

// The start level held in a machine state section (0 for none).
uint32_t savestate_start_level(const uint8_t* state);
