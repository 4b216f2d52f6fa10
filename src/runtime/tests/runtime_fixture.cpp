/*
 * Backs the RuntimeTest fixture with process-wide recorders: the chip register hooks append each
 * access to one list, a log sink appends each message to another, and native closures sit in a map
 * keyed by guest address. SetUp clears all three stores, installs the hooks and sink, starts the
 * runtime, copies the guest image to its origin and registers the host-exit native. TearDown
 * undoes this in reverse. A top-level call pushes the host-exit address as its return address, so
 * the routine's final return ends the call.
 */
#include "runtime_fixture.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <ostream>

#include "app/game_log.h"

namespace runtime_test {

namespace {

// Guards s_chip and s_log, which the hooks and log sink may fill from any thread; the accessors
// below return copies taken under it.
std::mutex s_mutex;
std::vector<ChipAccess> s_chip;
std::vector<LogLine> s_log;
std::map<std::uint32_t, NativeBody> s_natives;

void record_chip(char kind, int width, std::uint32_t address, std::uint32_t value) {
    const std::lock_guard<std::mutex> lock(s_mutex);
    s_chip.push_back({kind, width, address, value});
}

std::uint8_t chip_read8(std::uint32_t address) {
    // The answer comes from chip_read_value and is cut to the access width before it is recorded,
    // so a read8 at $BFE001 records and returns $01, not $A5000001.
    const auto value = static_cast<std::uint8_t>(chip_read_value(address));
    record_chip('r', 8, address, value);
    return value;
}

std::uint16_t chip_read16(std::uint32_t address) {
    const auto value = static_cast<std::uint16_t>(chip_read_value(address));
    record_chip('r', 16, address, value);
    return value;
}

std::uint32_t chip_read32(std::uint32_t address) {
    const std::uint32_t value = chip_read_value(address);
    record_chip('r', 32, address, value);
    return value;
}

// Writes reach nothing but the record; the value is stored widened to 32 bits.
void chip_write8(std::uint32_t address, std::uint8_t value) { record_chip('w', 8, address, value); }
void chip_write16(std::uint32_t address, std::uint16_t value) { record_chip('w', 16, address, value); }
void chip_write32(std::uint32_t address, std::uint32_t value) { record_chip('w', 32, address, value); }

void log_sink(void*, int level, const char* category, const char* message) {
    const std::lock_guard<std::mutex> lock(s_mutex);
    s_log.push_back({level, category, message});
}

}  // namespace

void PrintTo(const ChipAccess& access, std::ostream* out) {
    *out << access.kind << access.width << " $" << std::hex << access.address << " = $" << access.value << std::dec;
}

std::vector<ChipAccess> chip_accesses() {
    const std::lock_guard<std::mutex> lock(s_mutex);
    return s_chip;
}

void clear_chip_accesses() {
    const std::lock_guard<std::mutex> lock(s_mutex);
    s_chip.clear();
}

// Puts $A5 in the top byte over the low 16 address bits: $DFF006 reads as $A500F006, which a word
// read cuts to $F006.
std::uint32_t chip_read_value(std::uint32_t address) { return 0xA5000000u | (address & 0xFFFFu); }

rt_host_hooks recording_chip_hooks() {
    rt_host_hooks hooks{};
    hooks.read8 = chip_read8;
    hooks.read16 = chip_read16;
    hooks.read32 = chip_read32;
    hooks.write8 = chip_write8;
    hooks.write16 = chip_write16;
    hooks.write32 = chip_write32;
    return hooks;
}

std::vector<LogLine> log_lines() {
    const std::lock_guard<std::mutex> lock(s_mutex);
    return s_log;
}

void clear_log() {
    const std::lock_guard<std::mutex> lock(s_mutex);
    s_log.clear();
}

// Trace level lets every message through, including the debug-level "guest call exit:" lines that
// exit_lines() filters for.
void record_log() { tolvercast_log_configure(TOLVERCAST_LOG_TRACE, log_sink, nullptr); }

void restore_log() { tolvercast_log_configure(TOLVERCAST_LOG_INFO, nullptr, nullptr); }

void set_native(std::uint32_t address, NativeBody body) { s_natives[address] = std::move(body); }

void clear_natives() { s_natives.clear(); }

// One dispatcher serves every registered address by looking the closure up under the current guest
// pc; if none is found, ASSERT_NE returns from this function and no body runs.
void dispatch_native(rt_context* ctx) {
    const auto found = s_natives.find(rt_get_pc());
    ASSERT_NE(found, s_natives.end()) << "no native body at the current pc";
    // A copy: the body may replace itself.
    const NativeBody body = found->second;
    body(ctx);
}

std::vector<std::uint8_t> read_guest_binary(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // A path that cannot be opened gives an empty vector, which SetUp rejects.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RuntimeTest::SetUp() {
    clear_chip_accesses();
    clear_log();
    clear_natives();
    const rt_host_hooks hooks = recording_chip_hooks();
    // Hooks and the trace sink go in before rt_init, so anything logged during initialisation is
    // recorded too.
    rt_set_host_hooks(&hooks);
    record_log();
    ASSERT_EQ(rt_init(), 0);
    const std::vector<std::uint8_t> program = read_guest_binary(RUNTIME_PROGRAMS);
    ASSERT_FALSE(program.empty()) << RUNTIME_PROGRAMS;
    // The image lands at guest::kOrigin ($1000), where the host-exit stub is also placed.
    std::copy(program.begin(), program.end(), g_mem + guest::kOrigin);
    rt_context_bind(&ctx);
    // A7 is the 68000 stack pointer; the stack grows down from $8000.
    ctx.a[7] = kStackTop;
    // In every image kind.
    set_native(guest::kHostExit, [](rt_context* c) { rt_exit_to_host(c); });
    rt_register_native(0xF, guest::kHostExit, dispatch_native);
}

void RuntimeTest::TearDown() {
    // The runtime shuts down before the hooks and sink are reset, so its last log lines still
    // reach the recorder.
    rt_fini();
    rt_set_host_hooks(nullptr);
    restore_log();
    clear_natives();
}

void RuntimeTest::override_at(std::uint32_t address, NativeBody body) {
    set_native(address, std::move(body));
    rt_register_override(address, dispatch_native);
}

void RuntimeTest::replacement_at(std::uint32_t address, NativeBody body) {
    set_native(address, std::move(body));
    rt_register_replacement(address, dispatch_native);
}

void RuntimeTest::push_host_exit() {
    // For example, A7 becomes $7FFC and the long at $7FFC holds $00001000, so an RTS from the
    // called routine pops kHostExit and enters the exit native.
    ctx.a[7] = kStackTop - 4;
    poke32(kStackTop - 4, guest::kHostExit);
}

void RuntimeTest::call_top(std::uint32_t address) {
    push_host_exit();
    rt_call(&ctx, id(), address);
}

std::vector<std::string> RuntimeTest::runtime_lines(int level) const {
    std::vector<std::string> out;
    for (const LogLine& line : log_lines()) {
        if (line.level == level && line.category == "runtime") {
            out.push_back(line.message);
        }
    }
    return out;
}

std::vector<std::string> RuntimeTest::exit_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : runtime_lines(TOLVERCAST_LOG_DEBUG)) {
        // rfind starting at position 0 can only match at the start, so this is a prefix test.
        if (line.rfind("guest call exit:", 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

void RuntimeTest::poke32(std::uint32_t address, std::uint32_t value) {
    // Big-endian, as the guest reads it: $00001000 is stored as bytes 00 00 10 00 from address
    // upward.
    g_mem[address] = static_cast<std::uint8_t>(value >> 24);
    g_mem[address + 1] = static_cast<std::uint8_t>(value >> 16);
    g_mem[address + 2] = static_cast<std::uint8_t>(value >> 8);
    g_mem[address + 3] = static_cast<std::uint8_t>(value);
}

}  // namespace runtime_test
