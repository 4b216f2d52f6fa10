// Single-instruction 68000 vector files: reading them and running them
// through the core. See vectors.h.
#include "vectors.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "m68k/core.h"

namespace m68k::vectors {
namespace {

// One 16-bit word of guest memory; Memory::load stores its high byte at address and its low byte
// at address + 1.
struct RamWord {
    uint32_t address;
    uint16_t value;
};

// The a array holds A0-A6 only; run_one picks A7 from usp or ssp according to the supervisor bit
// of sr.
struct VectorState {
    uint32_t d[8];
    uint32_t a[7];
    uint32_t usp, ssp, sr, pc;
    uint32_t prefetch[2];
    std::vector<RamWord> ram;
};

// address_error is set by the first transaction of kind 4 or 5, and address_error_at keeps that
// transaction's address.
struct Vector {
    std::string name;
    VectorState initial, final;
    uint32_t cycles = 0;
    bool address_error = false;
    uint32_t address_error_at = 0;
};

// Cursor over the decompressed file; every read checks the remaining length first and throws
// "truncated file" rather than reading past the end.
class Reader {
public:
    explicit Reader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint32_t u32() {
        need(4);
        // Little-endian: bytes 78 56 34 12 give 0x12345678; the top byte is widened before the
        // shift by 24.
        uint32_t v = bytes_[pos_] | (bytes_[pos_ + 1] << 8) | (bytes_[pos_ + 2] << 16) |
                     (static_cast<uint32_t>(bytes_[pos_ + 3]) << 24);
        pos_ += 4;
        return v;
    }
    uint8_t u8() {
        need(1);
        return bytes_[pos_++];
    }
    std::string text(uint32_t n) {
        need(n);
        std::string s(reinterpret_cast<const char*>(&bytes_[pos_]), n);
        pos_ += n;
        return s;
    }
    void expect(uint32_t magic, const char* what) {
        if (u32() != magic) throw std::runtime_error(std::string("bad magic in ") + what);
    }
    size_t pos() const { return pos_; }
    // Position equal to the size is allowed (end of data); the size-prefixed records use this to
    // skip fields they do not read.
    void seek(size_t p) {
        if (p > bytes_.size()) throw std::runtime_error("truncated file");
        pos_ = p;
    }

private:
    void need(size_t n) {
        // Cannot underflow because seek never lets pos_ pass the size.
        if (bytes_.size() - pos_ < n) throw std::runtime_error("truncated file");
    }
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

// Decompresses in 64 KiB chunks until gzread returns 0; a negative return means a read error,
// reported only after the file is closed.
std::vector<uint8_t> read_gzip(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open");
    std::vector<uint8_t> out;
    uint8_t buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    bool bad = n < 0;
    gzclose(f);
    if (bad) throw std::runtime_error("not a valid gzip file");
    return out;
}

// A state record starts with its own size, counted from the size field itself, so seeking to start
// + size skips any trailing fields.
void read_state(Reader& r, VectorState& s) {
    size_t start = r.pos();
    uint32_t size = r.u32();
    r.expect(0x01234567, "state");
    for (auto& v : s.d) v = r.u32();
    for (auto& v : s.a) v = r.u32();
    s.usp = r.u32();
    s.ssp = r.u32();
    s.sr = r.u32();
    s.pc = r.u32();
    s.prefetch[0] = r.u32();
    s.prefetch[1] = r.u32();
    uint32_t n = r.u32();
    s.ram.clear();
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t a = r.u32();
        // The two bytes form a little-endian 16-bit value (lo | hi << 8), so the second byte read
        // becomes the high byte that lands at the lower address.
        uint32_t lo = r.u8();
        uint32_t hi = r.u8();
        s.ram.push_back({a, static_cast<uint16_t>(lo | (hi << 8))});
    }
    r.seek(start + size);
}

// Layout: file magic, test count, then per test a size-prefixed record holding a name block,
// initial state, final state and transaction block.
std::vector<Vector> load_vectors(const std::string& path) {
    Reader r(read_gzip(path));
    r.expect(0x1A3F5D71, "file header");
    uint32_t count = r.u32();
    std::vector<Vector> out(count);
    for (auto& v : out) {
        size_t start = r.pos();
        uint32_t size = r.u32();
        r.expect(0xABC12367, "test");
        size_t name_start = r.pos();
        uint32_t name_size = r.u32();
        r.expect(0x89ABCDEF, "name");
        // The name's length prefix is read, then the text; seeking to name_start + name_size skips
        // anything after it.
        v.name = r.text(r.u32());
        r.seek(name_start + name_size);
        read_state(r, v.initial);
        read_state(r, v.final);
        size_t tr_start = r.pos();
        uint32_t tr_size = r.u32();
        r.expect(0x456789AB, "transactions");
        v.cycles = r.u32();
        uint32_t n = r.u32();
        // Each transaction is a kind byte and a word; kind 0 ends there, other kinds carry five
        // more words, the second being the address.
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t kind = r.u8();
            r.u32();
            if (kind == 0) continue;
            r.u32();
            uint32_t address = r.u32();
            r.u32();
            r.u32();
            r.u32();
            if ((kind == 4 || kind == 5) && !v.address_error) {
                v.address_error = true;
                v.address_error_at = address;
            }
        }
        // The first seek ends the transaction block; the second skips whatever the test record
        // holds after it.
        r.seek(tr_start + tr_size);
        r.seek(start + size);
    }
    return out;
}

// 16 MiB of guest memory seen through the 24-bit address bus.
class Memory {
public:
    // touched_ lists every byte set since the last load, so load can zero just those instead of
    // clearing all 16 MiB between vectors; written_ lists only bytes the core wrote during one
    // run.
    Memory() : bytes_(1u << 24, 0) {}
    void load(const std::vector<RamWord>& ram) {
        for (uint32_t a : touched_) bytes_[a] = 0;
        touched_.clear();
        written_.clear();
        for (const auto& w : ram) {
            set(w.address, w.value >> 8);
            set(w.address + 1, w.value & 0xFF);
        }
    }
    // The mask mirrors the 24-bit bus: address 0x01000010 reads byte 0x000010.
    uint8_t get(uint32_t a) const { return bytes_[a & 0xFFFFFF]; }
    void set(uint32_t a, uint32_t v) {
        a &= 0xFFFFFF;
        bytes_[a] = static_cast<uint8_t>(v);
        touched_.push_back(a);
    }
    void write(uint32_t a, uint32_t v) {
        set(a, v);
        written_.push_back(a & 0xFFFFFF);
    }
    const std::vector<uint32_t>& written() const { return written_; }

    // Size 1 reads one byte; any other size reads a big-endian word from address and address + 1.
    // The bool argument is unused, and 0 is returned for every access.
    static uint32_t read_cb(void* user, uint32_t address, uint32_t size, bool, uint32_t* value) {
        auto* m = static_cast<Memory*>(user);
        *value = size == 1 ? m->get(address) : (m->get(address) << 8) | m->get(address + 1);
        return 0;
    }
    // Word writes put the high byte at address and the low byte at address + 1; both bytes go
    // through write, so both are recorded in written_.
    static uint32_t write_cb(void* user, uint32_t address, uint32_t size, uint32_t value) {
        auto* m = static_cast<Memory*>(user);
        if (size == 1) {
            m->write(address, value);
        } else {
            m->write(address, value >> 8);
            m->write(address + 1, value);
        }
        return 0;
    }

private:
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> touched_;
    std::vector<uint32_t> written_;
};

}  // namespace

// Example: "TAS.bin.gz cycles my test # note" gives file TAS.bin.gz, test "my test", cycles-only.
// Lines blank after the "#" cut are skipped, so a test name cannot contain "#".
std::vector<Exemption> load_exemptions(const std::string& path) {
    std::vector<Exemption> out;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read exemption list " + path);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream ls(line);
        std::string file, what;
        if (!(ls >> file)) continue;
        ls >> what;
        std::string test;
        std::getline(ls, test);
        test.erase(0, test.find_first_not_of(" \t"));
        test.erase(test.find_last_not_of(" \t\r") + 1);
        if ((what != "cycles" && what != "all") || test.empty())
            throw std::runtime_error("bad exemption line: " + line);
        out.push_back({file, test, what == "cycles"});
    }
    return out;
}

namespace {

// Example: 255 becomes "$FF"; the longest result, "$FFFFFFFF", fits the buffer.
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "$%X", v);
    return b;
}

// Runs one vector; returns an empty string when it passes, else what differed.
std::string run_one(const Vector& v, Memory& mem, bool check_cycles) {
    mem.load(v.initial.ram);
    m68k::State s{};
    const VectorState& in = v.initial;
    for (int i = 0; i < 8; ++i) s.d[i] = in.d[i];
    for (int i = 0; i < 7; ++i) s.a[i] = in.a[i];
    s.sr = static_cast<uint16_t>(in.sr);
    s.usp = in.usp;
    s.ssp = in.ssp;
    s.a[7] = (s.sr & m68k::kSrSupervisor) ? in.ssp : in.usp;
    // The core's pc and prefetch_pc sit 4 bytes below the vector's pc (vector $1004 gives $1000);
    // the final pc is compared with the same offset.
    s.pc = in.pc - 4;
    // First prefetch word in the low half, second in the high half.
    s.prefetch = (in.prefetch[0] & 0xFFFF) | (in.prefetch[1] << 16);
    s.prefetch_pc = s.pc;
    s.prefetch_valid = 1;
    m68k::Bus bus{&Memory::read_cb, &Memory::write_cb, nullptr, nullptr, &mem};
    // The vectors end at the instruction boundary, before any trace exception.
    m68k::StepResult r = m68k::execute(s, bus);

    // For address-error vectors only the fault and its address are checked, not registers or
    // memory.
    if (v.address_error) {
        // The fault address is compared with bit 0 cleared, so $1001 matches an expected $1000.
        if (r.status != m68k::Status::fault || r.fault_code != m68k::kFaultAddressError)
            return "expected an address-error fault at " + hex(v.address_error_at);
        // The bus shows the word address (A1-A23) of the failed access.
        if ((r.fault_address & 0xFFFFFE) != (v.address_error_at & 0xFFFFFE))
            return "address error at " + hex(r.fault_address) + ", expected " + hex(v.address_error_at);
        return {};
    }
    if (r.status == m68k::Status::fault)
        return "unexpected fault code " + std::to_string(r.fault_code) + " at " + hex(r.fault_address);

    const VectorState& out = v.final;
    std::string diff;
    // Mismatches are appended only while the text is under 200 characters; later ones are dropped.
    auto cmp = [&](const char* what, uint32_t got, uint32_t want) {
        if (got != want && diff.size() < 200) diff += std::string(what) + "=" + hex(got) + " want " + hex(want) + "; ";
    };
    const char* dn[] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"};
    const char* an[] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6"};
    for (int i = 0; i < 8; ++i) cmp(dn[i], s.d[i], out.d[i]);
    for (int i = 0; i < 7; ++i) cmp(an[i], s.a[i], out.a[i]);
    cmp("usp", s.usp, out.usp);
    cmp("ssp", s.ssp, out.ssp);
    cmp("sr", s.sr, out.sr);
    if (s.stopped) {
        // A 68000 stopped by STOP has not refilled its prefetch: its pc register
        // already is the resume address and its prefetch still holds the STOP.
        cmp("pc", s.pc, out.pc);
    } else {
        cmp("pc", s.pc, out.pc - 4);
        cmp("prefetch0", s.prefetch & 0xFFFF, out.prefetch[0] & 0xFFFF);
        cmp("prefetch1", s.prefetch >> 16, out.prefetch[1] & 0xFFFF);
    }
    for (const auto& w : out.ram) {
        uint32_t got = (mem.get(w.address) << 8) | mem.get(w.address + 1);
        if (got != w.value && diff.size() < 200)
            diff += "mem[" + hex(w.address) + "]=" + hex(got) + " want " + hex(w.value) + "; ";
    }
    // Every byte the core wrote must fall inside a word listed in the final RAM: its address is
    // rounded down to even and matched against the listed address masked to 24 bits. Only the
    // first unlisted byte is reported.
    for (uint32_t a : mem.written()) {
        bool listed = std::any_of(out.ram.begin(), out.ram.end(),
                                  [&](const RamWord& w) { return (w.address & 0xFFFFFF) == (a & ~1u); });
        if (!listed) {
            diff += "wrote unlisted " + hex(a) + "; ";
            break;
        }
    }
    // Cycles are compared unless the matching exemption is cycles-only.
    if (check_cycles) cmp("cycles", r.cycles, v.cycles);
    return diff;
}

}  // namespace

// Errors from the filesystem land in ec and are not reported, so a path that cannot be inspected
// is passed on as a file and later shows up as unreadable. Folders are not searched recursively.
std::vector<std::string> collect_files(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    for (const auto& p : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            std::vector<std::string> found;
            for (const auto& e : std::filesystem::directory_iterator(p, ec))
                if (e.path().string().ends_with(".bin.gz")) found.push_back(e.path().string());
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(p);
        }
    }
    return files;
}

FileReport run_file(const std::string& path, const std::vector<Exemption>& exemptions, bool keep_failures) {
    // Shared by every call, which is why run_file is not reentrant.
    static Memory mem;  // 16 MiB: one per process
    FileReport report;
    // The bare file name is what exemption entries are matched against.
    report.file = std::filesystem::path(path).filename().string();
    std::vector<Vector> vectors;
    try {
        vectors = load_vectors(path);
    } catch (const std::exception& e) {
        report.error = e.what();
        return report;
    }
    m68k::initialize();
    for (const auto& v : vectors) {
        const Exemption* ex = nullptr;
        // When several exemptions match, the last one wins; "*" matches every test of the file.
        for (const auto& e : exemptions)
            if (e.file == report.file && (e.test == "*" || e.test == v.name)) ex = &e;
        std::string diff = run_one(v, mem, !(ex && ex->cycles_only));
        if (diff.empty()) {
            ++report.passed;
        } else if (ex) {
            ++report.exempt;
        } else {
            ++report.failed;
            // The first failure is kept even when keep_failures is false, so the summary line can
            // show it.
            if (report.first_failure.empty()) report.first_failure = v.name + ": " + diff;
            if (keep_failures) report.failures.push_back(v.name + ": " + diff);
        }
    }
    return report;
}

// Example: "TAS.bin.gz: 10 passed, 2 failed, 1 exempt; first: t1: d0=$1 want $2; ".
std::string summary_line(const FileReport& r) {
    if (!r.error.empty()) return r.file + ": cannot read: " + r.error;
    std::string line = r.file + ": " + std::to_string(r.passed) + " passed, " + std::to_string(r.failed) + " failed";
    if (r.exempt) line += ", " + std::to_string(r.exempt) + " exempt";
    if (!r.first_failure.empty()) line += "; first: " + r.first_failure;
    return line;
}

}  // namespace m68k::vectors
