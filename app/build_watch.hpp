// `play --watch`: the files a build is made of (the build file, its scenes, their sprites, and
// what else the show reads, such as its lights file), looked
// at now and then, and a change reported once the files have stopped changing, so an editor's
// save in several writes reloads once, from the finished file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/build.hpp"

namespace app {

class build_watch {
public:
    explicit build_watch(const engine::build& b, std::vector<std::filesystem::path> also = {})
        : also_(std::move(also)) {
        watch(b);
    }

    // Watches the files of `b` from now on (after a reload, the new build's), and the others.
    void watch(const engine::build& b);

    // True once the files changed since they were last watched and then looked the same at two
    // looks in a row; the change is then taken as seen.
    bool settled_change();

private:
    struct stamp {
        bool exists = false;
        std::filesystem::file_time_type modified{};
        std::uintmax_t size = 0;
        friend bool operator==(const stamp&, const stamp&) = default;
    };
    std::vector<stamp> look() const;

    std::vector<std::filesystem::path> also_;  // watched whatever the build
    std::vector<std::filesystem::path> files_;
    std::vector<stamp> seen_;  // as last taken in
    std::vector<stamp> last_;  // at the last look
};

}  // namespace app
