// The base of every script component, and what a component may reach of the engine: its switch,
// its own object, the scene's objects found by name, sprite renderers, and scene loading.
// The engine finds a component's per-frame operation, actions and fields by convention, through
// the registry (registry.hpp); the base declares no virtual hook a component must override.
// The accessors on the search path are inline and defined in scene.hpp, which a component that
// searches or reaches its own renderer includes too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/name_key.hpp"
#include "engine/sprite.hpp"

namespace engine {

class scene_object;
class scene;
struct component_type;

// A reference to a sprite renderer that may be null, as the scene graph hands it out. Reaching
// through a null one raises null_reference_error naming the object that lacks the renderer.
class renderer_ref {
public:
    renderer_ref(sprite_renderer* r, const scene_object* owner) noexcept : r_(r), owner_(owner) {}

    explicit operator bool() const noexcept { return r_ != nullptr; }
    sprite_renderer* get() const noexcept { return r_; }  // the renderer, or nullptr
    sprite_renderer& value() const {                      // the renderer, or throws
        if (!r_) [[unlikely]]
            throw_missing(owner_);
        return *r_;
    }
    engine::sprite sprite() const { return value().sprite(); }  // throws when null
    void set_sprite(engine::sprite s) const { value().set_sprite(s); }
    void set_tint(const color& c) const { value().set_tint(c); }

private:
    // Static, with what the message needs as arguments: the reference stays in registers on the
    // search path instead of being kept in memory for the error's sake.
    [[noreturn, gnu::cold, gnu::noinline]] static void throw_missing(const scene_object* owner);
    sprite_renderer* r_;
    const scene_object* owner_;
};

// A scene object found by name, or a null reference that remembers the name it was looked for by.
// It carries the object's renderer as the search found it, so that reaching the renderer of a
// found object is no further load.
class object_ref {
public:
    inline object_ref(scene_object* o, std::string_view name) noexcept;
    // Found by a composed name: `name` is the name buffer's text, ended by a zero byte (its
    // length is worked out only for an error, so that nothing about it is kept on the search path).
    object_ref(scene_object* o, engine::sprite_renderer* r, const char* name) noexcept
        : o_(o), r_(r), name_(name), size_(std::string_view::npos) {}

    explicit operator bool() const noexcept { return o_ != nullptr; }
    scene_object* get() const noexcept { return o_; }
    inline renderer_ref sprite_renderer() const;  // throws when the object is null

private:
    [[noreturn, gnu::cold, gnu::noinline]] static void throw_missing(const char* name, std::size_t size);
    scene_object* o_;
    engine::sprite_renderer* r_;  // o_'s renderer; nullptr when o_ is null or has none
    const char* name_;            // valid only as long as the caller's name buffer
    std::size_t size_;            // the name's length, or npos where it ends with a zero byte
};

enum class field_access { public_field, private_field };

// One colour of a light string's palette, as a scene names it (`#rrggbb` or [r, g, b]).
struct palette_colour {
    std::uint8_t r = 255;
    std::uint8_t g = 255;
    std::uint8_t b = 255;
    friend bool operator==(const palette_colour&, const palette_colour&) = default;
};

// Walks a component's fields: in declared order for the loader (stored public values) and tests,
// or the traced ones in trace order under their trace keys. Components never see who is visiting;
// a visitor overrides only the kinds of field it reads.
class field_visitor {
public:
    virtual ~field_visitor() = default;
    virtual void field(std::string_view /*name*/, field_access, bool& /*value*/) {}
    virtual void field(std::string_view /*name*/, field_access, std::int32_t& /*value*/) {}
    virtual void field(std::string_view /*name*/, field_access, std::span<float> /*values*/) {}
    virtual void field(std::string_view /*name*/, field_access, sprite_renderer*& /*value*/) {}
    virtual void field(std::string_view /*name*/, field_access, float& /*value*/) {}
    virtual void field(std::string_view /*name*/, field_access, std::string& /*value*/) {}
    virtual void field(std::string_view /*name*/, field_access, std::vector<palette_colour>& /*value*/) {}
};

class component {
public:
    component() = default;
    component(const component&) = delete;
    component& operator=(const component&) = delete;
    virtual ~component() = default;

    bool enabled() const noexcept { return enabled_; }        // switched on: called each frame
    void set_enabled(bool on) noexcept { enabled_ = on; }     // takes effect from the next call
    scene_object& owner() const noexcept { return *owner_; }  // the object that carries it
    const component_type& type() const noexcept { return *type_; }

    // Text of the null-reference error that ended this frame's call, or empty.
    std::string_view frame_error() const noexcept { return frame_error_; }

protected:
    inline object_ref find(std::string_view name) const noexcept;  // first active object so named
    // The same search for a name composed with its key (numbered_names::compose): no hashing
    // of the text, no allocation.
    inline object_ref find(const composed_name& name) const noexcept;
    inline renderer_ref own_sprite_renderer() const noexcept;  // own object's renderer (maybe null)
    void request_load(int build_index) const;                  // load that scene next frame

private:
    friend class scene;  // attaches the component and records its errors
    scene_object* owner_ = nullptr;
    const component_type* type_ = nullptr;
    bool enabled_ = true;
    std::string frame_error_;
};

}  // namespace engine
