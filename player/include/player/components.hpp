// Every component type the program knows, under its scene-file name: the one registry that
// `lightshow`, its tests, benchmarks and fuzzers all load scenes with.
#pragma once

#include "engine/registry.hpp"
#include "light_chain/light_chain.hpp"
#include "scene_switch/scene_switch.hpp"

namespace app {

inline const engine::registry& components() {
    static const engine::registry types = [] {
        engine::registry r;
        light_chain::register_components(r);
        scene_switch::register_components(r);
        return r;
    }();
    return types;
}

}  // namespace app
