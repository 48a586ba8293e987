// The program's component types, for every test that builds scenes in code.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "app/components.hpp"
#include "support/scenes.hpp"

namespace test_support {

inline const engine::registry& program_types() { return app::components(); }

// Options for a whole, healthy chain of the given light chain type, with the lights it drives.
inline chain_scene_options chain_of(std::string_view type) {
    struct shape {
        std::string_view type, prefix;
        int lights;
    };
    static constexpr shape shapes[] = {
        {"dritat_tek_cift33", "drita", 34}, {"dritatpasq", "4drita", 34}, {"dritat_tek_cift40", "-drita", 41}};
    for (const shape& s : shapes)
        if (s.type == type) {
            chain_scene_options o;
            o.type = program_types().find(type);
            o.prefix = std::string(s.prefix);
            o.lights = s.lights;
            return o;
        }
    throw std::invalid_argument("not a light chain type: " + std::string(type));
}

}  // namespace test_support
