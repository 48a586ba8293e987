// What the export pipeline and the GIF writer ask of the system beyond the standard library: the
// cores this process may run on, large tables on huge pages, and large blocks given back to the
// system when freed (and memory_available of export_pipeline.hpp). POSIX in system_memory.cpp,
// Windows in system_memory_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace render::detail {

int usable_cores() noexcept;  // at least 1

// A zeroed table of `bytes` (a whole number of 2 MiB pages), on huge pages where the system
// gives them; throws std::bad_alloc. Freed by free_table.
std::uint64_t* allocate_table(std::size_t bytes);
void free_table(std::uint64_t* table) noexcept;

// From now on, blocks of a megabyte or more come from the system and go back to it when freed.
void return_large_blocks() noexcept;

}  // namespace render::detail
