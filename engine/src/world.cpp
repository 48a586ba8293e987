// The frame loop. One `step()` is one frame: the loads requested during the previous frame are
// carried out, then this frame's input is dispatched, then every component gets its call.
#include "engine/world.hpp"

#include <string>

#include "engine/errors.hpp"

namespace engine {

world::world(const build& b) : build_(&b), rotating_(rotates(b)) {}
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
    stay_ = {};
    for (const scene_object& o : scene_->objects())
        for (const auto& c : o.components())
            if (!stay_.cycling && c->type().cycle_phase) stay_.cycling = c.get();
    scene_start_ = frame_ > 0 ? frame_ - 1 : 0;  // a load is carried out in the first frame of its scene
}

void world::set_rotation(bool on) noexcept {
    if (on && !rotating_)
        stay_ = {0, 0, stay_.cycling ? stay_.cycling->type().cycle_phase(*stay_.cycling) : 1, stay_.cycling};
    rotating_ = on && plan_rotates();
}

void world::set_rotation_plan(const rotation_plan* plan) noexcept {
    plan_ = plan;
    rotating_ = false;
    set_rotation(plan_rotates());
}

bool world::plan_rotates() const noexcept {
    if (!plan_) return rotates(*build_);
    return build_->scenes.size() > 1 && (plan_->stay || rotates(*build_));
}

void world::request_load(int build_index) { pending_loads_.push_back(build_index); }

void world::queue_click(std::string object_name) { pending_clicks_.push_back(std::move(object_name)); }

void world::step() {
    ++frame_;
    carry_out_loads();
    dispatch_input();
    scene_->update_components();
    advance_rotation();
}

// A scene without a light chain or string counts a cycle every 474 frames, the 34-light chain's.
constexpr std::int64_t frames_per_cycle_without_chain = 474;

void world::advance_rotation() {
    rotated_to_ = -1;
    if (!rotating_) return;
    ++stay_.frames;
    if (stay_.cycling) {
        const int phase = stay_.cycling->type().cycle_phase(*stay_.cycling);
        if (phase == 1 && stay_.phase != 1) ++stay_.cycles;
        stay_.phase = phase;
    } else if (stay_.frames % frames_per_cycle_without_chain == 0) {
        ++stay_.cycles;
    }
    const scene_desc& here = scene_->desc();
    const std::optional<scene_stay>& stay = here.stay ? here.stay : plan().stay;
    if (!stay || !pending_loads_.empty()) return;  // a button's load already changes the scene
    const bool over = stay->in == scene_stay::unit::cycles ? stay_.cycles >= static_cast<std::int64_t>(stay->amount)
                                                           : stay_.frames >= stay_frames(*stay);
    if (!over) return;
    const int next = next_in_rotation();
    if (next == scene_index()) return;
    rotated_to_ = next;
    request_load(next);
}

// The scene after the current one in the rotation's order (build order by default); from a scene
// outside the order, its first.
int world::next_in_rotation() const noexcept {
    const std::vector<int>& order = plan().order;
    const int current = scene_index();
    if (order.empty()) return (current + 1) % static_cast<int>(build_->scenes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == current) return order[(i + 1) % order.size()];
    return order.front();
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
