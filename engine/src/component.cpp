// What a component reaches of the engine: the null-reference errors of the scene graph's
// accessors, and the search, own renderer and scene requests that go through its object's scene.
#include "engine/component.hpp"

#include <string>

#include "engine/errors.hpp"
#include "engine/scene.hpp"

namespace engine {

void renderer_ref::throw_missing() const {
    throw null_reference_error("object \"" + (owner_ ? owner_->name() : std::string{}) +
                               "\" has no sprite renderer");
}

void object_ref::throw_missing() const {
    throw null_reference_error("no active object named \"" + std::string(name_) + "\"");
}

renderer_ref object_ref::renderer_of() const noexcept { return {o_->sprite_renderer(), o_}; }

object_ref component::find(std::string_view name) const noexcept {
    return {owner_->owning_scene().find(name), name};
}

renderer_ref component::own_sprite_renderer() const noexcept {
    return {owner_->sprite_renderer(), owner_};
}

void component::request_load(int build_index) const {
    owner_->owning_scene().host().request_load(build_index);
}

}  // namespace engine
