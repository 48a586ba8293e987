// Reading build and scene files into descriptions: strict JSON (unknown keys and wrong types are
// errors), numbers read straight into 32-bit floats, names resolved and sprites decoded at load.
// What the descriptions become at run time is scene.cpp's matter; what a scene lacks, check.cpp's.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/build.hpp"
#include "engine/errors.hpp"
#include "paths.hpp"
#include "quote.hpp"

namespace engine {
namespace fs = std::filesystem;
using detail::in_quotes;

namespace {

constexpr std::size_t max_json_bytes = std::size_t{16} << 20;
constexpr std::size_t max_png_bytes = std::size_t{64} << 20;
constexpr std::size_t max_depth = 64;
// What all the files of one build may take: a hostile build could list one scene, or name one
// sprite file under different spellings, so many times that memory or time runs out.
constexpr std::size_t max_build_scene_bytes = std::size_t{32} << 20;
constexpr std::size_t max_build_sprite_file_bytes = std::size_t{256} << 20;

// What loading one build (or one scene on its own) has read so far.
struct read_totals {
    std::size_t scene_bytes = 0;
    std::size_t sprite_file_bytes = 0;
};

// nlohmann's tree with numbers read by strtof straight from their text (no rounding through
// double) and objects kept in file order, which stored fields need.
using jdoc = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, float>;
using member_list = jdoc::object_t::Container;

bool is_identifier(std::string_view k) {
    if (k.empty() || (k[0] >= '0' && k[0] <= '9')) return false;
    for (char c : k)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// JSON paths as messages show them: objects[12].sprite_renderer.sprite, odd keys as ["k y"].
std::string member_path(const std::string& parent, std::string_view key) {
    if (!is_identifier(key)) return parent + '[' + in_quotes(key) + ']';
    return parent.empty() ? std::string(key) : parent + '.' + std::string(key);
}

std::string index_path(const std::string& parent, std::size_t i) {
    return parent + '[' + std::to_string(i) + ']';
}

std::string located(const std::string& file, const std::string& path, const std::string& what) {
    return path.empty() ? file + ": " + what : file + ": " + path + ": " + what;
}

std::string shortest(float f) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
    (void)ec;
    return std::string(buf, end);
}

// A value as an error message shows it: scalars written out, containers named.
std::string shown(const jdoc& v) {
    switch (v.type()) {
        case jdoc::value_t::null: return "null";
        case jdoc::value_t::boolean: return v.get<bool>() ? "true" : "false";
        case jdoc::value_t::string: return in_quotes(v.get_ref<const std::string&>());
        case jdoc::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
        case jdoc::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
        case jdoc::value_t::number_float: return shortest(v.get<float>());
        case jdoc::value_t::array:
            return v.empty() ? "an empty array"
                             : "an array of " + std::to_string(v.size()) + (v.size() == 1 ? " value" : " values");
        case jdoc::value_t::object: return "an object";
        default: return "a value JSON does not have";
    }
}

// Builds the tree from nlohmann's SAX events, which lets it refuse duplicate keys and deep
// nesting as they are met, with the JSON path where that happened. The parser itself keeps an
// explicit stack, so nothing here recurses.
class tree_builder {
public:
    using number_integer_t = jdoc::number_integer_t;
    using number_unsigned_t = jdoc::number_unsigned_t;
    using number_float_t = jdoc::number_float_t;
    using string_t = jdoc::string_t;
    using binary_t = jdoc::binary_t;

    explicit tree_builder(jdoc& root) : root_(root) {}

    bool null() { return put(jdoc(nullptr)) != nullptr; }
    bool boolean(bool v) { return put(jdoc(v)) != nullptr; }
    bool number_integer(number_integer_t v) { return put(jdoc(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(jdoc(v)) != nullptr; }
    bool number_float(number_float_t v, const string_t&) { return put(jdoc(v)) != nullptr; }
    bool string(string_t& v) { return put(jdoc(std::move(v))) != nullptr; }
    bool binary(binary_t&) { return refuse(path(true), "binary value"); }  // not in JSON text
    bool start_object(std::size_t) { return open(jdoc::value_t::object); }
    bool start_array(std::size_t) { return open(jdoc::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        frame& f = frames_.back();
        if (is_duplicate(f, k)) return refuse(path(false), "duplicate key " + in_quotes(k));
        f.key = k;
        return true;
    }

    bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& ex) {
        if (ex.id == 406)  // a number beyond the range of a 32-bit float
            return refuse(path(true), "number out of range " + in_quotes(last_token));
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        std::string m = ex.what();
        if (const auto at = m.find("parse error at "); at != std::string::npos) m.erase(0, at + 15);
        if (const auto colon = m.find(": "); colon != std::string::npos && m.compare(0, 5, "line ") == 0)
            m.insert(colon + 2, "invalid JSON: ");
        else
            m = "invalid JSON: " + m;
        message_ = detail::escaped(m, 300);
        return false;
    }

    const std::string& message() const noexcept { return message_; }  // after a refusal

private:
    struct frame {
        jdoc* container;
        bool is_object;
        std::string key;                                       // of the member being read
        std::unique_ptr<std::unordered_set<std::string>> keys;  // of a large object, seen so far
    };

    // Small objects (all that scenes write) are searched directly; large ones get a hash set, so
    // a hostile file with huge objects costs linear time, not quadratic.
    static bool is_duplicate(frame& f, const std::string& k) {
        const auto& members = static_cast<const member_list&>(f.container->get_ref<const jdoc::object_t&>());
        constexpr std::size_t small = 16;
        if (!f.keys) {
            for (const auto& m : members)
                if (m.first == k) return true;
            if (members.size() < small) return false;
            f.keys = std::make_unique<std::unordered_set<std::string>>();
            for (const auto& m : members) f.keys->insert(m.first);
        }
        return !f.keys->insert(k).second;
    }

    // The path of the container being read, or with `next` of the value about to be added.
    std::string path(bool next) const {
        std::string p;
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            const frame& f = frames_[i];
            const bool last = i + 1 == frames_.size();
            if (last && !next) break;
            if (f.is_object) {
                p = member_path(p, f.key);
            } else {
                const std::size_t n = f.container->size();
                p = index_path(p, last ? n : n - 1);
            }
        }
        return p;
    }

    bool refuse(const std::string& where, const std::string& what) {
        message_ = where.empty() ? what : where + ": " + what;
        return false;
    }

    jdoc* put(jdoc&& v) {
        if (frames_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        frame& f = frames_.back();
        if (!f.is_object) {
            auto& items = f.container->get_ref<jdoc::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        // Appended directly: the keys were checked already, and ordered_map's own insertion
        // would search every earlier key again.
        auto& members = static_cast<member_list&>(f.container->get_ref<jdoc::object_t&>());
        members.emplace_back(f.key, std::move(v));
        return &members.back().second;
    }

    bool open(jdoc::value_t t) {
        if (frames_.size() >= max_depth)
            return refuse(path(true), "nested deeper than " + std::to_string(max_depth) + " levels");
        jdoc* c = put(jdoc(t));
        frames_.push_back({c, t == jdoc::value_t::object, {}, nullptr});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    jdoc& root_;
    std::vector<frame> frames_;
    std::string message_;
};

jdoc parse_json(std::string_view text, const std::string& file) {
    jdoc root;
    tree_builder builder(root);
    if (!jdoc::sax_parse(text.data(), text.data() + text.size(), &builder))
        throw load_error(file + ": " + builder.message());
    return root;
}

// Reads the build file, which the user names directly: its path is not held to any folder.
std::string read_json_file(const fs::path& file, const std::string& shown_name) {
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (st.type() == fs::file_type::not_found) throw load_error(shown_name + ": no such file");
    if (!ec && st.type() != fs::file_type::regular)
        throw load_error(shown_name + ": not a regular file");
    detail::file_bytes f = detail::read_file(file, max_json_bytes);
    if (!f.problem.empty()) throw load_error(shown_name + ": " + f.message());
    return std::move(f.bytes);
}

// Typed access to a parsed file; every failure names the file, the JSON path and the value.
class json_reader {
public:
    explicit json_reader(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void fail(const std::string& path, const std::string& what) const {
        throw load_error(located(file_, path, what));
    }
    [[noreturn]] void expected(const std::string& path, const char* what, const jdoc& got) const {
        fail(path, std::string("expected ") + what + ", got " + shown(got));
    }
    [[noreturn]] void unknown_key(const std::string& path, std::string_view key, const char* known) const {
        fail(path, "unknown key " + in_quotes(key) + " (known keys: " + known + ")");
    }
    [[noreturn]] void missing_key(const std::string& path, const char* key) const {
        fail(path, std::string("missing key \"") + key + "\"");
    }

    const member_list& members(const jdoc& v, const std::string& path) const {
        if (!v.is_object()) expected(path, "an object", v);
        return v.get_ref<const jdoc::object_t&>();
    }
    const jdoc::array_t& items(const jdoc& v, const std::string& path) const {
        if (!v.is_array()) expected(path, "an array", v);
        return v.get_ref<const jdoc::array_t&>();
    }
    const std::string& text(const jdoc& v, const std::string& path) const {
        if (!v.is_string()) expected(path, "a string", v);
        return v.get_ref<const std::string&>();
    }
    bool boolean(const jdoc& v, const std::string& path) const {
        if (!v.is_boolean()) expected(path, "true or false", v);
        return v.get<bool>();
    }
    // Integers convert to float with one rounding; floats were read by strtof already.
    float number(const jdoc& v, const std::string& path) const {
        float f = 0.0f;
        switch (v.type()) {
            case jdoc::value_t::number_float: f = v.get<float>(); break;
            case jdoc::value_t::number_integer: f = static_cast<float>(v.get<std::int64_t>()); break;
            case jdoc::value_t::number_unsigned: f = static_cast<float>(v.get<std::uint64_t>()); break;
            default: expected(path, "a number", v);
        }
        if (!std::isfinite(f)) fail(path, "number out of range " + shown(v));
        return f;
    }
    std::int32_t int32(const jdoc& v, const std::string& path) const {
        constexpr auto lo = std::numeric_limits<std::int32_t>::min();
        constexpr auto hi = std::numeric_limits<std::int32_t>::max();
        if (v.type() == jdoc::value_t::number_unsigned) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(hi)) fail(path, "integer out of range " + shown(v));
            return static_cast<std::int32_t>(u);
        }
        if (v.type() == jdoc::value_t::number_integer) {
            const auto i = v.get<std::int64_t>();
            if (i < lo || i > hi) fail(path, "integer out of range " + shown(v));
            return static_cast<std::int32_t>(i);
        }
        expected(path, "an integer", v);
    }
    // An array of `min`..`max` numbers into `out`; returns how many there were.
    std::size_t numbers(const jdoc& v, const std::string& path, float* out, std::size_t min,
                        std::size_t max, const char* what) const {
        if (!v.is_array() || v.size() < min || v.size() > max) expected(path, what, v);
        std::size_t n = 0;
        for (const jdoc& x : v.get_ref<const jdoc::array_t&>()) {
            out[n] = number(x, index_path(path, n));
            ++n;
        }
        return n;
    }
    vec2 pair(const jdoc& v, const std::string& path, const char* what) const {
        float xy[2];
        numbers(v, path, xy, 2, 2, what);
        return {xy[0], xy[1]};
    }
    vec2 positive_pair(const jdoc& v, const std::string& path) const {
        const vec2 p = pair(v, path, "[width, height]");
        if (!(p.x > 0.0f)) fail(index_path(path, 0), "expected a positive number, got " + shortest(p.x));
        if (!(p.y > 0.0f)) fail(index_path(path, 1), "expected a positive number, got " + shortest(p.y));
        return p;
    }

    const std::string& file() const noexcept { return file_; }

private:
    std::string file_;
};

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out.empty() ? std::string("none") : out;
}

// Reads one scene: objects in file order, then the references between them.
class scene_reader {
public:
    scene_reader(const fs::path& root, const std::string& scene_path, const registry& types,
                 sprite_store& sprites, read_totals& totals)
        : in_(scene_path), root_(root), types_(types), sprites_(sprites), totals_(totals) {}

    scene_desc read(std::string_view text) {
        const jdoc doc = parse_json(text, in_.file());
        scene_desc scene;
        scene.path = in_.file();
        bool has_objects = false;
        for (const auto& [key, v] : in_.members(doc, "")) {
            if (key == "objects") {
                has_objects = true;
                const auto& list = in_.items(v, "objects");
                scene.objects.reserve(list.size());
                for (std::size_t i = 0; i < list.size(); ++i)
                    scene.objects.push_back(object(list[i], index_path("objects", i), i));
            } else if (key == "reference_size") {
                scene.reference_size = in_.positive_pair(v, "reference_size");
            } else if (key == "background") {
                float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                in_.numbers(v, "background", c, 3, 4, "[r, g, b] or [r, g, b, a]");
                for (std::size_t i = 0; i < 4; ++i)
                    if (!(c[i] >= 0.0f && c[i] <= 1.0f))
                        in_.fail(index_path("background", i),
                                 "expected a number from 0 to 1, got " + shortest(c[i]));
                scene.background = {c[0], c[1], c[2], c[3]};
            } else {
                in_.unknown_key("", key, "objects, reference_size, background");
            }
        }
        if (!has_objects) in_.missing_key("", "objects");
        resolve(scene);
        return scene;
    }

private:
    // A stored renderer reference or a button target, resolved once every object is known.
    struct pending_reference {
        std::size_t object;
        std::size_t component;
        std::size_t field;
        std::string name;
        std::string path;
    };
    struct pending_button {
        std::size_t object;
        std::string name;
        const component_type* type;
        std::string path;  // of on_click
    };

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
                o.position = in_.pair(x, at, "[x, y]");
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
                if (!x.is_null()) r.sprite = sprite(in_.text(x, at), at);
            } else if (key == "color") {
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

    // Each distinct path as written is decoded once per build, whichever scene names it first.
    engine::sprite sprite(const std::string& written, const std::string& path) {
        if (engine::sprite s = sprites_.find(written)) return s;
        const detail::resolved_path where = detail::resolve_inside(root(), written);
        if (!where.problem.empty()) in_.fail(path, where.problem);
        const detail::file_bytes f = detail::read_file(where.file, max_png_bytes);
        if (!f.problem.empty()) in_.fail(path, f.message(written));
        totals_.sprite_file_bytes += f.bytes.size();
        if (totals_.sprite_file_bytes > max_build_sprite_file_bytes)
            in_.fail(path, "sprite files too large in total " + in_quotes(written) + " (the build's sprite files would take "
                           "more than " + std::to_string(max_build_sprite_file_bytes >> 20) + " MiB)");
        const std::size_t held = std::min(sprites_.pixel_bytes(), max_sprite_pixel_bytes);
        return sprites_.add(decode_png(f.bytes, written, in_.file() + ": " + path, max_sprite_pixel_bytes - held));
    }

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
            switch (field->kind) {
                case field_kind::boolean:
                    c.stored.push_back({field->name, in_.boolean(x, at)});
                    break;
                case field_kind::renderer_reference:
                    if (!x.is_null() && !x.is_string())
                        in_.expected(at, "null or the name of an object with a sprite renderer", x);
                    c.stored.push_back({field->name, std::optional<std::size_t>{}});
                    if (x.is_string())
                        references_.push_back({object, index, c.stored.size() - 1,
                                               x.get_ref<const std::string&>(), at});
                    break;
                case field_kind::int32:
                case field_kind::floats:
                    in_.fail(at, "field " + in_quotes(key) + " cannot be stored in a scene");
            }
        }
        return c;
    }

    button_desc button(const jdoc& v, const std::string& path, std::size_t object) {
        button_desc b;
        bool has_label = false, has_size = false, has_click = false;
        for (const auto& [key, x] : in_.members(v, path)) {
            const std::string at = member_path(path, key);
            if (key == "label") {
                b.label = in_.text(x, at);
                has_label = true;
            } else if (key == "size") {
                b.size = in_.positive_pair(x, at);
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
        b.action = type->find_action(*action);
        if (!b.action) {
            std::vector<std::string> known;
            for (const auto& a : type->actions) known.push_back(a.name);
            if (known.empty()) in_.fail(action_path, "component " + in_quotes(type->name) + " has no actions");
            in_.fail(action_path, "component " + in_quotes(type->name) + " has no action " + in_quotes(*action) +
                                      " (its actions: " + joined(known) + ")");
        }
        buttons_.push_back({object, *target, type, path});
    }

    // Stored renderer references and button targets, now that every object is known.
    void resolve(scene_desc& scene) {
        if (references_.empty() && buttons_.empty()) return;
        std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
        for (std::size_t i = 0; i < scene.objects.size(); ++i) by_name[scene.objects[i].name].push_back(i);

        for (const pending_reference& r : references_) {
            const auto it = by_name.find(r.name);
            if (it == by_name.end()) in_.fail(r.path, "no object named " + in_quotes(r.name));
            std::optional<std::size_t> found;
            for (std::size_t i : it->second)
                if (scene.objects[i].renderer) {
                    found = i;
                    break;
                }
            if (!found) in_.fail(r.path, "object " + in_quotes(r.name) + " has no sprite renderer");
            scene.objects[r.object].components[r.component].stored[r.field].value = found;
        }

        for (const pending_button& p : buttons_) {
            button_desc& b = *scene.objects[p.object].button;
            const auto it = by_name.find(p.name);
            if (it == by_name.end()) in_.fail(member_path(p.path, "object"), "no object named " + in_quotes(p.name));
            bool found = false;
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
        if (canonical_root_.empty()) {
            std::error_code ec;
            canonical_root_ = fs::canonical(root_, ec);
            if (ec) in_.fail("", "cannot open the build folder " + in_quotes(root_.string()));
        }
        return canonical_root_;
    }

    json_reader in_;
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

engine::sprite sprite_store::add(std::unique_ptr<sprite_asset> asset) {
    // A path already held keeps its first asset, so handles given out stay valid.
    auto [it, added] = assets_.try_emplace(asset->path, std::move(asset));
    if (added) pixel_bytes_ += it->second->rgba.size();
    return it->second.get();
}

namespace {

// The text of a scene file of the build whose canonical folder is `root`.
std::string read_scene_text(const fs::path& root, const std::string& scene_path) {
    const detail::resolved_path where = detail::resolve_inside(root, scene_path);
    if (!where.problem.empty()) throw load_error(scene_path + ": " + where.problem);
    detail::file_bytes f = detail::read_file(where.file, max_json_bytes);
    if (!f.problem.empty()) throw load_error(scene_path + ": " + f.message());
    return std::move(f.bytes);
}

}  // namespace

scene_desc parse_scene(const fs::path& root, const std::string& scene_path, std::string_view text,
                       const registry& types, sprite_store& sprites) {
    read_totals totals;
    return scene_reader(root, scene_path, types, sprites, totals).read(text);
}

scene_desc load_scene(const fs::path& root, const std::string& scene_path, const registry& types,
                      sprite_store& sprites) {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) throw load_error(scene_path + ": cannot open the build folder " + in_quotes(root.string()));
    return parse_scene(canonical_root, scene_path, read_scene_text(canonical_root, scene_path), types, sprites);
}

build load_build(const fs::path& build_file, const registry& types) {
    return parse_build(build_file, read_json_file(build_file, build_file.string()), types);
}

build parse_build(const fs::path& build_file, std::string_view text, const registry& types) {
    const std::string shown_name = build_file.string();
    build b;
    b.file = build_file;
    std::error_code ec;
    const fs::path folder = build_file.has_parent_path() ? build_file.parent_path() : fs::path(".");
    b.root = fs::canonical(folder, ec);
    if (ec) throw load_error(shown_name + ": cannot open its folder " + in_quotes(folder.string()));

    const json_reader in(shown_name);
    const jdoc doc = parse_json(text, shown_name);
    std::vector<std::string> scene_paths;
    bool has_scenes = false;
    for (const auto& [key, v] : in.members(doc, "")) {
        if (key != "scenes") in.unknown_key("", key, "scenes");
        has_scenes = true;
        const auto& list = in.items(v, "scenes");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = index_path("scenes", i);
            const std::string& path = in.text(list[i], at);
            const detail::resolved_path where = detail::resolve_inside(b.root, path);
            if (!where.problem.empty()) in.fail(at, where.problem);
            scene_paths.push_back(path);
        }
    }
    if (!has_scenes) in.missing_key("", "scenes");
    if (scene_paths.empty()) in.fail("scenes", "build has no scenes");

    read_totals totals;
    b.scenes.reserve(scene_paths.size());
    for (std::size_t i = 0; i < scene_paths.size(); ++i) {
        const std::string& path = scene_paths[i];
        const std::string scene_text = read_scene_text(b.root, path);
        totals.scene_bytes += scene_text.size();
        if (totals.scene_bytes > max_build_scene_bytes)
            in.fail(index_path("scenes", i), "scene files too large in total " + in_quotes(path) +
                                                 " (the build's scenes would take more than " +
                                                 std::to_string(max_build_scene_bytes >> 20) + " MiB)");
        b.scenes.push_back(scene_reader(b.root, path, types, *b.sprites, totals).read(scene_text));
    }
    return b;
}

fs::path default_build_file() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed =
            (exe.parent_path() / ".." / LIGHTSHOW_INSTALL_ASSETS_DIR / "build.json").lexically_normal();
        if (fs::is_regular_file(installed, ec)) return installed;
    }
    return fs::path(LIGHTSHOW_SOURCE_ASSETS_DIR) / "build.json";
}

}  // namespace engine
