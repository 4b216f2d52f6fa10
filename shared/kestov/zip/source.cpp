/*
 * Reads byte ranges of an archive from either an open file or an in-memory span, behind one
 * ArchiveReader interface. ArchiveReader::read checks the whole range against size() once, then
 * hands read_chunk pieces of at most 64 KiB, so read_chunk implementations rely on that check for
 * bounds. A FileArchive must be opened successfully before it can read; until then its size is 0.
 */
#include "kestov/zip_source.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace kestov::zip::detail {

namespace {
constexpr std::uint64_t kChunkBytes = 65536;
}

ArchiveReader::~ArchiveReader() = default;

bool ArchiveReader::contains(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t total = size();
    // Written as a subtraction so offset + length cannot overflow: with size 100, offset 90 and
    // length 20 the test is 20 <= 10 and fails, while a zero-length read at offset 100 passes.
    return offset <= total && length <= total - offset;
}

bool ArchiveReader::read(std::uint64_t offset, std::span<std::uint8_t> out, std::string& error) {
    if (!contains(offset, out.size())) {
        error = "archive read exceeds its declared size";
        return false;
    }
    while (!out.empty()) {
        // A 150000-byte read becomes chunks of 65536, 65536 and 18928 bytes; an empty span makes
        // no read_chunk call at all.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), kChunkBytes));
        if (!read_chunk(offset, out.first(n), error)) return false;
        offset += n;
        out = out.subspan(n);
    }
    return true;
}

FileArchive::FileArchive() = default;
FileArchive::~FileArchive() = default;

std::uint64_t FileArchive::size() const { return file_size; }

bool FileArchive::read_chunk(std::uint64_t offset, std::span<std::uint8_t> out, std::string& error) {
    stream.seekg(static_cast<std::streamoff>(offset));
    stream.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (stream.fail() || stream.bad()) {
        error = "archive read failed or backing file was truncated at byte " + std::to_string(offset);
        return false;
    }
    return true;
}

bool FileArchive::open(const std::filesystem::path& archive, const ExtractionLimits& limits, std::string& error) {
    // Size and stream flags are reset first, so after any failed open the size is 0 and contains
    // refuses every nonzero read.
    if (stream.is_open()) stream.close();
    file_size = 0;
    stream.clear();

    // Only a regular file is an archive: a FIFO would block the open and a
    // folder or device has no meaningful size.
    std::error_code ec;
    const auto status = std::filesystem::status(archive, ec);
    // A missing path or a status error falls through to open, which then reports the failure.
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        error = "archive is not a regular file: " + archive.native();
        return false;
    }

    stream.open(archive, std::ios::binary | std::ios::in | std::ios::ate);
    if (!stream.is_open()) {
        error = "could not open archive: " + archive.native();
        return false;
    }
    const std::streamoff end = stream.tellg();
    // Rejects an empty file as well as a failed tellg, which returns -1.
    if (end <= 0) {
        error = "could not inspect archive size: " + archive.native();
        stream.close();
        return false;
    }
    if (static_cast<std::uint64_t>(end) > limits.max_compressed_bytes) {
        error = "archive exceeds the compressed byte limit";
        stream.close();
        return false;
    }
    file_size = static_cast<std::uint64_t>(end);
    return true;
}

SpanArchive::SpanArchive(std::span<const std::uint8_t> bytes) : bytes(bytes) {}
SpanArchive::~SpanArchive() = default;

std::uint64_t SpanArchive::size() const { return bytes.size(); }

bool SpanArchive::read_chunk(std::uint64_t offset, std::span<std::uint8_t> out, std::string&) {
    // There is no bounds check here, because read has already checked the range against size(). An
    // empty span is skipped, since memcpy with a null pointer is undefined even for zero bytes.
    if (!out.empty()) std::memcpy(out.data(), bytes.data() + offset, out.size());
    return true;
}

}  // namespace kestov::zip::detail
