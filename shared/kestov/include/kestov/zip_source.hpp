#pragma once
// Random-access byte sources for the ZIP reader: an archive file or a memory span.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "kestov/zip_limits.hpp"

namespace kestov::zip::detail {

class ArchiveReader {
public:
    virtual ~ArchiveReader();
    virtual std::uint64_t size() const = 0;
    // Fills `out` from `offset`; the caller keeps the range inside the archive
    // and at most 65,536 bytes long.
    virtual bool read_chunk(std::uint64_t offset, std::span<std::uint8_t> out, std::string& error) = 0;

    // True when `length` bytes starting at `offset` lie inside the archive.
    bool contains(std::uint64_t offset, std::uint64_t length) const;
    // Range test, then chunked reads.
    bool read(std::uint64_t offset, std::span<std::uint8_t> out, std::string& error);
};

class FileArchive : public ArchiveReader {
public:
    FileArchive();
    ~FileArchive() override;
    std::uint64_t size() const override;
    bool read_chunk(std::uint64_t offset, std::span<std::uint8_t> out, std::string& error) override;

    // Opens and measures the file; it stays open until destruction or the next open.
    bool open(const std::filesystem::path& archive, const ExtractionLimits& limits, std::string& error);

private:
    std::ifstream stream;
    std::uint64_t file_size = 0;
};

class SpanArchive : public ArchiveReader {
public:
    // Borrows `bytes`; they must outlive the reader.
    explicit SpanArchive(std::span<const std::uint8_t> bytes);
    ~SpanArchive() override;
    std::uint64_t size() const override;
    bool read_chunk(std::uint64_t offset, std::span<std::uint8_t> out, std::string& error) override;

private:
    std::span<const std::uint8_t> bytes;
};

}  // namespace kestov::zip::detail
