#include "vessimark/detail/override_registry.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vessimark::detail {

void OverrideRegistry::install(const ExecutionIdentity& id, OverrideFunction function) {
    if (!function) {
        throw std::invalid_argument("native override must be callable");
    }
    overrides_.insert_or_assign(id, std::move(function));
    address_filter_.mark(id.address);
}

const OverrideFunction* OverrideRegistry::find_installed(const ExecutionIdentity& id) const {
    const auto it = overrides_.find(id);
    if (it == overrides_.end()) {
        return nullptr;
    }
    if (std::find(suppressed_.begin(), suppressed_.end(), id) != suppressed_.end()) {
        return nullptr;
    }
    last_id_ = id;
    last_found_ = &it->second;
    return last_found_;
}

}  // namespace vessimark::detail
