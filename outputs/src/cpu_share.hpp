// The CPU time a control group allows, in cores: read from the files the kernel shows, at paths
// given so a test can point them at a folder of its own.
#pragma once

#include <filesystem>
#include <optional>

namespace render::detail {

struct cgroup_files {
    std::filesystem::path self = "/proc/self/cgroup";  // which groups this process is in
    std::filesystem::path v2 = "/sys/fs/cgroup";       // the unified hierarchy (cpu.max)
    std::filesystem::path v1 = "/sys/fs/cgroup/cpu";   // v1's cpu controller (cpu.cfs_quota_us)
};

// Cores' worth of the tightest CPU quota on the way from this process's groups up to their
// roots, rounded up (a quota of 1.5 cores is 2); nullopt where no group sets one.
std::optional<int> quota_cores(const cgroup_files& files = {});

}  // namespace render::detail
