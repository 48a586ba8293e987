// The scene reader: strict JSON (unknown keys and wrong types are errors), numbers read straight
// into 32-bit floats, stored references and button bindings resolved by name once every object
// is known, and each sprite file read once beneath the build folder and checked as a PNG.
#include "scene_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/errors.hpp"
#include "files/json_reader.hpp"
#include "files/open_beneath.hpp"
#include "files/png_decoders.hpp"
#include "files/quote.hpp"
#include "files/read_file.hpp"
#include "palette_reader.hpp"
#include "rotation_reader.hpp"
#include "string_reader.hpp"

namespace engine::detail {
namespace fs = std::filesystem;

namespace {

using jdoc = json::document;
using json::index_path;
using json::joined;
using json::member_list;
using json::member_path;
using json::shortest;
using json_reader = json::reader;

// Exactly two numbers are asked for; `what` is the shape to show when the value is something else.
vec2 pair(const json_reader& in, const jdoc& v, const std::string& path, const char* what) {
    float xy[2];
    in.numbers(v, path, xy, 2, 2, what);
    return {xy[0], xy[1]};
}

vec2 positive_pair(const json_reader& in, const jdoc& v, const std::string& path) {
    const vec2 p = pair(in, v, path, "[width, height]");
    // Negated so that NaN is refused along with zero and negative numbers.
    if (!(p.x > 0.0f)) in.fail(index_path(path, 0), "expected a positive number, got " + shortest(p.x));
    if (!(p.y > 0.0f)) in.fail(index_path(path, 1), "expected a positive number, got " + shortest(p.y));
    return p;
}

// Reads one scene: objects in file order, then the references between them.
class scene_reader {
public:
    // The folders, registry, sprite store and totals are held by reference and must outlive the
    // reader. The pending lists and the backdrop name are never cleared, so one reader serves one
    // scene.
    scene_reader(const fs::path& root, const std::string& scene_path, const registry& types, sprite_store& sprites,
                 read_totals& totals, const sprite_folders& folders)
        : in_(scene_path), root_(root), folders_(folders), types_(types), sprites_(sprites), totals_(totals) {}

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
                // An object's index is scene.objects.size() and not i: expand_string_object is
                // handed the whole vector and need not add exactly one entry, so the place in the
                // file and the place in the scene can differ.
                for (std::size_t i = 0; i < list.size(); ++i) {
                    const std::string at = index_path("objects", i);
                    if (is_string_object(list[i]))
                        expand_string_object(
                            in_, list[i], at, types_,
                            [this](const std::string& written, const std::string& p) { return sprite(written, p); },
                            sprites_, scene.objects);
                    else
                        scene.objects.push_back(object(list[i], at, scene.objects.size()));
                }
            } else if (key == "reference_size") {
                scene.reference_size = positive_pair(in_, v, "reference_size");
            } else if (key == "background") {
                // Alpha starts at 1, so a background given as [r, g, b] is opaque, and the range
                // check below can run over all four values either way.
                float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                in_.numbers(v, "background", c, 3, 4, "[r, g, b] or [r, g, b, a]");
                for (std::size_t i = 0; i < 4; ++i)
                    if (!(c[i] >= 0.0f && c[i] <= 1.0f))
                        in_.fail(index_path("background", i), "expected a number from 0 to 1, got " + shortest(c[i]));
                scene.background = {c[0], c[1], c[2], c[3]};
            } else if (key == "backdrop") {
                backdrop_ = in_.text(v, "backdrop");
                has_backdrop_ = true;
            } else if (key == "rotation") {
                scene.stay = read_stay(in_, v, "rotation");
            } else if (key == "landscape") {
                scene.landscape = landscape(v, "landscape");
            } else if (key == "$schema") {
                scene.schema = in_.text(v, "$schema");  // for editors only (check looks at it)
            } else {
                in_.unknown_key("", key, "objects, reference_size, background, backdrop, rotation, landscape, $schema");
            }
        }
        // Only the missing key is an error here; an empty "objects" list passes.
        if (!has_objects) in_.missing_key("", "objects");
        // References wait until the whole document is read, because keys are taken as they come:
        // "backdrop" may stand before "objects", and a component may name an object further down.
        resolve(scene);
        // This has to follow resolve, which is what sets scene.backdrop. A landscape with only a
        // spread needs no backdrop.
        if (scene.landscape && scene.landscape->backdrop && !scene.backdrop)
            in_.fail("landscape.backdrop", "the scene has no backdrop to draw it in place of");
        return scene;
    }

private:
    // A stored renderer reference or a button target, resolved once every object is known.
    struct pending_reference {
        // Places are kept as indices and not as pointers, because the objects are still being
        // built and moved into growing vectors. `field` counts within the component's stored
        // values, not within its type's public fields.
        std::size_t object;
        std::size_t component;
        std::size_t field;
        std::string name;
        std::string path;
    };
    struct pending_button {
        // The object that carries the button; `name` is the object the click is aimed at.
        std::size_t object;
        std::string name;
        const component_type* type;
        std::string path;  // of on_click
    };

    landscape_layout landscape(const jdoc& v, const std::string& path) {
        landscape_layout l;
        for (const auto& [key, x] : in_.members(v, path)) {
            const std::string at = member_path(path, key);
            if (key == "spread") {
                l.spread = in_.number(x, at);
                // Both ends are allowed, and the negated form refuses NaN.
                if (!(l.spread >= 1.0f && l.spread <= 16.0f))
                    in_.fail(at, "expected a number from 1 to 16, got " + shortest(l.spread));
            } else if (key == "backdrop") {
                // The sprite is loaded at once, while the question of whether the scene has a
                // backdrop to replace is left to the end of read.
                l.backdrop = sprite(in_.text(x, at), at);
            } else {
                in_.unknown_key(path, key, "spread, backdrop");
            }
        }
        return l;
    }

    // `index` is the place this object will take in scene.objects once the caller appends it.
    // Components and the button record it beforehand so that resolve can find its way back. Only
    // the name is required, and nothing here stops two objects from sharing one.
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
                // i is both the JSON index and the place in o.components, which is what lets a
                // pending reference find its component again.
                for (std::size_t i = 0; i < list.size(); ++i)
                    o.components.push_back(component(list[i], index_path(at, i), index, i));
            } else if (key == "button") {
                o.button = button(x, at, index);
            } else {
                in_.unknown_key(path, key, "name, active, position, scale, sprite_renderer, components, button");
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
                // A null sprite is the same as none: the renderer exists without a picture. Such
                // an object can still be the target of a renderer reference, but not the scene's
                // backdrop.
                if (!x.is_null()) r.sprite = sprite(in_.text(x, at), at);
            } else if (key == "color") {
                // All four numbers are required, unlike the background, and no range is checked
                // here.
                float c[4];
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

    // Each distinct path is read and checked once per build, whichever scene names it first; its
    // pixels are decoded when something draws. A sprite is held under its path from the build
    // folder, which is the path as written unless it was found in a folder beneath. Larger copies
    // of it beside it (name@2x.png, name@4x.png) come with it, for drawing it sharply on a large
    // canvas.
    engine::sprite sprite(const std::string& written, const std::string& path) {
        // An empty folder list means the build folder alone, written as one empty path so that the
        // loop below handles both cases.
        static const sprite_folders build_folder_only{fs::path{}};
        const sprite_folders& folders = folders_.empty() ? build_folder_only : folders_;
        file_bytes missing;
        for (const fs::path& folder : folders) {
            const std::string key = held_as(folder, written);
            // The store is asked before the disk, so a sprite already held is neither read nor
            // counted again. The key includes the folder, which keeps files of the same written
            // name in different folders apart.
            if (engine::sprite s = sprites_.find(key)) return s;
            file_bytes f = read_beneath(folder.empty() ? root() : root() / folder, written, max_png_bytes);
            // Only a missing file moves the search on to the next folder; any other problem goes
            // to checked, which reports it. With no folder list a missing file goes there too. The
            // comparison is with the problem's text, so it depends on the exact wording
            // read_beneath uses.
            if (f.problem != "no such file" || folders_.empty())
                return with_copies(folder, written, checked(key, std::move(f), written, path), path);
            missing = std::move(f);
        }
        // Reached only when a folder list was given and the file was missing from each folder in
        // it, so the message lists them all.
        std::string looked;
        for (const fs::path& folder : folders)
            looked += (looked.empty() ? "" : ", ") + (folder.empty() ? root() : root() / folder).string();
        in_.fail(path, missing.message(written) + " (looked in " + looked + ")");
    }

    // For example, "sprites/fir.png" found in folder "scenes/a" is held as
    // "scenes/a/sprites/fir.png", and found in the build folder itself as "sprites/fir.png".
    static std::string held_as(const fs::path& folder, const std::string& written) {
        return folder.empty() ? written : (folder / written).generic_string();
    }

    // Sprite `a`, found as `written` in `folder`, held with its larger copies from beside it.
    engine::sprite with_copies(const fs::path& folder, const std::string& written, std::unique_ptr<sprite_asset> a,
                               const std::string& path) {
        // Either copy may be absent without the other: a sprite can have an @4x file and no @2x.
        // Going up from 2 also leaves `larger` in order of rising size.
        for (const int factor : {2, 4}) {
            const std::string name = larger_name(written, factor);
            const std::string key = held_as(folder, name);
            // The copy may already be held, for instance because a scene names it as a sprite
            // itself. It is then shared as it stands, and on_demand is not touched.
            engine::sprite copy = sprites_.find(key);
            if (!copy) {
                file_bytes f = read_beneath(folder.empty() ? root() : root() / folder, name, max_png_bytes);
                if (f.problem == "no such file") continue;
                std::unique_ptr<sprite_asset> c = checked(key, std::move(f), name, path);
                c->on_demand = true;  // decoded only for a canvas that draws the sprite that large
                copy = sprites_.add(std::move(c));
            }
            // Checked for copies from the store as well as for those just read. A 32x48 sprite
            // needs exactly 64x96 for @2x and 128x192 for @4x.
            if (copy->width != a->width * factor || copy->height != a->height * factor)
                in_.fail(path, in_quotes(name) + " is " + std::to_string(copy->width) + "x" +
                                   std::to_string(copy->height) + ", not " + std::to_string(factor) + " times " +
                                   in_quotes(written) + " (" + std::to_string(a->width) + "x" +
                                   std::to_string(a->height) + ")");
            a->larger.push_back(copy);
        }
        // The sprite goes into the store last, when its list of larger copies is complete and
        // their sizes have been checked.
        return sprites_.add(std::move(a));
    }

    // "sprites/fir.png" as "sprites/fir@2x.png" for factor 2; a name without ".png" gets "@2x" added.
    static std::string larger_name(const std::string& written, int factor) {
        const std::string tag = "@" + std::to_string(factor) + "x";
        // The place where ".png" would start: 11 for "sprites/fir.png", which has 15 characters.
        // Names under four characters get npos, as the subtraction would wrap. The comparison is
        // case-sensitive, so "fir.PNG" becomes "fir.PNG@2x".
        const std::size_t dot = written.size() >= 4 ? written.size() - 4 : std::string::npos;
        if (dot != std::string::npos && written.compare(dot, 4, ".png") == 0)
            return written.substr(0, dot) + tag + ".png";
        return written + tag;
    }

    // A sprite file read and checked as a PNG, to be held under `key`; a problem reading it names
    // `written`.
    std::unique_ptr<sprite_asset> checked(const std::string& key, file_bytes f, const std::string& written,
                                          const std::string& path) {
        if (!f.problem.empty()) in_.fail(path, f.message(written));
        // The total belongs to the caller and runs on across the scenes of a build; larger copies
        // count towards it like any other sprite file.
        totals_.sprite_file_bytes += f.bytes.size();
        if (totals_.sprite_file_bytes > max_build_sprite_file_bytes)
            in_.fail(path, "sprite files too large in total " + in_quotes(written) +
                               " (the build's sprite files would take "
                               "more than " +
                               std::to_string(max_build_sprite_file_bytes >> 20) + " MiB)");
        // Capped at the limit so that the unsigned subtraction below cannot wrap: were the limit
        // 100 and 130 held, check_png would be given 0 and not a huge allowance.
        const std::size_t held = std::min(sprites_.pixel_bytes(), max_sprite_pixel_bytes);
        return check_png(f.bytes, key, in_.file() + ": " + path, max_sprite_pixel_bytes - held);
    }

    // Callers keep the address of the result in component descriptions and pending buttons, so the
    // registry's types must stay in place for as long as those are used.
    const component_type& component_type_named(const jdoc& v, const std::string& path) const {
        const std::string& name = in_.text(v, path);
        const component_type* t = types_.find(name);
        if (!t)
            in_.fail(path, "unknown component type " + in_quotes(name) + " (known: " + joined(types_.names()) + ")");
        return *t;
    }

    component_desc component(const jdoc& v, const std::string& path, std::size_t object, std::size_t index) {
        const member_list& ms = in_.members(v, path);
        component_desc c;
        // A first pass for the type alone, since it may stand after the fields and no field can be
        // read without knowing its kind.
        for (const auto& [key, x] : ms)
            if (key == "type") c.type = &component_type_named(x, member_path(path, key));
        if (!c.type) in_.missing_key(path, "type");

        for (const auto& [key, x] : ms) {
            if (key == "type") continue;
            const std::string at = member_path(path, key);
            const field_info* field = nullptr;
            for (const auto& f : c.type->public_fields)
                if (f.name == key) field = &f;
            if (!field) {
                std::vector<std::string> known;
                for (const auto& f : c.type->public_fields) known.push_back(f.name);
                in_.fail(path, "unknown key " + in_quotes(key) + " for " + in_quotes(c.type->name) +
                                   " (known keys: type" + (known.empty() ? "" : ", " + joined(known)) + ")");
            }
            // Values are stored in the order the keys are visited, and fields the scene leaves out
            // get no entry, so an index into c.stored is not an index into the type's fields.
            switch (field->kind) {
                case field_kind::boolean:
                    c.stored.push_back({field->name, in_.boolean(x, at)});
                    break;
                case field_kind::renderer_reference:
                    if (!x.is_null() && !x.is_string())
                        in_.expected(at, "null or the name of an object with a sprite renderer", x);
                    // A name and null both store an empty reference for now. For a name, the slot
                    // just added is noted so that resolve can fill it in, which lets a component
                    // refer to an object that comes later.
                    c.stored.push_back({field->name, std::optional<std::size_t>{}});
                    if (x.is_string())
                        references_.push_back(
                            {object, index, c.stored.size() - 1, x.get_ref<const std::string&>(), at});
                    break;
                case field_kind::int32:
                    c.stored.push_back({field->name, in_.int32(x, at)});
                    break;
                case field_kind::number:
                    c.stored.push_back({field->name, in_.number(x, at)});
                    break;
                case field_kind::text:
                    c.stored.push_back({field->name, in_.text(x, at)});
                    break;
                case field_kind::palette:
                    c.stored.push_back({field->name, read_palette(in_, x, at)});
                    break;
                case field_kind::floats:
                    // The check below relies on this call not returning: nothing was stored for
                    // this key, so c.stored.back() would be another field's value or none at all.
                    in_.fail(at, "field " + in_quotes(key) + " cannot be stored in a scene");
            }
            if (c.type->check_stored) {
                // Runs on the value just stored. For a renderer reference that is still the empty
                // one, since names are looked up only in resolve.
                const std::string problem = c.type->check_stored(field->name, c.stored.back().value);
                if (!problem.empty()) in_.fail(at, problem + ", got " + json::shown(x));
            }
        }
        return c;
    }

    // `object` is the index of the object carrying the button, passed through to on_click. All
    // three keys are required, though on_click's argument may be left out.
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
        // These point at strings inside the parsed document, which read keeps alive until the
        // scene is finished. Null marks a key that was not given.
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
        // Looked up after the loop because "action" may come before "component". The type alone
        // decides whether the action exists, so this needs no target object and a wrong action is
        // reported at once.
        b.action = type->find_action(*action);
        if (!b.action) {
            std::vector<std::string> known;
            for (const auto& a : type->actions) known.push_back(a.name);
            if (known.empty()) in_.fail(action_path, "component " + in_quotes(type->name) + " has no actions");
            in_.fail(action_path, "component " + in_quotes(type->name) + " has no action " + in_quotes(*action) +
                                      " (its actions: " + joined(known) + ")");
        }
        // The target's name is copied and its lookup left to resolve. The path is that of on_click
        // itself, to which resolve adds "object" or "component" when it reports a problem.
        buttons_.push_back({object, *target, type, path});
    }

    // Stored renderer references and button targets, now that every object is known.
    void resolve(scene_desc& scene) {
        if (references_.empty() && buttons_.empty() && !has_backdrop_) return;
        // The keys are views of the names inside scene.objects, so no object may be added, moved
        // or renamed while this map is in use. Indices go in from low to high, which makes each
        // search below prefer the object that comes first in the scene.
        std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
        for (std::size_t i = 0; i < scene.objects.size(); ++i) by_name[scene.objects[i].name].push_back(i);

        if (has_backdrop_) {
            const auto it = by_name.find(backdrop_);
            if (it == by_name.end()) in_.fail("backdrop", "no object named " + in_quotes(backdrop_));
            // Objects sharing the name are passed over until one has a sprite: with "hill" at 2, 5
            // and 7 and no sprite on 2, the backdrop is 5.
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
            // A renderer is enough here, even one without a sprite.
            for (std::size_t i : it->second)
                if (scene.objects[i].renderer) {
                    found = i;
                    break;
                }
            if (!found) in_.fail(r.path, "object " + in_quotes(r.name) + " has no sprite renderer");
            // Overwrites the empty reference that component stored, by the three indices noted
            // there.
            scene.objects[r.object].components[r.component].stored[r.field].value = found;
        }

        for (const pending_button& p : buttons_) {
            // The button is present because entries are added only by on_click, whose button_desc
            // then becomes this object's button.
            button_desc& b = *scene.objects[p.object].button;
            const auto it = by_name.find(p.name);
            if (it == by_name.end()) in_.fail(member_path(p.path, "object"), "no object named " + in_quotes(p.name));
            bool found = false;
            // Takes the first object of that name holding a component of the wanted type, and the
            // first such component in it. `found` ends the inner loop and the break ends the outer
            // one, so a later match cannot replace the target.
            for (std::size_t i : it->second) {
                const auto& cs = scene.objects[i].components;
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
        // An empty path means not looked up yet. A scene that needs no sprite file never touches
        // the folder, so a folder that cannot be opened is reported only when a sprite is wanted.
        if (canonical_root_.empty()) {
            std::error_code ec;
            canonical_root_ = fs::canonical(root_, ec);
            if (ec) in_.fail("", "cannot open the build folder " + in_quotes(root_.string()));
        }
        return canonical_root_;
    }

    json_reader in_;
    std::string backdrop_;
    // Kept apart from the name so that an empty name still counts as given and is looked up like
    // any other.
    bool has_backdrop_ = false;
    fs::path root_;
    fs::path canonical_root_;
    const sprite_folders& folders_;
    const registry& types_;
    sprite_store& sprites_;
    read_totals& totals_;
    std::vector<pending_reference> references_;
    std::vector<pending_button> buttons_;
};

}  // namespace

scene_desc read_scene(const fs::path& root, const std::string& scene_path, std::string_view text, const registry& types,
                      sprite_store& sprites, read_totals& totals, const sprite_folders& folders) {
    // Each call makes a fresh reader, so nothing pending carries over between scenes. What scenes
    // share is the caller's store and totals, which is how the size limits apply to a whole build.
    return scene_reader(root, scene_path, types, sprites, totals, folders).read(text);
}

}  // namespace engine::detail
