// A flat, vector-backed guest memory and a recording logger for the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "vessimark/logger.hpp"
#include "vessimark/memory.hpp"

namespace vessimark::test {

// Big-endian RAM from address 0; everything above is unmapped. Word and long
// accesses at odd addresses are misaligned. Counts every access so tests can
// tell whether memory was touched at all.
class VectorMemory final : public Memory {
public:
    // Zero-filled RAM of size bytes; any access reaching size or beyond is unmapped.
    explicit VectorMemory(std::size_t size) : bytes_(size, 0) {}

    // Gives direct access to the bytes, skipping checks, counters and on_write.
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    std::size_t accesses() const { return accesses_; }
    // Records the address of every checked read, in order. Writes are not recorded.
    std::vector<std::uint32_t>& read_log() { return reads_; }

    // Make accesses that cover one address fail with the given status
    // (writes only, or reads and writes).
    void fail_at(std::uint32_t address, MemoryStatus status, bool writes_only = false) {
        // There is a single fail point, so each call replaces the last one. Passing
        // MemoryStatus::ok disables injection.
        fail_address_ = address;
        fail_status_ = status;
        fail_writes_only_ = writes_only;
    }

    // Offers bytes [0, size) as direct RAM (accesses there are then neither
    // counted nor failed).
    void offer_direct_ram(std::uint32_t size) { direct_size_ = size; }
    // With no offer made, the pointer is null and the size is zero.
    DirectRam direct_ram() override { return {direct_size_ ? bytes_.data() : nullptr, direct_size_}; }

    // Called after every successful write with its address.
    std::function<void(std::uint32_t)> on_write;

    // There is no bounds check here, so address + data.size() must not exceed the memory size.
    void load(std::uint32_t address, const std::vector<std::uint8_t>& data) {
        std::copy(data.begin(), data.end(), bytes_.begin() + address);
    }
    // Writes the high byte first (big-endian), with no checks, counting or on_write call.
    void poke16(std::uint32_t address, std::uint16_t value) {
        bytes_[address] = static_cast<std::uint8_t>(value >> 8);
        bytes_[address + 1] = static_cast<std::uint8_t>(value);
    }
    void poke32(std::uint32_t address, std::uint32_t value) {
        poke16(address, static_cast<std::uint16_t>(value >> 16));
        poke16(address + 2, static_cast<std::uint16_t>(value));
    }
    std::uint16_t peek16(std::uint32_t address) const {
        return static_cast<std::uint16_t>(bytes_[address] << 8 | bytes_[address + 1]);
    }
    std::uint32_t peek32(std::uint32_t address) const {
        // Joins two big-endian words, so bytes 12 34 56 78 read as 0x12345678.
        return std::uint32_t{peek16(address)} << 16 | peek16(address + 2);
    }

    MemoryRead<std::uint8_t> read8(std::uint32_t address) override {
        const MemoryStatus s = check(address, 1);
        // A failed read returns zero together with its status.
        return {s == MemoryStatus::ok ? bytes_[address] : std::uint8_t{0}, s};
    }
    MemoryRead<std::uint16_t> read16(std::uint32_t address) override {
        const MemoryStatus s = check(address, 2);
        return {s == MemoryStatus::ok ? peek16(address) : std::uint16_t{0}, s};
    }
    MemoryRead<std::uint32_t> read32(std::uint32_t address) override {
        const MemoryStatus s = check(address, 4);
        return {s == MemoryStatus::ok ? peek32(address) : 0u, s};
    }
    MemoryStatus write8(const MemoryWrite<std::uint8_t>& w) override {
        const MemoryStatus s = check(w.address, 1, false);
        if (s == MemoryStatus::ok) bytes_[w.address] = w.value;
        return written(w.address, s);
    }
    MemoryStatus write16(const MemoryWrite<std::uint16_t>& w) override {
        const MemoryStatus s = check(w.address, 2, false);
        if (s == MemoryStatus::ok) poke16(w.address, w.value);
        return written(w.address, s);
    }
    MemoryStatus write32(const MemoryWrite<std::uint32_t>& w) override {
        const MemoryStatus s = check(w.address, 4, false);
        if (s == MemoryStatus::ok) poke32(w.address, w.value);
        return written(w.address, s);
    }

private:
    MemoryStatus written(std::uint32_t address, MemoryStatus status) {
        if (status == MemoryStatus::ok && on_write) on_write(address);
        return status;
    }

    // Every access is counted, and every read logged, before any check. An injected fault wins
    // over misalignment, and misalignment wins over unmapped. So a read16 at an odd address past
    // the end reports misaligned.
    MemoryStatus check(std::uint32_t address, std::uint32_t size, bool is_read = true) {
        ++accesses_;
        if (is_read) reads_.push_back(address);
        // The fail point hits if it lies anywhere inside the access. For example, a read32 at
        // 0x1FFE covers 0x1FFE to 0x2001, so fail_at(0x2000) triggers.
        if (fail_status_ != MemoryStatus::ok && !(is_read && fail_writes_only_) && address <= fail_address_ &&
            fail_address_ < address + size) {
            return fail_status_;
        }
        if (size > 1 && (address & 1)) return MemoryStatus::misaligned;
        // The range test is written as size - address < size so that address + size cannot wrap
        // around.
        if (address >= bytes_.size() || bytes_.size() - address < size) return MemoryStatus::unmapped;
        return MemoryStatus::ok;
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t accesses_ = 0;
    std::vector<std::uint32_t> reads_;
    std::uint32_t fail_address_ = 0;
    MemoryStatus fail_status_ = MemoryStatus::ok;
    bool fail_writes_only_ = false;
    std::uint32_t direct_size_ = 0;
};

struct LogLine {
    LogLevel level;
    std::string category;
    std::string message;
};

class RecordingLogger final : public Logger {
public:
    // Copies the views into strings, because they may not outlive this call.
    void write(LogLevel level, std::string_view category, std::string_view message) override {
        lines.push_back({level, std::string(category), std::string(message)});
    }
    std::vector<LogLine> lines;
};

// A guest program assembled at build time.
inline std::vector<std::uint8_t> read_guest_binary(const std::string& path) {
    // A file that cannot be opened gives an empty vector, which callers such as the thread test
    // check for.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vessimark::test
