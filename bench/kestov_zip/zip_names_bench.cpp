// Listing time of archives whose names are as long and as deep as a ZIP name
// can be: 128 stored empty entries named a/a/a/.../NNNN, 65,530 bytes each
// (16.8 MB, inside the disk setup's limits). The checks on a name must stay
// near-linear in its length; a reader that looks at every prefix of every
// name separately spends tens of seconds here.
//
// usage: kestov_zip_names_bench [RUNS]
// Prints the median listing time (processor and wall clock) of each archive;
// exits 1 when a processor time is over the (generous) bound.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "kestov/zip_catalog.hpp"
#include "kestov/zip_source.hpp"

namespace {

constexpr kestov::zip::ExtractionLimits kDiskSetupLimits{32u << 20, 16u << 20, 4u << 20, 128};
constexpr int kEntries = 128;
constexpr std::size_t kNameBytes = 65530;
constexpr double kBoundSeconds = 2.0;

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Stored empty files: CRC 0, sizes 0.
std::vector<std::uint8_t> archive_of(const std::vector<std::string>& names) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> central;
    for (const std::string& name : names) {
        const auto local = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034B50);
        for (const std::uint32_t v : {20u, 0u, 0u, 0u, 0u}) put16(out, v);  // version .. date
        for (int i = 0; i < 3; ++i) put32(out, 0);                          // CRC and sizes
        put16(out, static_cast<std::uint32_t>(name.size()));
        put16(out, 0);
        out.insert(out.end(), name.begin(), name.end());

        put32(central, 0x02014B50);
        for (const std::uint32_t v : {20u, 20u, 0u, 0u, 0u, 0u}) put16(central, v);  // versions .. date
        for (int i = 0; i < 3; ++i) put32(central, 0);
        put16(central, static_cast<std::uint32_t>(name.size()));
        for (int i = 0; i < 4; ++i) put16(central, 0);  // extra, comment, disk, internal attributes
        put32(central, 0);
        put32(central, local);
        central.insert(central.end(), name.begin(), name.end());
    }
    const auto directory = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(names.size()));
    put16(out, static_cast<std::uint32_t>(names.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, directory);
    put16(out, 0);
    return out;
}

// "a/a/.../a/" followed by `last`, `bytes` long in all.
std::string deep_name(std::size_t bytes, const std::string& last) {
    std::string name;
    while (name.size() + last.size() < bytes) name += "a/";
    return name.substr(0, bytes - last.size()) + last;
}

struct Timing {
    double cpu_seconds;
    double wall_seconds;
    std::string result;
};

Timing list_once(const std::vector<std::uint8_t>& bytes) {
    kestov::zip::detail::SpanArchive reader(bytes);
    kestov::zip::detail::Budget budget;
    std::vector<kestov::zip::detail::Entry> listed;
    std::string error;
    const std::clock_t cpu = std::clock();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = kestov::zip::detail::entries(reader, listed, kDiskSetupLimits, budget, error);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC, wall,
            ok ? std::to_string(listed.size()) + " entries" : error};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    // Every name is a file; none is a parent of another.
    std::vector<std::string> names;
    char tag[8];
    for (int i = 0; i < kEntries; ++i) {
        std::snprintf(tag, sizeof tag, "%04d", i);
        names.push_back(deep_name(kNameBytes, tag));
    }
    // The same with one file b that is the parent of one other name, at the deepest level.
    std::vector<std::string> refused(names.begin(), names.end() - 2);
    refused.push_back(deep_name(kNameBytes - 3, "b"));
    refused.push_back(deep_name(kNameBytes - 3, "b") + "/cd");

    bool within = true;
    for (const auto& [label, list] : {std::pair<const char*, const std::vector<std::string>&>{"distinct names", names},
                                      {"one file under a file", refused}}) {
        const std::vector<std::uint8_t> bytes = archive_of(list);
        std::vector<double> cpu;
        std::vector<double> wall;
        std::string result;
        for (int i = 0; i < runs; ++i) {
            const Timing timing = list_once(bytes);
            cpu.push_back(timing.cpu_seconds);
            wall.push_back(timing.wall_seconds);
            result = timing.result;
        }
        std::sort(cpu.begin(), cpu.end());
        std::sort(wall.begin(), wall.end());
        const double median = cpu[cpu.size() / 2];
        std::printf("%-22s %zu entries x %zu name bytes, %zu archive bytes (%s)\n", label, list.size(), kNameBytes,
                    bytes.size(), result.c_str());
        std::printf("%-22s median over %d runs: %.3f s processor, %.3f s wall clock\n", "", runs, median,
                    wall[wall.size() / 2]);
        if (median > kBoundSeconds) within = false;
    }
    if (!within) {
        std::printf("over the bound of %.1f s processor time\n", kBoundSeconds);
        return 1;
    }
    return 0;
}
