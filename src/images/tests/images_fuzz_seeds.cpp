// Writes the seed corpus of images_fuzz into the folder given (the committed one is
// src/images/fuzz/corpus/images_fuzz):
//   build/ci/src/images/tests/images_fuzz_seeds src/images/fuzz/corpus/images_fuzz
// Each seed is an input in the target's layout: a mode byte, a 24-bit guest address, the data
// (see src/images/fuzz/images_fuzz.cpp). Together they reach every code of the stream format,
// both magics, both trailer end flags, a distance of 64 extra bits and a relocation table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/game_log.h"
#include "images/tests/support/atn_cruncher.h"
#include "runtime/guest_bytes.h"
#include "runtime/rt.h"

namespace {

enum Mode : uint8_t { kWholeImage = 0, kTrailerAndStream = 1, kRelocationTable = 2 };

std::vector<uint8_t> input(Mode mode, uint32_t at, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = {mode, static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 8),
                                static_cast<uint8_t>(at)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Mode 1 takes the unpacked length (16 bits), the trailer, then the stream that lies between the
// header and the trailer.
std::vector<uint8_t> trailer_and_stream(const std::vector<uint8_t>& image) {
    const uint32_t trailer = guest_get32(image.data() + 8);
    const uint32_t length = guest_get32(image.data() + 4);
    std::vector<uint8_t> out = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    out.insert(out.end(), image.begin() + trailer, image.end());
    out.insert(out.end(), image.begin() + kAtnHeaderBytes, image.begin() + trailer);
    return out;
}

// Data unpacked by the given steps, literals drawn at random; the steps use every length code,
// every literal-run code of every match class and every distance code.
std::vector<uint8_t> data_of(const AtnParse& parse) {
    std::mt19937 rng(7);
    std::vector<uint8_t> reversed;  // from the data's end, as the decruncher writes it
    for (uint32_t i = 0; i < parse.first_literals; ++i) reversed.push_back(static_cast<uint8_t>(rng()));
    for (const AtnStep& step : parse.steps) {
        for (uint32_t i = 0; i < step.match_length; ++i) reversed.push_back(reversed[reversed.size() - step.distance]);
        for (uint32_t i = 0; i < step.literals; ++i) reversed.push_back(static_cast<uint8_t>(rng()));
    }
    return {reversed.rbegin(), reversed.rend()};
}

AtnParse every_code_parse() {
    AtnParse parse;
    parse.first_literals = 100;
    // {length, distance, literals}: lengths 2, 3, 4, 5, 6-13 and whole byte (0 among them); near,
    // middle and far distances; short, middle and long literal runs after each match class.
    parse.steps = {
        {2, 3, 0},    {2, 40, 4},    {2, 90, 12},   {3, 20, 1},   {3, 100, 8},   {4, 50, 0},  {4, 100, 5}, {5, 100, 1},
        {9, 140, 10}, {40, 150, 20}, {200, 200, 0}, {3, 300, 40}, {4, 100, 100}, {4, 580, 2}, {0, 1, 20},
    };
    return parse;
}

std::vector<uint8_t> repetitive(size_t n) {
    const std::string text = "move.l (a0)+,d0 ; add.w d1,d0 ; dbra d7,loop ; rts ; ";
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(text[(i * 3 / 2) % text.size()] + (i / 256));
    return out;
}

std::vector<uint8_t> relocation_table() {
    // Two passes of two blocks: {N, A, N + 1 offsets}.
    const std::vector<uint32_t> longs = {1, 0x10, 0, 8, 0, 0x20, 4, 2, 0x100, 0, 12, 16, 0, 4, 20};
    std::vector<uint8_t> out(longs.size() * 4);
    for (size_t i = 0; i < longs.size(); ++i) guest_put32(out.data() + 4 * i, longs[i]);
    return out;
}

// The image as the decruncher sees it at `at`: it must unpack (or, for the corrupt one, be
// refused), or the seed would not lead the fuzzer where it is meant to.
std::vector<uint8_t> checked(std::vector<uint8_t> image, uint32_t at, bool unpacks) {
    std::vector<uint8_t> memory(kRtGuestRamSize);
    std::copy(image.begin(), image.end(), memory.begin() + at);
    const uint32_t length = guest_get32(image.data() + 4);
    char refusal[256];
    tolvercast_log_capture_begin(refusal, sizeof refusal);
    const uint32_t unpacked = atn_decrunch_span(memory.data(), kRtGuestRamSize, at);
    tolvercast_log_capture_end();
    if ((unpacked == length) != unpacks) {
        std::fprintf(stderr, "images_fuzz_seeds: the image for $%06X does not behave as meant\n", at);
        std::exit(1);
    }
    return image;
}

bool write_whole(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: images_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);

    const AtnParse every = every_code_parse();
    const std::vector<uint8_t> every_data = data_of(every);
    AtnCrunchOptions padded;
    padded.pad_before_trailer = true;
    AtnCrunchOptions imp;
    imp.magic = kImpMagic;
    std::mt19937 rng(11);
    std::vector<uint8_t> noise(40);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } seeds[] = {
        {"every_code", input(kWholeImage, 0xC8, checked(atn_crunch_parse(every_data, every), 0xC8, true))},
        {"repetitive", input(kWholeImage, 0x3000, checked(atn_crunch(repetitive(600)), 0x3000, true))},
        {"repetitive_trailer_and_stream",
         input(kTrailerAndStream, 0x3000,
               trailer_and_stream(checked(atn_crunch(repetitive(300), padded), 0x3000, true)))},
        {"imp_at_zero", input(kWholeImage, 0, checked(atn_crunch(repetitive(100), imp), 0, true))},
        {"incompressible_at_the_end", input(kWholeImage, 0x7FFF00, checked(atn_crunch(noise), 0x7FFF00, true))},
        {"distance_of_64_bits",
         input(kTrailerAndStream, 0,
               trailer_and_stream(checked(atn_wrapping_distance_image(0, 64, AtnDistanceCode::near, 2, 0), 0, false)))},
        {"relocation_table", input(kRelocationTable, 0x6E000, relocation_table())},
    };
    int failed = 0;
    for (const auto& seed : seeds) {
        if (!write_whole(folder / seed.name, seed.bytes)) {
            std::fprintf(stderr, "images_fuzz_seeds: cannot write %s\n", (folder / seed.name).c_str());
            failed = 1;
        }
    }
    return failed;
}
