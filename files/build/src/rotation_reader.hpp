// The rotation keys of build and scene files: a stay ({"cycles": N} or {"seconds": S}) and the
// build's rotation (a stay and an optional order of scenes).
#pragma once

#include <cstddef>
#include <string>

#include "engine/build.hpp"
#include "files/json_reader.hpp"

namespace engine::detail {

scene_stay read_stay(const json::reader& in, const json::document& v, const std::string& path);

// The build's "rotation", for a build of `scene_count` scenes.
rotation_plan read_rotation(const json::reader& in, const json::document& v, const std::string& path,
                            std::size_t scene_count);

}  // namespace engine::detail
