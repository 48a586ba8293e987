// Request bodies to commands. Each action takes a JSON object with its own few fields (an empty
// body counts as {}); anything else, an unknown field or a value out of range is refused with the
// field's name and why, before anything reaches the show.
#include "control/command.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace control {
namespace {

using json = nlohmann::json;

// Every refusal about a field's value goes out as 400; the 413 for size and the 404 for an unknown
// action are built by hand. An empty `field` means the request as a whole is at fault, and
// reply_error then leaves "field" out of the answer.
refusal refuse(std::string field, std::string message) { return {400, std::move(field), std::move(message)}; }

// The body as a JSON object, or why it is not one.
std::variant<json, refusal> read_object(std::string_view body) {
    // Measured before parsing, so an oversized body costs no parse. MQTT payloads come through
    // here too, where the HTTP server's own payload limit does not apply.
    if (body.size() > max_body)
        return refusal{413, "",
                       "the body is " + std::to_string(body.size()) + " bytes, more than the " +
                           std::to_string(max_body) + " a request may carry"};
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::object();
    try {
        json j = json::parse(body);
        if (!j.is_object()) return refuse("", "the body must be a JSON object, got " + std::string(j.type_name()));
        return j;
    } catch (const json::exception& e) {
        std::string what = e.what();  // "[json.exception.parse_error.101] parse error at ..."
        // Cuts up to and including the first "] ", so the client reads "parse error at ..."
        // without the library's exception tag.
        if (const auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
        return refuse("", "the body is not JSON: " + what);
    }
}

// A field not in `known` is refused by name, with the fields the action takes.
std::optional<refusal> unknown_field(const json& j, std::initializer_list<std::string_view> known) {
    // Keys come in sorted order, not as sent, so {"z":1,"a":2} is refused for "a" when neither is
    // known.
    for (const auto& [key, value] : j.items()) {
        bool found = false;
        for (std::string_view k : known) found = found || key == k;
        if (found) continue;
        std::string list;
        for (std::string_view k : known) list += (list.empty() ? "\"" : ", \"") + std::string(k) + "\"";
        return refuse(key, "unknown field \"" + key + "\"" +
                               (list.empty() ? "; this action takes no fields" : " (this action takes " + list + ")"));
    }
    return std::nullopt;
}

std::string shown(const json& v) {
    std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

// A whole number from min to max, or why `field` is not one.
std::variant<std::int64_t, refusal> whole(const json& j, const std::string& field, std::int64_t min, std::int64_t max) {
    const json& v = j.at(field);
    const std::string range = " from " + std::to_string(min) + " to " + std::to_string(max);
    double d = 0;
    if (v.is_number_integer() || v.is_number_unsigned()) {
        // Tested while still unsigned: 18446744073709551615 read as int64_t would turn into -1 and
        // be judged, and quoted against the range, as a different number.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(max))
            return refuse(field, "\"" + field + "\" must be" + range + ", got " + shown(v));
        const std::int64_t n = v.get<std::int64_t>();
        if (n < min || n > max) return refuse(field, "\"" + field + "\" must be" + range + ", got " + shown(v));
        return n;
    }
    // 50.0 and 5e1 pass as 50, 50.5 fails the floor test. The range test has to precede the cast,
    // as converting a double that int64_t cannot hold is undefined.
    if (v.is_number_float() && (d = v.get<double>(), std::isfinite(d)) && d == std::floor(d) && d >= min && d <= max)
        return static_cast<std::int64_t>(d);
    return refuse(field, "\"" + field + "\" must be a whole number" + range + ", got " + shown(v));
}

// The optional "at_frame": the show frame a change happens on; 0 when not given.
std::variant<std::int64_t, refusal> at_frame(const json& j) {
    if (!j.contains("at_frame")) return std::int64_t{0};
    // The minimum is 1, so a client cannot send 0 and 0 keeps its one meaning, "not given". With
    // the maximum halved, two accepted frames can still be added without overflow.
    return whole(j, "at_frame", 1, std::numeric_limits<std::int64_t>::max() / 2);
}

parsed parse_scene(const json& j, const std::vector<std::string>& scenes) {
    if (auto r = unknown_field(j, {"index", "name", "at_frame"})) return *r;
    set_scene s;
    const bool by_index = j.contains("index");
    const bool by_name = j.contains("name");
    // Equal flags mean both or neither were given: with both, "name" is blamed as the surplus one;
    // with neither, "index" as the missing one.
    if (by_index == by_name)
        return refuse(by_index ? "name" : "index", "give the scene either by \"index\" or by \"name\", " +
                                                       std::string(by_index ? "not both" : "one of them"));
    if (by_index) {
        // Without this, the range below would run from 0 to -1. With three scenes it runs from 0
        // to 2.
        if (scenes.empty()) return refuse("index", "the build has no scenes");
        auto n = whole(j, "index", 0, static_cast<std::int64_t>(scenes.size()) - 1);
        if (auto* r = std::get_if<refusal>(&n)) {
            r->message += " (the build has " + std::to_string(scenes.size()) + " scenes)";
            return *r;
        }
        s.index = static_cast<int>(std::get<std::int64_t>(n));
    } else {
        const json& v = j.at("name");
        if (!v.is_string()) return refuse("name", "\"name\" must be a scene's name, a string, got " + shown(v));
        const std::string name = v.get<std::string>();
        s.index = -1;
        // The loop does not stop at a match, so if two scenes share a name the later one is
        // chosen.
        for (std::size_t i = 0; i < scenes.size(); ++i)
            if (scenes[i] == name) s.index = static_cast<int>(i);
        if (s.index < 0) {
            std::string list;
            for (const std::string& n : scenes) list += (list.empty() ? "\"" : ", \"") + n + "\"";
            return refuse("name", "no scene is named " + shown(v) + " (the build has " + list + ")");
        }
    }
    if (auto f = at_frame(j); auto* r = std::get_if<refusal>(&f))
        return *r;
    else
        s.at_frame = std::get<std::int64_t>(f);
    return s;
}

parsed parse_click(const json& j, const std::vector<std::string>& buttons) {
    if (auto r = unknown_field(j, {"object", "at_frame"})) return *r;
    // Null stands for a missing field, so one refusal covers both a missing "object" and one that
    // is not a string.
    const json* v = j.contains("object") ? &j.at("object") : nullptr;
    if (!v || !v->is_string())
        return refuse("object", "\"object\" must be the name of an object with a button, got " +
                                    (v ? shown(*v) : std::string("nothing")));
    auto f = at_frame(j);
    if (auto* r = std::get_if<refusal>(&f)) return *r;
    for (const std::string& b : buttons)
        if (b == v->get<std::string>()) return click{b, std::get<std::int64_t>(f)};
    return refuse("object", "no object named " + shown(*v) + " has a button in this build");
}

// Takes only "brightness", "speed" and "power": whatever is not one of the first two is read as
// power, so parse_command must filter the action first.
parsed parse_value(std::string_view action, const json& j) {
    if (action == "brightness") {
        if (auto r = unknown_field(j, {"value"})) return *r;
        if (!j.contains("value")) return refuse("value", "give the brightness as \"value\", a percentage 0 to 100");
        auto n = whole(j, "value", 0, 100);
        if (auto* r = std::get_if<refusal>(&n)) return *r;
        return set_brightness{static_cast<int>(std::get<std::int64_t>(n))};
    }
    if (action == "speed") {
        if (auto r = unknown_field(j, {"value"})) return *r;
        if (!j.contains("value")) return refuse("value", "give the speed as \"value\", a factor from 0.1 to 4");
        const json& v = j.at("value");
        // Both limits are inclusive and fractions are kept. The messages spell the limits out as
        // text, so a change to min_speed or max_speed has to be made there as well.
        if (!v.is_number() || !(v.get<double>() >= min_speed && v.get<double>() <= max_speed))
            return refuse("value", "\"value\" must be a number from 0.1 to 4, got " + shown(v));
        return set_speed{v.get<double>()};
    }
    if (auto r = unknown_field(j, {"on"})) return *r;  // power
    if (!j.contains("on") || !j.at("on").is_boolean())
        return refuse("on", "\"on\" must be true or false, got " + (j.contains("on") ? shown(j.at("on")) : "nothing"));
    return set_power{j.at("on").get<bool>()};
}

}  // namespace

// Kept apart from the chain of comparisons in parse_command; a new action has to be added to both.
const std::vector<std::string_view>& actions() {
    static const std::vector<std::string_view> all{"scene", "pause", "resume", "brightness", "speed", "power", "click"};
    return all;
}

// The body is read before the action is looked at, so a malformed body sent to an unknown action
// gets 400, not 404. Nothing shared is written, so HTTP and MQTT threads may call it at once.
parsed parse_command(std::string_view action, std::string_view body, const std::vector<std::string>& scenes,
                     const std::vector<std::string>& buttons) {
    auto read = read_object(body);
    if (auto* r = std::get_if<refusal>(&read)) return *r;
    const json& j = std::get<json>(read);
    if (action == "scene") return parse_scene(j, scenes);
    if (action == "pause" || action == "resume") {
        if (auto r = unknown_field(j, {})) return *r;
        return set_paused{action == "pause"};
    }
    if (action == "brightness" || action == "speed" || action == "power") return parse_value(action, j);
    if (action == "click") return parse_click(j, buttons);
    return refusal{404, "", "no such action \"" + std::string(action) + "\""};
}

// The inverse of parse_scene, for peers: scene 2 at frame 900 becomes {"at_frame":900,"index":2}.
// A zero frame is left out because the parser would refuse it. Only the index travels, so peers
// need their scenes in the same order.
std::string body_of(const set_scene& s) {
    json j = {{"index", s.index}};
    if (s.at_frame) j["at_frame"] = s.at_frame;
    return j.dump();
}

std::string body_of(const click& c) {
    json j = {{"object", c.object}};
    if (c.at_frame) j["at_frame"] = c.at_frame;
    // An object's name that is not valid UTF-8 would make a plain dump() throw; here the bad bytes
    // are replaced.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace control
