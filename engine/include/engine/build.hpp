// A build as the files/ readers leave it (files/load.hpp): its scene list, every scene parsed and
// checked, every sprite file checked (and decoded once something draws it, sprite.hpp).
// Scenes are instantiated from these descriptions (world.hpp), so a scene switch never reads a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/registry.hpp"
#include "engine/sprite.hpp"
#include "engine/sprite_store.hpp"

namespace engine {

struct vec2 {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const vec2&, const vec2&) = default;
};

struct component_desc {
    const component_type* type = nullptr;
    std::vector<stored_field> stored;  // in file order
};

struct renderer_desc {
    engine::sprite sprite = nullptr;  // nullptr: no sprite
    color tint;
    int order = 0;
};

struct button_desc {
    std::string label;
    vec2 size;
    std::size_t target_object = 0;     // index in the scene's objects
    std::size_t target_component = 0;  // index in that object's components
    const component_action* action = nullptr;
    std::optional<std::string> argument;
};

struct object_desc {
    std::string name;
    bool active = true;
    vec2 position;
    float scale = 1.0f;
    std::optional<renderer_desc> renderer;  // absent: the object has no sprite renderer
    std::vector<component_desc> components;
    std::optional<button_desc> button;
};

// How long a scene plays before the next one of the rotation loads on its own: a number of whole
// cycles of its first light chain or string (its forward sweep starting again), or of seconds.
struct scene_stay {
    enum class unit { cycles, seconds };
    unit in = unit::cycles;
    float amount = 1.0f;  // cycles: a whole number from 1; seconds: above 0
    friend bool operator==(const scene_stay&, const scene_stay&) = default;
};

// The build's rotation: the scenes' default stay and the order they follow each other in.
struct rotation_plan {
    std::optional<scene_stay> stay;  // every scene's, unless the scene gives its own; none: no rotation
    std::vector<int> order;          // build indices; empty: build order
};

// How a scene is drawn on a canvas wider than tall, where it gives a layout for that of its own.
// The objects stay as they are (the show runs the same); only where the painter puts them
// changes: their positions are spread across the width from the reference area's middle column,
// in a landscape area `spread` times as wide as the reference area, and the backdrop may be a
// picture made for that area.
struct landscape_layout {
    float spread = 1.0f;                // 1 to 16
    engine::sprite backdrop = nullptr;  // drawn in place of the backdrop object's sprite; nullptr: that one
};

struct scene_desc {
    std::string path;                          // as listed in the build file
    vec2 reference_size{540.0f, 960.0f};       // the area the scene is laid out in
    color background{0.0f, 0.0f, 0.0f, 1.0f};  // cleared to before drawing
    std::vector<object_desc> objects;          // in file order
    // The object whose sprite is enlarged, where it must be, to cover a canvas of another shape
    // than the reference area (its index in `objects`; it has a sprite renderer).
    std::optional<std::size_t> backdrop;
    std::optional<scene_stay> stay;             // how long it plays in a rotation, over the build's stay
    std::optional<landscape_layout> landscape;  // none: a wide canvas shows the reference area as it is
    std::string schema;                         // its "$schema" as written, for editors (empty: none)
};

struct build {
    std::filesystem::path file;      // the build file as given
    std::filesystem::path root;      // its folder: every path stays inside it
    std::vector<scene_desc> scenes;  // in build-index order
    rotation_plan rotation;          // scenes that change by themselves (none by default)
    std::shared_ptr<sprite_store> sprites = std::make_shared<sprite_store>();
    std::string schema;             // the build file's "$schema" as written, for editors (empty: none)
    bool scene_on_its_own = false;  // made of one scene file given where a build goes
};

// Whether any scene of the build has a stay, its own or the build's: the show then rotates.
bool rotates(const build& b) noexcept;

// Frames of the show (60 a second) that a stay of seconds lasts, at least 1.
std::int64_t stay_frames(const scene_stay& s) noexcept;

// A scene's name, as --scene and the control interface take it: its file's name without the
// folder and the extension ("garland" for scenes/garland.json).
std::string scene_name(const scene_desc& s);

}  // namespace engine
