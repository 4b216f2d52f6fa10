#pragma once
// Registry of named runtime variables whose values come in layers: the
// variable's default < the runtime-variable file < the environment < --set.
//
// Shipped as its own object module; a program that links it supplies
// kestov::config::text and kestov::config::present, through which the
// environment layer is read.

#include <functional>
#include <string>
#include <string_view>

#include "kestov/knob.h"

namespace kestov::knob {

// Base of every typed variable. A registered variable must be unregistered
// before it is destroyed.
class VarBase {
public:
    explicit VarBase(std::string name);
    virtual ~VarBase();
    // Takes a value given as text; `source` is 1 for the file layer and 2 for
    // the environment and --set layers.
    virtual void assign(std::string_view text, int source) = 0;
    // The current value in the form the file stores.
    virtual std::string format() = 0;
    // The current value's text, owned by the variable.
    virtual const std::string& text() = 0;

    std::string name;
    // Non-zero: the value is kept for a later registration of the same name.
    unsigned char state_byte = 0;
    bool registered = false;
};

void register_var(VarBase& var);
void unregister_var(VarBase& var);
VarBase* find(std::string_view name);
// One --set override: applied now when registered, else kept for later.
void set_arg(std::string_view name, std::string_view value);
void load_file(const char* path);
bool save_file(const char* path);
// Calls `fn` for every registered variable with the registry locked.
void enumerate(const std::function<void(VarBase&)>& fn);
void set_prefix(std::string_view prefix);
std::string_view prefix();
void reset_for_test();

namespace detail {

bool parse(std::string_view text, bool& value);
bool parse(std::string_view text, long& value);
bool parse(std::string_view text, double& value);
bool parse(std::string_view text, std::string& value);
std::string format(bool value);
std::string format(long value);
std::string format(double value);
std::string format(const std::string& value);
void report_parse_failure(const std::string& name, std::string_view value);

}  // namespace detail
}  // namespace kestov::knob
