#include "images/tests/support/synthetic_disks.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "images/tests/support/atn_cruncher.h"

namespace {

const char* binary_path(SyntheticImage image) {
    switch (image) {
    case SyntheticImage::main: return SYNTHETIC_MAIN_BIN;
    case SyntheticImage::title: return SYNTHETIC_TITLE_BIN;
    case SyntheticImage::title_data: return SYNTHETIC_TITLE_DATA_BIN;
    case SyntheticImage::gameplay_reloc: return SYNTHETIC_GAMEPLAY_RELOC_BIN;
    case SyntheticImage::gameplay_low: return SYNTHETIC_GAMEPLAY_LOW_BIN;
    case SyntheticImage::gameplay_code: return SYNTHETIC_GAMEPLAY_CODE_BIN;
    case SyntheticImage::credits: return SYNTHETIC_CREDITS_BIN;
    }
    throw std::invalid_argument("unknown synthetic image");
}

// Disk.2 and Disk.4 hold no image the sets read; a recognisable fill marks them.
void fill_pattern(std::vector<uint8_t>& disk, int number) {
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>((i >> 9) ^ (number * 0x11));
}

}  // namespace

const std::array<SyntheticPlacement, 7>& synthetic_placements(void) {
    static const std::array<SyntheticPlacement, 7> placements = {{
        {SyntheticImage::main, 1, 0x1880, 0x2442E, true},
        {SyntheticImage::title, 1, 0x26270, 0x2E2E4, true},
        {SyntheticImage::title_data, 1, 0xF3780, 0x1880, false},
        {SyntheticImage::gameplay_reloc, 1, 0x548A0, 0x1D1A, true},
        {SyntheticImage::gameplay_low, 1, 0x565BA, 0x12404, true},
        {SyntheticImage::gameplay_code, 1, 0x689BE, 0x12A1C, true},
        {SyntheticImage::credits, 3, 0xC7100, 0x1888C, true},
    }};
    return placements;
}

std::vector<uint8_t> synthetic_image_bytes(SyntheticImage image) {
    std::ifstream in(binary_path(image), std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + binary_path(image));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::array<std::string, 4> build_synthetic_disks(const std::filesystem::path& dir,
                                                 const SyntheticDiskOptions& options) {
    std::array<std::vector<uint8_t>, 4> disks;
    for (int i = 0; i < 4; ++i) {
        disks[i].assign(i == 0 ? options.disk1_bytes : kStandardDiskBytes, 0);
        if (i == 1 || i == 3) fill_pattern(disks[i], i + 1);
    }
    for (const SyntheticPlacement& p : synthetic_placements()) {
        std::vector<uint8_t>& disk = disks[p.disk - 1];
        if (p.offset >= disk.size()) continue;  // past the end of this disk: the set reads nothing
        const std::vector<uint8_t> raw = synthetic_image_bytes(p.image);
        const std::vector<uint8_t> bytes = p.crunched ? atn_crunch(raw) : raw;
        // What the set reads of it: its range, cut at the disk's end.
        const size_t room = std::min<size_t>(p.read_bytes, disk.size() - p.offset);
        if (bytes.size() > room) throw std::length_error("synthetic image does not fit its disk range");
        std::copy(bytes.begin(), bytes.end(), disk.begin() + p.offset);
    }
    std::array<std::string, 4> paths;
    for (int i = 0; i < 4; ++i) {
        paths[i] = (dir / ("Disk." + std::to_string(i + 1))).string();
        std::ofstream out(paths[i], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(disks[i].data()), static_cast<std::streamsize>(disks[i].size()));
        if (!out) throw std::runtime_error("cannot write " + paths[i]);
    }
    return paths;
}
