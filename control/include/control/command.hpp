// What a remote may ask of a running show, and how a request's JSON body becomes one: checked
// whole before anything is queued, so a bad request changes nothing. No sockets here: the HTTP
// server and the MQTT client both hand their bodies to parse_command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace control {

struct set_scene {
    int index = 0;              // build index
    std::int64_t at_frame = 0;  // 0: as soon as it can; else the show frame it happens on
};
struct set_paused {
    bool paused = false;
};
struct set_brightness {
    int percent = 100;  // 0-100, applied to every LED output on top of its own brightness
};
struct set_speed {
    double factor = 1.0;  // show steps a second = the player's rate x factor
};
struct set_power {
    bool on = true;  // off: the LEDs black, then E1.31 stream-terminated; nothing sent until on
};

struct click {
    std::string object;         // the object whose button is pressed, as a tap on it in the player's window
    std::int64_t at_frame = 0;  // 0: as soon as it can; else the show frame it happens in
};

using command = std::variant<set_scene, set_paused, set_brightness, set_speed, set_power, click>;

inline constexpr double min_speed = 0.1;
inline constexpr double max_speed = 4.0;
inline constexpr std::size_t max_body = 4096;  // bytes of a request body

// A request that cannot be carried out, with the HTTP status that says so and a message that names
// the field and what is wrong with it.
struct refusal {
    int status = 400;
    std::string field;  // empty when it concerns the whole body or the path
    std::string message;
};

using parsed = std::variant<command, refusal>;

// The command a request to `action` ("scene", "pause", "resume", "brightness", "speed",
// "power", "click") with JSON body `body` asks for. `scenes` are the build's scene names, in index
// order, for a scene asked for by name; `buttons` the names of the objects with a button in any
// scene. Never throws: every fault of the body is a refusal.
parsed parse_command(std::string_view action, std::string_view body, const std::vector<std::string>& scenes,
                     const std::vector<std::string>& buttons = {});

// The actions parse_command knows, for the routes that lead to it.
const std::vector<std::string_view>& actions();

// A scene change or click as the body that asks for it (scenes by index), to pass it on to
// another player: parse_command reads it back as the same command.
std::string body_of(const set_scene& s);
std::string body_of(const click& c);

}  // namespace control
