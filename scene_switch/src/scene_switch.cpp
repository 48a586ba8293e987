// The scene switch actions: each asks the engine for one fixed scene of the build, by index, and
// returns at once; the engine carries the load out at the start of the next frame.
#include "scene_switch/scene_switch.hpp"

namespace scene_switch {

void scene1::loadlevel(std::string_view) { request_load(0); }
void scene1::describe_needs(engine::scene_needs& needs) { needs.scenes_loaded.push_back(0); }

void scene2::loadlevel() { request_load(1); }
void scene2::describe_needs(engine::scene_needs& needs) { needs.scenes_loaded.push_back(1); }

void register_components(engine::registry& r) {
    r.add<scene1>("scene1", {engine::action<&scene1::loadlevel>("loadlevel")});
    r.add<scene2>("scene2", {engine::action<&scene2::loadlevel>("loadlevel")});
}

}  // namespace scene_switch
