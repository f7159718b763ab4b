// Counts heap allocations of the benchmark process, so that a benchmark can
// report how many allocations one iteration makes.
#pragma once

#include <cstdint>

namespace kestrow {

std::uint64_t allocationCount();

}  // namespace kestrow
