// The scene switch components: a UI button bound to `loadlevel` loads build scene 0 (`scene1`)
// or build scene 1 (`scene2`) in place of the current one, from the start of the next frame.
#pragma once

#include <string_view>

#include "engine/component.hpp"
#include "engine/registry.hpp"

namespace scene_switch {

class scene1 final : public engine::component {
public:
    void loadlevel(std::string_view level);                  // loads scene 0; the text is ignored
    static void describe_needs(engine::scene_needs& needs);  // the build must have scene 0
};

class scene2 final : public engine::component {
public:
    void loadlevel();                                        // loads scene 1
    static void describe_needs(engine::scene_needs& needs);  // the build must have scene 1
};

// Registers both types, each with its `loadlevel` action.
void register_components(engine::registry& r);

}  // namespace scene_switch
