// Where builds are found and how the build file the user names is read: the shipped build next to
// the installed program or in the source tree, and a file opened once, checked through its
// descriptor and read from it.
#include "paths.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "engine/build.hpp"
#include "engine/quote.hpp"
#include "open_beneath.hpp"

namespace engine {

std::filesystem::path default_build_file() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed =
            (exe.parent_path() / ".." / LIGHTSHOW_INSTALL_ASSETS_DIR / "build.json").lexically_normal();
        if (fs::is_regular_file(installed, ec)) return installed;
    }
    return fs::path(LIGHTSHOW_SOURCE_ASSETS_DIR) / "build.json";
}

}  // namespace engine

namespace engine::detail {

std::string file_bytes::message(std::string_view written) const {
    std::string m = problem;
    if (!written.empty()) m += ' ' + in_quotes(written);
    if (!reason.empty()) m += " (" + reason + ")";
    return m;
}

file_bytes read_file(const std::filesystem::path& file, std::size_t limit) {
    const unique_fd fd{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!fd) {
        const int err = errno;
        file_bytes out;
        out.about_path = true;
        if (err == ENOENT) {
            out.problem = "no such file";
        } else if (err == ENOTDIR) {
            out.problem = "not a folder";
        } else {
            out.problem = "cannot read";
            out.reason = system_reason(err);
        }
        return out;
    }
    return read_opened(fd.get(), limit);
}

}  // namespace engine::detail
