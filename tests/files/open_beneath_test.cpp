// Tests of the confined opener: links, FIFOs and `..` at every depth of a path, with the kernel's
// confined lookup and with the walk by components, and a file swapped under a reader meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "files/open_beneath.hpp"

namespace {

namespace fs = std::filesystem;
using engine::detail::beneath_walk;

class temp_tree {
public:
    temp_tree() {
        std::string pattern = (fs::temp_directory_path() / "lightshow-beneath-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        top_ = fs::canonical(pattern);
        fs::create_directories(root() / "a/b/c");
        write(top_ / "outside.txt", "outside");
        write(root() / "top.txt", "depth 0");
        write(root() / "a/one.txt", "depth 1");
        write(root() / "a/b/two.txt", "depth 2");
        write(root() / "a/b/c/three.txt", "depth 3");
    }
    ~temp_tree() {
        std::error_code ec;
        fs::remove_all(top_, ec);
    }
    fs::path root() const { return top_ / "build"; }
    fs::path top() const { return top_; }
    static void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

private:
    fs::path top_;
};

// What reading `written` gives: the file's bytes, or its problem as a message would put it.
std::string read_as(const fs::path& root, const std::string& written, beneath_walk how) {
    const engine::detail::unique_fd dir{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    engine::detail::opened_file f = engine::detail::open_beneath(dir.get(), written, how);
    if (!f.fd) return f.problem + (f.reason.empty() ? "" : " (" + f.reason + ")");
    const engine::detail::file_bytes b = engine::detail::read_opened(f.fd.get(), 1 << 20);
    return b.problem.empty() ? b.bytes : b.message();
}

class OpenBeneath : public ::testing::TestWithParam<beneath_walk> {};

TEST_P(OpenBeneath, FollowsLinksAndDotDotOnlyWithinTheFolder) {
    temp_tree t;
    const fs::path r = t.root();
    const char* const depths[] = {"", "a/", "a/b/", "a/b/c/"};
    for (const char* d : depths) {
        const std::string at = d;
        // A FIFO, a link out by a relative target, one by an absolute target, one climbing out
        // by `..`, and links that stay inside, at this depth.
        ASSERT_EQ(::mkfifo((r / (at + "fifo")).c_str(), 0600), 0);
        fs::create_symlink(t.top() / "outside.txt", r / (at + "abs_out"));
        const int depth = static_cast<int>(std::count(at.begin(), at.end(), '/'));
        std::string up;
        for (int i = 0; i <= depth; ++i) up += "../";
        fs::create_symlink(up + "outside.txt", r / (at + "rel_out"));
        fs::create_symlink(up, r / (at + "dir_out"));
        fs::create_symlink("fifo", r / (at + "to_fifo"));
        const char* const below[] = {"top.txt", "../top.txt", "../one.txt", "../two.txt"};
        fs::create_symlink(below[depth], r / (at + "in"));
    }
    const std::pair<std::string, std::string> cases[] = {
        {"top.txt", "depth 0"},
        {"a/b/c/three.txt", "depth 3"},
        {"./a/./b//two.txt", "depth 2"},
        {"a/../a/b/../b/c/../../one.txt", "depth 1"},
        {"a/b/c/../../../top.txt", "depth 0"},
        {"in", "depth 0"},
        {"a/in", "depth 0"},
        {"a/b/in", "depth 1"},
        {"a/b/c/in", "depth 2"},
        {"a/b/c/in/", "not a folder"},
        {"top.txt/", "not a folder"},
        {"a/one.txt/x", "not a folder"},
        {"a/b/missing.txt", "no such file"},
        {"a/", "not a regular file"},
        {"../outside.txt", "path leaves the build folder"},
        {"a/b/../../../outside.txt", "path leaves the build folder"},
        {"/etc/passwd", "absolute path not allowed"},
        {"", "empty path"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(read_as(r, path, GetParam()), expected) << path;
    for (const char* d : depths) {
        const std::string at = d;
        const std::string out = "symbolic link leads outside the build folder";
        EXPECT_EQ(read_as(r, at + "fifo", GetParam()), "not a regular file") << at;  // and returns at once
        EXPECT_EQ(read_as(r, at + "to_fifo", GetParam()), "not a regular file") << at;
        EXPECT_EQ(read_as(r, at + "abs_out", GetParam()), out) << at;
        EXPECT_EQ(read_as(r, at + "rel_out", GetParam()), out) << at;
        EXPECT_EQ(read_as(r, at + "dir_out/outside.txt", GetParam()), out) << at;
        EXPECT_EQ(read_as(r, at + "dir_out/build/top.txt", GetParam()), out) << at;
    }
}

// A reader never gets the outside file's bytes, and never hangs, while another thread swaps the
// name it opens between a file, a link out of the folder and a FIFO.
TEST_P(OpenBeneath, ASwappedNameNeverLeadsOut) {
    temp_tree t;
    const fs::path r = t.root();
    const fs::path name = r / "a/b/swap.txt", file = r / "a/b/file.tmp", link = r / "a/b/link.tmp",
                   fifo = r / "a/b/fifo.tmp";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            std::error_code ec;
            switch (i % 3) {
                case 0:
                    temp_tree::write(file, "inside");
                    fs::rename(file, name, ec);
                    break;
                case 1:
                    fs::create_symlink(t.top() / "outside.txt", link, ec);
                    fs::rename(link, name, ec);
                    break;
                case 2:
                    ::mkfifo(fifo.c_str(), 0600);
                    fs::rename(fifo, name, ec);
                    break;
            }
        }
    });
    int inside = 0;
    // At least 3000 reads, and on until the swapper (perhaps slow to be scheduled) has been seen.
    for (int i = 0; i < 3000 || (inside == 0 && i < 2000000); ++i) {
        const std::string got = read_as(r, "a/b/swap.txt", GetParam());
        ASSERT_NE(got, "outside");
        inside += got == "inside";
    }
    stop = true;
    swapper.join();
    EXPECT_GT(inside, 0);
}

INSTANTIATE_TEST_SUITE_P(Walks, OpenBeneath, ::testing::Values(beneath_walk::best, beneath_walk::by_component),
                         [](const auto& info) {
                             return info.param == beneath_walk::best ? std::string("Kernel")
                                                                     : std::string("ByComponent");
                         });

}  // namespace
