// The confined opener's logic, the same on every system: the checks of a path as written (not
// empty, no NUL byte, not absolute, no `..` above the folder), reading an open file with a size
// limit, and the problems told. What each system does to open and read is in
// open_beneath_system.hpp.
#include <string>
#include <utility>

#include "files/open_beneath.hpp"
#include "files/quote.hpp"
#include "files/read_file.hpp"
#include "open_beneath_system.hpp"

namespace engine::detail {

opened_file refused(std::string what, std::string reason) { return {unique_fd{}, std::move(what), std::move(reason)}; }

unique_fd& unique_fd::operator=(unique_fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) sys::close_descriptor(fd_);
        fd_ = o.release();
    }
    return *this;
}

unique_fd::~unique_fd() {
    if (fd_ >= 0) sys::close_descriptor(fd_);
}

int unique_fd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

opened_file open_beneath(int root_fd, std::string_view written, beneath_walk how) {
    if (written.empty()) return refused("empty path");
    if (written.find('\0') != std::string_view::npos) return refused("path with a NUL byte");
    if (sys::reads_as_absolute(written)) return refused("absolute path not allowed");

    // As written: no `..` may climb above the root, even if a later part comes back into it.
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= written.size()) {
        std::size_t end = i;
        while (end < written.size() && !sys::is_separator(written[end])) ++end;
        const std::string_view part = written.substr(i, end - i);
        if (part == "..") {
            if (parts.empty()) return refused("path leaves the build folder");
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }
    return sys::open_checked(root_fd, written, parts, how);
}

file_bytes read_opened(int fd, std::size_t limit) {
    file_bytes out;
    const auto too_large = [&] {
        out.bytes.clear();
        out.problem = "file too large";
        out.reason = "more than " + (limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                             : std::to_string(limit) + " bytes");
        return out;
    };
    const sys::file_kind kind = sys::kind_of(fd);
    if (!kind.reason.empty()) {
        out.problem = "cannot read";
        out.reason = kind.reason;
        return out;
    }
    if (!kind.regular) {
        out.problem = "not a regular file";  // a folder, FIFO, pipe or device where a file was named
        out.about_path = true;
        return out;
    }
    if (kind.size > limit) return too_large();
    // Read up to one byte past the limit: a file may grow while it is read.
    out.bytes.reserve(static_cast<std::size_t>(kind.size));
    char chunk[64 * 1024];
    for (;;) {
        const std::int64_t n = sys::read_some(fd, chunk, sizeof chunk, out.reason);
        if (n < 0) {
            out.bytes.clear();
            out.problem = "cannot read";
            return out;
        }
        if (n == 0) return out;
        out.bytes.append(chunk, static_cast<std::size_t>(n));
        if (out.bytes.size() > limit) return too_large();
    }
}

file_bytes read_beneath(const std::filesystem::path& root, std::string_view written, std::size_t limit) {
    file_bytes out;
    const unique_fd dir = sys::open_folder(root, out.reason);
    if (!dir) {
        out.problem = "cannot open the build folder " + in_quotes(root.string());
        return out;
    }
    opened_file f = open_beneath(dir.get(), written);
    if (!f.fd) {
        out.problem = std::move(f.problem);
        out.reason = std::move(f.reason);
        out.about_path = true;
        return out;
    }
    return read_opened(f.fd.get(), limit);
}

std::string check_beneath(const std::filesystem::path& root, std::string_view written) {
    std::string reason;
    const unique_fd dir = sys::open_folder(root, reason);
    if (!dir) return "cannot open the build folder " + in_quotes(root.string()) + " (" + reason + ")";
    const opened_file f = open_beneath(dir.get(), written);
    file_bytes shown;
    if (f.fd) {
        const sys::file_kind kind = sys::kind_of(f.fd.get());
        if (kind.reason.empty() && kind.regular) return {};
        shown.problem = "not a regular file";
    } else {
        shown.problem = f.problem;
        shown.reason = f.reason;
    }
    return shown.message(written);
}

file_bytes read_file(const std::filesystem::path& file, std::size_t limit) {
    const opened_file f = sys::open_file(file);
    if (!f.problem.empty()) {
        file_bytes out;
        out.about_path = true;
        out.problem = f.problem;
        out.reason = f.reason;
        return out;
    }
    return read_opened(f.fd.get(), limit);
}

}  // namespace engine::detail
