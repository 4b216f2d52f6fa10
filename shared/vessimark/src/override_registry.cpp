/*
 * Holds native overrides keyed by execution identity, plus a filter of their addresses. A function
 * replaced or dropped while its identity, or any identity, is suppressed goes to a retired list
 * instead of being destroyed, since it may still be running. Retired functions are freed once no
 * identity is suppressed.
 */
#include "vessimark/detail/override_registry.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vessimark::detail {

void OverrideRegistry::install(const ExecutionIdentity& id, OverrideFunction function) {
    if (!function) {
        throw std::invalid_argument("native override must be callable");
    }
    auto replacement = std::make_unique<OverrideFunction>(std::move(function));
    // With nothing suppressed, no retired function can be running, so they can be freed now.
    if (suppressed_.empty()) {
        retired_.clear();
    }
    const auto it = overrides_.find(id);
    if (it == overrides_.end()) {
        overrides_.emplace(id, std::move(replacement));
    } else {
        if (std::find(suppressed_.begin(), suppressed_.end(), id) != suppressed_.end()) {
            retired_.push_back(std::move(it->second));  // it may be running now
        }
        it->second = std::move(replacement);
    }
    // Clears the cached lookup, which may point at the function just replaced.
    last_found_ = nullptr;
    address_filter_.mark(id.address);
}

void OverrideRegistry::drop_before(std::uint64_t generation) {
    if (suppressed_.empty()) {
        retired_.clear();
    }
    address_filter_.clear();
    for (auto it = overrides_.begin(); it != overrides_.end();) {
        // Generations at or above the new one stay and are marked again in the freshly cleared
        // filter.
        if (it->first.generation >= generation) {
            address_filter_.mark(it->first.address);
            ++it;
            continue;
        }
        if (!suppressed_.empty()) {
            retired_.push_back(std::move(it->second));  // it, or one it called, may be running now
        }
        it = overrides_.erase(it);
    }
    last_found_ = nullptr;
}

const OverrideFunction* OverrideRegistry::find_installed(const ExecutionIdentity& id) const {
    const auto it = overrides_.find(id);
    if (it == overrides_.end()) {
        return nullptr;
    }
    // A suppressed identity is hidden even though it is installed.
    if (std::find(suppressed_.begin(), suppressed_.end(), id) != suppressed_.end()) {
        return nullptr;
    }
    last_id_ = id;
    last_found_ = it->second.get();
    return last_found_;
}

}  // namespace vessimark::detail
