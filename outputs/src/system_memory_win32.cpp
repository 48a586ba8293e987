// The system's cores and memory on Windows (system_memory.hpp): the process's affinity mask, the
// memory free to be had, and large tables straight from VirtualAlloc (zeroed pages, given back to
// the system at once).
#include <windows.h>

#include <algorithm>
#include <bit>
#include <new>
#include <thread>

#include "outputs/export_pipeline.hpp"
#include "system_memory.hpp"

namespace render {

std::uint64_t memory_available() {
    MEMORYSTATUSEX m{};
    m.dwLength = sizeof m;
    if (!::GlobalMemoryStatusEx(&m)) return 0;
    return std::min<std::uint64_t>(m.ullAvailPhys, m.ullAvailVirtual);
}

namespace detail {

int usable_cores() noexcept {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process)
        return std::max(1, std::popcount(static_cast<std::uint64_t>(process)));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::uint64_t* allocate_table(std::size_t bytes) {
    void* table = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!table) throw std::bad_alloc();
    return static_cast<std::uint64_t*>(table);
}

void free_table(std::uint64_t* table) noexcept {
    if (table) ::VirtualFree(table, 0, MEM_RELEASE);
}

void return_large_blocks() noexcept {}  // the Windows heap gives large blocks back by itself

}  // namespace detail
}  // namespace render
