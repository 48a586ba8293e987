// Opening a file named in a build or scene file exactly once, beneath the build folder's
// descriptor, and reading it from that descriptor only: what is checked is what is read, however
// the names change meanwhile. Problems come back as text for the loader to place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/read_file.hpp"

namespace engine::detail {

// A file descriptor that is closed when it goes.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
    unique_fd& operator=(unique_fd&& o) noexcept;
    ~unique_fd();
    int get() const noexcept { return fd_; }  // -1 when none
    int release() noexcept;                   // the caller closes it from now on
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// How a path is followed beneath the folder: the kernel's own confined lookup where it has one,
// else (or when asked, for tests) a walk of one component at a time that never follows a link
// without reading it first.
enum class beneath_walk { best, by_component };

struct opened_file {
    unique_fd fd;         // open for reading, non-blocking; none when `problem` is set
    std::string problem;  // e.g. `no such file`; the message adds the path as written
    std::string reason;   // the system's reason where it helps, e.g. `permission denied`
};

// Opens `written` (relative to the folder open as `root_fd`) for reading. Refused: absolute
// paths, `..` that climbs above the folder, symbolic links that lead out of it or are absolute,
// a folder where the path says folder (`real.json/` names no folder). The open never blocks (a
// FIFO is opened and then refused as not a regular file by read_opened).
opened_file open_beneath(int root_fd, std::string_view written, beneath_walk how = beneath_walk::best);

// Reads the whole of an open file, refusing anything but a regular file and one larger than
// `limit` bytes (judged first by its size, then by what it yields, without reading past it).
file_bytes read_opened(int fd, std::size_t limit);

// Opens the folder `root` and reads `written` beneath it; `problem` is set when either fails.
// `about_path` in the result tells a problem with the path (the message should name it) from
// one with the file's contents.
file_bytes read_beneath(const std::filesystem::path& root, std::string_view written, std::size_t limit);

// Whether `written` can be opened beneath `root`: the problem as text naming the path, or empty.
std::string check_beneath(const std::filesystem::path& root, std::string_view written);

}  // namespace engine::detail
