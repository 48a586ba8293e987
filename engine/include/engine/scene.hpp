// A running scene: its objects, their sprite renderers, components and buttons, made afresh from a
// scene description, and the search by name that the components make on every touch of a light.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/build.hpp"
#include "engine/component.hpp"
#include "engine/sprite.hpp"

namespace engine {

class scene;

// Where a scene's components send their scene load requests (the world, or a test's stand-in).
class scene_host {
public:
    virtual ~scene_host() = default;
    virtual void request_load(int build_index) = 0;   // carried out at the start of the next frame
};

// A UI control whose click invokes its binding, resolved when the scene was made.
struct button {
    std::string label;
    vec2 size;                                        // in reference units, centred on the object
    component* target = nullptr;
    const component_action* action = nullptr;
    std::optional<std::string> argument;

    void click() const { action->invoke(*target, argument); }
};

class scene_object {
public:
    scene_object(engine::scene& owner, const object_desc& desc);
    scene_object(const scene_object&) = delete;
    scene_object& operator=(const scene_object&) = delete;

    const std::string& name() const noexcept { return name_; }
    bool active() const noexcept { return active_; }
    void set_active(bool on) noexcept { active_ = on; }          // inactive: not found, not called
    vec2 position() const noexcept { return position_; }
    float scale() const noexcept { return scale_; }
    engine::sprite_renderer* sprite_renderer() noexcept {          // the object's renderer, or nullptr
        return renderer_ ? &*renderer_ : nullptr;
    }
    const engine::sprite_renderer* sprite_renderer() const noexcept {
        return renderer_ ? &*renderer_ : nullptr;
    }
    const engine::button* button() const noexcept { return button_ ? &*button_ : nullptr; }
    std::span<const std::unique_ptr<component>> components() const noexcept { return components_; }
    engine::scene& owning_scene() const noexcept { return *scene_; }

private:
    friend class scene;
    engine::scene* scene_;
    std::string name_;
    bool active_;
    vec2 position_;
    float scale_;
    std::optional<engine::sprite_renderer> renderer_;
    std::vector<std::unique_ptr<component>> components_;
    std::optional<engine::button> button_;
    scene_object* next_same_name_ = nullptr;          // next object with this name, in file order
};

// Counts of what one frame's component calls did, for the front ends' error reports.
struct frame_error {
    const component* source;
    std::string_view text;                            // valid until the next frame
};

class scene {
public:
    // Builds every object of `desc` afresh, constructs the components and applies stored values.
    scene(const scene_desc& desc, int build_index, scene_host& host);
    ~scene();
    scene(const scene&) = delete;
    scene& operator=(const scene&) = delete;

    scene_object* find(std::string_view name) noexcept;           // first active object so named
    std::deque<scene_object>& objects() noexcept { return objects_; }
    const std::deque<scene_object>& objects() const noexcept { return objects_; }
    const scene_desc& desc() const noexcept { return *desc_; }
    int build_index() const noexcept { return build_index_; }
    scene_host& host() const noexcept { return *host_; }

    // One per-frame call to every switched-on component of every active object, in scene order.
    // A null-reference error ends that component's call; it is recorded and the next one runs.
    void update_components();
    std::span<const frame_error> errors() const noexcept { return errors_; }  // of the last update

private:
    struct name_index;
    const scene_desc* desc_;
    int build_index_;
    scene_host* host_;
    std::deque<scene_object> objects_;
    std::vector<component*> updated_;                 // components with a per-frame call, in order
    std::vector<frame_error> errors_;                 // cleared, not freed, every frame
    std::unique_ptr<name_index> index_;
};

}  // namespace engine
