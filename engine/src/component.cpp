// What a component reaches of the engine off the hot path: the null-reference errors of the scene
// graph's accessors and the scene requests (the search and own renderer are inline, in scene.hpp).
#include "engine/component.hpp"

#include <string>

#include "engine/errors.hpp"
#include "engine/scene.hpp"
#include "files/quote.hpp"

namespace engine {

// The names are quoted as every message quotes a value from a file: a name with a line break or
// a terminal control byte in it cannot break the report's line or reach the terminal raw.
void renderer_ref::throw_missing(const scene_object* owner) {
    throw null_reference_error("object " + in_quotes(owner ? owner->name() : std::string{}) +
                               " has no sprite renderer");
}

void object_ref::throw_missing(const char* name, std::size_t size) {
    const std::string_view text =
        size == std::string_view::npos ? std::string_view(name) : std::string_view(name, size);
    throw null_reference_error("no active object named " + in_quotes(text));
}

void component::request_load(int build_index) const { owner_->owning_scene().host().request_load(build_index); }

}  // namespace engine
