// The program's component types, registered once for every test that builds scenes in code.
#pragma once

#include "engine/registry.hpp"
#include "light_chain/light_chain.hpp"
#include "scene_switch/scene_switch.hpp"

namespace test_support {

inline const engine::registry& program_types() {
    static const engine::registry r = [] {
        engine::registry reg;
        light_chain::register_components(reg);
        scene_switch::register_components(reg);
        return reg;
    }();
    return r;
}

}  // namespace test_support
