// What the confined opener needs from the system, one small call each: the POSIX calls (openat2,
// or a walk of openat one part at a time) are in open_beneath.cpp, the Windows ones (one open,
// then the handle's final path checked against the folder's) in open_beneath_win32.cpp, and the
// logic both share (the checks of the path as written, reading with a limit, the messages) in
// open_beneath_common.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/open_beneath.hpp"

namespace engine::detail {

opened_file refused(std::string what, std::string reason = {});

namespace sys {

int close_descriptor(int fd) noexcept;

// How the system reads a path: what separates its parts, and whether a (non-empty) path names
// something outside any folder it is joined to.
bool is_separator(char c) noexcept;
bool reads_as_absolute(std::string_view written) noexcept;

// Opens `written` beneath the folder open as `root_fd`, once the path as written has passed the
// checks; `parts` are its parts with `.` dropped and each `..` taking back the part before it.
opened_file open_checked(int root_fd, std::string_view written, const std::vector<std::string_view>& parts,
                         beneath_walk how);

// Opens the folder `root` (for open_checked), or none with the system's words in `reason`.
unique_fd open_folder(const std::filesystem::path& root, std::string& reason);

// Opens `file` itself for reading, never blocking; `problem` set as open_beneath sets it.
opened_file open_file(const std::filesystem::path& file);

// What an open descriptor is; `reason` is set (and nothing else told) when the system cannot say.
struct file_kind {
    bool regular = false;
    std::uint64_t size = 0;
    std::string reason;
};
file_kind kind_of(int fd);

// Reads up to `room` bytes: how many (0 at the end), or -1 with the system's words in `reason`.
std::int64_t read_some(int fd, char* into, std::size_t room, std::string& reason);

}  // namespace sys
}  // namespace engine::detail
