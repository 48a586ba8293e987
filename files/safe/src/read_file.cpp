// How a file the user names is read: opened once, checked through its descriptor and read from it.
#include "files/read_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "files/open_beneath.hpp"
#include "files/quote.hpp"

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
