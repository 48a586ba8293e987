// Reading one scene file's JSON into a scene description (scene_reader.cpp), and the totals a
// build's files are held to while its scenes are read (load.cpp reads the build).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/build.hpp"

namespace engine::detail {

inline constexpr std::size_t max_png_bytes = std::size_t{64} << 20;
// What all the files of one build may take: a hostile build could list one scene, or name one
// sprite file under different spellings, so many times that memory or time runs out.
inline constexpr std::size_t max_build_scene_bytes = std::size_t{32} << 20;
inline constexpr std::size_t max_build_sprite_file_bytes = std::size_t{256} << 20;

// What loading one build (or one scene on its own) has read so far.
struct read_totals {
    std::size_t scene_bytes = 0;
    std::size_t sprite_file_bytes = 0;
};

// Where a scene's sprites are looked for: folders beneath the build folder (relative to it, "" for
// the folder itself), nearest first. Empty: the build folder only, as every build's scenes are read.
using sprite_folders = std::vector<std::filesystem::path>;

// Parses the text of scene `scene_path` of the build whose canonical folder is `root`: objects in
// file order, then the references between them. Sprites are read beneath root (or beneath the
// first of `folders` that holds them) and checked into `sprites` as they are first named. Throws
// load_error naming the file, JSON path and value.
scene_desc read_scene(const std::filesystem::path& root, const std::string& scene_path, std::string_view text,
                      const registry& types, sprite_store& sprites, read_totals& totals,
                      const sprite_folders& folders = {});

// parse_build (files/load.hpp), its scenes' sprites looked for in `folders`.
build parse_build_in(const std::filesystem::path& build_file, std::string_view text, const registry& types,
                     const sprite_folders& folders);

}  // namespace engine::detail
