// The component registry: the names that scene files use for component types, and how the engine
// reaches each type's construction, per-frame operation, public actions, fields and scene needs.
// Everything is found by convention at registration, so component classes declare no virtuals.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/component.hpp"

namespace engine {

// What a component type needs of the scene to run without null-reference errors; `lightshow
// check` reports what a scene lacks of it.
struct scene_needs {
    bool own_sprite_renderer = false;                // its own object must carry a renderer
    std::vector<std::string> objects_with_renderer;  // active objects, each with a renderer
    std::vector<int> scenes_loaded;                  // build indices its actions load
};

// A public action that a UI button can invoke. The text is the button's argument, if it has one.
struct component_action {
    std::string name;
    void (*invoke)(component& target, std::optional<std::string_view> text) = nullptr;
};

enum class field_kind { boolean, int32, floats, renderer_reference, number, text, palette };

// A stored public field's value as a scene file gives it: a bool, a reference to the sprite
// renderer of the object at that index of the scene (nullopt for a stored null), a whole number,
// a number, a text or a palette.
using stored_value =
    std::variant<bool, std::optional<std::size_t>, std::int32_t, float, std::string, std::vector<palette_colour>>;

struct stored_field {
    std::string name;
    stored_value value;
};

struct field_info {
    std::string name;
    field_kind kind;
};

struct component_type {
    std::string name;                                            // as written in scene files
    std::unique_ptr<component> (*create)() = nullptr;            // construction values
    void (*frame_update)(component&) = nullptr;                  // per-frame call, or none
    void (*visit_fields)(component&, field_visitor&) = nullptr;  // fields in declared order
    void (*visit_traced)(component&, field_visitor&) = nullptr;  // traced fields: trace order and keys
    // For a component that runs through a cycle of phases, the phase it is in (1 the first, ..;
    // 0 none), for pictures of the show over time.
    int (*cycle_phase)(const component&) = nullptr;
    // What a component made from the scene file (construction values, stored values, on_load)
    // looks up, or none.
    void (*describe_needs)(const component&, scene_needs&) = nullptr;
    // Called once a scene has given the component its stored values, before its first frame:
    // for a component whose state is sized by them. Allocates; never called while stepping.
    void (*on_load)(component&) = nullptr;
    // Why a value a scene stores for a field is out of range ("" when it is fine), or none.
    std::string (*check_stored)(std::string_view field, const stored_value& value) = nullptr;
    std::vector<component_action> actions;
    std::vector<field_info> public_fields;  // the fields a scene may store

    const component_action* find_action(std::string_view n) const noexcept;
};

// `action<&scene2::loadlevel>("loadlevel")`: binds a public member function taking either no
// argument or one text; a button's argument is passed to the latter (empty when it has none).
template <auto Method>
struct action_binder;

template <class T, void (T::*Method)()>
struct action_binder<Method> {
    static void invoke(component& c, std::optional<std::string_view>) { (static_cast<T&>(c).*Method)(); }
};
template <class T, void (T::*Method)(std::string_view)>
struct action_binder<Method> {
    static void invoke(component& c, std::optional<std::string_view> text) {
        (static_cast<T&>(c).*Method)(text.value_or(std::string_view{}));
    }
};

template <auto Method>
component_action action(std::string name) {
    return {std::move(name), &action_binder<Method>::invoke};
}

class registry {
public:
    // Registers T under `name`. T's `frame_update()`, `visit_fields(field_visitor&)`,
    // `visit_traced(field_visitor&)`, `cycle_phase()`, `describe_needs(scene_needs&) const` (or a
    // static one), `on_load()` and static `check_stored(field, value)` are used where T has them.
    template <std::derived_from<component> T>
    component_type& add(std::string name, std::vector<component_action> actions = {}) {
        component_type t;
        t.name = std::move(name);
        t.create = []() -> std::unique_ptr<component> { return std::make_unique<T>(); };
        if constexpr (requires(T & c) { c.frame_update(); })
            t.frame_update = [](component& c) { static_cast<T&>(c).frame_update(); };
        if constexpr (requires(T & c, field_visitor & v) { c.visit_fields(v); })
            t.visit_fields = [](component& c, field_visitor& v) { static_cast<T&>(c).visit_fields(v); };
        if constexpr (requires(T & c, field_visitor & v) { c.visit_traced(v); })
            t.visit_traced = [](component& c, field_visitor& v) { static_cast<T&>(c).visit_traced(v); };
        if constexpr (requires(const T& c) {
                          { c.cycle_phase() } -> std::convertible_to<int>;
                      })
            t.cycle_phase = [](const component& c) -> int { return static_cast<const T&>(c).cycle_phase(); };
        if constexpr (requires(const T& c, scene_needs& n) { c.describe_needs(n); })
            t.describe_needs = [](const component& c, scene_needs& n) { static_cast<const T&>(c).describe_needs(n); };
        if constexpr (requires(T & c) { c.on_load(); }) t.on_load = [](component& c) { static_cast<T&>(c).on_load(); };
        if constexpr (requires(std::string_view f, const stored_value& v) {
                          { T::check_stored(f, v) } -> std::convertible_to<std::string>;
                      })
            t.check_stored = [](std::string_view f, const stored_value& v) -> std::string {
                return T::check_stored(f, v);
            };
        t.actions = std::move(actions);
        return add_type(std::move(t));
    }

    const component_type* find(std::string_view name) const noexcept;  // by scene-file name
    std::vector<std::string> names() const;                            // every registered name

private:
    component_type& add_type(component_type t);  // also lists the public fields of a probe
    std::vector<std::unique_ptr<component_type>> types_;
};

}  // namespace engine
