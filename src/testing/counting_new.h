// Counts the allocations made through the global operator new of a test
// program that links counting_new.cpp, so a test can show a path allocates nothing.
#pragma once

#include <cstddef>

namespace tolvercast::testing {

std::size_t allocation_count();

}  // namespace tolvercast::testing
