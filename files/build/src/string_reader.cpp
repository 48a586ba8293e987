// Strings along paths: the keys of a string object, their checks, and its expansion into the
// wire object (when it has one), the lights prefix0 .. prefixN-1 spaced evenly along the path,
// and last the object named by "name", carrying the light_string component and its own renderer.
#include "string_reader.hpp"

#include <algorithm>
#include <cmath>

#include "engine/sprite_store.hpp"
#include "files/quote.hpp"
#include "palette_reader.hpp"
#include "string_path.hpp"

namespace engine::detail {
namespace {

using json::document;
using json::index_path;
using json::member_path;

// What read_string_keys gathers from the JSON before anything is built, so keys may come in any
// order and expansion starts only once all of them are known. The initial values stand for keys
// the file leaves out. prefix and count are kept here as well as in settings, because both the
// component and the expansion need them.
struct string_spec {
    std::string name;
    bool active = true;
    std::vector<stored_field> settings;  // the component's: prefix, count, step, palette, faded
    std::string prefix;
    std::int32_t count = 0;
    path_spec path;
    std::vector<sprite> sprites;
    // Starts with one entry so that expansion, which takes the light's index modulo this size,
    // never divides by zero.
    std::vector<float> scales{1.0f};
    int order = 2;
    bool has_wire = false;
    palette_colour wire_colour{26, 26, 26};
    float wire_width = 2.0f;
    int wire_order = 1;
    // Tells an order given inside "wire" from the initial value, since only a missing one is
    // derived from the lights' order.
    bool has_wire_order = false;
};

// Reads the path's points in file order. Their number is left to check_path_points, because the
// least allowed depends on "closed", which may come later in the object.
std::vector<vec2> read_points(const json::reader& in, const document& v, const std::string& path) {
    const auto& list = in.items(v, path);
    std::vector<vec2> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        float xy[2];
        in.numbers(list[i], index_path(path, i), xy, 2, 2, "[x, y]");
        out.push_back({xy[0], xy[1]});
    }
    return out;
}

// Marks the wire as wanted before looking at any key, so an empty object still gives a wire, with
// the initial colour and width.
void read_wire(const json::reader& in, const document& v, const std::string& path, string_spec& s) {
    s.has_wire = true;
    for (const auto& [key, x] : in.members(v, path)) {
        const std::string at = member_path(path, key);
        if (key == "color") {
            s.wire_colour = read_colour(in, x, at);
        } else if (key == "width") {
            s.wire_width = in.number(x, at);
            // Written as a negated range so that a NaN, which fails both comparisons, is refused
            // too.
            if (!(s.wire_width > 0.0f && s.wire_width <= 100.0f))
                in.fail(at, "expected a width above 0 and at most 100, got " + json::shown(x));
        } else if (key == "order") {
            s.wire_order = in.int32(x, at);
            s.has_wire_order = true;
        } else {
            in.unknown_key(path, key, "color, width, order");
        }
    }
}

// A setting of the light_string component, checked as the component checks a stored value.
void setting(const json::reader& in, const component_type& type, const std::string& at, const document& x,
             std::string name, stored_value value, string_spec& s) {
    // A component type without a check takes the value as it is. Otherwise an empty answer means
    // the value is good, and any text becomes the error, reported at the key's own place in the
    // file.
    if (type.check_stored) {
        const std::string problem = type.check_stored(name, value);
        if (!problem.empty()) in.fail(at, problem + ", got " + json::shown(x));
    }
    s.settings.push_back({std::move(name), std::move(value)});
}

// `sprite`: one sprite path, or a non-empty list of them.
void read_sprites(const json::reader& in, const document& x, const std::string& at, const sprite_reader& sprite_of,
                  string_spec& s) {
    if (x.is_string()) {
        s.sprites = {sprite_of(x.get_ref<const std::string&>(), at)};
        return;
    }
    const auto& list = in.items(x, at);
    // An empty list must stop here: expansion picks sprites by index modulo the list's size.
    if (list.empty()) in.fail(at, "expected a sprite path or a list of them, got []");
    for (std::size_t i = 0; i < list.size(); ++i)
        s.sprites.push_back(sprite_of(in.text(list[i], index_path(at, i)), index_path(at, i)));
}

// `scale`: one scale, or a non-empty list of them.
void read_scales(const json::reader& in, const document& x, const std::string& at, string_spec& s) {
    if (x.is_number()) {
        s.scales = {in.number(x, at)};
        return;
    }
    const auto& list = in.items(x, at);
    if (list.empty()) in.fail(at, "expected a scale or a list of them, got []");
    // Drops the initial 1.0, which would otherwise stay as the first scale and shift the file's
    // own list by one light.
    s.scales.clear();
    for (std::size_t i = 0; i < list.size(); ++i) s.scales.push_back(in.number(list[i], index_path(at, i)));
}

// A path needs two points to be a line, three to close.
void check_path_points(const json::reader& in, const std::string& path, const string_spec& s) {
    // Relied on by path_line, which takes the first point without looking and, for an open smooth
    // path, counts its spans as the number of points less one.
    const std::size_t least = s.path.closed ? 3 : 2;
    if (s.path.points.size() < least)
        in.fail(member_path(path, "path"), std::string("expected at least ") + std::to_string(least) + " points for " +
                                               (s.path.closed ? "a closed" : "an open") + " path, got " +
                                               std::to_string(s.path.points.size()));
}

// Collects every key first and leaves whatever depends on several of them until after the loop.
// Keys the component owns go through setting, and optional ones that are absent store nothing
// there.
void read_string_keys(const json::reader& in, const document& v, const std::string& path, const component_type& type,
                      const sprite_reader& sprite_of, string_spec& s) {
    bool has[4] = {};  // prefix, count, path, sprite
    for (const auto& [key, x] : in.members(v, path)) {
        const std::string at = member_path(path, key);
        if (key == "prefix") {
            s.prefix = in.text(x, at);
            setting(in, type, at, x, key, s.prefix, s);
            has[0] = true;
        } else if (key == "count") {
            s.count = in.int32(x, at);
            setting(in, type, at, x, key, s.count, s);
            has[1] = true;
        } else if (key == "step") {
            setting(in, type, at, x, key, in.number(x, at), s);
        } else if (key == "palette") {
            setting(in, type, at, x, key, read_palette(in, x, at), s);
        } else if (key == "faded") {
            setting(in, type, at, x, key, in.boolean(x, at), s);
        } else if (key == "path") {
            s.path.points = read_points(in, x, at);
            has[2] = true;
        } else if (key == "smooth") {
            s.path.smooth = in.boolean(x, at);
        } else if (key == "closed") {
            s.path.closed = in.boolean(x, at);
        } else if (key == "sprite") {
            read_sprites(in, x, at, sprite_of, s);
            has[3] = true;
        } else if (key == "scale") {
            read_scales(in, x, at, s);
        } else if (key == "order") {
            s.order = in.int32(x, at);
        } else if (key == "wire") {
            read_wire(in, x, at, s);
        } else {
            in.unknown_key(path, key,
                           "prefix, count, path, smooth, closed, sprite, scale, order, palette, step, faded, wire");
        }
    }
    // Same order as the flags in has, which are matched to these names by index.
    const char* required[4] = {"prefix", "count", "path", "sprite"};
    for (int i = 0; i < 4; ++i)
        if (!has[i]) in.missing_key(path, required[i]);
    check_path_points(in, path, s);
    // Waits for the end of the loop because "order" may follow "wire" in the file. With order 5
    // and no order for the wire, the wire gets 4 and so stays below its lights.
    if (!s.has_wire_order) s.wire_order = s.order - 1;
}

// The wire's object, under the lights: a sprite drawn from the path, at one pixel a unit.
object_desc wire_object(const json::reader& in, const std::string& path, const string_spec& s,
                        const std::vector<vec2>& line, sprite_store& sprites) {
    double x0 = line[0].x, x1 = x0, y0 = line[0].y, y1 = y0;
    for (const vec2& p : line) {
        x0 = std::min<double>(x0, p.x), x1 = std::max<double>(x1, p.x);
        y0 = std::min<double>(y0, p.y), y1 = std::max<double>(y1, p.y);
    }
    // An upper bound on the RGBA bytes: frame_of adds half the width and two units on each side,
    // and its rounding less than one more, hence 6. A line from (0, 0) to (100, 0) of width 2 is
    // counted as 108 by 8 by 4, or 3456 bytes, where the real frame is 106 by 6. Using doubles
    // lets a huge path be refused before frame_of turns its size into ints.
    const double pixels = (x1 - x0 + s.wire_width + 6.0) * (y1 - y0 + s.wire_width + 6.0) * 4.0;
    // The inner min keeps the unsigned subtraction from wrapping round when the store already
    // holds more than the limit. The negated comparison refuses a NaN size as well.
    if (!(pixels <=
          static_cast<double>(max_sprite_pixel_bytes - std::min(sprites.pixel_bytes(), max_sprite_pixel_bytes))))
        in.fail(member_path(path, "wire"), "the wire's picture would be too large: the path spans " +
                                               json::shortest(static_cast<float>(x1 - x0)) + " by " +
                                               json::shortest(static_cast<float>(y1 - y0)) + " units");
    object_desc o;
    o.name = s.name + "_wire";
    vec2 centre;
    // Made from the JSON path and the file, so each string has its own key in the sprite store and
    // reading the same file again finds the picture already there.
    const std::string id = "(wire of " + path + " in " + in.file() + ")";
    engine::sprite wire = sprites.find(id);
    if (!wire)
        wire = sprites.add(draw_wire(line, s.wire_width, s.wire_colour, id, centre));
    else
        draw_wire(line, s.wire_width, s.wire_colour, id, centre);  // the same file read again: its place
    o.position = centre;
    o.renderer = renderer_desc{wire, color{1.0f, 1.0f, 1.0f, 1.0f}, s.wire_order};
    return o;
}

}  // namespace

// Turns one JSON object into several appended to out: the wire first if there is one, then the
// lights by number, then the string's own object. All keys are read and checked before the first
// is appended.
void expand_string_object(const json::reader& in, const document& v, const std::string& path, const registry& types,
                          const sprite_reader& sprite_of, sprite_store& sprites, std::vector<object_desc>& out) {
    const component_type* type = types.find("light_string");
    string_spec s;
    bool has_name = false, has_string = false;
    for (const auto& [key, x] : in.members(v, path)) {
        const std::string at = member_path(path, key);
        if (key == "name") {
            s.name = in.text(x, at);
            has_name = true;
        } else if (key == "active") {
            s.active = in.boolean(x, at);
        } else if (key == "string") {
            // Also what makes type usable further down: "string" is required, so getting past the
            // checks after the loop means this test has passed.
            if (!type) in.fail(at, "this program has no light_string component to run a string");
            read_string_keys(in, x, at, *type, sprite_of, s);
            has_string = true;
        } else {
            in.unknown_key(path, key, "name, active, string (an object with \"string\" stands for a light string)");
        }
    }
    if (!has_name) in.missing_key(path, "name");
    if (!has_string) in.missing_key(path, "string");

    const std::string string_path = member_path(path, "string");
    const std::vector<vec2> line = path_line(s.path);
    const double length = line_length(line);
    // A path without length would put every light on the same point, so it is refused before
    // spacing is worked out.
    if (!(length > 0.0 && std::isfinite(length)))
        in.fail(member_path(string_path, "path"), "the path has no length: its points all lie in one place");
    if (s.has_wire) out.push_back(wire_object(in, string_path, s, line, sprites));

    // With 5 lights on a path 100 long, an open path puts them at 0, 25, 50, 75 and 100, a closed
    // one at 0, 20, 40, 60 and 80, leaving the last gap to lead back to the start.
    const std::vector<vec2> at = spaced_along(line, s.count, s.path.closed);
    for (std::int32_t k = 0; k < s.count; ++k) {
        const auto i = static_cast<std::size_t>(k);
        object_desc light;
        light.name = s.prefix + std::to_string(k);
        light.position = at[i];
        // Scales and sprites repeat independently along the string: with three sprites and two
        // scales, light 4 takes sprite 1 and scale 0.
        light.scale = s.scales[i % s.scales.size()];
        light.renderer = renderer_desc{s.sprites[i % s.sprites.size()], color{1.0f, 1.0f, 1.0f, 0.0f}, s.order};
        out.push_back(std::move(light));
    }
    object_desc own;
    own.name = s.name;
    // "active" reaches only this object; the wire and the lights keep the object_desc default.
    own.active = s.active;
    own.position = s.path.points.front();
    own.renderer = renderer_desc{nullptr, color{1.0f, 1.0f, 1.0f, 0.0f}, s.order};  // shows nothing
    // Moves the settings out, so s.settings must not be read after this.
    own.components.push_back({type, std::move(s.settings)});
    out.push_back(std::move(own));
}

// Looks only for the key, whatever its value, so a malformed "string" still goes to
// expand_string_object and is reported there.
bool is_string_object(const document& v) { return v.is_object() && v.contains("string"); }

}  // namespace engine::detail
