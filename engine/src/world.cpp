// The frame loop. One `step()` is one frame: the loads requested during the previous frame are
// carried out, then this frame's input is dispatched, then every component gets its call.
#include "engine/world.hpp"

#include <string>

#include "engine/errors.hpp"

namespace engine {

world::world(const build& b) : build_(&b) {}
world::~world() = default;

void world::start(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= build_->scenes.size()) {
        // Named by its build file, like every other bad-input message (a build made in code has none).
        const std::string file = build_->file.empty() ? std::string() : build_->file.string() + ": ";
        throw input_error(file + "no scene " + std::to_string(index) + " in the build (it has " +
                          std::to_string(build_->scenes.size()) + ")");
    }
    scene_.reset();  // the old scene's components are gone before the new ones are made
    scene_ = std::make_unique<engine::scene>(build_->scenes[static_cast<std::size_t>(index)], index, *this);
}

void world::request_load(int build_index) { pending_loads_.push_back(build_index); }

void world::queue_click(std::string object_name) { pending_clicks_.push_back(std::move(object_name)); }

void world::step() {
    ++frame_;
    carry_out_loads();
    dispatch_input();
    scene_->update_components();
}

void world::carry_out_loads() {
    if (pending_loads_.empty()) return;
    // Each request replaces the scene in turn; the last one stays. Nothing of the old scene
    // survives a load, so a load made twice in a row costs twice and changes nothing more. The
    // requests are cleared, not freed, even when a load fails, so their room serves the next
    // frame; one made while a scene is being built waits for the next frame.
    const std::size_t requested = pending_loads_.size();
    const auto forget = [&] { pending_loads_.erase(pending_loads_.begin(), pending_loads_.begin() + requested); };
    try {
        for (std::size_t i = 0; i < requested; ++i) start(pending_loads_[i]);
    } catch (...) {
        forget();
        throw;
    }
    forget();
}

void world::dispatch_input() {
    if (pending_clicks_.empty()) return;
    // A click's action may request a load (kept for the next frame), never another click. The
    // list is cleared, not freed, even when a click finds no button.
    try {
        for (const std::string& name : pending_clicks_) {
            scene_object* obj = find_button(name);
            if (!obj)
                throw input_error("frame " + std::to_string(frame_) + ": no active object named \"" + name +
                                  "\" with a button in scene " + std::to_string(scene_index()));
            obj->button()->click();
        }
    } catch (...) {
        pending_clicks_.clear();
        throw;
    }
    pending_clicks_.clear();
}

scene_object* world::find_button(std::string_view object_name) noexcept {
    for (auto& o : scene_->objects())
        if (o.active() && o.button() && o.name() == object_name) return &o;
    return nullptr;
}

}  // namespace engine
