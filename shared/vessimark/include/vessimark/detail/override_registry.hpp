// Native overrides keyed by image tag, image generation and guest address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "vessimark/execution_types.hpp"

namespace vessimark::detail {

class OverrideRegistry {
public:
    struct Hash {
        std::size_t operator()(const ExecutionIdentity& id) const noexcept
        {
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
        ScopedSuppression(OverrideRegistry& registry, const ExecutionIdentity& id);
        ~ScopedSuppression();
        ScopedSuppression(const ScopedSuppression&) = delete;
        ScopedSuppression& operator=(const ScopedSuppression&) = delete;

    private:
        OverrideRegistry& registry_;
    };

    // Inserts or replaces. Throws std::invalid_argument for an empty function.
    void install(const ExecutionIdentity& id, OverrideFunction function);

    // The function for the identity, or null when there is none or the
    // identity is suppressed. Valid until the next install of the same identity.
    const OverrideFunction* find(const ExecutionIdentity& id) const
    {
        return may_hold(id.address) ? find_installed(id) : nullptr;
    }

    std::size_t size() const noexcept { return overrides_.size(); }

private:
    const OverrideFunction* find_installed(const ExecutionIdentity& id) const;

    // One bit per address slot: a clear bit means no override has ever been
    // installed at any address of that slot, which spares the hash lookup on
    // almost every instruction.
    static constexpr std::size_t kFilterBits = 1u << 16;
    static std::size_t filter_slot(std::uint32_t address) noexcept
    {
        return (address >> 1) & (kFilterBits - 1);
    }
    bool may_hold(std::uint32_t address) const noexcept
    {
        const std::size_t slot = filter_slot(address);
        return (address_filter_[slot / 64] >> (slot % 64)) & 1u;
    }

    std::unordered_map<ExecutionIdentity, OverrideFunction, Hash> overrides_;
    std::vector<ExecutionIdentity> suppressed_;
    std::array<std::uint64_t, kFilterBits / 64> address_filter_{};
};

}  // namespace vessimark::detail
