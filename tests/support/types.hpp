// The program's component types, for every test that builds scenes in code.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "player/components.hpp"
#include "support/chain_variants.hpp"
#include "support/scenes.hpp"

namespace test_support {

inline const engine::registry& program_types() { return app::components(); }

// Options for a whole, healthy chain of the given light chain type, with the lights it drives.
inline chain_scene_options chain_of(std::string_view type) {
    const chain_variant* v = chain_variant_of(type);
    if (!v) throw std::invalid_argument("not a light chain type: " + std::string(type));
    chain_scene_options o;
    o.type = program_types().find(type);
    o.prefix = v->prefix;
    o.lights = v->lights;
    return o;
}

}  // namespace test_support
