// Reading build and scene files into descriptions: strict JSON (unknown keys and wrong types are
// errors), numbers read straight into 32-bit floats, names resolved and sprites decoded at load.
// What the descriptions become at run time is scene.cpp's matter; what a scene lacks, check.cpp's.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "engine/json_reader.hpp"
#include "open_beneath.hpp"
#include "paths.hpp"
#include "scene_as_build.hpp"
#include "engine/quote.hpp"

namespace engine {
namespace fs = std::filesystem;

namespace {

// Cap on a single PNG file as read from disk, 64 * 1024 * 1024 = 67108864 bytes. It is separate
// from max_sprite_pixel_bytes, which bounds the decoded pixels.
constexpr std::size_t max_png_bytes = std::size_t{64} << 20;
// What all the files of one build may take: a hostile build could list one scene, or name one
// sprite file under different spellings, so many times that memory or time runs out.
constexpr std::size_t max_build_scene_bytes = std::size_t{32} << 20;
// Four sprite files at the 64 MiB single-file cap fit this total exactly, since the test is
// "greater than"; one more byte from a fifth fails the load.
constexpr std::size_t max_build_sprite_file_bytes = std::size_t{256} << 20;

// What loading one build (or one scene on its own) has read so far.
struct read_totals {
    // Added to by parse_build as it reads the scene files; a scene parsed on its own leaves it at
    // 0.
    std::size_t scene_bytes = 0;
    // Shared by the scene_readers of one build, so the sprite limit spans its scenes instead of
    // starting again with each. A sprite already in the store adds nothing.
    std::size_t sprite_file_bytes = 0;
};

using jdoc = json::document;
using json::member_list;
using json::index_path;
using json::member_path;
using json::shortest;
using json::joined;
using json_reader = json::reader;

// The two counts passed to numbers are the fewest and the most elements accepted, so exactly two
// are required here; `what` is the expected shape put in the error.
vec2 pair(const json_reader& in, const jdoc& v, const std::string& path, const char* what) {
    float xy[2];
    in.numbers(v, path, xy, 2, 2, what);
    return {xy[0], xy[1]};
}

vec2 positive_pair(const json_reader& in, const jdoc& v, const std::string& path) {
    const vec2 p = pair(in, v, path, "[width, height]");
    // Written as !(x > 0) rather than x <= 0 so that a NaN would be refused along with zero and
    // negatives.
    if (!(p.x > 0.0f)) in.fail(index_path(path, 0), "expected a positive number, got " + shortest(p.x));
    if (!(p.y > 0.0f)) in.fail(index_path(path, 1), "expected a positive number, got " + shortest(p.y));
    return p;
}

// Reads one scene: objects in file order, then the references between them.
class scene_reader {
public:
    // Keeps references to the registry, the store and the totals, so these must outlive the
    // reader. The root is just stored here; root() canonicalizes it when a sprite is first read
    // from disk.
    scene_reader(const fs::path& root, const std::string& scene_path, const registry& types,
                 sprite_store& sprites, read_totals& totals)
        : in_(scene_path), root_(root), types_(types), sprites_(sprites), totals_(totals) {}

    // Call once per reader: the pending references, pending buttons and backdrop name gathered on
    // the way are never cleared. Keys may come in any order, because whatever refers to another
    // object waits for resolve() after the loop.
    scene_desc read(std::string_view text) {
        const jdoc doc = json::parse(text, in_.file());
        scene_desc scene;
        scene.path = in_.file();
        bool has_objects = false;
        for (const auto& [key, v] : in_.members(doc, "")) {
            if (key == "objects") {
                has_objects = true;
                const auto& list = in_.items(v, "objects");
                scene.objects.reserve(list.size());
                // The index handed to object() must equal the position push_back gives it, since
                // pending references and buttons find their object again by that number.
                for (std::size_t i = 0; i < list.size(); ++i)
                    scene.objects.push_back(object(list[i], index_path("objects", i), i));
            } else if (key == "reference_size") {
                scene.reference_size = positive_pair(in_, v, "reference_size");
            } else if (key == "background") {
                // Alpha starts at 1, so a three-number background is opaque: [0.2, 0.2, 0.3]
                // becomes (0.2, 0.2, 0.3, 1).
                float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                in_.numbers(v, "background", c, 3, 4, "[r, g, b] or [r, g, b, a]");
                // Out-of-range channels are an error here, not clamped, and the form of the test
                // refuses NaN too. When three numbers were given, the fourth pass checks the
                // default 1 and succeeds.
                for (std::size_t i = 0; i < 4; ++i)
                    if (!(c[i] >= 0.0f && c[i] <= 1.0f))
                        in_.fail(index_path("background", i),
                                 "expected a number from 0 to 1, got " + shortest(c[i]));
                scene.background = {c[0], c[1], c[2], c[3]};
            } else if (key == "backdrop") {
                backdrop_ = in_.text(v, "backdrop");
                // A flag of its own, so that a backdrop written as an empty name is still looked
                // up and reported instead of passing for an absent key.
                has_backdrop_ = true;
            } else if (key == "$schema") {
                in_.text(v, "$schema");  // for editors only
            } else {
                in_.unknown_key("", key, "objects, reference_size, background, backdrop, $schema");
            }
        }
        if (!has_objects) in_.missing_key("", "objects");
        // Must come after the loop: a name may refer to an object later in the file, or "backdrop"
        // may be written before "objects".
        resolve(scene);
        return scene;
    }

private:
    // A stored renderer reference or a button target, resolved once every object is known.
    struct pending_reference {
        // Positions rather than pointers, because the objects, components and stored values are
        // still being appended to vectors and moved while the file is read.
        std::size_t object;
        std::size_t component;
        std::size_t field;
        std::string name;
        std::string path;
    };
    struct pending_button {
        std::size_t object;
        std::string name;
        // Compared by address with component_desc::type in resolve(); both pointers come from
        // component_type_named, so the same type gives the same pointer.
        const component_type* type;
        std::string path;  // of on_click
    };

    // `index` is the place the object will take in scene.objects. It is not there yet while its
    // components and button are read, so they record the number for resolve().
    object_desc object(const jdoc& v, const std::string& path, std::size_t index) {
        object_desc o;
        bool has_name = false;
        for (const auto& [key, x] : in_.members(v, path)) {
            const std::string at = member_path(path, key);
            if (key == "name") {
                o.name = in_.text(x, at);
                has_name = true;
            } else if (key == "active") {
                o.active = in_.boolean(x, at);
            } else if (key == "position") {
                o.position = pair(in_, x, at, "[x, y]");
            } else if (key == "scale") {
                o.scale = in_.number(x, at);
            } else if (key == "sprite_renderer") {
                o.renderer = renderer(x, at);
            } else if (key == "components") {
                const auto& list = in_.items(x, at);
                for (std::size_t i = 0; i < list.size(); ++i)
                    o.components.push_back(component(list[i], index_path(at, i), index, i));
            } else if (key == "button") {
                o.button = button(x, at, index);
            } else {
                in_.unknown_key(path, key,
                                "name, active, position, scale, sprite_renderer, components, button");
            }
        }
        if (!has_name) in_.missing_key(path, "name");
        return o;
    }

    renderer_desc renderer(const jdoc& v, const std::string& path) {
        renderer_desc r;
        for (const auto& [key, x] : in_.members(v, path)) {
            const std::string at = member_path(path, key);
            if (key == "sprite") {
                // An explicit null is accepted and leaves the sprite as renderer_desc initializes
                // it, the same as omitting the key.
                if (!x.is_null()) r.sprite = sprite(in_.text(x, at), at);
            } else if (key == "color") {
                float c[4];
                // No range check, unlike the background: a tint is kept as written and is clamped
                // by shown_channel when it is drawn.
                in_.numbers(x, at, c, 4, 4, "[r, g, b, a]");
                r.tint = {c[0], c[1], c[2], c[3]};
            } else if (key == "order") {
                r.order = in_.int32(x, at);
            } else {
                in_.unknown_key(path, key, "sprite, color, order");
            }
        }
        return r;
    }

    // Each distinct path as written is decoded once per build, whichever scene names it first.
    engine::sprite sprite(const std::string& written, const std::string& path) {
        // The lookup goes by the path as written, so a hit costs no file access and does not count
        // towards the totals. Two spellings of one file are two entries, read and counted
        // separately.
        if (engine::sprite s = sprites_.find(written)) return s;
        const detail::file_bytes f = detail::read_beneath(root(), written, max_png_bytes);
        if (!f.problem.empty()) in_.fail(path, f.message(written));
        // Counted and checked before decode_png, so the file that passes the limit is never handed
        // to the decoder.
        totals_.sprite_file_bytes += f.bytes.size();
        if (totals_.sprite_file_bytes > max_build_sprite_file_bytes)
            in_.fail(path, "sprite files too large in total " + in_quotes(written) + " (the build's sprite files would take "
                           "more than " + std::to_string(max_build_sprite_file_bytes >> 20) + " MiB)");
        // The min keeps the subtraction below from wrapping around: both values are unsigned, so a
        // store holding more than the maximum must give an allowance of 0, not a huge one. With
        // 500 MiB held of 512, the decoder is allowed 12 MiB.
        const std::size_t held = std::min(sprites_.pixel_bytes(), max_sprite_pixel_bytes);
        return sprites_.add(decode_png(f.bytes, written, in_.file() + ": " + path, max_sprite_pixel_bytes - held));
    }

    // Returns a reference into the registry. Descriptions keep its address as their type, so the
    // registry must outlive them.
    const component_type& component_type_named(const jdoc& v, const std::string& path) const {
        const std::string& name = in_.text(v, path);
        const component_type* t = types_.find(name);
        if (!t) in_.fail(path, "unknown component type " + in_quotes(name) + " (known: " + joined(types_.names()) + ")");
        return *t;
    }

    component_desc component(const jdoc& v, const std::string& path, std::size_t object,
                             std::size_t index) {
        const member_list& ms = in_.members(v, path);
        component_desc c;
        // A first pass just for the type, since the other keys can be checked only against that
        // type's fields and "type" need not be written first.
        for (const auto& [key, x] : ms)
            if (key == "type") c.type = &component_type_named(x, member_path(path, key));
        if (!c.type) in_.missing_key(path, "type");

        for (const auto& [key, x] : ms) {
            if (key == "type") continue;
            const std::string at = member_path(path, key);
            // Stays null when no public field of the type has this name, which makes the key an
            // error; the message then lists the fields the type does have.
            const field_info* field = nullptr;
            for (const auto& f : c.type->public_fields)
                if (f.name == key) field = &f;
            if (!field) {
                std::vector<std::string> known;
                for (const auto& f : c.type->public_fields) known.push_back(f.name);
                in_.fail(path, "unknown key " + in_quotes(key) + " for " + in_quotes(c.type->name) +
                                   " (known keys: type" + (known.empty() ? "" : ", " + joined(known)) + ")");
            }
            switch (field->kind) {
                case field_kind::boolean:
                    c.stored.push_back({field->name, in_.boolean(x, at)});
                    break;
                case field_kind::renderer_reference:
                    if (!x.is_null() && !x.is_string())
                        in_.expected(at, "null or the name of an object with a sprite renderer", x);
                    // The value is empty at first, which is what a null reference keeps. For a
                    // name, resolve() overwrites this same entry with the index of the object
                    // found.
                    c.stored.push_back({field->name, std::optional<std::size_t>{}});
                    if (x.is_string())
                        references_.push_back({object, index, c.stored.size() - 1,
                                               x.get_ref<const std::string&>(), at});
                    break;
                case field_kind::int32:
                case field_kind::floats:
                    // The type may declare fields of these kinds, but a scene file cannot set
                    // them, so naming one fails instead of being ignored.
                    in_.fail(at, "field " + in_quotes(key) + " cannot be stored in a scene");
            }
        }
        return c;
    }

    // All three keys are required. The target indices are not filled in here: on_click() checks
    // the action and queues the target's name, and resolve() sets the indices.
    button_desc button(const jdoc& v, const std::string& path, std::size_t object) {
        button_desc b;
        bool has_label = false, has_size = false, has_click = false;
        for (const auto& [key, x] : in_.members(v, path)) {
            const std::string at = member_path(path, key);
            if (key == "label") {
                b.label = in_.text(x, at);
                has_label = true;
            } else if (key == "size") {
                b.size = positive_pair(in_, x, at);
                has_size = true;
            } else if (key == "on_click") {
                on_click(x, at, object, b);
                has_click = true;
            } else {
                in_.unknown_key(path, key, "label, size, on_click");
            }
        }
        if (!has_label) in_.missing_key(path, "label");
        if (!has_size) in_.missing_key(path, "size");
        if (!has_click) in_.missing_key(path, "on_click");
        return b;
    }

    void on_click(const jdoc& v, const std::string& path, std::size_t object, button_desc& b) {
        // These pointers stay null until their key is seen, which tells a missing key from one
        // whose text is empty.
        const std::string* target = nullptr;
        const component_type* type = nullptr;
        const std::string* action = nullptr;
        std::string action_path;
        for (const auto& [key, x] : in_.members(v, path)) {
            const std::string at = member_path(path, key);
            if (key == "object") {
                target = &in_.text(x, at);
            } else if (key == "component") {
                type = &component_type_named(x, at);
            } else if (key == "action") {
                action = &in_.text(x, at);
                action_path = at;
            } else if (key == "argument") {
                b.argument = in_.text(x, at);
            } else {
                in_.unknown_key(path, key, "object, component, action, argument");
            }
        }
        if (!target) in_.missing_key(path, "object");
        if (!type) in_.missing_key(path, "component");
        if (!action) in_.missing_key(path, "action");
        // Looked up after the loop because "action" may be written before "component". The
        // action's existence depends on the type alone, so it is checked now, without waiting for
        // the target object.
        b.action = type->find_action(*action);
        if (!b.action) {
            std::vector<std::string> known;
            for (const auto& a : type->actions) known.push_back(a.name);
            // A type without actions gets its own message, as the general one would end in an
            // empty list.
            if (known.empty()) in_.fail(action_path, "component " + in_quotes(type->name) + " has no actions");
            in_.fail(action_path, "component " + in_quotes(type->name) + " has no action " + in_quotes(*action) +
                                      " (its actions: " + joined(known) + ")");
        }
        buttons_.push_back({object, *target, type, path});
    }

    // Stored renderer references and button targets, now that every object is known.
    void resolve(scene_desc& scene) {
        if (references_.empty() && buttons_.empty() && !has_backdrop_) return;
        // Names need not be unique, so each leads to a list of indices in ascending, and so file,
        // order. The keys are views of the objects' own names, which stay valid because
        // scene.objects is not resized from here on.
        std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
        for (std::size_t i = 0; i < scene.objects.size(); ++i) by_name[scene.objects[i].name].push_back(i);

        if (has_backdrop_) {
            const auto it = by_name.find(backdrop_);
            if (it == by_name.end()) in_.fail("backdrop", "no object named " + in_quotes(backdrop_));
            for (std::size_t i : it->second)
                if (scene.objects[i].renderer && scene.objects[i].renderer->sprite) {
                    scene.backdrop = i;
                    break;
                }
            if (!scene.backdrop) in_.fail("backdrop", "object " + in_quotes(backdrop_) + " has no sprite");
        }

        for (const pending_reference& r : references_) {
            const auto it = by_name.find(r.name);
            if (it == by_name.end()) in_.fail(r.path, "no object named " + in_quotes(r.name));
            std::optional<std::size_t> found;
            // A renderer is enough here, with or without a sprite. If objects 0 and 3 are both
            // "Lamp" and only 3 has a renderer, the reference becomes 3.
            for (std::size_t i : it->second)
                if (scene.objects[i].renderer) {
                    found = i;
                    break;
                }
            if (!found) in_.fail(r.path, "object " + in_quotes(r.name) + " has no sprite renderer");
            scene.objects[r.object].components[r.component].stored[r.field].value = found;
        }

        for (const pending_button& p : buttons_) {
            // The button is present whenever a pending entry exists: on_click() queues it from
            // inside button(), whose result object() then stores, and a failure in between
            // abandons the whole scene.
            button_desc& b = *scene.objects[p.object].button;
            const auto it = by_name.find(p.name);
            if (it == by_name.end()) in_.fail(member_path(p.path, "object"), "no object named " + in_quotes(p.name));
            bool found = false;
            for (std::size_t i : it->second) {
                const auto& cs = scene.objects[i].components;
                // Takes the first matching component of the first object that has one, which may
                // be a later namesake. Testing `found` in the condition stops this loop at the
                // match, and the break below stops the outer one.
                for (std::size_t k = 0; k < cs.size() && !found; ++k)
                    if (cs[k].type == p.type) {
                        b.target_object = i;
                        b.target_component = k;
                        found = true;
                    }
                if (found) break;
            }
            if (!found)
                in_.fail(member_path(p.path, "component"),
                         "object " + in_quotes(p.name) + " has no component " + in_quotes(p.type->name));
        }
    }

    // The canonical build folder, found when the first sprite needs it.
    const fs::path& root() {
        // An empty path means "not looked up yet". A scene that reads no sprite file never gets
        // here, so it can be parsed even if its folder cannot be opened.
        if (canonical_root_.empty()) {
            std::error_code ec;
            canonical_root_ = fs::canonical(root_, ec);
            if (ec) in_.fail("", "cannot open the build folder " + in_quotes(root_.string()));
        }
        return canonical_root_;
    }

    json_reader in_;
    std::string backdrop_;
    bool has_backdrop_ = false;
    fs::path root_;
    fs::path canonical_root_;
    const registry& types_;
    sprite_store& sprites_;
    read_totals& totals_;
    std::vector<pending_reference> references_;
    std::vector<pending_button> buttons_;
};

}  // namespace

engine::sprite sprite_store::find(const std::string& path) const noexcept {
    const auto it = assets_.find(path);
    return it == assets_.end() ? nullptr : it->second.get();
}

// The asset must not be null, as its path is read for the key. When the path is already held,
// try_emplace leaves the argument alone: the new asset is freed on return and the caller gets the
// one held.
engine::sprite sprite_store::add(std::unique_ptr<sprite_asset> asset) {
    // A path already held keeps its first asset, so handles given out stay valid.
    auto [it, added] = assets_.try_emplace(asset->path, std::move(asset));
    if (added) pixel_bytes_ += it->second->rgba.size();
    // Points at the asset on the heap, not into the map's node, and stays the same as further
    // sprites are added.
    return it->second.get();
}

namespace {

// The text of a scene file of the build whose canonical folder is `root`.
// A problem with the path is the build's (`located` names where it is written); one with the
// contents is the scene file's own.
std::string read_scene_text(const fs::path& root, const std::string& scene_path,
                            const std::function<void(const std::string&)>& located = {}) {
    detail::file_bytes f = detail::read_beneath(root, scene_path, json::max_file_bytes);
    // The explicit move is needed because a member of a local is not moved implicitly; without it
    // the whole file text would be copied.
    if (f.problem.empty()) return std::move(f.bytes);
    // `located` is expected to throw with the place in the build file. Should it return, or be
    // left empty as load_scene does, the load_error below is thrown instead.
    if (f.about_path && located) located(f.message(scene_path));
    throw load_error(scene_path + ": " + (f.about_path ? f.message(scene_path) : f.message()));
}

}  // namespace

// Parses text the caller already has, so `scene_path` serves for messages and scene.path and is
// not opened. `root` is where its sprites are looked for, and the sprite file total starts from
// zero on each call.
scene_desc parse_scene(const fs::path& root, const std::string& scene_path, std::string_view text,
                       const registry& types, sprite_store& sprites) {
    read_totals totals;
    return scene_reader(root, scene_path, types, sprites, totals).read(text);
}

scene_desc load_scene(const fs::path& root, const std::string& scene_path, const registry& types,
                      sprite_store& sprites) {
    std::error_code ec;
    // Canonicalized up front because read_scene_text needs the canonical folder, even for a scene
    // without sprites.
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) throw load_error(scene_path + ": cannot open the build folder " + in_quotes(root.string()));
    return parse_scene(canonical_root, scene_path, read_scene_text(canonical_root, scene_path), types, sprites);
}

build load_build(const fs::path& build_file, const registry& types) {
    return parse_build(build_file, json::read_file(build_file, build_file.string()), types);
}

// Works in two passes: the first reads every listed scene file and adds up the sizes, the second
// parses them. An unreadable file or an excessive total is therefore reported before any scene is
// parsed.
build parse_build(const fs::path& build_file, std::string_view text, const registry& types) {
    const std::string shown_name = build_file.string();
    build b;
    b.file = build_file;
    std::error_code ec;
    // A bare file name such as "build.json" has an empty parent path, which fs::canonical cannot
    // resolve, so "." stands in for it.
    const fs::path folder = build_file.has_parent_path() ? build_file.parent_path() : fs::path(".");
    b.root = fs::canonical(folder, ec);
    if (ec) throw load_error(shown_name + ": cannot open its folder " + in_quotes(folder.string()));

    const json_reader in(shown_name);
    const jdoc doc = json::parse(text, shown_name);
    std::vector<std::string> scene_paths, scene_texts;
    read_totals totals;
    bool has_scenes = false;
    // Tested before the keys are read; otherwise a scene file passed by mistake would be reported
    // as having an unknown key.
    if (is_scene_text(text)) throw load_error(shown_name + ": " + detail::scene_given_for_build(build_file));
    for (const auto& [key, v] : in.members(doc, "")) {
        if (key == "$schema") {
            in.text(v, "$schema");  // for editors only
            continue;
        }
        if (key != "scenes") in.unknown_key("", key, "scenes, $schema");
        has_scenes = true;
        const auto& list = in.items(v, "scenes");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = index_path("scenes", i);
            const std::string& path = in.text(list[i], at);
            // Each scene is opened and read once, here, so what was checked is what is parsed.
            std::string text = read_scene_text(b.root, path, [&](const std::string& m) { in.fail(at, m); });
            // A scene listed twice is read and counted twice, which is what keeps a long list of
            // one file within the limit.
            totals.scene_bytes += text.size();
            if (totals.scene_bytes > max_build_scene_bytes)
                in.fail(at, "scene files too large in total " + in_quotes(path) +
                                " (the build's scenes would take more than " +
                                std::to_string(max_build_scene_bytes >> 20) + " MiB)");
            // The two vectors grow together, so entry i of one belongs to entry i of the other in
            // the loop below.
            scene_paths.push_back(path);
            scene_texts.push_back(std::move(text));
        }
    }
    if (!has_scenes) in.missing_key("", "scenes");
    // Different from the missing key above: here "scenes" was written, but as an empty list.
    if (scene_paths.empty()) in.fail("scenes", "build has no scenes");

    b.scenes.reserve(scene_paths.size());
    // A new reader for each scene, as a reader holds one scene's pending state, while the store
    // and totals are shared so that a sprite path used by several scenes is read once. The order
    // of the list becomes the order of b.scenes.
    for (std::size_t i = 0; i < scene_paths.size(); ++i)
        b.scenes.push_back(scene_reader(b.root, scene_paths[i], types, *b.sprites, totals).read(scene_texts[i]));
    return b;
}

// Prefers the assets installed beside the running program and otherwise names those of the source
// tree. That fallback is returned without checking that it exists, so opening it is where a
// missing file shows up.
fs::path default_build_file() {
    std::error_code ec;
    // This link exists on Linux. Where it cannot be read, the error code is set instead of an
    // exception thrown, and the source tree's file is used.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed =
            (exe.parent_path() / ".." / LIGHTSHOW_INSTALL_ASSETS_DIR / "build.json").lexically_normal();
        // The overload with an error code answers false for a path that is missing or cannot be
        // examined, so either case falls through to the source tree.
        if (fs::is_regular_file(installed, ec)) return installed;
    }
    return fs::path(LIGHTSHOW_SOURCE_ASSETS_DIR) / "build.json";
}

}  // namespace engine
