// Reading the files a build names with a size limit: the build file itself, which the user names
// directly, and (through open_beneath.hpp) the scenes and sprites held inside its folder.
// Problems come back as text for the loader to place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace engine::detail {

struct file_bytes {
    std::string bytes;
    std::string problem;      // e.g. `no such file`, `file too large`; empty when read
    std::string reason;       // e.g. `more than 16 MiB`, `permission denied`
    bool about_path = false;  // the problem is with the path (messages name it), not the contents

    // The problem for a message, with the file's name as written if it has one.
    std::string message(std::string_view written = {}) const;
};

// Opens `file` once (never blocking, so a FIFO is refused rather than waited on) and reads the
// whole of it from that descriptor, refusing anything but a regular file of at most `limit` bytes.
file_bytes read_file(const std::filesystem::path& file, std::size_t limit);

// This program's own file (where the shipped build is looked for beside it), or empty.
std::filesystem::path program_file();

}  // namespace engine::detail
