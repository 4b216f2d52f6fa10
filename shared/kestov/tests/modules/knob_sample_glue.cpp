// The sample program's own configuration lookups (a fixed table instead of
// the process environment) and its registered variables.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "../knob_var.hpp"
#include "kestov/knob.hpp"

namespace kestov::config {

namespace {
// Holds the fixed values that stand in for the process environment; std::less<> lets find() take a
// std::string_view without building a std::string.
const std::map<std::string, std::string, std::less<>>& table() {
    static const std::map<std::string, std::string, std::less<>> values{{"LEVEL", "0x2A"}};
    return values;
}
}  // namespace

// Returns a reference into the static table, or to a static empty string when the name is absent,
// so the reference stays valid after the call; "LEVEL" gives "0x2A".
const std::string& text(std::string_view name) {
    static const std::string empty;
    const auto found = table().find(name);
    return found == table().end() ? empty : found->second;
}

bool present(std::string_view name) { return table().find(name) != table().end(); }

}  // namespace kestov::config

namespace {
std::unique_ptr<Knob<bool>> fast;
std::unique_ptr<Knob<long>> level;
std::unique_ptr<Knob<std::string>> title;
}  // namespace

// The file is loaded and the "title" override is set before any of the three variables is made.
extern "C" void sample_register(const char* file) {
    kestov::knob::load_file(file);
    kestov::knob::set_arg("title", "from --set");
    fast = std::make_unique<Knob<bool>>("fast", false);
    level = std::make_unique<Knob<long>>("level", 1);
    title = std::make_unique<Knob<std::string>>("title", "default");
}

// Releases the variables in reverse order of their creation.
extern "C" void sample_unregister(void) {
    title.reset();
    level.reset();
    fast.reset();
}
