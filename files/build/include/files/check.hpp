// Static checks of a loaded build: what its components will not find when they run (a missing or
// inactive object, an object without a sprite renderer), found without running the show.
#pragma once

#include <string>
#include <vector>

#include "engine/build.hpp"

namespace engine {

// One line per problem, naming the scene file, the component's object and type, and what is
// missing, in scene order. Empty when the build is clean.
std::vector<std::string> check_build(const build& b);

// One line per thing a scene author likely meant and will not get, that does not stop the show: a
// "color" on a light that a chain or string colours itself, lights past a chain's count.
std::vector<std::string> check_warnings(const build& b);

}  // namespace engine
