/*
 * Replaces the global operator new and delete so that each allocation through any new form adds
 * one to an atomic counter, which allocation_count reads; blocks come from malloc and go back
 * through free.
 */
#include "testing/counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> s_allocations{0};
}

namespace tolvercast::testing {
std::size_t allocation_count() { return s_allocations.load(); }
}  // namespace tolvercast::testing

void* operator new(std::size_t size) {
    s_allocations.fetch_add(1);
    // A zero-byte request asks malloc for one byte, so a null return means only failure, which
    // throws std::bad_alloc.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

// Array forms forward here, so each counts once.
void* operator new[](std::size_t size) { return operator new(size); }

// The nothrow forms too, or their blocks would come from the default new and reach free() here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    s_allocations.fetch_add(1);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
