// The system's cores and memory as glibc and Linux give them (system_memory.hpp), and the memory
// an export may take, from /proc, the control group (v2) and the resource limits.
#include "system_memory.hpp"

#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <thread>

#include "outputs/export_pipeline.hpp"

namespace render {
namespace {

constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();

// A "Key:   N kB" line of a /proc file, in bytes; unknown when absent.
std::uint64_t proc_kilobytes(const char* file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':')
            return std::stoull(line.substr(key.size() + 1)) * 1024;
    return unknown;
}

// One number from a file (a cgroup's memory.max holds "max" for none); unknown when unreadable.
std::uint64_t file_number(const std::string& file) {
    std::ifstream in(file);
    std::string word;
    if (!(in >> word) || word == "max") return unknown;
    try {
        return std::stoull(word);
    } catch (const std::exception&) {
        return unknown;
    }
}

// What the process's control group (v2) still lets it have.
std::uint64_t cgroup_room() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) != 0) continue;
        const std::string dir = "/sys/fs/cgroup" + line.substr(3);
        const std::uint64_t max = file_number(dir + "/memory.max");
        const std::uint64_t used = file_number(dir + "/memory.current");
        if (max == unknown || used == unknown) return unknown;
        return max > used ? max - used : 0;
    }
    return unknown;
}

// What a resource limit leaves beyond `used`.
std::uint64_t limit_room(int resource, std::uint64_t used) {
    rlimit r{};
    if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return unknown;
    const auto limit = static_cast<std::uint64_t>(r.rlim_cur);
    if (used == unknown) return limit;
    return limit > used ? limit - used : 0;
}

}  // namespace

std::uint64_t memory_available() {
    const std::uint64_t all = std::min({proc_kilobytes("/proc/meminfo", "MemAvailable"), cgroup_room(),
                                        limit_room(RLIMIT_AS, proc_kilobytes("/proc/self/status", "VmSize")),
                                        limit_room(RLIMIT_DATA, proc_kilobytes("/proc/self/status", "VmData"))});
    return all == unknown ? 0 : all;
}

namespace detail {

int usable_cores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::uint64_t* allocate_table(std::size_t bytes) {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    auto* table = static_cast<std::uint64_t*>(std::aligned_alloc(huge_page, bytes));
    if (!table) throw std::bad_alloc();
    (void)::madvise(table, bytes, MADV_HUGEPAGE);  // best effort
    std::memset(table, 0, bytes);
    return table;
}

void free_table(std::uint64_t* table) noexcept { std::free(table); }

void return_large_blocks() noexcept {
    // Left to itself, the allocator raises that bound after the first such free and keeps what
    // each worker freed in that worker's own arena: tens of megabytes a worker.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace detail
}  // namespace render
