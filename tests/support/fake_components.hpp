// Stand-in component types for the loader and check tests: the field and action shapes that the
// real components have (a public bool, a public renderer reference, a text action), and no show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/registry.hpp"

namespace test_support {

// Like a light chain: public `faded` and `sprite`, a private flag, and two lamps it looks up.
struct fake_chain : engine::component {
    bool faded = true;
    bool b = true;
    engine::sprite_renderer* sprite = nullptr;
    std::int32_t laps = 0;

    void visit_fields(engine::field_visitor& v) {
        v.field("faded", engine::field_access::public_field, faded);
        v.field("b", engine::field_access::private_field, b);
        v.field("sprite", engine::field_access::public_field, sprite);
        v.field("laps", engine::field_access::private_field, laps);
    }
    static void describe_needs(engine::scene_needs& n) {
        n.own_sprite_renderer = true;
        n.objects_with_renderer = {"lamp0", "lamp1"};
    }
};

// Like a scene switch: a `loadlevel` action that takes the button's text and loads scene 1.
struct fake_switch : engine::component {
    std::string last_text;
    void loadlevel(std::string_view text) { last_text = std::string(text); }
    static void describe_needs(engine::scene_needs& n) { n.scenes_loaded = {1}; }
};

// A type that declares nothing: no fields, no needs, no actions.
struct fake_plain : engine::component {};

inline const engine::registry& fake_types() {
    static const engine::registry types = [] {
        engine::registry r;
        r.add<fake_chain>("chain");
        r.add<fake_switch>("switch", {engine::action<&fake_switch::loadlevel>("loadlevel")});
        r.add<fake_plain>("plain");
        return r;
    }();
    return types;
}

}  // namespace test_support
