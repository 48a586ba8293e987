// How many workers an export can have: bounded by its frames and by the memory the system would
// give, read from /proc, the control group (v2) and the resource limits.
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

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

std::string size_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

}  // namespace

std::uint64_t memory_available() {
    const std::uint64_t all = std::min({proc_kilobytes("/proc/meminfo", "MemAvailable"), cgroup_room(),
                                        limit_room(RLIMIT_AS, proc_kilobytes("/proc/self/status", "VmSize")),
                                        limit_room(RLIMIT_DATA, proc_kilobytes("/proc/self/status", "VmData"))});
    return all == unknown ? 0 : all;
}

export_jobs jobs_for_export(int asked, std::int64_t frames, int width, int height) {
    export_jobs out;
    out.jobs = std::max(1, asked);
    if (frames < out.jobs) {
        out.jobs = static_cast<int>(std::max<std::int64_t>(1, frames));
        out.note = std::to_string(out.jobs) + (out.jobs == 1 ? " worker" : " workers") + " for " +
                   std::to_string(frames) + (frames == 1 ? " frame" : " frames") + " (--jobs " + std::to_string(asked) +
                   ")";
    }
    if (out.jobs == 1) return out;
    // A worker holds its canvas, the frame it encodes and an encoder's copy of about that size,
    // plus its thread's stack and allocator arena; the run itself holds a few canvases besides
    // (the caller's frame, the resized sprites). Half of what is left is the workers' budget.
    const std::uint64_t canvas = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
    const std::uint64_t per_worker = 2 * canvas + (72u << 20);
    const std::uint64_t room = memory_available();
    if (room == 0) return out;
    const std::uint64_t base = 4 * canvas;
    const std::uint64_t budget = room > base ? (room - base) / 2 : 0;
    const auto fit = static_cast<int>(std::clamp<std::uint64_t>(budget / per_worker, 1, 1u << 20));
    if (fit < out.jobs) {
        out.note = std::to_string(fit) + (fit == 1 ? " worker" : " workers") + " instead of " +
                   std::to_string(out.jobs) + ": " + std::to_string(room >> 20) + " MiB of memory to be had holds " +
                   (fit == 1 ? "one" : "only " + std::to_string(fit)) + " at " + size_text(width, height);
        out.jobs = fit;
    }
    return out;
}

}  // namespace render
