// Reading a build from disk: the build file, the scenes it lists and their sprites, checked as they
// are read, into the engine's build description (engine/build.hpp). Every problem is a load_error
// that names the file, the JSON path and the value.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/build.hpp"

namespace engine {

// Reads a build file and every scene it lists. Throws load_error naming file, JSON path and value.
build load_build(const std::filesystem::path& build_file, const registry& types);

// Parses build file text already read; `build_file` names it in messages and its folder is the
// build's root, from which the scenes are read. Used by load_build and fuzzers. Throws load_error.
build parse_build(const std::filesystem::path& build_file, std::string_view text, const registry& types);

// Reads one scene file of a build whose root is `root` (paths inside it are relative to root).
// Sprites are checked into `sprites`. Throws load_error.
scene_desc load_scene(const std::filesystem::path& root, const std::string& scene_path, const registry& types,
                      sprite_store& sprites);

// Parses scene text already read; `scene_path` names it in messages. Used by load_scene and fuzzers.
scene_desc parse_scene(const std::filesystem::path& root, const std::string& scene_path, std::string_view text,
                       const registry& types, sprite_store& sprites);

// Whether file text is a scene (a top-level "objects") rather than a build ("scenes").
bool is_scene_text(std::string_view text);

// The nearest build file named build.json, in the scene file's folder or a few above it, that
// lists that scene; nullopt when there is none.
std::optional<std::filesystem::path> build_listing(const std::filesystem::path& scene_file);

// A build of the one scene in `scene_file`, for playing a scene on its own. Its paths are
// relative to the folder of the build that lists it (build_listing), or to its own folder where
// none does. Throws load_error.
build load_scene_as_build(const std::filesystem::path& scene_file, const registry& types);

// load_build, or load_scene_as_build when `file` holds a scene.
build load_build_or_scene(const std::filesystem::path& file, const registry& types);

// The shipped build: next to the installed program, or in the source tree's assets/.
std::filesystem::path default_build_file();

}  // namespace engine
