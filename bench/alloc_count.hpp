// Heap allocations counted by the benchmark binary's replaced global operator new, so every
// benchmark can report how many allocations its timed loop made per frame.
#pragma once

#include <cstdint>

namespace bench {

std::uint64_t allocations() noexcept;  // calls of operator new since the program started

}  // namespace bench
