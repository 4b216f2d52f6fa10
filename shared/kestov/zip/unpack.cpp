/*
 * Streams one ZIP entry's data, stored or raw-deflated, through a caller's sink while checking its
 * length and CRC-32 against the entry's recorded values. stream_entry rejects encrypted entries
 * and other methods, finds the data start with local_data_offset, and feeds EntryOutput from
 * stream_stored or stream_deflated. EntryOutput counts and checksums each run before forwarding
 * it. unpack_entry is stream_entry with a sink that collects everything into a vector.
 */
#include "kestov/zip_unpack.hpp"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace kestov::zip::detail {

namespace {

constexpr std::size_t kBufferBytes = 65536;
// Bit 0 of the ZIP general-purpose flags marks an encrypted entry; methods 0 and 8 are ZIP's
// stored and deflate.
constexpr std::uint16_t kEncryptedFlag = 1u << 0;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// Counts, checksums and forwards the expanded runs of one entry.
struct EntryOutput {
    const Entry* entry;
    const EntrySink* sink;
    std::uint64_t written = 0;
    // crc32 with a null buffer returns zlib's starting value for a running CRC.
    std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));

    bool append(std::span<const std::uint8_t> run, std::string& error) {
        // written never exceeds expanded_size, so this cannot wrap: with 10 declared, 8 written
        // and a 5-byte run, 2 < 5 fails before anything is counted or forwarded.
        if (entry->expanded_size - written < run.size()) {
            error = "archive entry exceeded its declared expanded size";
            return false;
        }
        written += run.size();
        crc = static_cast<std::uint32_t>(::crc32(crc, run.data(), static_cast<uInt>(run.size())));
        // Counting and the CRC run even without a sink, so the size and CRC checks still apply;
        // empty runs are not forwarded.
        if (!*sink || run.empty()) return true;
        if ((*sink)(run)) return true;
        error = "could not write extracted archive entry: " + printable_name(entry->name);
        return false;
    }
};

bool stream_stored(ArchiveReader& reader, const Entry& entry, std::uint64_t offset, EntryOutput& output,
                   std::string& error) {
    // A stored entry's data is its output, so both sizes must agree before anything is copied.
    if (entry.compressed_size != entry.expanded_size) {
        error = "stored archive entry has inconsistent sizes";
        return false;
    }
    // Sized down for entries under 64 KiB, so a zero-size entry allocates nothing and skips the
    // loop.
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(kBufferBytes, entry.compressed_size));
    std::uint64_t left = entry.compressed_size;
    while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBufferBytes));
        const std::span<std::uint8_t> chunk(buffer.data(), n);
        if (!reader.read(offset, chunk, error) || !output.append(chunk, error)) return false;
        offset += n;
        left -= n;
    }
    return true;
}

struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

bool stream_deflated(ArchiveReader& reader, const Entry& entry, std::uint64_t offset, EntryOutput& output,
                     std::string& error) {
    z_stream stream{};
    // -15 asks zlib for raw deflate data with a 32 KiB window and no header, the form a ZIP entry
    // holds.
    if (inflateInit2(&stream, -15) != Z_OK) {
        error = "could not initialize archive deflate decompression";
        return false;
    }
    // Ends the zlib stream on every return after a successful init.
    const std::unique_ptr<z_stream, InflateEnd> ender(&stream);
    std::vector<std::uint8_t> input(kBufferBytes);
    std::vector<std::uint8_t> produced(kBufferBytes);
    std::uint64_t read_so_far = 0;
    while (true) {
        // Input is refilled only once zlib has used all of it, and never read past
        // compressed_size.
        if (stream.avail_in == 0 && read_so_far < entry.compressed_size) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes, entry.compressed_size - read_so_far));
            if (!reader.read(offset + read_so_far, std::span<std::uint8_t>(input.data(), n), error)) return false;
            read_so_far += n;
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(n);
        }
        const uInt available_before = stream.avail_in;
        stream.next_out = produced.data();
        stream.avail_out = static_cast<uInt>(produced.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        const std::size_t made = produced.size() - stream.avail_out;
        // What inflate produced before it failed still counts (and goes to the sink) first.
        if (!output.append(std::span<const std::uint8_t>(produced.data(), made), error)) return false;
        if (result == Z_STREAM_END) break;
        // Any other code is a failure, including Z_BUF_ERROR when the compressed bytes run out
        // before the stream's end.
        if (result != Z_OK) {
            error = "archive entry failed deflate decompression";
            return false;
        }
        // A Z_OK call that neither used input nor produced output would repeat forever, so it
        // counts as a failure.
        if (made == 0 && stream.avail_in == available_before) {
            error = "archive entry failed deflate decompression";
            return false;
        }
    }
    // Input zlib left unused after the end is trailing data: with 100 compressed bytes read and
    // the stream ending at byte 96, avail_in is 4 and 96 < 100 fails.
    const std::uint64_t consumed = read_so_far - stream.avail_in;
    if (consumed < entry.compressed_size) {
        error = "archive entry has trailing compressed bytes";
        return false;
    }
    return true;
}

}  // namespace

bool stream_entry(ArchiveReader& reader, const Entry& entry, const EntrySink& sink, std::string& error) {
    if ((entry.flags & kEncryptedFlag) != 0 || (entry.method != kStored && entry.method != kDeflated)) {
        error = "archive entry is encrypted or uses an unsupported compression method";
        return false;
    }
    std::uint64_t offset = 0;
    if (!local_data_offset(reader, entry, offset, error)) return false;

    EntryOutput output{&entry, &sink};
    const bool streamed = entry.method == kStored ? stream_stored(reader, entry, offset, output, error)
                                                  : stream_deflated(reader, entry, offset, output, error);
    if (!streamed) return false;
    // Catches output shorter than declared; append already stops output that runs longer.
    if (output.written != entry.expanded_size) {
        error = "archive entry has inconsistent expanded size";
        return false;
    }
    if (output.crc != entry.crc32) {
        error = "archive entry failed CRC validation";
        return false;
    }
    return true;
}

bool unpack_entry(ArchiveReader& reader, const Entry& entry, std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    // Reserving the declared size lets the runs append without regrowth; on failure out keeps
    // whatever was appended so far.
    out.reserve(entry.expanded_size);
    const EntrySink append = [&out](std::span<const std::uint8_t> run) {
        out.insert(out.end(), run.begin(), run.end());
        return true;
    };
    return stream_entry(reader, entry, append, error);
}

}  // namespace kestov::zip::detail
