// Paths written in build and scene files: where they lead inside the build folder, and reading
// the files they name with a size limit. Problems come back as text for the loader to place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace engine::detail {

struct resolved_path {
    std::filesystem::path file;   // canonical, inside the root; empty when `problem` is set
    std::string problem;          // e.g. `no such file "sprites/bulb.png"`; empty when resolved
};

// Where `written` (relative to `root`, which must be canonical) leads. Refused: absolute paths,
// `..` that climbs above the root, symbolic links that lead outside it, anything but a file.
resolved_path resolve_inside(const std::filesystem::path& root, std::string_view written);

struct file_bytes {
    std::string bytes;
    std::string problem;          // `cannot read` or `file too large`; empty when read
    std::string reason;           // e.g. `more than 16 MiB`, `permission denied`

    // The problem for a message, with the file's name as written if it has one.
    std::string message(std::string_view written = {}) const;
};

// Reads a whole file, refusing one larger than `limit` bytes without reading all of it.
file_bytes read_file(const std::filesystem::path& file, std::size_t limit);

}  // namespace engine::detail
