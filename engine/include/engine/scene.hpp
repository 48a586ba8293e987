// A running scene: its objects, their sprite renderers, components and buttons, made afresh from a
// scene description, and the search by name that the components make on every touch of a light.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/build.hpp"
#include "engine/component.hpp"
#include "engine/name_key.hpp"
#include "engine/sprite.hpp"

namespace engine {

class scene;

// Where a scene's components send their scene load requests (the world, or a test's stand-in).
class scene_host {
public:
    virtual ~scene_host() = default;
    virtual void request_load(int build_index) = 0;  // carried out at the start of the next frame
};

// A UI control whose click invokes its binding, resolved when the scene was made.
struct button {
    std::string label;
    vec2 size;  // in reference units, centred on the object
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
    void set_active(bool on) noexcept {  // inactive: not found, not called
        if (on != active_) switch_active(on);
    }
    vec2 position() const noexcept { return position_; }
    float scale() const noexcept { return scale_; }
    engine::sprite_renderer* sprite_renderer() noexcept { return renderer_ptr_; }  // or nullptr
    const engine::sprite_renderer* sprite_renderer() const noexcept { return renderer_ptr_; }
    const engine::button* button() const noexcept { return button_ ? &*button_ : nullptr; }
    std::span<const std::unique_ptr<component>> components() const noexcept { return components_; }
    engine::scene& owning_scene() const noexcept { return *scene_; }

private:
    friend class scene;
    void switch_active(bool on) noexcept;  // and tells the scene's name index

    engine::scene* scene_;
    std::string name_;
    bool active_;
    vec2 position_;
    float scale_;
    std::optional<engine::sprite_renderer> renderer_;
    engine::sprite_renderer* renderer_ptr_ = nullptr;  // &*renderer_ or nullptr: one load to reach it
    std::vector<std::unique_ptr<component>> components_;
    std::optional<engine::button> button_;
    scene_object* next_same_name_ = nullptr;  // next object with this name, in file order
};

// Counts of what one frame's component calls did, for the front ends' error reports.
struct frame_error {
    const component* source;
    std::string_view text;  // valid until the next frame
};

class scene {
public:
    // Builds every object of `desc` afresh, constructs the components and applies stored values.
    scene(const scene_desc& desc, int build_index, scene_host& host);
    ~scene();
    scene(const scene&) = delete;
    scene& operator=(const scene&) = delete;

    scene_object* find(std::string_view name) noexcept {  // first active object so named
        return find(name, make_key(name));
    }
    // The same search for a caller that made the name's key already (key == make_key(name)).
    scene_object* find(std::string_view name, const name_key& key) noexcept;
    // The same search, with the found object's renderer (both nullptr when none is found).
    inline std::pair<scene_object*, sprite_renderer*> find_with_renderer(std::string_view name,
                                                                         const name_key& key) noexcept;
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
    // The name index: open addressing over the distinct names of the scene, each slot leading to
    // the first object of that name in file order (objects chain to the next of the same name)
    // and to the first of them that is active, which an object switched on or off updates. Built
    // once per scene and never resized while the scene runs, so the search never allocates.
    struct name_slot {
        name_key key;
        scene_object* first = nullptr;         // nullptr: an empty slot
        scene_object* first_active = nullptr;  // what the search finds, or nullptr
        sprite_renderer* renderer = nullptr;   // first_active's renderer, or nullptr
    };
    friend class scene_object;                                              // switch_active
    name_slot& probe(const name_key& key, std::string_view name) noexcept;  // its slot, or an empty one
    void update_first_active(name_slot& s) noexcept;

    const scene_desc* desc_;
    int build_index_;
    scene_host* host_;
    std::deque<scene_object> objects_;
    std::vector<component*> updated_;  // components with a per-frame call, in order
    std::vector<frame_error> errors_;  // cleared, not freed, every frame
    std::vector<name_slot> slots_;     // a power of two, at most half full
    std::uint64_t mask_ = 0;           // slots_.size() - 1
    int shift_ = 64;                   // 64 - log2(slots_.size()): a hash's top bits
};

// Gives a constructed component its stored values from `desc` and calls its on_load. Renderer
// references resolve into `objects` (the scene's, by index), or to null where it is nullptr.
void apply_stored_values(component& c, const component_desc& desc, std::deque<scene_object>* objects);

// A component of `desc`'s type as a scene would make it, outside any scene: what `check` asks
// what it will look up. Its renderer references are null; it must never run.
std::unique_ptr<component> make_probe(const component_desc& desc);

// The search is made on every touch of a light, so it and the accessors the components reach it
// through are defined here, where the compiler can inline them into the component's step.

// Linear probing from the hash's top bits. A slot whose key matches is tested first, as that is
// where almost every search ends; an empty slot has the key of the empty name, which is right
// for it too, as no slot of that name can lie past an empty one.
inline scene::name_slot& scene::probe(const name_key& key, std::string_view name) noexcept {
    for (std::uint64_t p = hash_key(key) >> shift_;; p = (p + 1) & mask_) {
        name_slot& s = slots_[p];
        if (s.key == key && (!key.is_long() || !s.first || s.first->name() == name)) [[likely]]
            return s;
        if (!s.first) return s;
    }
}

inline scene_object* scene::find(std::string_view name, const name_key& key) noexcept {
    assert(key == make_key(name) && "the key is made from the name searched for");
    return probe(key, name).first_active;
}

inline std::pair<scene_object*, sprite_renderer*> scene::find_with_renderer(std::string_view name,
                                                                            const name_key& key) noexcept {
    assert(key == make_key(name) && "the key is made from the name searched for");
    const name_slot& s = probe(key, name);
    return {s.first_active, s.renderer};
}

inline object_ref::object_ref(scene_object* o, std::string_view name) noexcept
    : o_(o), r_(o ? o->sprite_renderer() : nullptr), name_(name.data()), size_(name.size()) {}

// Tested on the renderer first: a found object with a renderer, the one case of every touch of a
// light, is then a single test.
inline renderer_ref object_ref::sprite_renderer() const {
    if (!r_) [[unlikely]] {
        if (!o_) throw_missing(name_, size_);
        return {nullptr, o_};
    }
    return {r_, o_};
}

inline object_ref component::find(std::string_view name) const noexcept {
    return {owner_->owning_scene().find(name), name};
}

inline object_ref component::find(const composed_name& name) const noexcept {
    const auto [o, r] = owner_->owning_scene().find_with_renderer(name.text, name.key);
    return {o, r, name.text.data()};
}

inline renderer_ref component::own_sprite_renderer() const noexcept { return {owner_->sprite_renderer(), owner_}; }

}  // namespace engine
