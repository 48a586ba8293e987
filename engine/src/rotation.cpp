// Rotation settings: what a stay and a build's rotation come to in frames (read by
// files/build/src/rotation_reader.cpp).
#include <cmath>

#include "engine/build.hpp"
#include "engine/pace.hpp"

namespace engine {

bool rotates(const build& b) noexcept {
    if (b.scenes.size() < 2) return false;
    if (b.rotation.stay) return true;
    for (const scene_desc& s : b.scenes)
        if (s.stay) return true;
    return false;
}

std::int64_t stay_frames(const scene_stay& s) noexcept {
    const double frames = std::round(static_cast<double>(s.amount) * engine::steps_per_second);
    return frames < 1.0 ? 1 : static_cast<std::int64_t>(frames);
}

}  // namespace engine
