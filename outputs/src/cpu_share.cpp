// How many cores this process may use: the CPUs it may run on, and no more than the CPU time its
// control group allows (containers and CI runners often see every core of the host but get the
// time of two). The export's default number of workers follows it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "cpu_share.hpp"
#include "outputs/export_pipeline.hpp"
#include "system_memory.hpp"

namespace render {
namespace detail {
namespace {

// The cgroup v2 path of this process ("0::/path"), or of v1's cpu controller ("N:cpu,cpuacct:/path").
std::optional<std::string> cgroup_path(const std::filesystem::path& self, bool v2) {
    std::ifstream in(self);
    std::string line;
    while (std::getline(in, line)) {
        const auto a = line.find(':');
        const auto b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        if (v2 ? line.compare(0, a, "0") == 0 && controllers.empty()
               : ("," + controllers + ",").find(",cpu,") != std::string::npos)
            return line.substr(b + 1);
    }
    return std::nullopt;
}

// Cores' worth of CPU time a quota of `quota` per `period` gives, rounded up; nullopt for none.
std::optional<int> cores_of(double quota, double period) {
    if (!(quota > 0) || !(period > 0)) return std::nullopt;
    return std::max(1, static_cast<int>(std::ceil(quota / period)));
}

}  // namespace

// A parent's limit holds for its children too, so every group up to the root counts.
std::optional<int> quota_cores(const cgroup_files& files) {
    std::optional<int> best;
    const auto keep = [&](std::optional<int> c) {
        if (c && (!best || *c < *best)) best = c;
    };
    for (const bool v2 : {true, false}) {
        const std::optional<std::string> path = cgroup_path(files.self, v2);
        if (!path) continue;
        const std::string root = (v2 ? files.v2 : files.v1).string();
        for (std::string p = *path;; p = p.substr(0, std::min(p.size(), p.find_last_of('/')))) {
            if (v2) {
                std::ifstream f(root + p + "/cpu.max");
                std::string quota;
                double period = 0;
                if (f >> quota >> period && quota != "max") keep(cores_of(std::atof(quota.c_str()), period));
            } else {
                std::ifstream q(root + p + "/cpu.cfs_quota_us"), t(root + p + "/cpu.cfs_period_us");
                double quota = -1, period = 0;
                if (q >> quota && t >> period) keep(cores_of(quota, period));
            }
            if (p.empty() || p == "/") break;
        }
    }
    return best;
}

}  // namespace detail

int default_jobs() noexcept {
    int cores = detail::usable_cores();
    try {
        if (const std::optional<int> q = detail::quota_cores()) cores = std::min(cores, *q);
    } catch (...) {
        // Reading the limits is best effort: without them the CPUs we may run on decide.
    }
    return cores;
}

int default_jobs(int width, int height) noexcept {
    // A worker holds its canvas and its own premultiplied copy of the resized sprites (up to
    // three canvases' worth at the largest sizes): the default keeps them within a budget, so an
    // 8K export on many cores does not take gigabytes. An explicit --jobs is taken as asked.
    constexpr std::uint64_t budget = std::uint64_t{1} << 30;
    const std::uint64_t per_worker =
        4 * static_cast<std::uint64_t>(std::max(width, 1)) * static_cast<std::uint64_t>(std::max(height, 1)) * 3;
    const auto fit = static_cast<int>(std::clamp<std::uint64_t>(budget / per_worker, 1, 1u << 16));
    return std::min(default_jobs(), fit);
}

}  // namespace render
