#pragma once
// A typed runtime variable for tests and sample programs: registers itself on
// construction and unregisters on destruction. A value read from the file is
// kept for a later registration of the same name.

#include <string>

#include "kestov/knob.hpp"

template <typename T>
class Knob : public kestov::knob::VarBase {
public:
    Knob(std::string name, T initial) : VarBase(std::move(name)), value(initial) {
        current = kestov::knob::detail::format(value);
        kestov::knob::register_var(*this);
    }
    ~Knob() override {
        if (registered) kestov::knob::unregister_var(*this);
    }
    Knob(const Knob&) = delete;
    Knob& operator=(const Knob&) = delete;

    void assign(std::string_view input, int source) override {
        T parsed{};
        if (!kestov::knob::detail::parse(input, parsed)) {
            kestov::knob::detail::report_parse_failure(name, input);
            return;
        }
        value = parsed;
        current = kestov::knob::detail::format(value);
        if (source == 1) state_byte = 1;
    }
    std::string format() override { return kestov::knob::detail::format(value); }
    const std::string& text() override { return current; }

    T get() const { return value; }

private:
    T value;
    std::string current;
};
