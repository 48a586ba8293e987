// What loading says when it is given a scene file where a build file belongs.
#pragma once

#include <filesystem>
#include <string>

namespace engine::detail {

// "this looks like a scene file; ...": which build to pass instead, and that play takes it.
std::string scene_given_for_build(const std::filesystem::path& scene_file);

}  // namespace engine::detail
