// The CPU quota read from a control group's files, on folders laid out as the kernel shows them.
#include "cpu_share.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace {

// One folder layout and the core count it must give. An empty `cores` means no limit was found,
// which is different from a limit of one.
struct quota_case {
    const char* what;
    std::string self;                                        // /proc/self/cgroup
    std::vector<std::pair<std::string, std::string>> files;  // path under the folder, content
    std::optional<int> cores;
};

TEST(CpuShare, QuotaCores) {
    // Cores are quota over period, rounded up: 150000 / 100000 is 1.5 and gives 2, while 50000 /
    // 100000 gives 1, never 0. Where several limits apply, the smallest wins: a parent's 3 over a
    // child's "max", or 2 from v1 over 4 from v2.
    const std::vector<quota_case> cases = {
        {"v2, no limit", "0::/user/app\n", {{"v2/user/app/cpu.max", "max 100000\n"}}, std::nullopt},
        {"v2, two cores", "0::/user/app\n", {{"v2/user/app/cpu.max", "200000 100000\n"}}, 2},
        {"v2, a part rounds up", "0::/app\n", {{"v2/app/cpu.max", "150000 100000\n"}}, 2},
        {"v2, a parent's limit holds",
         "0::/user/app\n",
         {{"v2/user/app/cpu.max", "max 100000\n"}, {"v2/user/cpu.max", "300000 100000\n"}},
         3},
        {"v1, no quota",
         "4:memory:/x\n3:cpu,cpuacct:/job\n",
         {{"v1/job/cpu.cfs_quota_us", "-1\n"}, {"v1/job/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"v1, half a core is one",
         "3:cpu,cpuacct:/job\n",
         {{"v1/job/cpu.cfs_quota_us", "50000\n"}, {"v1/job/cpu.cfs_period_us", "100000\n"}},
         1},
        {"v1 and v2 both: the tighter",
         "0::/a\n3:cpu:/b\n",
         {{"v2/a/cpu.max", "400000 100000\n"},
          {"v1/b/cpu.cfs_quota_us", "200000\n"},
          {"v1/b/cpu.cfs_period_us", "100000\n"}},
         2},
        {"no files at all", "0::/gone\n", {}, std::nullopt},
    };
    for (const quota_case& c : cases) {
        // A new folder for each case, so files of an earlier layout cannot add a limit to a later
        // one.
        const test_support::temp_build_folder dir("lightshow-cgroup");
        dir.write("self", c.self);
        for (const auto& [path, content] : c.files) {
            // The group paths are nested, so their folders are made before the file is written.
            std::filesystem::create_directories((dir.root() / path).parent_path());
            dir.write(path, content);
        }
        // Points the reader at the test's folder in place of the system's own files, so the result
        // does not depend on the machine's limits.
        const render::detail::cgroup_files files{dir.root() / "self", dir.root() / "v2", dir.root() / "v1"};
        EXPECT_EQ(render::detail::quota_cores(files), c.cores) << c.what;
    }
}

}  // namespace
