// Native overrides keyed by image tag, image generation and guest address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "vessimark/detail/address_filter.hpp"
#include "vessimark/execution_types.hpp"

namespace vessimark::detail {

class OverrideRegistry {
public:
    struct Hash {
        std::size_t operator()(const ExecutionIdentity& id) const noexcept {
            std::uint64_t h = id.tag;
            h ^= id.generation + 0x9E3779B9u + (h << 6) + (h >> 2);
            h ^= std::uint64_t{id.address} + 0x9E3779B9u + (h << 6) + (h >> 2);
            return static_cast<std::size_t>(h);
        }
    };

    // Hides one identity from find() for its lifetime (a guest call made by
    // that override must run the guest instruction at its address).
    class ScopedSuppression {
    public:
        // Inline: one of these is made on every override hit.
        ScopedSuppression(OverrideRegistry& registry, const ExecutionIdentity& id) : registry_(registry) {
            registry_.suppressed_.push_back(id);
        }
        ~ScopedSuppression() {
            registry_.suppressed_.pop_back();
            if (registry_.suppressed_.empty() && !registry_.retired_.empty()) [[unlikely]] {
                registry_.retired_.clear();  // no override runs any more
            }
        }
        ScopedSuppression(const ScopedSuppression&) = delete;
        ScopedSuppression& operator=(const ScopedSuppression&) = delete;

    private:
        OverrideRegistry& registry_;
    };

    // Inserts or replaces. Throws std::invalid_argument for an empty function.
    // A function replaced while it runs lives on until no override runs.
    void install(const ExecutionIdentity& id, OverrideFunction function);

    // The function for the identity, or null when there is none or the
    // identity is suppressed. Valid while it runs (see install), and until the
    // next install of the same identity otherwise.
    const OverrideFunction* find(const ExecutionIdentity& id) const {
        if (!address_filter_.may_hold(id.address)) {
            return nullptr;
        }
        // A guest loop hits the same override over and over.
        if (last_found_ != nullptr && last_id_ == id && suppressed_.empty()) {
            return last_found_;
        }
        return find_installed(id);
    }

    // Drops every installation of a generation before `generation`: after an
    // image replacement they can never match again. One that runs now lives on
    // until no override runs, as a function replaced while it runs does.
    void drop_before(std::uint64_t generation);

    std::size_t size() const noexcept { return overrides_.size(); }

    // Marks every address an override is installed at.
    const AddressFilter& addresses() const noexcept { return address_filter_; }

private:
    const OverrideFunction* find_installed(const ExecutionIdentity& id) const;

    // Each function in its own block, so that one replaced while it runs can
    // stay where it is: the executor calls it without copying it.
    std::unordered_map<ExecutionIdentity, std::unique_ptr<OverrideFunction>, Hash> overrides_;
    std::vector<ExecutionIdentity> suppressed_;
    // Functions replaced or dropped while an override ran.
    std::vector<std::unique_ptr<OverrideFunction>> retired_;
    // The last identity found and its function; install() and drop_before() forget it.
    mutable ExecutionIdentity last_id_{};
    mutable const OverrideFunction* last_found_ = nullptr;
    // Marks every address an override is installed at (and, until the next
    // drop, addresses whose override was replaced).
    AddressFilter address_filter_;
};

}  // namespace vessimark::detail
