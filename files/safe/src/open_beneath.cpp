// Confined opening on POSIX: openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS where the kernel
// has it, else a walk of openat calls with O_NOFOLLOW, one path component at a time, reading each
// link and following it by hand so it can never climb out of the folder it started in. The checks
// of the path as written and the reading are shared with Windows (open_beneath_common.cpp).

#include <fcntl.h>
#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define LIGHTSHOW_HAVE_OPENAT2 1
#endif
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "files/open_beneath.hpp"
#include "files/quote.hpp"
#include "open_beneath_system.hpp"

namespace engine::detail {
namespace {

constexpr int file_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int most_links = 40;  // as the kernel allows in one lookup

// The problem for an errno from a confined lookup whose written path already passed the lexical
// checks (so EXDEV can only come from a symbolic link).
opened_file lookup_failed(int err) {
    switch (err) {
        case ENOENT:
            return refused("no such file");
        case ENOTDIR:
            return refused("not a folder");
        case EXDEV:
            return refused("symbolic link leads outside the build folder");
        case ELOOP:
            return refused("cannot resolve", "too many symbolic links");
        case ENXIO:  // a socket
        case ENODEV:
            return refused("not a regular file");
        default:
            return refused("cannot read", system_reason(err));
    }
}

// Splits a relative path into its parts, dropping empty and `.` parts; a trailing `/` becomes a
// final `.`, so the last name must then be a folder.
void split_into(std::string_view path, std::deque<std::string>& out, bool at_front) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        const std::size_t slash = std::min(path.find('/', i), path.size());
        const std::string_view part = path.substr(i, slash - i);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        i = slash + 1;
    }
    if (!path.empty() && path.back() == '/') parts.emplace_back(".");
    if (at_front)
        out.insert(out.begin(), parts.begin(), parts.end());
    else
        out.insert(out.end(), parts.begin(), parts.end());
}

// The target of the link `name` in `dir`, or nullopt-like empty with `err` set when `name` is no
// link (EINVAL) or cannot be read.
bool read_link(int dir, const std::string& name, std::string& target, int& err) {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
        if (n < 0) {
            err = errno;
            return false;
        }
        if (static_cast<std::size_t>(n) < buf.size()) {
            target.assign(buf.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (buf.size() >= 65536) {
            err = ENAMETOOLONG;
            return false;
        }
        buf.resize(buf.size() * 2);
    }
}

opened_file walk_beneath(int root_fd, std::string_view written) {
    std::deque<std::string> todo;
    split_into(written, todo, false);
    if (todo.empty()) todo.emplace_back(".");
    std::vector<unique_fd> held;  // the folders walked into; empty: at the root
    int links = 0;
    const auto here = [&] { return held.empty() ? root_fd : held.back().get(); };

    while (!todo.empty()) {
        const std::string name = std::move(todo.front());
        todo.pop_front();
        if (name == "..") {
            if (held.empty()) return refused("symbolic link leads outside the build folder");
            held.pop_back();
            continue;
        }
        const bool last = todo.empty();
        const int flags = last ? file_flags | O_NOFOLLOW : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int fd = ::openat(here(), name.c_str(), flags);
        if (fd >= 0) {
            if (last) return {unique_fd{fd}, {}, {}};
            held.emplace_back(fd);
            continue;
        }
        const int err = errno;
        if (err != ELOOP && err != ENOTDIR && err != EMLINK) return lookup_failed(err);
        // Perhaps a link: read it and walk its target in its place.
        std::string target;
        int link_err = 0;
        if (!read_link(here(), name, target, link_err)) return lookup_failed(link_err == EINVAL ? err : link_err);
        if (++links > most_links) return lookup_failed(ELOOP);
        if (target.empty() || target.front() == '/') return lookup_failed(EXDEV);
        split_into(target, todo, true);
        if (todo.empty()) todo.emplace_back(".");
    }
    // Only `..` parts that came back to where they started: the folder itself.
    return {unique_fd{::openat(here(), ".", file_flags)}, {}, {}};
}

// openat2 with the kernel's confinement; ENOSYS (or a filter's EPERM) where it is missing.
std::atomic<bool> kernel_lacks_openat2{false};

int openat2_beneath(int root_fd, const std::string& path) {
#if !LIGHTSHOW_HAVE_OPENAT2  // no such call here (the WebAssembly build): walk instead
    (void)root_fd;
    (void)path;
    errno = ENOSYS;
    return -1;
#else
    open_how how{};
    how.flags = static_cast<std::uint64_t>(file_flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof how);
        // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for a retry.
        if (fd < 0 && (errno == EAGAIN || errno == EINTR) && attempt < 16) continue;
        return static_cast<int>(fd);
    }
#endif
}

}  // namespace

namespace sys {

int close_descriptor(int fd) noexcept { return ::close(fd); }
bool is_separator(char c) noexcept { return c == '/'; }
bool reads_as_absolute(std::string_view written) noexcept { return written.front() == '/'; }

opened_file open_checked(int root_fd, std::string_view written, const std::vector<std::string_view>&,
                         beneath_walk how) {
    if (how == beneath_walk::best && !kernel_lacks_openat2.load(std::memory_order_relaxed)) {
        const int fd = openat2_beneath(root_fd, std::string(written));
        if (fd >= 0) return {unique_fd{fd}, {}, {}};
        if (errno != ENOSYS && errno != EPERM) return lookup_failed(errno);
        kernel_lacks_openat2.store(true, std::memory_order_relaxed);
    }
    return walk_beneath(root_fd, written);
}

unique_fd open_folder(const std::filesystem::path& root, std::string& reason) {
    unique_fd dir{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!dir) reason = system_reason(errno);
    return dir;
}

opened_file open_file(const std::filesystem::path& file) {
    unique_fd fd{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (fd) return {std::move(fd), {}, {}};
    const int err = errno;
    if (err == ENOENT) return refused("no such file");
    if (err == ENOTDIR) return refused("not a folder");
    return refused("cannot read", system_reason(err));
}

file_kind kind_of(int fd) {
    file_kind kind;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        kind.reason = system_reason(errno);
        return kind;
    }
    kind.regular = S_ISREG(st.st_mode);
    kind.size = static_cast<std::uint64_t>(st.st_size);
    return kind;
}

std::int64_t read_some(int fd, char* into, std::size_t room, std::string& reason) {
    for (;;) {
        const ssize_t n = ::read(fd, into, room);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        reason = system_reason(errno);
        return -1;
    }
}

}  // namespace sys

std::filesystem::path program_file() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self;
}

}  // namespace engine::detail
