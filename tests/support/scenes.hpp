// Scenes made in code for tests: a light chain with its lights, built as scene descriptions so a
// test states exactly which lights exist, are active, and carry renderers, without any file.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/build.hpp"
#include "engine/scene.hpp"

namespace test_support {

// Records the loads a scene's components ask for, in place of the world.
struct recording_host final : engine::scene_host {
    std::vector<int> loads;
    void request_load(int index) override { loads.push_back(index); }
};

// A sprite asset with no pixels, named `path`; enough to tell sprites apart.
inline std::unique_ptr<engine::sprite_asset> fake_sprite(std::string path) {
    auto a = std::make_unique<engine::sprite_asset>();
    a->path = std::move(path);
    return a;
}

struct chain_scene_options {
    const engine::component_type* type = nullptr;
    std::string prefix;
    int lights = 0;
    std::set<int> missing;           // no object of that name
    std::set<int> inactive;          // an object of that name, switched off
    std::set<int> without_renderer;  // an object of that name without a sprite renderer
    bool own_renderer = true;
};

// One object "chain" carrying the component, then the lights prefix0 .. prefix(lights-1), each
// showing the sprite "light<k>.png".
inline engine::scene_desc chain_scene(const chain_scene_options& o, engine::sprite_store& sprites) {
    engine::scene_desc d;
    engine::object_desc own;
    own.name = "chain";
    if (o.own_renderer) own.renderer = engine::renderer_desc{};
    own.components.push_back({o.type, {}});
    d.objects.push_back(own);
    for (int k = 0; k < o.lights; ++k) {
        if (o.missing.count(k)) continue;
        engine::object_desc light;
        light.name = o.prefix + std::to_string(k);
        light.active = !o.inactive.count(k);
        if (!o.without_renderer.count(k)) {
            const std::string path = "light" + std::to_string(k) + ".png";
            engine::sprite s = sprites.find(path);
            if (!s) s = sprites.add(fake_sprite(path));
            light.renderer = engine::renderer_desc{s, {}, 0};
        }
        d.objects.push_back(light);
    }
    return d;
}

}  // namespace test_support
